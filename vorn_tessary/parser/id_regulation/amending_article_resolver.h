// Which arabic amending article of an omnibus law owns each content element:
// a look-ahead pass over a document's content texts, run before its tagging
// walk, since quoted payload and the host law's own structure read alike.
//   auto owners = resolve_amending_articles(collect_content_texts(elements));
//   owners.at(12).host_article   // "2": element 12 sits in Pasal 2's amendments
// Pure over its argument; threads may call it at once.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::parser::id_regulation {

// One host article's amendment scope: its number as an article header gives
// it, and the id of the regulation it amends (none when unreadable).
struct AmendingArticle {
  std::string host_article;
  std::optional<std::string> regulation_id;
  bool operator==(const AmendingArticle&) const = default;
};

// Content index -> owning amending article, for the elements inside one;
// other indexes are absent. Texts are read without a leading page number.
std::map<size_t, AmendingArticle> resolve_amending_articles(const std::vector<std::string>& texts);

// For each index, the number of the first article header strictly after it.
std::vector<std::optional<std::string>> build_next_article_numbers(const std::vector<std::string>& texts);

// The sequential state of one resolution over cleaned texts; `consume` is
// called once per index, in order from 0.
class AmendingArticleResolver {
 public:
  explicit AmendingArticleResolver(const std::vector<std::string>& texts);
  void consume(size_t index, std::string_view text);
  const std::map<size_t, AmendingArticle>& amending_articles() const { return amending_articles_; }

 private:
  void consume_inside_amending_article(size_t index, std::string_view text);
  void open_amending_article(std::string_view text, const std::string& citation);
  bool is_next_host_article(const std::string& article_number) const;
  bool closes_at_group_heading(size_t index) const;
  void read_directive_scope(std::string_view text);

  std::vector<std::optional<std::string>> next_article_;
  std::optional<std::string> host_article_;
  std::set<std::string> directive_articles_;
  std::set<std::string> directive_seen_articles_;
  bool directive_targets_group_ = false;
  std::optional<AmendingArticle> active_;
  std::map<size_t, AmendingArticle> amending_articles_;
};

}  // namespace vorn_tessary::parser::id_regulation
