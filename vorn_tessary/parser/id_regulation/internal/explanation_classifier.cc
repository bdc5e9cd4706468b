/*
 * Tags the elements of a regulation's explanation one at a time, keeping the current article, host
 * article, item and target in an ExplanationState changed in place. classify_explanation_element
 * is the entry: it waits for the "pasal demi pasal" heading, then sends the text to the amendment
 * path, the omnibus path or a plain article match. Both special paths share the helpers that
 * decide whether a number opens an amendment item or belongs to a numbered run inside the current
 * target. Elements must come in document order, since the same text can get another tag depending
 * on the state left by earlier ones.
 */
#include "vorn_tessary/parser/id_regulation/internal/explanation_classifier.h"

#include <algorithm>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using RS = RegulationStructure;

// False for an empty string and for a suffixed number such as "12A", so what passes can be handed
// to std::stoll.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_item_marker(std::string_view text) {
  return reg::EXPLANATION_NUMBER_RE().match(text) || reg::EXPLANATION_NUMBER_PREFIX_RE().match(text);
}

}  // namespace

// Reads the leading digits and stops at the first other character: "12a" gives 12, and text
// without a leading digit gives 0.
int item_number_value(std::string_view digits) {
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    if (v < 1'000'000'000) v = v * 10 + (c - '0');
  }
  return static_cast<int>(v);
}

// The common fallback: text counts as body once an article is current, and as general explanation
// before that.
RS classify_explanation_body_or_section(const ExplanationState& explanation) {
  return explanation.article_number ? RS::EXPLANATION_BODY : RS::EXPLANATION;
}

// A repeat of the current host numeral is body and leaves the state alone, so the item number
// survives. This also covers a host that was defaulted to "I" by an earlier number. A new numeral
// becomes the host with no item number until a number follows.
RS classify_roman_article_in_explanation(const std::string& roman, ExplanationState& explanation) {
  if (explanation.amendment_host_article == roman) return RS::EXPLANATION_BODY;
  explanation.amendment_host_article = roman;
  explanation.article_number = roman;
  explanation.amendment_item_number.reset();
  explanation.amendment_target.reset();
  clear_nested_angka(explanation);
  return RS::EXPLANATION_AMENDMENT_ITEM;
}

RS classify_explanation_element(std::string_view text, ExplanationState& explanation, bool is_amendment,
                                std::span<const std::string> following_texts,
                                const HostRegulations* amending_regulations_by_host,
                                const std::set<std::string>* host_articles,
                                const HostTargets* amended_articles_by_host) {
  // The flag describes the current element alone, so it is cleared before any return.
  explanation.amendment_item_inline_body = false;
  if (reg::PASAL_DEMI_PASAL_RE().search(text)) {
    explanation.in_pasal_demi_pasal = true;
    // Without this reset, text between the heading and the first article would be tagged as body
    // of an older article.
    explanation.article_number.reset();
    explanation.amendment_host_article.reset();
    clear_nested_angka(explanation);
    return RS::EXPLANATION;
  }
  if (!explanation.in_pasal_demi_pasal) return RS::EXPLANATION;
  // The amendment path wins even when the omnibus map is filled.
  if (is_amendment) return classify_amendment_explanation_element(text, explanation, following_texts);
  if (amending_regulations_by_host && !amending_regulations_by_host->empty()) {
    // Static empties stand in for null pointers, as the callee takes references. With no host
    // articles known, a header inside an amending article is always read as a target.
    static const std::set<std::string> kNoArticles;
    static const HostTargets kNoTargets;
    return classify_omnibus_explanation_element(
        text, explanation, *amending_regulations_by_host, host_articles ? *host_articles : kNoArticles,
        amended_articles_by_host ? *amended_articles_by_host : kNoTargets, following_texts);
  }
  if (auto article = match_explanation_article(text); article && !article->empty()) {
    explanation.article_number = *article;
    return RS::EXPLANATION_ARTICLE_HEADER;
  }
  return classify_explanation_body_or_section(explanation);
}

RS classify_amendment_explanation_element(std::string_view text, ExplanationState& explanation,
                                          std::span<const std::string> following_texts) {
  if (auto m = reg::EXPLANATION_AMENDMENT_ITEM_RE().match(text)) {
    // Upper-cased to compare equal with the numeral that the Roman header branch passes on.
    explanation.amendment_host_article = to_upper(m->group(1));
    explanation.article_number = explanation.amendment_host_article;
    explanation.amendment_item_number = item_number_value(m->group(2));
    explanation.amendment_target.reset();
    clear_nested_angka(explanation);
    return RS::EXPLANATION_AMENDMENT_ITEM;
  }
  if (auto m = reg::EXPLANATION_NUMBER_RE().match(text))
    return classify_bare_explanation_number(item_number_value(m->group(1)), explanation, following_texts);
  if (auto m = reg::EXPLANATION_NUMBER_PREFIX_RE().match(text)) {
    const int number = item_number_value(m->group(1));
    const std::string fused(m->group(2));
    // The text fused to the number serves as the look-ahead. A nested number is recorded by this
    // call and then falls through to the header tests and the body fallback.
    if (!is_nested_number_in_resolved_target(explanation, fused, number)) {
      if (!explanation.amendment_host_article) explanation.amendment_host_article = "I";
      explanation.article_number = explanation.amendment_host_article;
      explanation.amendment_item_number = number;
      explanation.amendment_target = match_explanation_article(fused);
      explanation.amendment_item_inline_body = true;
      clear_nested_angka(explanation);
      return RS::EXPLANATION_AMENDMENT_ITEM;
    }
  }
  if (auto m = reg::ARTICLE_ROMAN_RE().match(text))
    return classify_roman_article_in_explanation(to_upper(m->group(1)), explanation);
  if (auto m = match_article_header(text)) {
    explanation.amendment_target = std::string(m->group(1));
    // Host and item stay, but numbers under the new target start a fresh nested run.
    clear_nested_angka(explanation);
    return RS::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER;
  }
  return classify_explanation_body_or_section(explanation);
}

RS classify_omnibus_explanation_element(std::string_view text, ExplanationState& explanation,
                                        const HostRegulations& amending_regulations_by_host,
                                        const std::set<std::string>& host_articles,
                                        const HostTargets& amended_articles_by_host,
                                        std::span<const std::string> following_texts) {
  const bool in_amending_article = explanation.amendment_host_article.has_value();
  // Read and cleared at once, so a marker influences just the element right after it.
  const bool after_item_marker = explanation.after_item_marker;
  explanation.after_item_marker = false;
  if (in_amending_article) {
    if (auto m = reg::EXPLANATION_NUMBER_RE().match(text)) {
      const RS structure =
          classify_bare_explanation_number(item_number_value(m->group(1)), explanation, following_texts);
      // A number judged nested or a catchword does not count as a marker, so the next header is
      // still tested for resuming the host articles.
      explanation.after_item_marker = structure == RS::EXPLANATION_AMENDMENT_ITEM;
      return structure;
    }
    if (auto m = reg::EXPLANATION_NUMBER_PREFIX_RE().match(text)) {
      const int number = item_number_value(m->group(1));
      const std::string fused(m->group(2));
      if (!is_nested_number_in_resolved_target(explanation, fused, number)) {
        explanation.amendment_item_number = number;
        explanation.amendment_target = match_explanation_article(fused);
        explanation.amendment_item_inline_body = true;
        clear_nested_angka(explanation);
        return RS::EXPLANATION_AMENDMENT_ITEM;
      }
    }
  }
  if (auto m = match_article_header(text)) {
    const std::string article(m->group(1));
    static const std::set<std::string> kNone;
    auto it = amended_articles_by_host.find(explanation.amendment_host_article.value_or(""));
    const std::set<std::string>& amended_targets = it == amended_articles_by_host.end() ? kNone : it->second;
    // Inside an amending article a header is normally the article being amended. It ends that
    // article only when it resumes the regulation's own numbering.
    if (in_amending_article && !resumes_host_articles(article, explanation.amendment_host_article,
                                                      host_articles, amended_targets, after_item_marker)) {
      clear_nested_angka(explanation);
      explanation.amendment_target = article;
      return RS::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER;
    }
    explanation.article_number = article;
    if (amending_regulations_by_host.count(article)) {
      explanation.amendment_host_article = article;
    } else {
      explanation.amendment_host_article.reset();
    }
    explanation.amendment_item_number.reset();
    // Dropping the target also disables the nested-number test, and each place that sets a new
    // target clears the old run.
    explanation.amendment_target.reset();
    return RS::EXPLANATION_ARTICLE_HEADER;
  }
  return classify_explanation_body_or_section(explanation);
}

// Tells the regulation's own next article from an amended one with the same form. With host "12",
// a listed "13" that "12" does not amend resumes the numbering; "5" does not, being lower, nor
// does "13A", not being all digits.
bool resumes_host_articles(const std::string& article_number, const std::optional<std::string>& host_article,
                           const std::set<std::string>& host_articles,
                           const std::set<std::string>& amended_targets, bool after_item_marker) {
  // A header directly after a bare item number names that item's target, whatever its number.
  if (after_item_marker || !host_article) return false;
  if (amended_targets.count(article_number) || !host_articles.count(article_number)) return false;
  if (!all_digits(article_number) || !all_digits(*host_article)) return false;
  // Lengths decide beyond nine digits, which keeps std::stoll within range.
  if (article_number.size() > 9 || host_article->size() > 9)
    return article_number.size() > host_article->size();
  return std::stoll(article_number) > std::stoll(*host_article);
}

RS classify_bare_explanation_number(int item_number, ExplanationState& explanation,
                                    std::span<const std::string> following_texts) {
  std::optional<std::string> next_text;
  if (!following_texts.empty()) next_text = following_texts.front();
  // Must run before the item fields are overwritten, because it compares the number with the
  // current item. With no following text the answer is never nested.
  if (is_nested_number_in_resolved_target(explanation, next_text, item_number))
    return classify_explanation_body_or_section(explanation);
  if (is_explanation_angka_catchword(item_number, following_texts))
    return classify_explanation_body_or_section(explanation);
  // Reached without a host only from the amendment path; the omnibus path calls this inside an
  // amending article.
  if (!explanation.amendment_host_article) explanation.amendment_host_article = "I";
  explanation.article_number = explanation.amendment_host_article;
  explanation.amendment_item_number = item_number;
  explanation.amendment_target.reset();
  clear_nested_angka(explanation);
  return RS::EXPLANATION_AMENDMENT_ITEM;
}

// Besides answering, this records the number in the nested run. Items ascend, so with item 5 and a
// target set, a 1 cannot be a new item and starts a run. A higher number needs a run already open
// and the checks in continues_nested_number_run.
bool is_nested_number_in_resolved_target(ExplanationState& explanation,
                                         const std::optional<std::string>& following_text, int item_number) {
  if (!explanation.amendment_target || !following_text) return false;
  const auto current = explanation.amendment_item_number;
  if (current && item_number <= *current) {
    start_nested_angka(explanation, item_number);
    return true;
  }
  if (explanation.in_nested_angka && continues_nested_number_run(explanation, *following_text, item_number)) {
    record_nested_angka(explanation, item_number);
    return true;
  }
  return false;
}

bool continues_nested_number_run(const ExplanationState& explanation, std::string_view following_text,
                                 int item_number) {
  if (explanation.nested_angka_seen.count(item_number)) return false;
  std::optional<int> last_nested;
  if (!explanation.nested_angka_seen.empty()) last_nested = *explanation.nested_angka_seen.rbegin();
  const auto current = explanation.amendment_item_number;
  // The number after the current item is taken as the next item unless it also continues the run.
  // With item 5 and highest nested number 2, a 6 is a new item; with highest nested number 5 it is
  // ambiguous, and the following text decides.
  if (current && last_nested && item_number == *current + 1 && item_number != *last_nested + 1) return false;
  if (is_item_marker(strip(following_text))) return true;
  return !is_amendment_explanation_item_boundary(following_text);
}

}  // namespace vorn_tessary::parser::id_regulation
