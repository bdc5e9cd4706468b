// KelvoCrawlJSONLoader: a saved KelvoCrawl crawl payload, one TABLE element
// per object of its "data" array, each field a "name: value" line and the
// names and values a two-row raw table.
//   model::ElementList els = KelvoCrawlJSONLoader().load("crawl.json", nullptr, {{"schema", {"price"}}});
// Keeps no state: threads may share an instance.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::json {

class KelvoCrawlJSONLoader : public BaseLoader, public Component {
 public:
  // Option "schema" (a non-empty list of non-empty texts) chooses the
  // columns, else every field of every row in first-seen order;
  // "original_source", when true, is the metadata source; "max_file_size"
  // caps the file's bytes. Entries of "data" that are not objects are
  // skipped; no row gives an empty list. Metadata: source, source_type
  // "kelvo_crawl", loaded_datetime, source_url (the row's, as parsed),
  // raw_table. Raises UnsupportedFileExtensionError unless the name ends in
  // ".json" (any case), InvalidConfigError for a bad schema, UnexpectedError
  // for anything else (an unreadable or malformed file, a top level that is
  // not an object, a "data" that is null, a number or a boolean).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  std::string class_name() const override { return "KelvoCrawlJSONLoader"; }

 private:
  // The columns `schema` names, checked: InvalidConfigError unless it is a
  // non-empty list of non-empty texts.
  std::vector<std::string> schema_columns(const Json& schema) const;
};

}  // namespace vorn_tessary::loader::json
