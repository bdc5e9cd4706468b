#include "vorn_tessary/utils/regex.h"

#include <thread>

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"

// The bulk of the comparison with Python's re runs in the differential
// harness (testdata/text_regex/harness.py); these tests pin the behaviours
// that a wrapper most easily gets wrong.

namespace vorn_tessary::re {
namespace {

using Span = std::pair<long, long>;

TEST(Regex, MatchModesHonourPosAndEndpos) {
  enum Mode { kMatch, kSearch, kFull };
  struct Case {
    const char* pattern;
    const char* text;
    Mode mode;
    long pos, endpos;
    std::optional<Span> want;
  };
  const Case cases[] = {
      {"b", "ab", kMatch, 1, kEnd, Span{1, 2}},
      {"b", "ab", kMatch, 0, kEnd, std::nullopt},
      {"^b", "ab", kSearch, 1, kEnd, std::nullopt},     // ^ only at the real start
      {"(?<=a)b", "ab", kSearch, 1, kEnd, Span{1, 2}},  // look-behind sees before pos
      {"a$", "ab", kSearch, 0, 1, Span{0, 1}},          // the text looks endpos long
      {"b", "ab", kSearch, -5, kEnd, Span{1, 2}},
      {"b", "ab", kSearch, 0, -1, std::nullopt},   // negative endpos is 0
      {"", "ab", kSearch, 2, 1, std::nullopt},     // endpos before pos
      {"a|ab", "ab", kFull, 0, kEnd, Span{0, 2}},  // fullmatch backtracks
      {"a", "ab", kFull, 0, 1, Span{0, 1}},
      {"a$", "a\n", kSearch, 0, kEnd, Span{0, 1}},  // $ before a final newline
      {"a\\Z", "a\n", kSearch, 0, kEnd, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    Pattern p(c.pattern);
    std::optional<Match> m = c.mode == kMatch    ? p.match(c.text, c.pos, c.endpos)
                             : c.mode == kSearch ? p.search(c.text, c.pos, c.endpos)
                                                 : p.fullmatch(c.text, c.pos, c.endpos);
    ASSERT_EQ(m.has_value(), c.want.has_value());
    if (m) {
      EXPECT_EQ(m->span(), *c.want);
    }
  }
}

TEST(Regex, OffsetsCountCodePoints) {
  Pattern p(R"((b)\w*)");
  const std::string text = "\u00e9\U0001F600b\u00e9 x";
  auto m = p.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->span(1), (Span{2, 3}));
  EXPECT_EQ(m->span(), (Span{2, 4}));
  EXPECT_EQ(m->byte_start(1), 6u);  // é is 2 bytes, the emoji 4
  EXPECT_EQ(m->group(), "b\u00e9");
  // pos counts code points too.
  EXPECT_EQ(Pattern(R"(\w+)").findall("\u00e9\U0001F600b c", 2), (std::vector<std::string>{"b", "c"}));
  auto all = p.finditer("\u00e9b \u00e9b");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].span(), (Span{4, 5}));
}

TEST(Regex, EmptyMatchesFollowPython) {
  EXPECT_EQ(Pattern(R"(\b|a)").findall("a"), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(Pattern("x*").sub("-", "abxd"), "-a-b--d-");
  std::vector<std::optional<std::string>> pieces = {"", "a", "", "b", "c", ""};
  EXPECT_EQ(Pattern("x*").split("axbc"), pieces);
  // Python's \B never matches inside an empty text.
  EXPECT_FALSE(Pattern(R"(\B)").search(""));
}

TEST(Regex, FindallAndSplitReportGroupsAsPython) {
  EXPECT_EQ(Pattern("(a)|b").findall("ab"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(Pattern("(a)|(b)").findall_tuples("ab"),
            (std::vector<std::vector<std::string>>{{"a", ""}, {"", "b"}}));
  EXPECT_THROW(Pattern("(a)|(b)").findall("ab"), ValueError);
  std::vector<std::optional<std::string>> want = {"a", "-", std::nullopt, "b", std::nullopt, "+", "c"};
  EXPECT_EQ(Pattern(R"((-)|(\+))").split("a-b+c"), want);
  std::vector<std::optional<std::string>> capped = {"a", "b", "c,d"};
  EXPECT_EQ(Pattern("[,;]").split("a,b;c,d", 2), capped);
}

TEST(Regex, NamedGroupsAndTemplates) {
  Pattern p(R"((?P<num>\d+)(?P<unit>kg)?)");
  EXPECT_EQ(p.groupindex(), (std::vector<std::pair<std::string, int>>{{"num", 1}, {"unit", 2}}));
  auto m = p.search("berat 12 kg");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("num"), "12");
  EXPECT_FALSE(m->matched("unit"));
  EXPECT_EQ(m->start("unit"), -1);
  auto dict = m->groupdict();
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict[0].second, std::optional<std::string_view>("12"));
  EXPECT_EQ(dict[1].second, std::nullopt);
  EXPECT_THROW(m->group("nope"), IndexError);
  EXPECT_THROW(m->group(3), IndexError);

  // \g<name>, \1, character escapes, octal; an absent group is empty and an
  // unknown non-letter escape stays as written.
  EXPECT_EQ(p.sub(R"([\g<num>|\g<unit>|\1\n\-\101])", "1kg 2"), "[1|kg|1\n\\-A] [2||2\n\\-A]");
  EXPECT_EQ(p.subn("#", "1 2 3", 2), (std::pair<std::string, int>{"# # 3", 2}));
  EXPECT_EQ(p.sub([](const Match& x) { return std::to_string(x.group(1).size()); }, "a 123 45"), "a 3 2");
  EXPECT_THROW(p.sub(R"(\q)", "1"), ValueError);
  EXPECT_THROW(p.sub(R"(\3)", "1"), ValueError);
  EXPECT_THROW(p.sub(R"(\g<nope>)", "1"), IndexError);
}

TEST(Regex, InvalidUtf8SubjectRaises) {
  Pattern p("a");
  for (std::string bad :
       {std::string("a\xff"), std::string("\xc3"), std::string("\xed\xa0\x80")}) {  // a lone surrogate
    EXPECT_THROW(p.search(bad), ValueError);
    EXPECT_THROW(p.sub("b", bad), ValueError);
    EXPECT_THROW(Subject{bad}, ValueError);
  }
  EXPECT_THROW(p.match("\xff"), ValueError);  // even where "a" cannot start
}

// Calls that cannot match stop before the engine (by the bytes a match can
// start with and its least length); the answers stay Python's, with and
// without a checked Subject.
TEST(Regex, QuickRefusalsKeepPythonsAnswers) {
  enum Mode { kMatch, kSearch, kFull };
  struct Case {
    const char* pattern;
    int flags;
    const char* text;
    Mode mode;
    long pos, endpos;
    std::optional<Span> want;
  };
  const Case cases[] = {
      {"pasal", IGNORECASE, "PASAL 1", kMatch, 0, kEnd, Span{0, 5}},
      {"s", IGNORECASE, "\u017f", kFull, 0, kEnd, Span{0, 1}},  // long s
      {"k", IGNORECASE, "\u212a", kFull, 0, kEnd, Span{0, 1}},  // Kelvin sign
      {"[\u00e9]x", 0, "\u00e9x", kFull, 0, kEnd, Span{0, 2}},
      {"\\d+\\.", 0, "\u0663.", kMatch, 0, kEnd, Span{0, 2}},  // any decimal digit
      {"\\d+\\.", 0, "a1.", kMatch, 0, kEnd, std::nullopt},
      {"(?:\\d|\u017f)x", IGNORECASE, "sx", kMatch, 0, kEnd, Span{0, 2}},
      {"^Pasal", 0, "x Pasal", kSearch, 2, kEnd, std::nullopt},
      {"Pasal", 0, "Pasal", kMatch, 1, kEnd, std::nullopt},
      {"(?<=x)abc", 0, "xabc", kMatch, 1, kEnd, Span{1, 4}},
      {"abc", 0, "abcd", kMatch, 0, 2, std::nullopt},  // shorter than any match
      {"a|", 0, "b", kMatch, 0, kEnd, Span{0, 0}},
      {"a", 0, "", kFull, 0, kEnd, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    const Pattern p(c.pattern, c.flags);
    const Subject checked(c.text);
    auto run = [&](const auto& text) -> std::optional<Span> {
      auto m = c.mode == kMatch    ? p.match(text, c.pos, c.endpos)
               : c.mode == kSearch ? p.search(text, c.pos, c.endpos)
                                   : p.fullmatch(text, c.pos, c.endpos);
      auto span = c.mode == kMatch    ? p.match_span(text, c.pos, c.endpos)
                  : c.mode == kSearch ? p.search_span(text, c.pos, c.endpos)
                                      : p.fullmatch_span(text, c.pos, c.endpos);
      EXPECT_EQ(m.has_value(), span.has_value());
      if (m) {
        EXPECT_EQ(m->span(), *span);
      }
      return span;
    };
    EXPECT_EQ(run(std::string_view(c.text)), c.want);
    EXPECT_EQ(run(checked), c.want);
  }
}

TEST(Regex, RunawayBacktrackingRaisesInsteadOfFailing) {
  // Exponential backtracking: Python would run for hours; we stop with an
  // error rather than answer "no match".
  Pattern p("^(a|aa)+$");
  EXPECT_THROW(p.search(std::string(60, 'a') + "!"), RuntimeError);
  // Nested repeats over NUL-heavy lines that can never match: each start
  // splits its line every way; the budget of a short text stops it early.
  std::string lines;
  for (int k = 0; k < 40; ++k) lines += std::string(40, '\0') + "\n";
  EXPECT_THROW(Pattern("(.*)*$.^.....").search(lines), RuntimeError);
  EXPECT_THROW(Pattern("(.*)*$.^").findall(lines), RuntimeError);
  // Long but linear work stays within the limits.
  EXPECT_TRUE(Pattern("(a|aa)*!").search(std::string(2'000'000, 'a') + "!"));
  EXPECT_FALSE(Pattern("(?:a|b)(?:c|d)").search(std::string(10'000'000, 'a')));
}

TEST(Regex, ThreadsShareOnePattern) {
  const Pattern p(R"(Pasal\s+(\d+))");
  const std::string text = "Pasal 1 dan Pasal 22, lalu Pasal 333";
  const std::vector<std::string> want = {"1", "22", "333"};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k)
        if (p.findall(text) != want) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vorn_tessary::re
