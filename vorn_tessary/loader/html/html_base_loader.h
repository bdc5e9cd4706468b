// HTMLBaseLoader: the common entry of the HTML loaders. A source is the path
// of a downloaded-page record (".json", any case), the path of any other
// file (read as UTF-8), or the HTML text itself; the loader resolves it to
// (HTML text, URL, the record's metadata), checks that the text is HTML and
// hands the four values to the parsing function its concrete loader gave
// it. Errors leave load() through normalize_errors.
//
//   class HTMLFlatLoader : public HTMLBaseLoader {
//    public:
//     HTMLFlatLoader() : HTMLBaseLoader([this](const HtmlPage& page) { return parse(page); }) {}
//     std::string class_name() const override { return "HTMLFlatLoader"; }
//   };
//
// The parsing function's result is what load_document() returns unchanged
// (records, or a JSON value such as a nested page tree); load() gives the
// records (a JSON result read as element dictionaries).
// Raises InvalidFileError for a file that is not UTF-8 (after the warning
// "Failed to read the HTML file as UTF-8 text: %s") and for text without
// "<html" and "</html>" (blanks allowed before its ">"). The loader keeps no per-call state: threads may
// share an instance.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/html/utils/removed_components.h"

namespace vorn_tessary::loader::html {

// URL reported for HTML text, and for a record whose metadata lacks "source".
inline constexpr std::string_view DEFAULT_SOURCE_URL = "result";
inline constexpr std::string_view JSON_EXTENSION = ".json";

// What _read_source resolves a source to.
struct HtmlSource {
  std::string html_content;
  std::string url;
  Json source_metadata;  // null unless the source is a downloaded-page record
};

// The four values the parsing function receives.
struct HtmlPage {
  const std::string& url;
  const std::string& html_content;
  // The caller's filter, or null when none was given.
  std::shared_ptr<const RemovedComponents> removed_components;
  // The caller's non-empty element_metadata, else the record's, else null.
  const Json& element_metadata;
};

using HtmlParseFunction = std::function<LoadedElements(const HtmlPage& page)>;

class HTMLBaseLoader : public BaseLoader, public Component {
 public:
  explicit HTMLBaseLoader(HtmlParseFunction load_from_html_string);
  // The concrete loaders name themselves.
  std::string class_name() const override { return "HTMLBaseLoader"; }

  // Options read: "element_metadata" (an object); a native caller passes
  // the filter through load_html.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;
  LoadedElements load_document(const std::string& source, const LoadedElements& loaded_elements,
                               const Json& options) override;
  LoadedElements load_html(const std::string& source, const Json& options,
                           std::shared_ptr<const RemovedComponents> removed_components);
  // Resolves and checks the source as load_html does and hands the page to
  // `parse`, whose errors leave as load_html's do.
  void with_page(const std::string& source, const Json& options,
                 std::shared_ptr<const RemovedComponents> removed_components,
                 const std::function<void(const HtmlPage&)>& parse);

  // Raises UnicodeDecodeError for a file that is not UTF-8, OSError
  // subclasses when an existing file cannot be read.
  static HtmlSource _read_source(const std::string& source);

 protected:
  // Named after the concrete class.
  vorn_core::Logger logger() const;

 private:
  HtmlParseFunction load_from_html_string_;
};

}  // namespace vorn_tessary::loader::html
