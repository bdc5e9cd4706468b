/*
 * Decides which host article owns each text of a law that amends others. resolve_amending_articles
 * cleans the texts and feeds them in order to a resolver, which remembers the latest article
 * header and, while a scope is open, one active record that it stores for each index inside.
 * Containers open a scope, directives set which articles count as quoted payload, and boundaries,
 * the host's successor or some group headings close it. The look-ahead table shares the texts'
 * indexes, so both must come from the same list.
 */
#include "vorn_tessary/parser/id_regulation/amending_article_resolver.h"

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/parser/id_regulation/metadata_extractor.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;

std::string clean(std::string_view text) {
  if (auto m = reg::LEADING_PAGE_NUMBER_RE().match(text)) text = text.substr(m->byte_end());
  return std::string(strip(text));
}

// A plain decimal article number (no letter suffix).
std::optional<long long> decimal_number(const std::string& s) {
  // At most 18 digits keeps v, and the later host + 1, within long long.
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::vector<std::optional<std::string>> build_next_article_numbers(const std::vector<std::string>& texts) {
  std::vector<std::optional<std::string>> out(texts.size());
  std::optional<std::string> next;
  for (size_t i = texts.size(); i-- > 0;) {
    // Stored before text i is tested, so a header never counts for itself: {"Pasal 5", "Pasal 7"}
    // gives {"7", none}.
    out[i] = next;
    if (auto m = match_article_header(texts[i])) next = std::string(m->group(1));
  }
  return out;
}

AmendingArticleResolver::AmendingArticleResolver(const std::vector<std::string>& texts)
    : next_article_(build_next_article_numbers(texts)) {}

void AmendingArticleResolver::consume(size_t index, std::string_view text) {
  if (reg::EXPLANATION_RE().match(text) || reg::ARTICLE_ROMAN_RE().match(text) ||
      is_enactment_tail_start(text)) {
    // The host stays set, so a container after the boundary can open again under the same article.
    active_.reset();
    return;
  }
  auto header = match_article_header(text);
  std::optional<std::string> number;
  if (header) number = std::string(header->group(1));
  if (active_) {
    if (number && is_next_host_article(*number)) {
      active_.reset();
      host_article_ = number;
      return;
    }
    // A payload header becomes the host of the next opening, while active_ keeps the host it was
    // opened with.
    if (number) {
      host_article_ = number;
      directive_seen_articles_.insert(*number);
    }
    consume_inside_amending_article(index, text);
    return;
  }
  if (number) {
    host_article_ = number;
    return;
  }
  if (!host_article_) return;
  auto citation = match_amendment_container(text);
  if (!citation) return;
  open_amending_article(text, *citation);
  if (active_) amending_articles_.emplace(index, *active_);
}

void AmendingArticleResolver::consume_inside_amending_article(size_t index, std::string_view text) {
  if (auto citation = match_amendment_container(text)) {
    open_amending_article(text, *citation);
  } else if (match_amendment_directive(text)) {
    read_directive_scope(text);
  } else if (match_amendment_group_header(text)) {
    if (closes_at_group_heading(index)) {
      active_.reset();
      // With the host cleared too, no container can open until another article header is read.
      host_article_.reset();
      return;
    }
    // A targeted group covers one heading; the next one is judged by the article that follows it.
    directive_targets_group_ = false;
  }
  if (active_) amending_articles_.emplace(index, *active_);
}

void AmendingArticleResolver::open_amending_article(std::string_view text, const std::string& citation) {
  if (!host_article_) return;
  active_ = AmendingArticle{*host_article_, resolve_regulation_reference(citation)};
  read_directive_scope(text);
}

bool AmendingArticleResolver::is_next_host_article(const std::string& article_number) const {
  if (!active_) return false;
  // With host 4 and a directive naming 5, the first Pasal 5 is payload; once seen, a second one
  // passes this test, and 4 + 1 = 5 closes the scope.
  if (directive_articles_.count(article_number) && !directive_seen_articles_.count(article_number))
    return false;
  const auto number = decimal_number(article_number), host = decimal_number(active_->host_article);
  return number && host && *number == *host + 1;
}

bool AmendingArticleResolver::closes_at_group_heading(size_t index) const {
  if (directive_targets_group_) return false;
  const auto& next = next_article_[index];
  return !next || !directive_articles_.count(*next);
}

void AmendingArticleResolver::read_directive_scope(std::string_view text) {
  auto [operation, verb] = resolve_amendment_operation(text);
  // The qualifier is needed because the member of the same name hides the free function.
  auto [articles, targets_group] = id_regulation::read_directive_scope(text, operation, verb);
  directive_articles_ = std::move(articles);
  directive_targets_group_ = targets_group;
  directive_seen_articles_.clear();
}

std::map<size_t, AmendingArticle> resolve_amending_articles(const std::vector<std::string>& texts) {
  std::vector<std::string> cleaned;
  cleaned.reserve(texts.size());
  for (const std::string& t : texts) cleaned.push_back(clean(t));
  AmendingArticleResolver resolver(cleaned);
  for (size_t i = 0; i < cleaned.size(); ++i) resolver.consume(i, cleaned[i]);
  return resolver.amending_articles();
}

}  // namespace vorn_tessary::parser::id_regulation
