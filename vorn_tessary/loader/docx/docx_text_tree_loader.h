// DOCXTextTreeLoader: a DOCX file as elements through its text tree: one
// element per body paragraph (with its style id in "style_name"), one
// Markdown TABLE element per multi-column table, HEADER and FOOTER elements
// around them, an IMAGE element after each element that shows a picture,
// foot- and endnote texts written in at their markers and links as
// Markdown.
//   model::ElementList els = DOCXTextTreeLoader().load("report.docx", nullptr, Json::object());
// A loader holds only its setting and logger: threads may share it.
#pragma once
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::docx {

class DOCXTextTreeLoader : public BaseLoader, public StableAttributes {
 public:
  // `duplicate_merged_cells`: a merged table cell's text stands in every
  // grid position the merge covers.
  explicit DOCXTextTreeLoader(bool duplicate_merged_cells = true);

  // Order: header elements, body elements (paragraphs "uncategorized" with
  // "style_name", tables "table" with "raw_table"), footer elements; each
  // element showing pictures is followed by one "image" element per
  // picture and lists their media in "media". Option "original_source"
  // renames the source in metadata; `loaded_elements` is not read. Raises
  // UnsupportedFileExtensionError unless the name ends in ".docx" (any
  // case), InvalidFileError for a file that is not a readable DOCX package
  // (after the warning "Failed to read %s: %s"), UnexpectedError for
  // anything else (a missing file included).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  bool duplicate_merged_cells() const { return duplicate_merged_cells_; }
  std::string class_name() const override { return "DOCXTextTreeLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  bool duplicate_merged_cells_;
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::docx
