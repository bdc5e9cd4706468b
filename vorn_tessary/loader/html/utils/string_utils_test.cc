/*
 * Checks the string helpers and the element filter with tables of inputs and expected results. The
 * filter cases run against the default lists, against a subclass that overrides both class lists,
 * and against a null filter.
 */
#include "vorn_tessary/loader/html/utils/string_utils.h"

#include <gtest/gtest.h>

#include "vorn_tessary/loader/html/utils/removed_components.h"

namespace vorn_tessary::loader::html {
namespace {

TEST(StringUtils, CleansRenamesAndAppends) {
  // Some literals are split because "b" is a hex digit: written in one piece, the escape before it
  // would take it in. The second entry shows that \x1c and the no-break space count as white
  // space.
  const std::pair<std::string, std::string> cleaned[] = {
      {"", ""},
      {" \t\n\x1c\xC2\xA0 ", ""},
      {"a\t\nb", "a b"},
      {"a\xC2\xA0"
       "b",
       "a b"},
      {"  a   b\r\n", "a b"},
      {"a\xE2\x80\x8B"
       "b",
       "a\xE2\x80\x8B"
       "b"},  // zero-width space stays
  };
  for (const auto& [in, want] : cleaned) EXPECT_EQ(StringUtils::clean_text(in), want) << in;

  // The cut is at the last dot wherever it stands, so a name that starts with its only dot becomes
  // empty and one that ends with it loses just the dot.
  const std::pair<std::string, std::string> names[] = {{"report.pdf", "report"},
                                                       {"archive.tar.gz", "archive.tar"},
                                                       {"README", "README"},
                                                       {".env", ""},
                                                       {"name.", "name"}};
  for (const auto& [in, want] : names) EXPECT_EQ(StringUtils::remove_extension(in), want);

  EXPECT_EQ(StringUtils::append_character("abc", "x"), "abc x");
  EXPECT_EQ(StringUtils::append_character("abc\n", "x"), "abc x\n");
  EXPECT_EQ(StringUtils::append_character("", "x"), " x");
  EXPECT_EQ(StringUtils::append_character("abc\n\n", "x"), "abc\n x\n");
}

// Overrides the class lists but keeps the inherited tag list, so script and style would still be
// removed under it.
class Banners : public RemovedComponents {
 public:
  std::vector<std::string> get_partial_class() const override { return {"banner"}; }
  std::vector<std::string> get_full_class() const override { return {"ad banner"}; }
};

TEST(RemovedComponents, TagsAndClasses) {
  const RemovedComponents defaults;
  const Banners banners;
  struct Case {
    std::optional<std::string> tag, class_;
    const RemovedComponents* filter;
    bool removed;
  };
  // "ad banner" and "banner ad" are removed through the word "banner". "banners" and "ad-banner"
  // stay because a word must be equal as a whole and a hyphen does not split it.
  const Case cases[] = {
      {"script", std::nullopt, &defaults, true}, {"style", "x", &defaults, true},
      {"div", "anything", &defaults, false},     {std::nullopt, std::nullopt, &defaults, false},
      {"script", std::nullopt, nullptr, false},  {"SCRIPT", std::nullopt, &defaults, false},
      {"div", "ad banner", &banners, true},      {"div", "Banner", &banners, false},
      {"div", "banners", &banners, false},       {"div", "ad-banner", &banners, false},
      {"div", "banner ad", &banners, true},      {"div", "ad  x", &banners, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemovedComponents::is_removed_component(c.tag, c.class_, c.filter), c.removed)
        << c.tag.value_or("None") << " / " << c.class_.value_or("None");
  }
  EXPECT_TRUE(RemovedComponents::check_list_in_substring("  a   b ", {"b"}));
  EXPECT_FALSE(RemovedComponents::check_list_in_substring("  a   b ", {}));
  // The entry equals the whole message but neither of its words "a" and "b".
  EXPECT_FALSE(RemovedComponents::check_list_in_substring("a b", {"a b"}));
}

}  // namespace
}  // namespace vorn_tessary::loader::html
