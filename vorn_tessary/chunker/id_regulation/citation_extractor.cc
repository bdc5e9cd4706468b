/*
 * Splits a text into its preamble and its clauses and scans each with three passes: article with
 * clause, bare article, bare clause. The order matters, because the earlier passes fill `seen` and
 * `consumed`, which keep the later ones from citing the "Pasal 5" inside "Pasal 5 ayat (1)" again.
 * The lookup patterns run once per segment, on first need, and are then searched by position. Hits
 * gather pass by pass, so each segment is sorted by start before it joins the result.
 */
#include "vorn_tessary/chunker/id_regulation/citation_extractor.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;

using Span = std::pair<long, long>;

// The tax-term pattern without its end anchor: where its blanks end, a
// citation would name a tax category.
const re::Pattern& tax_term_re() {
  static const re::Pattern p = [] {
    std::string text = reg::CITATION_TAX_TERM_PREFIX_RE().pattern();
    if (text.ends_with('$')) text.pop_back();
    return re::Pattern(text, reg::CITATION_TAX_TERM_PREFIX_RE().flags());
  }();
  return p;
}

// "Pasal" opening a word that runs on ("Pasaldan"): a keyword only for a
// slice that ends right after it.
const re::Pattern& keyword_prefix_re() {
  static const re::Pattern p = [] {
    std::string text = reg::ARTICLE_KEYWORD_RE().pattern();
    // Changing the last letter turns a closing \b into \B, so the match needs the word to run on:
    // "Pasaldan" matches, "Pasal 7" does not.
    if (text.ends_with("\\b")) text.back() = 'B';
    return re::Pattern(text, reg::ARTICLE_KEYWORD_RE().flags());
  }();
  return p;
}

// Each pattern runs over a segment once; what a match needs to know of the
// text around it is looked up in what those runs found, so one long segment
// costs linear work.
struct SegmentScan {
  std::string_view segment;
  std::optional<std::string> source_clause;
  CitationScanWork* work = nullptr;
  std::set<std::string> seen;  // raw texts already cited in this segment
  std::set<Span> consumed;     // pairwise disjoint
  std::vector<std::pair<long, CitationData>> hits;

  bool context_read = false;
  std::vector<long> tax_ends;  // where a tax term's blanks end
  std::vector<Span> keywords;  // "Pasal" as a whole word
  std::vector<Span> prefixes;  // "Pasal" running into a word
  std::vector<re::Match> coordinated;

  // Charges the full segment length for each run, whatever matches: three passes and four lookup
  // runs come to at most seven times the segment.
  void run(const re::Pattern& p, const std::function<bool(const re::Match&)>& visit) {
    if (work != nullptr) work->scanned += segment.size();
    p.for_each_match(segment, visit);
  }

  // Called only once an article pattern has matched, so other segments skip these four runs.
  // Matches arrive from left to right, which keeps the vectors sorted for the binary searches.
  void read_context() {
    if (context_read) return;
    context_read = true;
    run(tax_term_re(), [&](const re::Match& m) { return tax_ends.push_back(m.end()), true; });
    run(reg::ARTICLE_KEYWORD_RE(), [&](const re::Match& m) { return keywords.push_back(m.span()), true; });
    run(keyword_prefix_re(), [&](const re::Match& m) { return prefixes.push_back(m.span()), true; });
    run(reg::CITATION_COORDINATED_CLAUSE_RE(),
        [&](const re::Match& m) { return coordinated.push_back(m), true; });
  }

  // As the spans are disjoint and sorted, only two neighbours can overlap: the first one starting
  // after `start` and the one before it. With {0, 16} consumed, asking for [0, 7) finds 16 > 0 and
  // answers true.
  bool overlaps(long start, long end) const {
    auto next = consumed.upper_bound({start, std::numeric_limits<long>::max()});
    if (next != consumed.end() && next->first < end) return true;
    return next != consumed.begin() && std::prev(next)->second > start;
  }

  // Whether segment[from:to] holds the article keyword, "Pasal" at its very
  // end counting as a whole word.
  bool keyword_between(long from, long to) const {
    auto k = std::lower_bound(keywords.begin(), keywords.end(), Span{from, from});
    if (k != keywords.end() && k->second <= to) return true;
    // Here only a prefix ending exactly at `to` counts. In "Pasal 4 ayat (1) Pasaldan ayat (2)"
    // the slice runs from 16 to 22 and the prefix is {17, 22}, so the keyword is found.
    auto p = std::lower_bound(prefixes.begin(), prefixes.end(), to,
                              [](const Span& s, long at) { return s.second < at; });
    return p != prefixes.end() && p->second == to && p->first >= from;
  }

  bool is_tax_category_reference(long match_start) {
    read_context();
    // In "PPh Pasal 21" the tax term and its blank end at 4, just where "Pasal" starts.
    return std::binary_search(tax_ends.begin(), tax_ends.end(), match_start);
  }

  void add(long start, std::string raw, std::optional<std::string> article,
           std::optional<std::string> clause) {
    hits.push_back(
        {start, CitationData{"intra", std::move(raw), std::move(article), std::move(clause), source_clause}});
  }

  // Gives the clauses that follow an article citation that citation's article, up to the next
  // article keyword. Each clause found moves scan_start on, so only the gap since the last one is
  // checked.
  void coordinated_clauses(const re::Match& article_clause) {
    read_context();
    const std::string article(article_clause.group(1));
    long scan_start = article_clause.end();
    auto c = std::lower_bound(coordinated.begin(), coordinated.end(), scan_start,
                              [](const re::Match& m, long at) { return m.start() < at; });
    for (; c != coordinated.end(); ++c) {
      if (keyword_between(scan_start, c->start())) break;
      std::string raw(c->group(0));
      // Consumed even when its raw text is a repeat, or the bare-clause pass would cite it without
      // an article.
      consumed.insert(c->span());
      if (seen.insert(raw).second) add(c->start(), std::move(raw), article, std::string(c->group(1)));
      scan_start = c->end();
    }
  }

  void article_clause_pass() {
    run(reg::CITATION_ARTICLE_CLAUSE_RE(), [&](const re::Match& m) {
      // Consumed before the tax check, so "PPh Pasal 21 ayat (1)" leaves neither a bare article
      // nor a bare clause for the later passes.
      consumed.insert(m.span());
      if (is_tax_category_reference(m.start())) return true;
      std::string raw(m.group(0));
      if (!seen.insert(raw).second) return true;
      add(m.start(), std::move(raw), std::string(m.group(1)), std::string(m.group(2)));
      coordinated_clauses(m);
      return true;
    });
  }

  void article_pass() {
    run(reg::CITATION_ARTICLE_RE(), [&](const re::Match& m) {
      std::string raw(m.group(0));
      if (seen.count(raw) || overlaps(m.start(), m.end())) return true;
      // Leaves before `seen` is filled, so a plain "Pasal 21" further on still counts.
      if (is_tax_category_reference(m.start())) return true;
      seen.insert(raw);
      consumed.insert(m.span());
      add(m.start(), std::move(raw), std::string(m.group(1)), std::nullopt);
      return true;
    });
  }

  // Runs last, and so leaves `consumed` as it is. The article stays empty: the clause belongs to
  // the citing article itself.
  void clause_only_pass() {
    run(reg::CITATION_CLAUSE_ONLY_RE(), [&](const re::Match& m) {
      std::string raw(m.group(0));
      if (seen.count(raw) || overlaps(m.start(), m.end())) return true;
      seen.insert(raw);
      add(m.start(), std::move(raw), std::nullopt, std::string(m.group(1)));
      return true;
    });
  }
};

std::string_view preamble_of(std::string_view text, const std::vector<ClauseData>& clauses) {
  if (clauses.empty()) return text;
  std::optional<re::Match> marker = reg::CLAUSE_SPLIT_RE().search(text);
  if (!marker) return text;
  // The byte position, because substr counts bytes.
  return text.substr(0, marker->byte_start());
}

}  // namespace

std::vector<CitationData> extract_citations(std::string_view text, const std::vector<ClauseData>& clauses,
                                            CitationScanWork* work) {
  std::vector<std::pair<std::optional<std::string>, std::string_view>> segments;
  segments.push_back({std::nullopt, preamble_of(text, clauses)});
  for (const ClauseData& c : clauses) segments.push_back({c.clause_number, c.text});
  std::vector<CitationData> out;
  for (const auto& [source_clause, segment] : segments) {
    // A fresh scan for each segment: the same raw text may be cited once in every clause.
    SegmentScan scan;
    scan.segment = segment;
    scan.source_clause = source_clause;
    scan.work = work;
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
