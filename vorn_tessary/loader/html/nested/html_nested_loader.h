// HTMLNestedLoader: one web page as its nested page record, the tree of the
// body's content (tags, classes, link targets, texts, media sources and
// table grids) that HTMLNestedParser reads, with the page metadata on its
// first node under "metadata".
//   Json page = *HTMLNestedLoader().load_document("page.html", nullptr, Json::object()).value();
// Raises InvalidFileError for a source that is no HTML or a page past the
// HTML layer's limits; any other failure of the walk is HtmlLoadException
// "Failed to get info from response: ..." (UnexpectedError from load).
// Keeps no per-call state: threads may share an instance.
#pragma once
#include <memory>
#include <string>

#include "vorn_tessary/loader/html/html_base_loader.h"
#include "vorn_tessary/model/page_node.h"

namespace vorn_tessary::loader::html {

class HTMLNestedLoader : public HTMLBaseLoader {
 public:
  HTMLNestedLoader();
  std::string class_name() const override { return "HTMLNestedLoader"; }

  // load_document's page record as records, for a caller that reads them
  // as they are (the Python binding writes them straight into dicts).
  model::PageRecord load_page_record(const std::string& source, const Json& options,
                                     std::shared_ptr<const RemovedComponents> removed_components);

  // The load function: the body's nodes, the first carrying the page
  // metadata.
  static model::PageRecord load_from_html_string_to_nested(const HtmlPage& page);
};

}  // namespace vorn_tessary::loader::html
