#include "vorn_tessary/loader/pdf/ostra_vision_ocr_loader.h"

#include <cmath>
#include <limits>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/model/element_metadata.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::pdf {
namespace {

// The member `key` of `object`, which must be there.
const Json& ocr_required(const Json& object, const char* key) {
  if (!object.is_object()) {
    throw TypeError(std::string("expected a mapping holding '") + key + "', got " + py_type_name(object));
  }
  auto it = object.find(key);
  if (it == object.end()) throw KeyError(key);
  return *it;
}

// The list under `key`, or an empty one when it is absent.
const Json& ocr_list(const Json& object, const char* key) {
  static const Json empty = Json::array();
  if (!object.is_object()) throw TypeError(std::string("expected a mapping, got ") + py_type_name(object));
  auto it = object.find(key);
  if (it == object.end()) return empty;
  if (!it->is_array()) throw TypeError(std::string("'") + key + "' must be a list, got " + py_type_name(*it));
  return *it;
}

long long ocr_integer(const Json& v, const char* key) {
  if (!v.is_number_integer()) {
    throw TypeError(std::string("'") + key + "' must be an integer, got " + py_type_name(v));
  }
  return v.get<long long>();
}

double ocr_number(const Json& v) {
  if (!v.is_number() || v.is_boolean()) throw TypeError(std::string("a point must hold numbers, got ") + py_type_name(v));
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > 1e15) throw ValueError("a point's coordinate is not a usable number: " + dumps(v));
  return d;
}

std::string ocr_cell_text(const Json& v) { return v.is_string() ? v.get<std::string>() : py_str(v); }

model::Element ocr_element_on(const model::ElementMetadata& base, Json text, std::string_view structure,
                          long long page_index, const Json& polygon) {
  auto metadata = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
  metadata->set("page_number", page_index + 1);
  metadata->set("coordinates", coordinates_json(OSTRAVisionOCRLoader::polygon_to_coordinates(polygon)));
  return model::Element::from_fields(text, Json(structure), std::move(metadata));
}

}  // namespace

OSTRAVisionOCRLoader::OSTRAVisionOCRLoader(std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader,
                                           CacheFactory raw_cache_class)
    : raw_loader_(std::move(raw_loader)), raw_cache_class_(std::move(raw_cache_class)) {}

std::array<long long, 4> OSTRAVisionOCRLoader::polygon_to_coordinates(const Json& polygon) {
  if (!polygon.is_array() || polygon.empty()) throw ValueError("an outline needs at least one point");
  double left = std::numeric_limits<double>::infinity(), right = -left, top = left, bottom = -left;
  for (const Json& point : polygon) {
    if (!point.is_array() || point.size() < 2) throw ValueError("a point needs an x and a y");
    const double x = ocr_number(point[0]), y = ocr_number(point[1]);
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
  const Json& items = ocr_list(read, "all_texts");
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    model::Element e = ocr_element_on(base, ocr_required(item, "value"), model::UNCATEGORIZED_TEXT,
                                  ocr_integer(ocr_required(item, "page_index"), "page_index"), ocr_required(item, "polygon"));
    e.metadata->set("text_index", static_cast<int64_t>(i));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<model::Element> OSTRAVisionOCRLoader::extract_tables(const Json& read,
                                                                 const model::ElementMetadata& base) {
  std::vector<model::Element> out;
  for (const Json& table : ocr_list(read, "tables")) {
    const long long rows = ocr_integer(ocr_required(table, "row_count"), "row_count");
    const long long columns = ocr_integer(ocr_required(table, "column_count"), "column_count");
    if (rows < 0 || columns < 0) throw ValueError("a table's row and column counts must not be negative");
    if (rows > 0 && columns > static_cast<long long>(MAX_OCR_TABLE_CELLS) / rows) {
      throw ValueError("a table of " + std::to_string(rows) + " x " + std::to_string(columns) +
                       " cells is larger than " + std::to_string(MAX_OCR_TABLE_CELLS) + " cells");
    }
    table_render::Grid grid(rows, table_render::Row(columns));
    const Json& cells = ocr_required(table, "cells");
    if (!cells.is_array()) throw TypeError("'cells' must be a list, got " + std::string(py_type_name(cells)));
    for (const Json& cell : cells) {
      const long long r0 = ocr_integer(ocr_required(cell, "row_index"), "row_index");
      const long long c0 = ocr_integer(ocr_required(cell, "column_index"), "column_index");
      const long long row_span = ocr_integer(ocr_required(cell, "row_span"), "row_span");
      const long long column_span = ocr_integer(ocr_required(cell, "column_span"), "column_span");
      const std::string value = ocr_cell_text(ocr_required(cell, "value"));
      if (row_span <= 0 || column_span <= 0) continue;
      // A negative index would count from the grid's end: refused as one
      // past it is.
      if (r0 < 0 || c0 < 0 || r0 > rows - row_span || c0 > columns - column_span) {
        throw IndexError("a cell at row " + std::to_string(r0) + ", column " + std::to_string(c0) +
                         " lies outside its " + std::to_string(rows) + " x " + std::to_string(columns) + " table");
      }
      for (long long r = r0; r < r0 + row_span; ++r) {
        for (long long c = c0; c < c0 + column_span; ++c) grid[r][c] = value;
      }
    }
    model::Element e = ocr_element_on(base, table_render::to_markdown(grid), model::TABLE,
                                  ocr_integer(ocr_required(table, "page_index"), "page_index"), ocr_required(table, "polygon"));
    Json raw_table = Json::array();
    for (const auto& row : grid) raw_table.push_back(row);
    e.metadata->set("raw_table", std::move(raw_table));
    out.push_back(std::move(e));
  }
  return out;
}

model::ElementList OSTRAVisionOCRLoader::load(const std::string& source, const LoadedElements& loaded_elements,
                                              const Json& options) {
  return load(source, loaded_elements, options, nullptr);
}

model::ElementList OSTRAVisionOCRLoader::load(const std::string& source, const LoadedElements&,
                                              const Json& options, const MergeCombiner& combiner) {
  return guarded([&]() -> model::ElementList {
    check_file_extension(source, {"PDF"}, component_name());
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component_name());
    const Json opts = options.is_object() ? options : Json::object();
    Json answer = opts.value("raw_output", Json());
    if (!py_truthy(answer)) {
      Json raw_options = Json::object();
      for (const auto& [key, value] : opts.items()) {
        for (std::string_view k : RAW_LOADER_KEYS) {
          if (key == k) raw_options[key] = value;
        }
      }
      std::shared_ptr<vorn_datastore::BaseHybridCache> cache;
      if (raw_cache_class_) cache = raw_cache_class_(opts.value("raw_cache_kwargs", Json::object()));
      logger.info("Loading document using OSTRA Vision OCR Raw Loader.");
      if (!raw_loader_) throw TypeError("the raw loader is None");
      answer = raw_loader_->load_raw(source, raw_options, cache);
      logger.info("Raw output loaded successfully.");
    }
    const Json& read = ocr_required(answer, "read");
    const Json original = opts.value("original_source", Json());
    const model::ElementMetadata base = create_base_element_metadata(
        py_truthy(original) && original.is_string() ? original.get<std::string>() : source, "pdf");
    std::vector<model::Element> texts = extract_text(read, base);
    logger.info("Extracted " + std::to_string(texts.size()) + " text elements from the document.");
    std::vector<model::Element> tables = extract_tables(read, base);
    logger.info("Extracted " + std::to_string(tables.size()) + " table elements from the document.");
    std::vector<model::Element> merged = merge_loaded_elements_by_coordinates(tables, texts, opts, combiner);
    logger.info("Combined elements from paragraphs and tables: " + std::to_string(merged.size()) + " elements.");
    return model::ElementList(std::move(merged));
  });
}

}  // namespace vorn_tessary::loader::pdf
