// AzureAIDocumentIntelligenceLoader: the elements of a PDF analysed by an
// Azure AI Document Intelligence resource (layout model): one uncategorized
// element per paragraph or per line, with page, position in points and word
// confidences; one Markdown table element per table, standing where the
// first text inside it stood; one image element per figure, cut out of the
// page with MuPDF, placed among them in document order.
//   AzureAIDocumentIntelligenceLoader loader(endpoint, key);
//   model::ElementList elements = loader.load("report.pdf", nullptr, {{"extraction_level", "line"}});
// The analysis result comes from a raw loader made for each call, or from
// the option "raw_output". Threads may share a loader.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_raw_loader.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"

namespace vorn_tessary::loader::pdf {

// How fine the textual elements are.
enum class ExtractionLevel { PARAGRAPH, LINE };
// "paragraph" or "line".
std::string_view extraction_level_value(ExtractionLevel level);

// One word of the result: its character span [start, end) and confidence.
struct ScoredWordSpan {
  long long start = 0;
  long long end = 0;
  double confidence = 1.0;
};

namespace azure {
inline constexpr ExtractionLevel DEFAULT_EXTRACTION_LEVEL = ExtractionLevel::PARAGRAPH;
inline constexpr int INCH_TO_POINT = 72;
// A table grid larger than this fails the load before it is allocated.
inline constexpr size_t MAX_TABLE_CELLS = 1'000'000;
}  // namespace azure

class AzureAIDocumentIntelligenceLoader : public BaseLoader, public Component {
 public:
  // Raises InvalidConfigError when exactly one of endpoint and key is given
  // (an empty text counts as given) or the level is neither "paragraph"
  // nor "line" (after a warning), TypeError when `features` is neither null
  // nor a list. Contacts nothing and makes no cache. `timeout` and
  // `ca_file` go to the raw loader of each call.
  AzureAIDocumentIntelligenceLoader(std::optional<std::string> endpoint = std::nullopt,
                                    std::optional<std::string> key = std::nullopt,
                                    RawCacheFactory raw_cache_class = nullptr,
                                    Json model_id = std::string(azure::DEFAULT_MODEL_ID),
                                    Json features = nullptr, const Json& extraction_level = "paragraph",
                                    double timeout = azure::DEFAULT_TIMEOUT_SECONDS,
                                    std::string ca_file = "");

  // Options: "extraction_level", "raw_output" (a result the caller holds;
  // when it is a non-empty object no request is made and no credentials
  // are needed), "endpoint" and "key" (both or neither; they replace the
  // constructor's), "model_id", "features", "raw_cache_kwargs",
  // "original_source", and the table merge's
  // "is_object_inside_box_threshold". Raises UnsupportedFileExtensionError
  // unless the name ends in ".pdf" (any case), InvalidConfigError for a bad
  // level or missing or incomplete credentials; the raw loader's coded
  // errors pass unchanged; a result of the wrong shape, a figure on a page
  // the file lacks or a file that cannot be cut is an UnexpectedError.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options, const MergeCombiner& combiner);

  // The level named by `value` ("paragraph" or "line", exactly); logs a
  // warning and raises InvalidConfigError for anything else.
  ExtractionLevel parse_extraction_level(const Json& value) const;
  // The endpoint and key of one load: both given to the call, or else both
  // given to the constructor. Raises InvalidConfigError otherwise.
  std::pair<std::string, std::string> resolve_credentials(
      const std::optional<std::string>& runtime_endpoint,
      const std::optional<std::string>& runtime_key) const;

  // Every word of the result's pages, sorted by start (equal starts keep
  // their order). Raises KeyError without "pages".
  static std::vector<ScoredWordSpan> build_scored_word_spans(const Json& result);
  // The confidences of the words overlapping any of `spans`, span after
  // span, and their mean (none when no word overlaps). `words` ascends by
  // start.
  static std::pair<std::vector<double>, std::optional<double>> resolve_span_confidence(
      const Json& spans, const std::vector<ScoredWordSpan>& words);
  // [left, right, bottom, top] in whole points (half to even) of the first
  // four corners of an outline in inches; ValueError for fewer than eight
  // usable numbers.
  static std::array<long long, 4> polygon_to_coordinates(const Json& polygon);
  // The same bounds unrounded, as (x0, y0, x1, y1).
  static std::array<double, 4> polygon_to_rect(const Json& polygon);
  // "bounding_regions", "page_number", "coordinates" of the item's first
  // region; empty, after a warning naming `description`, when it has none.
  Json build_position_metadata(const Json& item, const std::string& description) const;

  std::vector<model::Element> extract_paragraphs(const Json& result, const model::ElementMetadata& base,
                                                 const std::vector<ScoredWordSpan>& words) const;
  std::vector<model::Element> extract_lines(const Json& result, const model::ElementMetadata& base,
                                            const std::vector<ScoredWordSpan>& words) const;
  std::vector<model::Element> extract_tables(const Json& result, const model::ElementMetadata& base,
                                             const std::vector<ScoredWordSpan>& words) const;
  // One image element per figure with a position, cut from the page of
  // the file at `source` (opened only when there are figures).
  std::vector<model::Element> extract_figures(const std::string& source, const Json& result,
                                              const model::ElementMetadata& base) const;
  static bool is_figure_before_textual_element(const model::Element& figure, const model::Element& textual);
  static std::vector<model::Element> merge_figures_with_textual_elements(std::vector<model::Element> textual,
                                                                         std::vector<model::Element> figures);

  const std::optional<std::string>& default_endpoint() const { return default_endpoint_; }
  const Json& default_model_id() const { return default_model_id_; }
  const Json& default_features() const { return default_features_; }
  ExtractionLevel default_extraction_level() const { return default_extraction_level_; }
  std::string class_name() const override { return "AzureAIDocumentIntelligenceLoader"; }

 private:
  std::optional<std::string> default_endpoint_;
  std::optional<std::string> default_key_;
  RawCacheFactory raw_cache_class_;
  Json default_model_id_;
  Json default_features_;
  ExtractionLevel default_extraction_level_ = azure::DEFAULT_EXTRACTION_LEVEL;
  double timeout_;
  std::string ca_file_;
};

}  // namespace vorn_tessary::loader::pdf
