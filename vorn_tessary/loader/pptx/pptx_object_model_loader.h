// PPTXObjectModelLoader: a PowerPoint presentation slide by slide, each
// shape in stored order as one kind of element: a text shape as one
// "uncategorized" element (paragraphs per line, linked runs as Markdown
// links, "links" and "placeholder" in metadata), a picture as an IMAGE
// element carrying its stored bytes as Base64 media (after a link element
// when the picture links somewhere), a table as one Markdown TABLE element
// with "raw_table", a chart as one "paragraph" element with its data as
// Markdown, "chart_type" and "raw_chart_table". Every element carries its
// slide's 1-based "slide_number"; hidden slides are skipped unless asked
// for, and keep their numbers. Group shapes give nothing.
//   model::ElementList els = PPTXObjectModelLoader().load("deck.pptx", nullptr, Json::object());
// A loader holds only its setting and logger: threads may share it.
#pragma once
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::pptx {

// The title of a chart without title text.
inline constexpr const char* UNTITLED_CHART = "Untitled Chart";

class PPTXObjectModelLoader : public BaseLoader, public StableAttributes {
 public:
  explicit PPTXObjectModelLoader(bool include_hidden_slides = false);

  // Option "original_source" renames the source in metadata;
  // `loaded_elements` is not read. Raises UnsupportedFileExtensionError
  // unless the name ends in ".pptx" (any case), InvalidFileError (after the
  // warning "Failed to read %s: %s") for a file that is not a readable
  // presentation: not a ZIP archive, encrypted, a missing presentation or
  // slide part, malformed XML, a part past the package's size or ratio
  // caps, XML nested past the depth limit, a relationship leaving the
  // package; UnexpectedError for anything else (a missing file, a table
  // whose merges reach past its grid). A chart that cannot be read gives
  // "[Unsupported Chart: <title>]"; a picture without an embedded image
  // gives nothing.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  bool include_hidden_slides() const { return include_hidden_slides_; }
  std::string class_name() const override { return "PPTXObjectModelLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  bool include_hidden_slides_;
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::pptx
