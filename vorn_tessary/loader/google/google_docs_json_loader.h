// GoogleDocsJSONLoader: a Google Docs document saved as the JSON of the
// documents API, as one element list: per tab (depth first, child tabs after
// their parent) the headers, the body and the footers; paragraphs with their
// named style, list markers, links, chips and footnotes as text; tables as
// Markdown with their trimmed cell grid in "raw_table"; images downloaded
// into Base64 media records with an IMAGE element each.
//   model::ElementList els = GoogleDocsJSONLoader().load("doc.json", nullptr, Json::object());
// Keeps no state between calls: threads may share an instance.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::google {

// The address of a linked chart's spreadsheet; "{spreadsheet_id}" is
// replaced by the chart's spreadsheet id.
inline constexpr std::string_view kSheetsChartBaseUrl =
    "https://docs.google.com/spreadsheets/d/{spreadsheet_id}";
// The named style of a paragraph that names none.
inline constexpr std::string_view kDefaultNamedStyle = "NORMAL_TEXT";
// What an equation reads as.
inline constexpr std::string_view kPlaceholderEquation = "[EQUATION]";
// The logger of the download warnings.
inline constexpr std::string_view kLoggerName = "vorn_tessary.loader.google.google_docs_json_loader";

// How an image of a document is fetched. Its address comes from the
// document, so the URL guard checks every hop (private addresses refused
// unless the host allows them), and the answer is bounded in time, size
// and redirects.
struct ImageFetchLimits {
  double timeout_seconds = 30;
  size_t max_bytes = size_t{64} << 20;
  int max_redirects = 5;
};

class GoogleDocsJSONLoader : public BaseLoader, public Component {
 public:
  GoogleDocsJSONLoader() = default;
  explicit GoogleDocsJSONLoader(ImageFetchLimits limits) : limits_(limits) {}

  // Option "original_source", when non-empty, is the metadata source.
  // `loaded_elements` come first, unchanged. Raises
  // UnsupportedFileExtensionError unless the name ends in ".json" (any
  // case); UnexpectedError for anything else that stops the load: a
  // missing file, bytes that are not UTF-8, bad JSON or a byte-order mark,
  // nesting past 1,000 levels, a top level that is not an object, a node of
  // the wrong kind, a rich-link chip without its properties or "uri". An
  // image that cannot be fetched (refused by the URL guard, an error
  // status, over the byte cap or the time-out, too many redirects) is
  // logged at warning level, "Skipping image %s: request failed — %s", and
  // left out; the load goes on.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  std::string class_name() const override { return "GoogleDocsJSONLoader"; }

 private:
  ImageFetchLimits limits_;
};

}  // namespace vorn_tessary::loader::google
