/*
 * Turns an answer of the OCR service's layout API into elements, in the order of the answer's
 * entries. load gets the answer from ostra_answer, makes sure it holds a list under "read" and
 * "elements", and passes that list with the document's base metadata to extract_elements. There
 * the class name of an entry decides whether it becomes table, picture or text elements, and
 * build_table_matrices spreads table cells over a full grid. Empty entries and unparsed tables are
 * skipped with a log line, while a wrongly shaped entry throws and ends the load with no partial
 * result.
 */
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_layout_loader.h"

#include <algorithm>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_loader.h"
#include "vorn_tessary/model/element_metadata.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::pdf {
namespace {

// The service counts pages from 0 and elements count them from 1, so page_index 1 gives page
// number 2.
long long page_number_of(const Json& layout_element) {
  return answer_integer(answer_required(layout_element, "page_index"), "page_index") + 1;
}

// The metadata every element of a layout entry carries; `extra` last.
model::ElementMetadata layout_metadata(const Json& layout_element, const model::ElementMetadata& base,
                                       std::initializer_list<std::pair<const char*, Json>> extra) {
  // Each element starts from its own copy of the base fields, so what is set here stays out of the
  // other elements.
  model::ElementMetadata md = model::ElementMetadata::with_fields_of(base);
  md.set("page_number", page_number_of(layout_element));
  md.set("coordinates", coordinates_json(OSTRAVisionOCRLoader::polygon_to_coordinates(
                            answer_required(layout_element, "polygon"))));
  md.set("class_name", answer_required(layout_element, "class_name"));
  md.set("confidence", answer_required(layout_element, "confidence"));
  // Unlike the fields above, this one may be missing, as it is for table entries in the tests; the
  // element then carries null.
  md.set("confidence_text", answer_member(layout_element, "confidence_text"));
  for (const auto& [key, value] : extra) md.set(key, value);
  return md;
}

model::Element element_of(std::string text, std::string_view structure, model::ElementMetadata md) {
  return model::Element(std::move(text), std::string(structure),
                        std::make_shared<model::ElementMetadata>(std::move(md)));
}

// The text of an entry; none, after a debug line, when it is empty.
std::optional<std::string> entry_value(const Json& layout_element, const vorn_core::Logger& logger) {
  // The key must be there, but null and "" both count as empty. A text of blanks alone is not
  // empty and is kept.
  const Json& value = answer_required(layout_element, "value");
  if (!py_truthy(value)) {
    // The message is built whatever the log level, so even a skipped entry needs a valid
    // page_index.
    logger.debug("Skipping empty '" + py_str(answer_required(layout_element, "class_name")) +
                 "' element on page " + std::to_string(page_number_of(layout_element)) + ".");
    return std::nullopt;
  }
  // Tested after emptiness, so null is skipped quietly while a value such as 5 is an error.
  if (!value.is_string()) throw TypeError(std::string("'value' must be a str, got ") + py_type_name(value));
  return value.get<std::string>();
}

bool is_figure_class(const Json& class_name) {
  // The type test has to come first, since get_ref throws on a value that is not a string. Such a
  // class name counts as no picture.
  return class_name.is_string() &&
         std::find(std::begin(OSTRA_FIGURE_CLASSES), std::end(OSTRA_FIGURE_CLASSES),
                   class_name.get_ref<const std::string&>()) != std::end(OSTRA_FIGURE_CLASSES);
}

}  // namespace

// raw_loader may be null as long as each load is given a non-empty raw_output; ostra_answer throws
// once a request is needed.
OSTRAVisionOCRLayoutLoader::OSTRAVisionOCRLayoutLoader(std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader,
                                                       RawCacheFactory raw_cache_class)
    : raw_loader_(std::move(raw_loader)), raw_cache_class_(std::move(raw_cache_class)) {}

std::optional<std::pair<Json, Json>> OSTRAVisionOCRLayoutLoader::build_table_matrices(
    const Json& table, long long page_number) const {
  const Json& read = answer_member(table, "read");
  // An unparsed table may have no "read" at all; the grid is then null and the test below skips
  // the table.
  const Json grid = py_truthy(read) ? answer_member(read, "table") : Json();
  // The status must match exactly: a table marked "success" is skipped even when it holds a
  // complete grid. A missing reason is logged as None.
  if (answer_member(table, "status") != "SUCCESS" || !py_truthy(grid)) {
    vorn_core::LoggerManager()
        .get_logger(component_name())
        .warning("Skipping unparsed table on page " + std::to_string(page_number) +
                 " with reason: " + py_str(answer_member(table, "reason")));
    return std::nullopt;
  }
  const long long rows = answer_integer(answer_required(grid, "row_count"), "row_count");
  const long long columns = answer_integer(answer_required(grid, "column_count"), "column_count");
  const Json& cells = answer_required(grid, "cells");
  if (!cells.is_array()) throw TypeError(std::string("'cells' must be a list, got ") + py_type_name(cells));
  // Must come before the loops below, which allocate rows times columns values: a claimed grid of
  // 1000000 by 1000000 is refused here and never built.
  check_answer_grid(rows, columns, MAX_OCR_TABLE_CELLS);
  Json texts = Json::array(), scores = Json::array();
  for (long long r = 0; r < rows; ++r) {
    // Positions that no cell covers keep these defaults, an empty text and a null score. In a 2 by
    // 2 grid with "A" at (0, 0) spanning two columns and "B" at (1, 0), the texts become [["A",
    // "A"], ["B", ""]].
    texts.push_back(Json(std::vector<std::string>(columns)));
    scores.push_back(Json(std::vector<Json>(columns)));
  }
  for (const Json& cell : cells) {
    const long long r0 = answer_integer(answer_required(cell, "row_index"), "row_index");
    const long long row_span = answer_integer(answer_required(cell, "row_span"), "row_span");
    const long long c0 = answer_integer(answer_required(cell, "column_index"), "column_index");
    const long long column_span = answer_integer(answer_required(cell, "column_span"), "column_span");
    const Json& score = answer_required(cell, "confidence_text");
    // A cell that covers nothing is dropped before its position and value are looked at, so it may
    // lack a value, though not the fields read above.
    if (row_span <= 0 || column_span <= 0) continue;
    // A negative index would count from the grid's end: refused as one
    // past it is.
    check_answer_cell(r0, c0, row_span, column_span, rows, columns);
    const Json value = answer_text(answer_required(cell, "value"));
    for (long long r = r0; r < r0 + row_span; ++r) {
      for (long long c = c0; c < c0 + column_span; ++c) {
        // Both indices were checked above, which matters because a JSON array indexed past its end
        // grows with nulls instead of failing. Where cells overlap, the later one wins.
        texts[r][c] = value;
        scores[r][c] = score;
      }
    }
  }
  return std::make_pair(std::move(texts), std::move(scores));
}

std::vector<model::Element> OSTRAVisionOCRLayoutLoader::extract_elements(
    const Json& layout_elements, const model::ElementMetadata& base) const {
  const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component_name());
  std::vector<model::Element> out;
  out.reserve(layout_elements.size());
  for (const Json& entry : layout_elements) {
    const Json& class_name = answer_required(entry, "class_name");
    // An exact match: an entry of class "Table" goes to the text branch.
    if (class_name == OSTRA_TABLE_CLASS) {
      check_interrupt();
      const long long page_number = page_number_of(entry);
      // One entry can give several elements, one for each parsed table, which share the entry's
      // page, box and confidence. An unparsed table drops only itself.
      for (const Json& table : answer_list(entry, "tables")) {
        auto matrices = build_table_matrices(table, page_number);
        if (!matrices) continue;
        table_render::Grid grid;
        grid.reserve(matrices->first.size());
        // The rows are copied out here because the matrix itself is moved into "raw_table" below.
        for (const Json& row : matrices->first) grid.push_back(row.get<table_render::Row>());
        std::string text = table_render::to_markdown(grid);
        out.push_back(element_of(std::move(text), model::TABLE,
                                 layout_metadata(entry, base,
                                                 {{"raw_table", std::move(matrices->first)},
                                                  {"cell_confidence", std::move(matrices->second)}})));
      }
    } else if (is_figure_class(class_name)) {
      std::optional<std::string> picture = entry_value(entry, logger);
      if (!picture) continue;
      Media media = Media::image_base64(std::move(*picture));
      // The text repeats the id held in the media record, which ties the element's text to its
      // picture.
      std::string text = "[" + media.media_id + "]";
      out.push_back(element_of(std::move(text), model::IMAGE,
                               layout_metadata(entry, base, {{"media", Json::array({media.dump()})}})));
    } else {
      std::optional<std::string> text = entry_value(entry, logger);
      if (!text) continue;
      Json confidences = Json::array();
      // Entries without "words" get an empty list. A word must have a "confidence" key, but its
      // value may be null and is kept as such.
      for (const Json& word : answer_list(entry, "words"))
        confidences.push_back(answer_required(word, "confidence"));
      out.push_back(element_of(std::move(*text), model::UNCATEGORIZED_TEXT,
                               layout_metadata(entry, base, {{"word_confidences", std::move(confidences)}})));
    }
  }
  return out;
}

model::ElementList OSTRAVisionOCRLayoutLoader::load(const std::string& source, const LoadedElements&,
                                                    const Json& options) {
  return guarded([&]() -> model::ElementList {
    // Comes first, so a wrong extension is refused before a cache is made or a request sent.
    check_file_extension(source, {"PDF"}, component_name());
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component_name());
    // Options that are not an object count as none given.
    const Json opts = options.is_object() ? options : Json::object();
    const auto record = Options(opts, component_name()).read<OSTRAVisionOCRLayoutLoaderOptions>();
    const Json answer =
        ostra_answer(raw_loader_.get(), raw_cache_class_, source, opts, record.raw_output, logger);
    if (!answer.is_object())
      throw TypeError(std::string("the answer must be a mapping, got ") + py_type_name(answer));
    const Json& read = answer_member(answer, "read");
    // When `read` is not an object this iterator is only a placeholder. The test below checks
    // is_object first, so it is never dereferenced; keep that order.
    auto elements = read.is_object() ? read.find("elements") : read.end();
    if (!read.is_object() || elements == read.end() || !elements->is_array()) {
      std::vector<std::string> keys;
      if (read.is_object() && py_truthy(read)) {
        for (const auto& [key, value] : read.items()) keys.push_back(key);
      }
      // Sorted so that the message does not depend on the order in the answer: "status" and "data"
      // are listed as ['data', 'status'].
      std::sort(keys.begin(), keys.end());
      std::string listed;
      for (const std::string& key : keys) listed += (listed.empty() ? "" : ", ") + repr(Json(key));
      throw UnexpectedError(
          "The OSTRA Vision OCR service returned a response in an unexpected format, got keys [" + listed +
              "]. Please contact support.",
          component_name());
    }
    const model::ElementMetadata base = create_base_element_metadata(
        recorded_source(record.original_source, source), model::source_type::PDF);
    std::vector<model::Element> out = extract_elements(*elements, base);
    logger.info("Extracted " + std::to_string(out.size()) + " elements from the document.");
    return model::ElementList(std::move(out));
  });
}

}  // namespace vorn_tessary::loader::pdf
