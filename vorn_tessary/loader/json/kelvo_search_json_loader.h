// KelvoSearchJSONLoader: a saved KelvoSearch page payload as up to two
// elements: a TABLE element of the "json" object's fields ("name: value"
// lines and a two-row raw table) and the page's Markdown, both stamped with
// the page's address and fetch time.
//   model::ElementList els = KelvoSearchJSONLoader(true, false).load("page.json", nullptr, Json::object());
// Holds only its two flags: threads may share an instance.
#pragma once
#include <string>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::json {

class KelvoSearchJSONLoader : public BaseLoader, public Component {
 public:
  explicit KelvoSearchJSONLoader(bool include_json = true, bool include_markdown = true)
      : include_json_(include_json), include_markdown_(include_markdown) {}

  // The table element when include_json and the payload's "json" is true,
  // the Markdown element when include_markdown and "markdown" is true.
  // Metadata: source (the payload's "source" when true, else the file),
  // source_type "kelvo_search", loaded_datetime ("fetched_at" when given,
  // written "%Y-%m-%d %H:%M:%S", else the load time). Option
  // "max_file_size" caps the file's bytes; no other option changes
  // anything. Raises UnsupportedFileExtensionError unless the name ends in
  // ".json" (any case), UnexpectedError for anything else (an unreadable or
  // malformed file, a top level that is not an object, a bad "fetched_at",
  // a "json" that is not an object, a "source" or "markdown" that is not
  // text).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  bool include_json() const { return include_json_; }
  bool include_markdown() const { return include_markdown_; }
  std::string class_name() const override { return "KelvoSearchJSONLoader"; }

 private:
  bool include_json_;
  bool include_markdown_;
};

}  // namespace vorn_tessary::loader::json
