// KelvoCrawlScrapeJSONLoader: a saved KelvoCrawl scrape payload (the page's
// element metadata and the scrape result), one TABLE element per content
// item, each field a "name: value" line and the names and values a two-row
// raw table, under the page's stored metadata.
//   model::ElementList els = KelvoCrawlScrapeJSONLoader().load("page.json", nullptr, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::json {

// The payload member holding the scrape result; the crawl-scrape
// downloader writes its payload under the same name.
inline constexpr std::string_view KELVO_CRAWL_SCRAPE_RESULT_KEY = "kelvo_crawl_scrape_result";

class KelvoCrawlScrapeJSONLoader : public BaseLoader, public Component {
 public:
  // Option "schema" (a list of texts, used as given) chooses the columns,
  // else every field of every item in first-seen order; "max_file_size"
  // caps the file's bytes. Metadata: the members of the file's
  // element_metadata, then raw_table. Raises UnsupportedFileExtensionError
  // unless the name ends in ".json" (any case); InvalidFileError when
  // element_metadata or the scrape result is missing or no object, when
  // "content" is missing, no list or empty, or holds an item that is no
  // object (tested in this order); UnexpectedError for anything else (an
  // unreadable or malformed file, a top level that is not an object,
  // element_metadata without its three text fields or with a raw_table).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  std::string class_name() const override { return "KelvoCrawlScrapeJSONLoader"; }
};

}  // namespace vorn_tessary::loader::json
