/*
 * Turns an Azure AI Document Intelligence answer for a PDF into one ordered list of text, table
 * and image elements. load takes the answer from the raw_output option or fetches it through the
 * raw loader, then builds a sorted list of word spans that the text and table steps use to look up
 * confidences. Tables are first merged with the texts by coordinates, and figures, cropped from
 * the PDF itself, are then slotted into that sequence. Elements start from a copy of the same base
 * metadata, and the page, paragraph index and coordinates stored on them are what the figure merge
 * later compares.
 */
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_loader.h"

#include <algorithm>
#include <cmath>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/model/element_metadata.h"
#include "vorn_tessary/mupdf/page_render.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::pdf {
namespace {

constexpr std::string_view kIncompleteAtInit =
    "The Azure AI Document Intelligence credentials are incomplete. Please provide both the endpoint and "
    "key, or leave both empty and provide them when loading.";
// Has no closing stop because resolve_credentials appends one of two endings.
constexpr std::string_view kIncompleteAtLoad =
    "The Azure AI Document Intelligence credentials are incomplete. Please provide both the endpoint and "
    "key together";

// The fallback covers an absent key only. A key that is present, even with null, goes through
// answer_integer and is held to its rules.
long long integer_or(const Json& object, const char* key, long long fallback) {
  const Json& value = answer_member(object, key);
  return object.contains(key) ? answer_integer(value, key) : fallback;
}

// Integers pass as well as floats; null does not, so a word with an explicit null confidence ends
// the load with a TypeError.
double confidence_of(const Json& v) {
  if (!v.is_number()) throw TypeError(std::string("a confidence must be a number, got ") + py_type_name(v));
  return v.get<double>();
}

// The content of an item's caption object; null without one.
Json caption_of(const Json& item) {
  const Json& caption = answer_member(item, "caption");
  if (!py_truthy(caption)) return nullptr;
  return answer_member(caption, "content");
}

// Starts from an array so that no values give [] and not null.
Json doubles_json(const std::vector<double>& values) {
  Json out = Json::array();
  for (double v : values) out.push_back(v);
  return out;
}

// Null means that no word was matched, which keeps it apart from a real mean of 0.
Json mean_json(const std::optional<double>& mean) { return mean ? Json(*mean) : Json(); }

// The first eight numbers of an outline, scaled from inches to points.
std::array<double, 8> scaled_polygon(const Json& polygon) {
  // Numbers past the eighth are ignored, and a value that is no array is reported as having 0
  // numbers.
  if (!polygon.is_array() || polygon.size() < 8) {
    throw ValueError("a polygon needs eight numbers, got " +
                     std::to_string(polygon.is_array() ? polygon.size() : 0));
  }
  std::array<double, 8> p{};
  for (size_t i = 0; i < 8; ++i) p[i] = answer_coordinate(polygon[i]) * azure::INCH_TO_POINT;
  return p;
}

model::Element element_with(std::string_view structure, const Json& text, model::ElementMetadata metadata) {
  return model::Element::from_fields(text, Json(structure),
                                     std::make_shared<model::ElementMetadata>(std::move(metadata)));
}

// A copy of `base`'s fields followed by the keys of `extra`, in order.
model::ElementMetadata metadata_of(const model::ElementMetadata& base, const Json& position) {
  model::ElementMetadata md = model::ElementMetadata::with_fields_of(base);
  for (const auto& [key, value] : position.items()) md.set(key, value);
  return md;
}

// The number after the last "/" of a reference such as /paragraphs/12.
long long paragraph_reference_index(const std::string& ref) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken as the
  // number.
  const std::string digits = ref.substr(ref.rfind('/') + 1);
  // Steps over one sign. The test i == digits.size() then catches both an empty tail, as in
  // "/paragraphs/", and a lone sign. The limit of 18 characters keeps stoll inside the range of
  // long long, so it cannot throw out_of_range.
  size_t i = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
  if (i == digits.size() || digits.size() > 18 ||
      !std::all_of(digits.begin() + i, digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw ValueError("invalid literal for int() with base 10: " + repr(Json(digits)));
  }
  return std::stoll(digits);
}

double number_of(const Json& v) { return v.get<double>(); }

}  // namespace

// These are the same words parse_extraction_level accepts; load also adds an "s" to them for its
// log line, so they must stay countable nouns.
std::string_view extraction_level_value(ExtractionLevel level) {
  return level == ExtractionLevel::LINE ? "line" : "paragraph";
}

AzureAIDocumentIntelligenceLoader::AzureAIDocumentIntelligenceLoader(
    std::optional<std::string> endpoint, std::optional<std::string> key, RawCacheFactory raw_cache_class,
    Json model_id, Json features, const Json& extraction_level, double timeout, std::string ca_file)
    : timeout_(timeout), ca_file_(std::move(ca_file)) {
  guarded([&] {
    // Both or neither: having neither is fine here, since load may still receive a pair or a ready
    // raw output. Presence is what counts at this point; empty strings are turned down in
    // resolve_credentials.
    if (endpoint.has_value() != key.has_value()) {
      throw InvalidConfigError(std::string(kIncompleteAtInit), component_name());
    }
    default_endpoint_ = std::move(endpoint);
    default_key_ = std::move(key);
    raw_cache_class_ = std::move(raw_cache_class);
    default_model_id_ = std::move(model_id);
    // Null means no features and is stored as an empty list, so load can use the default without a
    // null check.
    if (features.is_null()) features = Json::array();
    if (!features.is_array())
      throw TypeError(std::string("'") + py_type_name(features) + "' object is not iterable");
    default_features_ = std::move(features);
    default_extraction_level_ = parse_extraction_level(extraction_level);
  });
}

// The match is exact and case-sensitive: "LINE" is refused, and so is any value that is not a
// string, because it equals neither word.
ExtractionLevel AzureAIDocumentIntelligenceLoader::parse_extraction_level(const Json& value) const {
  if (value == "paragraph") return ExtractionLevel::PARAGRAPH;
  if (value == "line") return ExtractionLevel::LINE;
  // Builds the ValueError without throwing it, so that the one exception can go to the log record
  // and into the InvalidConfigError below.
  const std::exception_ptr failure =
      std::make_exception_ptr(ValueError(repr(value) + " is not a valid ExtractionLevel"));
  vorn_core::LoggerManager()
      .get_logger(component_name())
      .warning("Invalid extraction level: %s", Json::array({repr(value) + " is not a valid ExtractionLevel"}),
               failure);
  throw InvalidConfigError(
      "The extraction level " + repr(value) + " is invalid. Please use \"paragraph\" or \"line\".",
      component_name(), failure);
}

std::pair<std::string, std::string> AzureAIDocumentIntelligenceLoader::resolve_credentials(
    const std::optional<std::string>& runtime_endpoint, const std::optional<std::string>& runtime_key) const {
  // A pair given at load must be complete. Otherwise an endpoint from the call could be combined
  // with the key stored at construction, sending that key to a different endpoint.
  if (runtime_endpoint.has_value() != runtime_key.has_value()) {
    // The constructor stores both defaults or neither, so looking at default_key_ is enough to
    // know whether falling back is an option worth mentioning.
    throw InvalidConfigError(
        std::string(kIncompleteAtLoad) +
            (default_key_ ? ", or leave both empty to use the ones set at initialization." : "."),
        component_name());
  }
  // After the check above, both picks come from the same source, either the call or the
  // constructor.
  const std::optional<std::string>& endpoint = runtime_endpoint ? runtime_endpoint : default_endpoint_;
  const std::optional<std::string>& key = runtime_key ? runtime_key : default_key_;
  // Covers two cases: no pair from either source, and a pair in which one value is an empty
  // string.
  if (!endpoint || endpoint->empty() || !key || key->empty()) {
    throw InvalidConfigError(std::string(azure::MISSING_CREDENTIALS_MESSAGE), component_name());
  }
  return {*endpoint, *key};
}

// Collects the words of all pages as half-open ranges [start, end) over the answer's text: offset
// 10 and length 4 become {10, 14}. A word without a confidence counts as 1.0, and one without a
// span becomes {0, 0}. resolve_span_confidence depends on the order by start set up here.
std::vector<ScoredWordSpan> AzureAIDocumentIntelligenceLoader::build_scored_word_spans(const Json& result) {
  // Static, so the defaults are built once and outlive the references taken to them in the loop.
  static const Json no_span = Json::object(), sure = 1.0;
  const Json& pages = answer_required(result, "pages");
  if (!pages.is_array()) throw TypeError(std::string("'pages' must be a list, got ") + py_type_name(pages));
  std::vector<ScoredWordSpan> words;
  for (const Json& page : pages) {
    for (const Json& word : answer_list(page, "words")) {
      const Json& span = answer_member(word, "span", no_span);
      const long long start = integer_or(span, "offset", 0);
      const long long length = integer_or(span, "length", 0);
      words.push_back({start, start + length, confidence_of(answer_member(word, "confidence", sure))});
    }
  }
  // The lookups bisect on the starts; the service lists words in offset
  // order, but nothing in an answer guarantees it.
  std::stable_sort(words.begin(), words.end(),
                   [](const ScoredWordSpan& a, const ScoredWordSpan& b) { return a.start < b.start; });
  return words;
}

// Returns the confidences of the words that overlap the spans, and their mean. With words [0,5),
// [6,9) and [10,14), a span at offset 3 of length 5 covers [3,8) and picks the first two;
// confidences 0.9 and 0.7 then give a mean of 0.8. `words` must be sorted by start. A word touched
// by two spans is counted twice.
std::pair<std::vector<double>, std::optional<double>>
AzureAIDocumentIntelligenceLoader::resolve_span_confidence(const Json& spans,
                                                           const std::vector<ScoredWordSpan>& words) {
  if (!spans.is_array()) throw TypeError(std::string("'spans' must be a list, got ") + py_type_name(spans));
  std::vector<double> matched;
  // Index of the first word starting at or after `at`, or words.size() if there is none.
  auto lower_bound = [&](long long at) {
    return static_cast<size_t>(
        std::lower_bound(words.begin(), words.end(), at,
                         [](const ScoredWordSpan& w, long long v) { return w.start < v; }) -
        words.begin());
  };
  for (const Json& span : spans) {
    const long long s = integer_or(span, "offset", 0);
    const long long e = s + integer_or(span, "length", 0);
    const size_t first = lower_bound(s);
    // The word before the first hit starts ahead of the span but may reach into it, so the scan
    // begins one earlier. One step is enough as long as words do not overlap each other.
    const size_t begin = first > 0 ? first - 1 : 0;
    const size_t past = lower_bound(e);
    for (size_t i = begin; i < past; ++i) {
      // The loop bound already ensures that the word starts before the span ends, so only its end
      // is tested. A word ending exactly at s does not overlap and is left out.
      if (words[i].end > s) matched.push_back(words[i].confidence);
    }
  }
  // Returns no mean, which also avoids dividing by zero below.
  if (matched.empty()) return {std::move(matched), std::nullopt};
  double sum = 0;
  for (double c : matched) sum += c;
  const double mean = sum / static_cast<double>(matched.size());
  return {std::move(matched), mean};
}

// Reorders the rectangle to left, right, bottom, top, with y growing downwards. {10.5, 20, 100.2,
// 50.5} becomes {10, 100, 50, 20}. is_figure_before_textual_element reads slots 2 and 3 by
// position, so the order must not change.
std::array<long long, 4> AzureAIDocumentIntelligenceLoader::polygon_to_coordinates(const Json& polygon) {
  const std::array<double, 4> r = polygon_to_rect(polygon);
  // nearbyint rounds half to even in the default rounding mode.
  return {static_cast<long long>(std::nearbyint(r[0])), static_cast<long long>(std::nearbyint(r[2])),
          static_cast<long long>(std::nearbyint(r[3])), static_cast<long long>(std::nearbyint(r[1]))};
}

// Expects the corners in the order top left, top right, bottom right, bottom left, and takes the
// outer value of the two corners on each side. In points, (10,12), (100,10), (102,50), (12,52)
// gives left 10, top 10, right 102, bottom 52, so a slightly tilted outline is still fully
// enclosed.
std::array<double, 4> AzureAIDocumentIntelligenceLoader::polygon_to_rect(const Json& polygon) {
  const std::array<double, 8> p = scaled_polygon(polygon);
  return {std::min(p[0], p[6]), std::min(p[1], p[3]), std::max(p[2], p[4]), std::max(p[5], p[7])};
}

// Returns the position keys that callers copy into an element's metadata. An item without regions
// is logged and gives an empty object, not an error: texts and tables are then kept without a
// position, while extract_figures drops the figure.
Json AzureAIDocumentIntelligenceLoader::build_position_metadata(const Json& item,
                                                                const std::string& description) const {
  const Json& regions = answer_member(item, "boundingRegions");
  // Tested before the type, so that null or an empty list counts as having no regions. It also
  // guarantees that regions[0] below exists.
  if (!py_truthy(regions)) {
    vorn_core::LoggerManager()
        .get_logger(component_name())
        .warning("No bounding regions found for " + description + ".");
    return Json::object();
  }
  if (!regions.is_array()) {
    throw TypeError(std::string("'boundingRegions' must be a list, got ") + py_type_name(regions));
  }
  // The first region alone decides page and coordinates, while the full list is kept beside them.
  // A table whose regions lie on pages 3 and 4, in that order, is placed on page 3.
  const Json& first = regions[0];
  Json out = Json::object();
  out["bounding_regions"] = regions;
  out["page_number"] = answer_required(first, "pageNumber");
  out["coordinates"] = coordinates_json(polygon_to_coordinates(answer_required(first, "polygon")));
  return out;
}

// Makes one element per paragraph, in the order of the answer. A paragraph without spans is kept,
// with an empty confidence list and a null mean.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::extract_paragraphs(
    const Json& result, const model::ElementMetadata& base, const std::vector<ScoredWordSpan>& words) const {
  static const Json no_spans = Json::array();
  std::vector<model::Element> out;
  const Json& paragraphs = answer_list(result, "paragraphs");
  out.reserve(paragraphs.size());
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const Json& paragraph = paragraphs[i];
    const Json& text = answer_required(paragraph, "content");
    auto [confidences, mean] = resolve_span_confidence(answer_member(paragraph, "spans", no_spans), words);
    model::ElementMetadata md =
        metadata_of(base, build_position_metadata(paragraph, "Paragraph " + std::to_string(i)));
    md.set("role", answer_member(paragraph, "role"));
    // The position in the answer's own list, which is what references like /paragraphs/12 count
    // by. The figure merge compares it with last_paragraph_index, so no paragraph may be skipped
    // or renumbered here.
    md.set("paragraph_index", static_cast<int64_t>(i));
    md.set("word_confidences", doubles_json(confidences));
    md.set("avg_word_confidence", mean_json(mean));
    out.push_back(element_with(model::UNCATEGORIZED_TEXT, text, std::move(md)));
  }
  return out;
}

// Makes one element per line, page by page. These elements get no paragraph_index, so figures are
// placed among them by page and coordinates.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::extract_lines(
    const Json& result, const model::ElementMetadata& base, const std::vector<ScoredWordSpan>& words) const {
  std::vector<model::Element> out;
  const Json& pages = answer_required(result, "pages");
  if (!pages.is_array()) throw TypeError(std::string("'pages' must be a list, got ") + py_type_name(pages));
  for (const Json& page : pages) {
    const Json& page_number = answer_required(page, "pageNumber");
    const Json& lines = answer_list(page, "lines");
    for (size_t j = 0; j < lines.size(); ++j) {
      const Json& line = lines[j];
      // Spans are required for a line, whereas a paragraph or table cell may lack them.
      auto [confidences, mean] = resolve_span_confidence(answer_required(line, "spans"), words);
      const Json& polygon = answer_member(line, "polygon");
      // A line has a bare polygon and takes its page from the enclosing page object. Wrapping both
      // as a single bounding region lets build_position_metadata treat it like a paragraph.
      // Without a polygon the object stays empty, which leads to the warning and an element
      // without position.
      Json positioned = Json::object();
      if (py_truthy(polygon)) {
        positioned["boundingRegions"] =
            Json::array({Json{{"pageNumber", page_number}, {"polygon", polygon}}});
      }
      // j starts again at 0 on each page, so the description needs the page number to identify the
      // line.
      model::ElementMetadata md =
          metadata_of(base, build_position_metadata(
                                positioned, "Line " + std::to_string(j) + " on page " + py_str(page_number)));
      md.set("word_confidences", doubles_json(confidences));
      md.set("avg_word_confidence", mean_json(mean));
      out.push_back(element_with(model::UNCATEGORIZED_TEXT, answer_required(line, "content"), std::move(md)));
    }
  }
  return out;
}

// Lays the cells of each table out on a full rows by columns grid, which becomes the Markdown text
// and raw_table, with a second grid of the same shape holding the confidences.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::extract_tables(
    const Json& result, const model::ElementMetadata& base, const std::vector<ScoredWordSpan>& words) const {
  static const Json no_spans = Json::array();
  std::vector<model::Element> out;
  const Json& tables = answer_list(result, "tables");
  for (size_t i = 0; i < tables.size(); ++i) {
    check_interrupt();
    const Json& table = tables[i];
    const long long rows = answer_integer(answer_required(table, "rowCount"), "rowCount");
    const long long columns = answer_integer(answer_required(table, "columnCount"), "columnCount");
    const Json& cells = answer_required(table, "cells");
    if (!cells.is_array()) throw TypeError(std::string("'cells' must be a list, got ") + py_type_name(cells));
    // Must come before the grids are allocated, because their size is taken directly from the
    // answer.
    check_answer_grid(rows, columns, azure::MAX_TABLE_CELLS);
    table_render::Grid grid(rows, table_render::Row(columns));
    std::vector<std::vector<std::optional<double>>> cell_confidence(
        rows, std::vector<std::optional<double>>(columns));
    std::vector<double> word_confidences;
    for (const Json& cell : cells) {
      const long long r0 = answer_integer(answer_required(cell, "rowIndex"), "rowIndex");
      const long long row_span = integer_or(cell, "rowSpan", 1);
      const long long c0 = answer_integer(answer_required(cell, "columnIndex"), "columnIndex");
      const long long column_span = integer_or(cell, "columnSpan", 1);
      // Done before the span test below, so the words of a cell that covers no slot still count
      // towards the table's average.
      auto [confidences, mean] = resolve_span_confidence(answer_member(cell, "spans", no_spans), words);
      word_confidences.insert(word_confidences.end(), confidences.begin(), confidences.end());
      if (row_span <= 0 || column_span <= 0) continue;
      // A negative index would count from the grid's end: refused as one
      // past it is.
      check_answer_cell(r0, c0, row_span, column_span, rows, columns);
      const std::string content = answer_text(answer_required(cell, "content"));
      // A merged cell repeats its text and mean in every slot it covers: row 0, column 1 with
      // columnSpan 2 fills [0][1] and [0][2]. Where cells overlap, the later one in the list wins.
      for (long long r = r0; r < r0 + row_span; ++r) {
        for (long long c = c0; c < c0 + column_span; ++c) {
          grid[r][c] = content;
          cell_confidence[r][c] = mean;
        }
      }
    }
    // Averages over words, not over cells: three words at 0.9 in one cell and one at 0.5 in
    // another give 0.8, whereas the mean of the cell means would be 0.7. Stays null if no word
    // matched.
    std::optional<double> average;
    if (!word_confidences.empty()) {
      double sum = 0;
      for (double c : word_confidences) sum += c;
      average = sum / static_cast<double>(word_confidences.size());
    }
    model::ElementMetadata md =
        metadata_of(base, build_position_metadata(table, "Table " + std::to_string(i)));
    Json raw_table = Json::array(), confidence_grid = Json::array();
    for (const auto& row : grid) raw_table.push_back(row);
    // Slots that no cell filled, or whose cell matched no word, become null, so the indexes still
    // line up with raw_table.
    for (const auto& row : cell_confidence) {
      Json line = Json::array();
      for (const auto& v : row) line.push_back(mean_json(v));
      confidence_grid.push_back(std::move(line));
    }
    md.set("raw_table", std::move(raw_table));
    md.set("caption", caption_of(table));
    md.set("word_confidences", doubles_json(word_confidences));
    md.set("cell_confidence", std::move(confidence_grid));
    md.set("avg_word_confidence", mean_json(average));
    out.push_back(element_with(model::TABLE, table_render::to_markdown(grid), std::move(md)));
  }
  return out;
}

// Crops each figure out of the PDF as a PNG and records where it belongs in the text. The source
// file is therefore read even when the answer was passed in through raw_output.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::extract_figures(
    const std::string& source, const Json& result, const model::ElementMetadata& base) const {
  static const Json no_elements = Json::array();
  std::vector<model::Element> out;
  const Json& figures = answer_list(result, "figures");
  // Returns before the PDF is opened, so an answer without figures costs no file access.
  if (figures.empty()) return out;
  const Document document = Document::open_pdf(source);
  const int page_count = document.page_count();
  for (size_t i = 0; i < figures.size(); ++i) {
    check_interrupt();
    const Json& figure = figures[i];
    const std::string description = "Figure " + std::to_string(i);
    Json position = build_position_metadata(figure, description);
    // With no region there is nothing to crop. build_position_metadata has already logged the
    // warning.
    if (position.empty()) continue;
    const long long page_number = answer_integer(position["page_number"], "pageNumber");
    // A page number outside the file would cut another page (or none).
    if (page_number < 1 || page_number > page_count) {
      throw ValueError(description + " is on page " + std::to_string(page_number) + ", but the file has " +
                       std::to_string(page_count) + " pages");
    }
    // Uses the unrounded rectangle, since the stored coordinates are whole points and would shift
    // the edges of the crop.
    const std::array<double, 4> r =
        polygon_to_rect(answer_required(position["bounding_regions"][0], "polygon"));
    // The answer counts pages from 1 and load_page from 0, so page 1 is loaded as 0.
    const Page page = document.load_page(static_cast<int>(page_number - 1));
    const fz_rect clip{static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                       static_cast<float>(r[3])};
    Media media = Media::image_base64(base64_encode(render_page_clip_png(page, clip)));
    // -1 means that the figure refers to no paragraph; is_figure_before_textual_element then
    // decides by coordinates.
    long long last_paragraph = -1;
    const Json& references = answer_member(figure, "elements", no_elements);
    if (!references.is_array())
      throw TypeError(std::string("'elements' must be a list, got ") + py_type_name(references));
    for (const Json& ref : references) {
      // The last paragraph reference in the list wins: /paragraphs/4, /tables/0, /paragraphs/7
      // gives 7. Other kinds of reference are passed over.
      if (ref.is_string() && ref.get_ref<const std::string&>().starts_with("/paragraphs/")) {
        last_paragraph = paragraph_reference_index(ref.get<std::string>());
      }
    }
    model::ElementMetadata md = metadata_of(base, position);
    // The text is a placeholder holding the media id, which ties it to the entry stored under
    // "media".
    const std::string text = "[" + media.media_id + "]";
    md.set("media", Json::array({media.dump()}));
    md.set("last_paragraph_index", last_paragraph);
    md.set("caption", caption_of(figure));
    out.push_back(element_with(model::IMAGE, text, std::move(md)));
  }
  return out;
}

// Decides by the first criterion both elements can answer: differing pages, then paragraph
// indexes, then boxes. If none applies the result is false, and the textual element goes first.
bool AzureAIDocumentIntelligenceLoader::is_figure_before_textual_element(const model::Element& figure,
                                                                         const model::Element& textual) {
  // Treats missing metadata, a missing key and a null value alike, so callers have one case to
  // test for.
  auto get = [](const model::Element& e, std::string_view key) -> const Json* {
    const Json* v = e.metadata ? e.metadata->find(key) : nullptr;
    return v && !v->is_null() ? v : nullptr;
  };
  const Json* figure_page = get(figure, "page_number");
  const Json* textual_page = get(textual, "page_number");
  if (figure_page && textual_page && *figure_page != *textual_page) return *figure_page < *textual_page;
  auto index_of = [&](const model::Element& e, std::string_view key) -> long long {
    const Json* v = get(e, key);
    return v && v->is_number_integer() ? v->get<long long>() : -1;
  };
  const long long figure_paragraph = index_of(figure, "last_paragraph_index");
  const long long textual_paragraph = index_of(textual, "paragraph_index");
  // On equal indexes the figure is not before the paragraph: one whose last paragraph is 7 follows
  // paragraph 7 and precedes paragraph 8.
  if (figure_paragraph != -1 && textual_paragraph != -1) return figure_paragraph < textual_paragraph;
  const Json* figure_box = get(figure, "coordinates");
  const Json* textual_box = get(textual, "coordinates");
  if (!figure_box || !textual_box || !py_truthy(*figure_box) || !py_truthy(*textual_box)) return false;
  // Slot 2 is the bottom of the figure and slot 3 the top of the text. A figure ending at 300
  // precedes text starting at 310; if the two overlap in height, the text goes first.
  return number_of(figure_box->at(2)) < number_of(textual_box->at(3));
}

// Merges in a single forward pass that keeps the order within both lists. For paragraphs 0, 1, 2
// and figures with last paragraphs 0 and 1 on the same page, the result is p0, f0, p1, f1, p2.
std::vector<model::Element> AzureAIDocumentIntelligenceLoader::merge_figures_with_textual_elements(
    std::vector<model::Element> textual, std::vector<model::Element> figures) {
  std::vector<model::Element> out;
  out.reserve(textual.size() + figures.size());
  size_t cursor = 0;
  for (model::Element& figure : figures) {
    // The cursor never moves back, so a figure cannot land ahead of text that an earlier figure
    // has already let through, and no moved-from element is read again.
    while (cursor < textual.size() && !is_figure_before_textual_element(figure, textual[cursor])) {
      out.push_back(std::move(textual[cursor++]));
    }
    out.push_back(std::move(figure));
  }
  for (; cursor < textual.size(); ++cursor) out.push_back(std::move(textual[cursor]));
  return out;
}

model::ElementList AzureAIDocumentIntelligenceLoader::load(const std::string& source,
                                                           const LoadedElements& loaded_elements,
                                                           const Json& options) {
  return load(source, loaded_elements, options, nullptr);
}

// Runs the whole conversion. The elements loaded earlier are ignored, and options that are not an
// object count as none given.
model::ElementList AzureAIDocumentIntelligenceLoader::load(const std::string& source, const LoadedElements&,
                                                           const Json& options,
                                                           const MergeCombiner& combiner) {
  return guarded([&]() -> model::ElementList {
    check_file_extension(source, {"PDF"}, component_name());
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component_name());
    const Json opts = options.is_object() ? options : Json::object();
    const Options given(opts, component_name());
    const auto record = given.read<AzureAIDocumentIntelligenceLoaderOptions>();
    // Settled before the service is contacted, so an invalid level fails without a request being
    // made.
    const ExtractionLevel level = record.extraction_level ? parse_extraction_level(*record.extraction_level)
                                                          : default_extraction_level_;
    Json result = record.raw_output ? *record.raw_output : Json();
    // A given raw output skips credentials, cache and request altogether. An empty one, such as
    // {}, counts as not given and leads to a fetch.
    if (!py_truthy(result)) {
      auto [endpoint, key] = resolve_credentials(record.endpoint, record.key);
      // A None given is passed on as None, not read as the default.
      const Json* model_option = given.value("model_id");
      const Json model_id = model_option ? *model_option : default_model_id_;
      Json features = record.features ? Json(*record.features) : default_features_;
      if (!features.is_array())
        throw TypeError(std::string("'") + py_type_name(features) + "' object is not iterable");
      std::shared_ptr<vorn_datastore::BaseHybridCache> cache;
      const Json* cache_kwargs = given.value("raw_cache_kwargs");
      // The cache is created per load, with an empty object if no arguments were given. Without a
      // factory the pointer stays null.
      if (raw_cache_class_) cache = raw_cache_class_(cache_kwargs ? *cache_kwargs : Json::object());
      logger.info("Loading document using Azure AI Document Intelligence Raw Loader.");
      AzureAIDocumentIntelligenceRawLoader raw(std::move(endpoint), std::move(key), std::move(cache),
                                               timeout_, ca_file_);
      result = raw.load_raw(source, {{"model_id", model_id}, {"features", std::move(features)}});
      logger.info("Raw output loaded successfully.");
    }
    const model::ElementMetadata base = create_base_element_metadata(
        recorded_source(record.original_source, source), model::source_type::PDF);
    // Built once per load and shared by the text and table steps, as the sort covers the words of
    // the whole document.
    const std::vector<ScoredWordSpan> words = build_scored_word_spans(result);
    std::vector<model::Element> texts = level == ExtractionLevel::LINE
                                            ? extract_lines(result, base, words)
                                            : extract_paragraphs(result, base, words);
    logger.info("Extracted " + std::to_string(texts.size()) + " " +
                std::string(extraction_level_value(level)) + "s from the document.");
    std::vector<model::Element> tables = extract_tables(result, base, words);
    logger.info("Extracted " + std::to_string(tables.size()) + " tables from the document.");
    std::vector<model::Element> figures = extract_figures(source, result, base);
    logger.info("Extracted " + std::to_string(figures.size()) + " figures from the document.");
    // Tables have to be in place before the figures, because the figure merge walks a single
    // finished sequence of texts and tables.
    std::vector<model::Element> combined =
        merge_loaded_elements_by_coordinates(tables, texts, record.is_object_inside_box_threshold, combiner);
    logger.info("Combined elements from texts and tables: " + std::to_string(combined.size()) + " elements.");
    // Both lists are moved from here, so their sizes have to be logged beforehand.
    std::vector<model::Element> merged =
        merge_figures_with_textual_elements(std::move(combined), std::move(figures));
    logger.info("Combined elements from texts, tables, and figures: " + std::to_string(merged.size()) +
                " elements.");
    return model::ElementList(std::move(merged));
  });
}

}  // namespace vorn_tessary::loader::pdf
