#include "vorn_tessary/chunker/id_regulation/citation_extractor.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;

using Span = std::pair<long, long>;

struct SegmentScan {
  std::string_view segment;
  std::optional<std::string> source_clause;
  std::set<std::string> seen;  // raw texts already cited in this segment
  std::vector<Span> consumed;
  std::vector<std::pair<long, CitationData>> hits;

  bool overlaps(long start, long end) const {
    for (const Span& s : consumed) {
      if (start < s.second && end > s.first) return true;
    }
    return false;
  }

  bool is_tax_category_reference(long match_start) const {
    return reg::CITATION_TAX_TERM_PREFIX_RE().search(segment, 0, match_start).has_value();
  }

  void add(long start, std::string raw, std::optional<std::string> article,
           std::optional<std::string> clause) {
    hits.push_back({start, CitationData{"intra", std::move(raw), std::move(article),
                                        std::move(clause), source_clause}});
  }

  void coordinated_clauses(const re::Match& article_clause) {
    const std::string article(article_clause.group(1));
    long scan_start = article_clause.end();
    for (const re::Match& c : reg::CITATION_COORDINATED_CLAUSE_RE().finditer(segment, article_clause.end())) {
      const std::string between = py_slice(segment, scan_start, c.start());
      if (reg::ARTICLE_KEYWORD_RE().search(between)) break;
      std::string raw(c.group(0));
      consumed.push_back(c.span());
      if (seen.insert(raw).second) add(c.start(), std::move(raw), article, std::string(c.group(1)));
      scan_start = c.end();
    }
  }

  void article_clause_pass() {
    for (const re::Match& m : reg::CITATION_ARTICLE_CLAUSE_RE().finditer(segment)) {
      consumed.push_back(m.span());
      if (is_tax_category_reference(m.start())) continue;
      std::string raw(m.group(0));
      if (!seen.insert(raw).second) continue;
      add(m.start(), std::move(raw), std::string(m.group(1)), std::string(m.group(2)));
      coordinated_clauses(m);
    }
  }

  void article_pass() {
    for (const re::Match& m : reg::CITATION_ARTICLE_RE().finditer(segment)) {
      std::string raw(m.group(0));
      if (seen.count(raw) || overlaps(m.start(), m.end())) continue;
      if (is_tax_category_reference(m.start())) continue;
      seen.insert(raw);
      consumed.push_back(m.span());
      add(m.start(), std::move(raw), std::string(m.group(1)), std::nullopt);
    }
  }

  void clause_only_pass() {
    for (const re::Match& m : reg::CITATION_CLAUSE_ONLY_RE().finditer(segment)) {
      std::string raw(m.group(0));
      if (seen.count(raw) || overlaps(m.start(), m.end())) continue;
      seen.insert(raw);
      add(m.start(), std::move(raw), std::nullopt, std::string(m.group(1)));
    }
  }
};

std::string_view preamble_of(std::string_view text, const std::vector<ClauseData>& clauses) {
  if (clauses.empty()) return text;
  std::optional<re::Match> marker = reg::CLAUSE_SPLIT_RE().search(text);
  if (!marker) return text;
  return text.substr(0, marker->byte_start());
}

}  // namespace

std::vector<CitationData> extract_citations(std::string_view text,
                                            const std::vector<ClauseData>& clauses) {
  std::vector<std::pair<std::optional<std::string>, std::string_view>> segments;
  segments.push_back({std::nullopt, preamble_of(text, clauses)});
  for (const ClauseData& c : clauses) segments.push_back({c.clause_number, c.text});
  std::vector<CitationData> out;
  for (const auto& [source_clause, segment] : segments) {
    SegmentScan scan{segment, source_clause, {}, {}, {}};
    scan.article_clause_pass();
    scan.article_pass();
    scan.clause_only_pass();
    std::stable_sort(scan.hits.begin(), scan.hits.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& hit : scan.hits) out.push_back(std::move(hit.second));
  }
  return out;
}

}  // namespace vorn_tessary::chunker::id_regulation
