/*
 * Turns an answer of the OCR service into text and table elements and merges the two by their
 * place on the page. load takes the answer from ostra_answer, which returns the caller's own or
 * asks the raw client, then runs extract_text and extract_tables over its "read" part with one
 * shared base metadata. Both lists then go through merge_loaded_elements_by_coordinates. The
 * layout loader also uses polygon_to_coordinates and ostra_answer, so a change to either reaches
 * both loaders.
 */
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_loader.h"

#include <cmath>
#include <limits>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"
#include "vorn_tessary/model/element_metadata.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::pdf {
namespace {

model::Element ocr_element_on(const model::ElementMetadata& base, Json text, std::string_view structure,
                              long long page_index, const Json& polygon) {
  // A fresh metadata object for each element, so that callers can add "text_index" or "raw_table"
  // to one without changing the others.
  auto metadata = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
  metadata->set("page_number", page_index + 1);
  metadata->set("coordinates", coordinates_json(OSTRAVisionOCRLoader::polygon_to_coordinates(polygon)));
  return model::Element::from_fields(text, Json(structure), std::move(metadata));
}

}  // namespace

OSTRAVisionOCRLoader::OSTRAVisionOCRLoader(std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader,
                                           CacheFactory raw_cache_class)
    : raw_loader_(std::move(raw_loader)), raw_cache_class_(std::move(raw_cache_class)) {}

// Reduces an outline to the upright box around its points, as left, right, bottom, top. Bottom is
// the largest y, since y grows down the page: the corners (10.5, 20.5) and (30.5, 40.5) give {10,
// 30, 40, 20}.
std::array<long long, 4> OSTRAVisionOCRLoader::polygon_to_coordinates(const Json& polygon) {
  // An empty outline would leave the infinities below in place, and casting those to an integer is
  // undefined.
  if (!polygon.is_array() || polygon.empty()) throw ValueError("an outline needs at least one point");
  // The least values start at plus infinity and the greatest at minus infinity, so the first point
  // replaces all four. The later ones are derived from `left`, which must stay first.
  double left = std::numeric_limits<double>::infinity(), right = -left, top = left, bottom = -left;
  for (const Json& point : polygon) {
    // Values after the first two are ignored.
    if (!point.is_array() || point.size() < 2) throw ValueError("a point needs an x and a y");
    const double x = answer_coordinate(point[0]), y = answer_coordinate(point[1]);
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  // nearbyint rounds half to even in the default rounding mode.
  return {static_cast<long long>(std::nearbyint(left)), static_cast<long long>(std::nearbyint(right)),
          static_cast<long long>(std::nearbyint(bottom)), static_cast<long long>(std::nearbyint(top))};
}

std::vector<model::Element> OSTRAVisionOCRLoader::extract_text(const Json& read,
                                                               const model::ElementMetadata& base) {
  std::vector<model::Element> out;
  const Json& items = answer_list(read, "all_texts");
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    model::Element e = ocr_element_on(base, answer_required(item, "value"), model::UNCATEGORIZED_TEXT,
                                      answer_integer(answer_required(item, "page_index"), "page_index"),
                                      answer_required(item, "polygon"));
    // The position in the service's own list, counted from 0, which stays with the element when
    // the merge puts texts and tables together.
    e.metadata->set("text_index", static_cast<int64_t>(i));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<model::Element> OSTRAVisionOCRLoader::extract_tables(const Json& read,
                                                                 const model::ElementMetadata& base) {
  std::vector<model::Element> out;
  for (const Json& table : answer_list(read, "tables")) {
    const long long rows = answer_integer(answer_required(table, "row_count"), "row_count");
    const long long columns = answer_integer(answer_required(table, "column_count"), "column_count");
    // Must come before the grid is allocated, as the counts come straight from the answer and
    // could ask for far more memory than there is.
    check_answer_grid(rows, columns, MAX_OCR_TABLE_CELLS);
    // Positions that no cell covers stay empty texts.
    table_render::Grid grid(rows, table_render::Row(columns));
    const Json& cells = answer_required(table, "cells");
    if (!cells.is_array()) throw TypeError("'cells' must be a list, got " + std::string(py_type_name(cells)));
    for (const Json& cell : cells) {
      const long long r0 = answer_integer(answer_required(cell, "row_index"), "row_index");
      const long long c0 = answer_integer(answer_required(cell, "column_index"), "column_index");
      const long long row_span = answer_integer(answer_required(cell, "row_span"), "row_span");
      const long long column_span = answer_integer(answer_required(cell, "column_span"), "column_span");
      // Read before the span test, so here even a cell that covers nothing must have a value; the
      // layout loader reads it only after that test.
      const std::string value = answer_text(answer_required(cell, "value"));
      if (row_span <= 0 || column_span <= 0) continue;
      // The indexing below relies on this check. A cell at column 1 spanning 2 columns of a
      // 2-column table is refused, since it would end at column 3.
      check_answer_cell(r0, c0, row_span, column_span, rows, columns);
      for (long long r = r0; r < r0 + row_span; ++r) {
        // A merged cell repeats its value in each position it covers, and a later cell overwrites
        // an earlier one where they overlap.
        for (long long c = c0; c < c0 + column_span; ++c) grid[r][c] = value;
      }
    }
    model::Element e = ocr_element_on(base, table_render::to_markdown(grid), model::TABLE,
                                      answer_integer(answer_required(table, "page_index"), "page_index"),
                                      answer_required(table, "polygon"));
    // Keeps the cell texts as a list of rows beside the Markdown, so the grid can be used without
    // parsing the text.
    Json raw_table = Json::array();
    for (const auto& row : grid) raw_table.push_back(row);
    e.metadata->set("raw_table", std::move(raw_table));
    out.push_back(std::move(e));
  }
  return out;
}

// Gives the caller's answer if there is one, else asks the raw client. `options` must be an
// object, because value() throws on anything else; both loaders replace other options with an
// empty object first.
Json ostra_answer(OSTRAVisionOCRRawLoader* raw_loader, const RawCacheFactory& raw_cache_class,
                  const std::string& source, const Json& options, const Json* raw_output,
                  const vorn_core::Logger& logger) {
  // A null or empty raw_output counts as not given and leads to a request.
  if (raw_output && py_truthy(*raw_output)) return *raw_output;
  Json raw_options = Json::object();
  for (const auto& [key, value] : options.items()) {
    // Only the listed keys are passed on, so options meant for the calling loader, such as
    // "original_source", are held back unless listed.
    for (std::string_view k : RAW_LOADER_KEYS) {
      if (key == k) raw_options[key] = value;
    }
  }
  std::shared_ptr<vorn_datastore::BaseHybridCache> cache;
  // The factory runs once for each request made through here, with an empty object when no
  // arguments are given. Without a factory the raw client gets a null cache.
  if (raw_cache_class) cache = raw_cache_class(options.value("raw_cache_kwargs", Json::object()));
  logger.info("Loading document using OSTRA Vision OCR Raw Loader.");
  // Tested only here, so that a loader without a raw client still works on answers the caller
  // supplies.
  if (!raw_loader) throw TypeError("the raw loader is None");
  Json answer = raw_loader->load_raw(source, raw_options, cache);
  logger.info("Raw output loaded successfully.");
  return answer;
}

model::ElementList OSTRAVisionOCRLoader::load(const std::string& source,
                                              const LoadedElements& loaded_elements, const Json& options) {
  return load(source, loaded_elements, options, nullptr);
}

// Elements loaded earlier are not used. What is thrown inside passes through guarded, which is how
// a wrongly shaped answer becomes the loader's own error.
model::ElementList OSTRAVisionOCRLoader::load(const std::string& source, const LoadedElements&,
                                              const Json& options, const MergeCombiner& combiner) {
  return guarded([&]() -> model::ElementList {
    check_file_extension(source, {"PDF"}, component_name());
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component_name());
    const Json opts = options.is_object() ? options : Json::object();
    const auto record = Options(opts, component_name()).read<OSTRAVisionOCRLoaderOptions>();
    const Json answer =
        ostra_answer(raw_loader_.get(), raw_cache_class_, source, opts, record.raw_output, logger);
    // An answer without "read" throws here, before any element is built.
    const Json& read = answer_required(answer, "read");
    const model::ElementMetadata base = create_base_element_metadata(
        recorded_source(record.original_source, source), model::source_type::PDF);
    std::vector<model::Element> texts = extract_text(read, base);
    logger.info("Extracted " + std::to_string(texts.size()) + " text elements from the document.");
    std::vector<model::Element> tables = extract_tables(read, base);
    logger.info("Extracted " + std::to_string(tables.size()) + " table elements from the document.");
    // Tables go first, although the texts were extracted first. Both lists have the same type, so
    // the compiler would not notice a swap.
    std::vector<model::Element> merged =
        merge_loaded_elements_by_coordinates(tables, texts, record.is_object_inside_box_threshold, combiner);
    logger.info("Combined elements from paragraphs and tables: " + std::to_string(merged.size()) +
                " elements.");
    return model::ElementList(std::move(merged));
  });
}

}  // namespace vorn_tessary::loader::pdf
