/*
 * Builds table elements by joining two readings of one PDF: ruled boxes from the table finder and
 * words from the word loader. On being called, the factory handed to load_page_tables loads the
 * words once, filters them by font size and sorts them into per-page pools. The callback it
 * returns then runs for a page, finds the tables and has fill_table move words from that page's
 * pool into cells. The pools are the shared state: a word taken by one table is gone for the next,
 * so the order of tables decides who gets a word in overlapping boxes.
 */
#include "vorn_tessary/loader/pdf/text_inject_pdf_plumber_loader.h"

#include <map>

#include <nlohmann/json.hpp>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/page_objects.h"
#include "vorn_tessary/loader/pdf/internal/pdf_table_pages.h"
#include "vorn_tessary/loader/pdf/pdf_miner_word_loader.h"

namespace vorn_tessary::loader::pdf {
namespace text_inject {
namespace {

// Reorders a box given as left, top, right, bottom into the [left, right, bottom, top] order of
// Word::coordinates, so that the two can be compared index by index: {10, 10, 50, 30} becomes {10,
// 50, 30, 10}.
std::array<double, 4> rounded(const plumber::BBox& b) {
  const auto c = bbox_to_coordinates(b[0], b[1], b[2], b[3]);
  return {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]),
          static_cast<double>(c[3])};
}

// Vertical positions grow downwards, so a word inside has a smaller or equal bottom and a larger
// or equal top. Touching edges count as inside.
bool inside(const std::array<double, 4>& e, const std::array<double, 4>& box) {
  return e[0] >= box[0] && e[1] <= box[1] && e[2] <= box[2] && e[3] >= box[3];
}

}  // namespace

std::vector<Word> words_of(const std::vector<model::Element>& elements) {
  std::vector<Word> out;
  out.reserve(elements.size());
  for (const model::Element& e : elements) {
    Word w;
    w.text = e.text;
    const Json size = e.metadata->get("font_size");
    if (size.is_number()) w.font_size = size.get<double>();
    w.page = e.metadata->get("page_number");
    const Json c = e.metadata->get("coordinates");
    if (c.is_array() && c.size() == COORDINATES_LENGTH) {
      std::array<double, 4> v{};
      bool numbers = true;
      for (size_t i = 0; i < 4; ++i) {
        // Once one entry is not a number the flag stays false, which keeps get<double>() from
        // throwing on it. The word then has no coordinates and fill_table leaves it in the pool.
        numbers = numbers && c[i].is_number();
        if (numbers) v[i] = c[i].get<double>();
      }
      if (numbers) w.coordinates = v;
    }
    out.push_back(std::move(w));
  }
  return out;
}

double paragraph_font_size(const std::vector<Word>& words) {
  std::vector<std::pair<double, long long>> tally;  // first-seen order
  for (const Word& w : words) {
    // Sizes are grouped by exact equality, so 9.99 and 10 are counted apart. Words without a size
    // are counted under 0.
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == w.font_size; });
    if (it == tally.end())
      tally.emplace_back(w.font_size, 1);
    else
      ++it->second;
  }
  double best = 0;
  long long count = 0;
  for (const auto& [size, n] : tally) {
    // The strict comparison keeps the earlier size on a tie: 12, 10, 10, 12, 8 gives 12, since
    // both 12 and 10 occur twice and 12 came first.
    if (n > count) {
      best = size;
      count = n;
    }
  }
  return best;
}

plumber::Grid fill_table(const plumber::Table& table, std::vector<Word>& pool, long long page) {
  const std::array<double, 4> box = rounded(table.bbox);
  std::vector<std::array<double, 4>> cells;
  for (const plumber::BBox& c : table.cells) cells.push_back(rounded(c));
  // Texts are gathered per cell, index for index with table.cells, and only laid out as rows at
  // the end.
  std::vector<std::string> content(cells.size());
  std::vector<Word> remaining;
  for (Word& w : pool) {
    const bool candidate = w.coordinates && w.page.is_number_integer() && w.page.get<long long>() == page &&
                           inside(*w.coordinates, box);
    // The first cell wholly holding the word; else the one holding most of
    // it, so a word crossing a rule after rounding is not lost.
    int best = -1;
    double best_share = 0;
    for (size_t i = 0; candidate && i < cells.size(); ++i) {
      const double share = calculate_object_intersection_over_box_area(*w.coordinates, cells[i]);
      // On equal shares the earlier cell wins. A word from 26 to 40 across a rule at 30 has 4/14
      // in the left cell and 10/14 in the right one, so it goes right.
      if (share > best_share) {
        best = static_cast<int>(i);
        best_share = share;
        if (share >= 1) break;
      }
    }
    // Reached by words that are no candidates and by words in the table's box that overlap none of
    // its cells. They keep their order for the next table.
    if (best < 0) {
      remaining.push_back(std::move(w));
      continue;
    }
    std::string& text = content[best];
    if (!text.empty()) text += ' ';
    text += w.text;
  }
  pool = std::move(remaining);
  // Grid positions take the text of the cell that starts there.
  plumber::Grid grid;
  for (const auto& row : table.rows()) {
    std::vector<std::optional<std::string>> out;
    for (const auto& cell : row) {
      if (!cell) {
        out.emplace_back();
        continue;
      }
      // The lookup uses the unrounded boxes, as rows() gives them. A cell of rows() must be one of
      // table.cells, or the index would run past content.
      const size_t at = std::find(table.cells.begin(), table.cells.end(), *cell) - table.cells.begin();
      out.emplace_back(content[at]);
    }
    grid.push_back(std::move(out));
  }
  return grid;
}

}  // namespace text_inject

TextInjectPDFPlumberLoader::TextInjectPDFPlumberLoader()
    : logger_(vorn_core::LoggerManager().get_logger("TextInjectPDFPlumberLoader")) {}

Json TextInjectPDFPlumberLoader::stable_attributes() const { return Json::object(); }

model::ElementList TextInjectPDFPlumberLoader::load(const std::string& source,
                                                    const LoadedElements& loaded_elements,
                                                    const Json& options, const MergeCombiner& combiner) {
  const auto opts = Options(options, component_name()).read<TextInjectPDFPlumberLoaderOptions>();
  return load_page_tables(
      source, loaded_elements, table_load_options(opts), combiner, component_name(), logger_,
      [&](const model::ElementMetadata& base) -> PageTables {
        std::vector<text_inject::Word> words =
            text_inject::words_of(PDFMinerWordLoader().load(source, nullptr, Json::object()));
        // The default is taken over the words of the whole document, not per page. With a
        // paragraph size of 10 the threshold is 20, and a word of exactly 20 is kept.
        const double threshold = opts.font_size_threshold ? *opts.font_size_threshold
                                                          : text_inject::paragraph_font_size(words) * 2;
        // A word is only ever placed on its own page: each page's tables see
        // that page's words, in their order.
        auto pool = std::make_shared<std::map<long long, std::vector<text_inject::Word>>>();
        for (text_inject::Word& w : words) {
          if (w.font_size <= threshold && w.page.is_number_integer())
            (*pool)[w.page.get<long long>()].push_back(std::move(w));
        }
        // The pool is shared because this callback outlives the call that built it. base is held
        // by reference and must live as long as the callback.
        return [&base, pool](int index, const CapturedPage& page, std::vector<model::Element>& tables) {
          const plumber::PageObjects objects = plumber::page_objects(page);
          for (const plumber::Table& table : plumber::find_tables(objects)) {
            // Page indexes start at 0 while page numbers start at 1. A page without words gets an
            // empty pool here.
            const plumber::Grid grid = text_inject::fill_table(table, (*pool)[index + 1], index + 1);
            Table cells;
            for (const auto& row : grid) {
              std::vector<std::string> texts;
              for (const auto& cell : row) texts.push_back(cell.value_or(""));
              cells.push_back(std::move(texts));
            }
            cells = trim_table_empty_cells(cells);
            if (cells.empty()) continue;  // no word landed in the table
            tables.push_back(
                found_table_element(base, table.bbox, objects.width, objects.height, index + 1, cells));
          }
        };
      });
}

}  // namespace vorn_tessary::loader::pdf
