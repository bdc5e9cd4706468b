/*
 * Pins down RecursiveCharacterTextSplitter with two tables. The first builds a splitter for each
 * row and compares the complete list of chunks, so trimming, order and overlap are checked
 * together. The second feeds settings the constructor must refuse and compares the exact
 * ValueError text, then tries the nearest settings it must accept.
 */
#include "vorn_tessary/chunker/text_splitter.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::chunker {
namespace {

using Strings = std::vector<std::string>;

TEST(RecursiveCharacterTextSplitter, SplitsBySeparatorsSizeAndOverlap) {
  struct Case {
    const char* what;
    Strings separators;
    int64_t size, overlap;
    std::string text;
    Strings want;
  };
  // In the overlap row the pieces are "aa", " bb", " cc", " dd", " ee". The first three make 8
  // code points and a fourth would make 11, over the size of 10, so "aa bb cc" is emitted. " cc"
  // (3) fits the overlap of 4 while " bb cc" (6) does not, so the next chunk starts at "cc".
  const Case cases[] = {
      {"separator kept at the start of the next piece",
       {"\n#", "\n\n", "\n", " ", ""},
       20,
       0,
       "# A\nintro\n## B\nbody text",
       {"# A\nintro", "## B\nbody text"}},
      {"overlap repeats whole pieces up to the overlap",
       {" "},
       10,
       4,
       "aa bb cc dd ee",
       {"aa bb cc", "cc dd ee"}},
      {"a long piece with no separator left is kept whole", {"\n"}, 5, 0, "abcdefgh\nxy", {"abcdefgh", "xy"}},
      {"a piece kept whole is not trimmed", {" "}, 3, 0, " abc", {" abc"}},
      {"long pieces go to the next separators",
       {"\n\n", " ", ""},
       6,
       0,
       "abc def\n\nxy",
       {"abc", "def", "xy"}},
      {"a piece as long as the size is split further", {" ", ""}, 3, 0, "abc de", {"abc", "de"}},
      {"separators that do not occur are skipped", {"X", " "}, 4, 0, "aa bb", {"aa", "bb"}},
      {"Python white space is trimmed", {"|"}, 100, 0, "\x1c a |\u3000b\u3000", {"a |\u3000b"}},
      {"a chunk of white space is dropped", {"\n"}, 5, 0, "ab\n   \ncd", {"ab", "cd"}},
      {"sizes count code points",
       {""},
       3,
       1,
       "\u00e9\u00e9\u20ac\U0001F600x",
       {"\u00e9\u00e9\u20ac", "\u20ac\U0001F600x"}},
      {"an empty text has no chunk", {"\n"}, 5, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecursiveCharacterTextSplitter s(c.separators, c.size, c.overlap);
    EXPECT_EQ(s.split_text(c.text), c.want);
  }
}

TEST(RecursiveCharacterTextSplitter, RejectsBadSettingsAndDefaultsSeparators) {
  struct Case {
    int64_t size, overlap;
    const char* message;
  };
  const Case bad[] = {
      {0, 0, "chunk_size must be > 0, got 0"},
      {-5, 0, "chunk_size must be > 0, got -5"},
      {10, -1, "chunk_overlap must be >= 0, got -1"},
      {300, 360, "Got a larger chunk overlap (360) than chunk size (300), should be smaller."},
  };
  for (const Case& c : bad) {
    try {
      // The separators stay empty here, so the sizes alone can cause the refusal.
      RecursiveCharacterTextSplitter({}, c.size, c.overlap);
      // Non-fatal, so the remaining rows still run after one is wrongly accepted.
      ADD_FAILURE() << "accepted " << c.size << "/" << c.overlap;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An overlap equal to the size is the upper limit that is still accepted.
  EXPECT_NO_THROW(RecursiveCharacterTextSplitter({}, 100, 100));
  EXPECT_NO_THROW(RecursiveCharacterTextSplitter({}, 1, 0));
  EXPECT_EQ(RecursiveCharacterTextSplitter({}, 1, 0).separators(), (Strings{"\n\n", "\n", " ", ""}));
}

}  // namespace
}  // namespace vorn_tessary::chunker
