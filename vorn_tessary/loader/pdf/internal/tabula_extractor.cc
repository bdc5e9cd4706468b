/*
 * Turns one captured page into JSON table records. extract_page_tables builds the Page and asks
 * is_tabular whether the ruled reading and the text-only reading of the page's text area give
 * similar row and column counts. If they do, the records come from lattice_tables. Otherwise
 * detect_tables proposes areas, and stream_table reads each one by grouping words into lines,
 * deriving column edges from them and placing the chunks in a grid.
 */
#include "vorn_tessary/loader/pdf/internal/tabula_extractor.h"

#include <cfloat>
#include <map>

#include <nlohmann/json.hpp>

#include "vorn_tessary/loader/pdf/internal/tabula_tables.h"

namespace vorn_tessary::loader::pdf::tabula {
namespace {

constexpr float kMagicHeuristicNumber = 0.65f;

// Right edges of the column regions: each row's words widen the regions
// they overlap, and the words that overlap none open new ones.
std::vector<float> column_positions(const std::vector<TextLine>& lines) {
  // Reads lines[0] unconditionally, so the caller must pass at least one line; stream_table
  // returns early when it has none.
  std::vector<Rect> regions;
  for (const TextChunk& tc : lines[0].chunks)
    if (!blank(tc)) regions.push_back(tc);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<const TextChunk*> rest;
    for (const TextChunk& tc : lines[i].chunks)
      if (!blank(tc)) rest.push_back(&tc);
    for (Rect& region : regions) {
      std::vector<const TextChunk*> left;
      for (const TextChunk* te : rest) {
        // A region grows at once, so later words of the same row meet the wider one: 10-50 takes
        // 40-80, becomes 10-80, and then also takes a word starting at 70.
        if (region.horizontal_overlap(*te) > 0)
          region.merge(*te);
        else
          left.push_back(te);
      }
      rest = std::move(left);
    }
    // Added only after the loop over the regions, so the leftover words of one row are not tested
    // against each other.
    for (const TextChunk* te : rest) regions.push_back(*te);
  }
  std::vector<float> out;
  for (const Rect& r : regions) out.push_back(r.right());
  // Regions stand in order of discovery, while stream_table searches for the first edge that fits
  // and needs them ascending.
  std::sort(out.begin(), out.end());
  return out;
}

Rect bounds_of(const std::vector<const TextElement*>& texts) {
  Rect r = *texts[0];
  for (size_t i = 1; i < texts.size(); ++i) r.merge(*texts[i]);
  return r;
}

bool is_tabular(Page& page) {
  if (page.texts.empty()) return false;
  Page minimal = page.area(bounds_of(page.texts));
  const std::vector<Table> ruled = lattice_tables(minimal);
  if (ruled.empty()) return false;
  const Table plain = stream_table(minimal);
  // Mean of the column and row quotients: 4 by 10 ruled against 5 by 10 plain gives (0.8 + 1) / 2
  // = 0.9, which passes. A plain reading without cells divides by zero, and the infinity or NaN
  // fails both bounds.
  const float ratio = (static_cast<float>(ruled[0].cols) / static_cast<float>(plain.cols) +
                       static_cast<float>(ruled[0].rows) / static_cast<float>(plain.rows)) /
                      2.0f;
  return ratio > kMagicHeuristicNumber && ratio < 1 / kMagicHeuristicNumber;
}

}  // namespace

Table stream_table(const Page& page) {
  Table table;
  if (page.texts.empty()) return table;
  // Must outlive the text() calls below, because chunks hold bare pointers to their elements; a
  // deque does not move its elements when it grows at the end.
  std::deque<TextElement> spaces;
  std::vector<TextLine> lines = group_by_lines(merge_words(page.texts, spaces));
  table.method = "stream";
  table.box = page.box;
  if (lines.empty()) return table;
  const std::vector<float> columns = column_positions(lines);
  std::map<std::pair<int, int>, TextChunk> cells;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::vector<TextChunk> chunks = lines[i].chunks;
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const TextChunk& a, const TextChunk& b) { return a.left() < b.left(); });
    for (TextChunk& tc : chunks) {
      if (blank(tc)) continue;
      // With edges 100 and 200, a chunk whose left is 120 lands in column 1, and one at exactly
      // 100 in column 0.
      const int j = static_cast<int>(
          std::find_if(columns.begin(), columns.end(), [&](float c) { return tc.left() <= c; }) -
          columns.begin());
      table.box.merge(tc);
      table.rows = std::max(table.rows, i + 1);
      table.cols = std::max(table.cols, j + 1);
      auto it = cells.find({i, j});
      if (it != cells.end()) {
        const TextChunk& old = it->second;
        // Chunks that share a cell pool their elements in reading order, so the cell's text reads
        // correctly when it is joined at the end.
        if (ill_defined_compare(tc, tc.ltr_dominant(), old, old.ltr_dominant()) < 0)
          tc.elements.insert(tc.elements.end(), old.elements.begin(), old.elements.end());
        else
          tc.elements.insert(tc.elements.begin(), old.elements.begin(), old.elements.end());
        tc.merge(old);
      }
      cells[{i, j}] = std::move(tc);
    }
  }
  for (const auto& [key, c] : cells) table.cells[key] = {c, c.text()};
  return table;
}

Json extract_page_tables(const CapturedPage& capture, int page_number, const PageExtras* extras,
                         ExtractWork* work) {
  static const FontTable kNoFonts;
  Page page = make_page(capture, extras ? extras->fonts : kNoFonts, extras ? &extras->frame : nullptr);
  if (work) const_cast<PageText&>(*page.text).text_tests = &work->text_tests;
  Json out = Json::array();
  if (is_tabular(page)) {
    for (const Table& t : lattice_tables(page)) out.push_back(table_json(t, page_number));
    return out;
  }
  Raster with_text, without_text;
  if (extras && extras->draw_pictures) extras->draw_pictures(with_text, without_text);
  for (const Rect& area : detect_tables(page, &with_text, &without_text))
    out.push_back(table_json(stream_table(page.area(area)), page_number));
  return out;
}

}  // namespace vorn_tessary::loader::pdf::tabula
