#include "vorn_privacy/text_anonymizer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn_privacy {
namespace {

using Mapping = std::vector<std::pair<std::string, std::string>>;

TEST(RestorePlaceholders, OnePassLongestKeyFirst) {
  struct Case {
    std::string text;
    Mapping mapping;
    std::string want;
    size_t found;
  };
  const Case cases[] = {
      // A key that is a prefix of another never cuts the longer one.
      {"<P_1> and <P_10>", {{"<P_1>", "Ani"}, {"<P_10>", "Budi"}}, "Ani and Budi", 2},
      {"<P_10><P_1>", {{"<P_10>", "Budi"}, {"<P_1>", "Ani"}}, "BudiAni", 2},
      // Values are inserted as they are: no group references, no rescan.
      {"x <A_1> y", {{"<A_1>", R"(\1 \g<0> $1)"}}, R"(x \1 \g<0> $1 y)", 1},
      {"<A_1>", {{"<A_1>", "<B_1>"}, {"<B_1>", "never"}}, "<B_1>", 1},
      // Three times replaced, counted once; unknown look-alikes stay.
      {"<A_1> <A_1> <A_1> <A_2>", {{"<A_1>", "v"}}, "v v v <A_2>", 1},
      {"ñé <A_1>ü", {{"<A_1>", "Ω"}}, "ñé Ωü", 1},
      {"", {{"<A_1>", "v"}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t found = 99;
    EXPECT_EQ(restore_placeholders(c.text, c.mapping, &found), c.want);
    EXPECT_EQ(found, c.found);
  }
}

// Answers the spans it was given, whatever the text.
class FixedAnalyzer : public BaseTextAnalyzer {
 public:
  explicit FixedAnalyzer(std::vector<AnalyzerResult> spans) : spans_(std::move(spans)) {}
  std::vector<AnalyzerResult> analyze(const std::string&, const std::string&,
                                      const std::optional<std::vector<std::string>>&) const override {
    return spans_;
  }

 private:
  std::vector<AnalyzerResult> spans_;
};

TEST(TextAnonymizer, CountsSpansInCodePointsAfterNonAsciiText) {
  const std::string text = "Señora Ñusta Wirawan dan Ñusta Wirawan, telp 0812";
  TextAnonymizer a(std::make_shared<FixedAnalyzer>(std::vector<AnalyzerResult>{
      {"PERSON", 7, 20, 0.9}, {"PERSON", 25, 38, 0.9}, {"PHONE_NUMBER", 45, 49, 0.8}}));
  EXPECT_EQ(a.anonymize(text, "id", std::nullopt), "Señora <PERSON_1> dan <PERSON_1>, telp <PHONE_NUMBER_1>");
  const DeanonymizerMapping want = {{"PERSON", {{"<PERSON_1>", "Ñusta Wirawan"}}},
                                    {"PHONE_NUMBER", {{"<PHONE_NUMBER_1>", "0812"}}}};
  EXPECT_EQ(a.deanonymizer_mapping(), want);
}

TEST(TextAnonymizer, DropsSpansOutsideTheTextAndResolvesOverlaps) {
  const std::string text = "abcdefghij";  // 10 code points
  TextAnonymizer a(std::make_shared<FixedAnalyzer>(std::vector<AnalyzerResult>{
      {"OUT", -1, 2, 1.0},  // before the start
      {"OUT", 8, 11, 1.0},  // past the end
      {"OUT", 5, 5, 1.0},   // empty
      {"OUT", 6, 3, 1.0},   // reversed
      {"A", 0, 4, 0.5},     // partly under B, lower score: dropped
      {"B", 2, 6, 0.9},     // kept
      {"C", 3, 5, 0.9},     // inside B, same score, shorter: dropped
      {"D", 7, 9, 0.6},     // kept
      {"E", 7, 9, 0.6},     // the same span again: the first kept
  }));
  EXPECT_EQ(a.anonymize(text, "en", std::nullopt), "ab<B_1>g<D_1>j");
  EXPECT_EQ(a.deanonymizer_mapping().size(), 2u);
}

}  // namespace
}  // namespace vorn_privacy
