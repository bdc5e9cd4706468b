/*
 * Checks detect_language() on sentences in three languages, and on input that gives it nothing to
 * detect, which must raise ValueError.
 */
#include "vorn_privacy/language_detector.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_privacy {
namespace {

// Each text is a full sentence or more, which gives the detector enough evidence to settle on one
// language.
TEST(DetectLanguage, AnswersTheDetectorsCodes) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Pemerintah daerah wajib menyimpan arsip digital selama sepuluh tahun sejak tanggal penerbitan "
       "dokumen tersebut, dan setiap perubahan harus dicatat oleh pejabat yang berwenang.",
       "id"},
      {"The regional government must keep digital archives for ten years from the date the document was "
       "issued, and every change has to be recorded by the responsible official.",
       "en"},
      {"Die Landesregierung muss digitale Archive zehn Jahre lang aufbewahren, und jede Änderung wird von "
       "der zuständigen Stelle festgehalten.",
       "de"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_language(c.text), c.want) << c.text;
}

// The last text starts with a byte that is not valid UTF-8, so it is cut at offset 0 and ends like
// the empty text.
TEST(DetectLanguage, TextWithoutLettersHasNoFeatures) {
  for (const char* text : {"", "1234 !! 56.7", "\xff\xfe"}) {
    try {
      detect_language(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const vorn_tessary::ValueError& e) {
      EXPECT_STREQ(e.what(), "No features in text.");
    }
  }
}

}  // namespace
}  // namespace vorn_privacy
