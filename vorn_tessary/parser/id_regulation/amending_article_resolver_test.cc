/*
 * Checks the resolver through its two free functions with short Indonesian texts. The helper
 * flattens the result map to one string per mapped index, so a table row states both which texts
 * fall inside a scope and which host and regulation own them. The rows cover openings, payload,
 * closings and re-openings, and a second test checks the next-article table alone.
 */
#include "vorn_tessary/parser/id_regulation/amending_article_resolver.h"

#include <gtest/gtest.h>

namespace vorn_tessary::parser::id_regulation {
namespace {

using Texts = std::vector<std::string>;

// "index:host:regulation id" per mapped element, in index order.
std::vector<std::string> owners(const Texts& texts) {
  std::vector<std::string> out;
  // The map iterates in ascending index order, so the output order is fixed; a missing regulation
  // id prints as "-".
  for (const auto& [index, a] : resolve_amending_articles(texts))
    out.push_back(std::to_string(index) + ":" + a.host_article + ":" + a.regulation_id.value_or("-"));
  return out;
}

// The two containers cite different laws, so the expected id shows which opening an element
// belongs to.
const std::string kUU8 =
    "Beberapa ketentuan dalam Undang-Undang Nomor 8 Tahun 2019 tentang A diubah sebagai berikut:";
const std::string kUU14 =
    "Beberapa ketentuan dalam Undang-Undang Nomor 14 Tahun 2017 tentang B diubah sebagai berikut:";

TEST(ResolveAmendingArticles, OpensCarriesAndClosesHostArticles) {
  struct Case {
    std::string name;
    Texts texts;
    std::vector<std::string> want;
  };
  // An index missing from want lies outside any scope. In the unnamed successor row, kUU8 opens at
  // index 1 under host 4, Pasal 9 stays inside because 9 is not 4 + 1, and Pasal 5 closes the
  // scope, so indexes 3 and 4 are absent.
  const Case cases[] = {
      {"empty", {}, {}},
      {"container before any article opens nothing", {kUU8, "1. Ketentuan Pasal 5 diubah:", "Pasal 5"}, {}},
      {"the named article is payload once, then closes",
       {"Pasal 4", kUU8, "1. Ketentuan Pasal 5 diubah sehingga berbunyi sebagai berikut:", "Pasal 5", "isi",
        "Pasal 5", "isi sendiri"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019", "3:4:UU 8/2019", "4:4:UU 8/2019"}},
      {"an unnamed successor closes, a far article stays payload",
       {"Pasal 4", kUU8, "Pasal 9", "Pasal 5", "isi"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019"}},
      {"a letter-suffixed host never closes by succession",
       {"Pasal 4A", kUU8, "Pasal 5", "isi", "Pasal 4B"},
       {"1:4A:UU 8/2019", "2:4A:UU 8/2019", "3:4A:UU 8/2019", "4:4A:UU 8/2019"}},
      {"a page number is read away",
       {"- 3 - Pasal 4", "\u2013 4 \u2013 " + kUU8, "isi"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019"}},
      {"a group heading with no article after it closes",
       {"Pasal 4", kUU8, "1. Ketentuan Pasal 5 diubah:", "BAB V", "isi"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019"}},
      {"a group heading before a named article is payload",
       {"Pasal 4", kUU8, "1. Ketentuan Pasal 5 diubah:", "BAB V", "Pasal 5", "isi"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019", "3:4:UU 8/2019", "4:4:UU 8/2019", "5:4:UU 8/2019"}},
      {"a directive targeting a group keeps its first heading only",
       {"Pasal 4", kUU8, "1. Ketentuan BAB V diubah sehingga berbunyi sebagai berikut:", "BAB V",
        "Bagian Kesatu", "Pasal 30"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019", "3:4:UU 8/2019"}},
      {"boundaries close but keep the host",
       {"Pasal 4", kUU8, "isi", "Pasal II", kUU14, "PENJELASAN", "Ditetapkan di Jakarta"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019", "4:4:UU 14/2017"}},
      {"after a closing group heading a container opens nothing",
       {"Pasal 4", kUU8, "BAB II", kUU14, "Pasal 6", kUU14},
       {"1:4:UU 8/2019", "5:6:UU 14/2017"}},
      // One record per opening: a quoted header moves the host of the next
      // opening only.
      {"a second container re-opens with the latest article",
       {"Pasal 4", kUU8, "1. Ketentuan Pasal 9 diubah:", "Pasal 9", kUU14, "isi"},
       {"1:4:UU 8/2019", "2:4:UU 8/2019", "3:4:UU 8/2019", "4:9:UU 14/2017", "5:9:UU 14/2017"}},
      {"an unreadable citation opens without an id",
       {"Pasal 4",
        "Beberapa ketentuan dalam Peraturan Daerah Nomor 1 Tahun 2019 diubah sebagai berikut:", "isi"},
       {"1:4:-", "2:4:-"}},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(owners(c.texts), c.want) << c.name;
}

TEST(ResolveAmendingArticles, NextArticleTableLooksStrictlyAhead) {
  // Index 2 is itself Pasal 5 yet gets "7", and index 3 gets none because no header follows Pasal
  // 7.
  EXPECT_EQ(build_next_article_numbers({"x", "y", "Pasal 5", "Pasal 7", "z"}),
            (std::vector<std::optional<std::string>>{"5", "5", "7", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace vorn_tessary::parser::id_regulation
