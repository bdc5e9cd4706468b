// DOCXObjectModelLoader: a DOCX file as elements, section by section: the
// paragraphs of the header that serves the section, its body paragraphs and
// Markdown tables in document order, the paragraphs of its footer; each
// paragraph with its style name in "style_name".
//   model::ElementList els = DOCXObjectModelLoader().load("report.docx", nullptr, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::docx {

class DOCXObjectModelLoader : public BaseLoader, public StableAttributes {
 public:
  DOCXObjectModelLoader();

  // Per section: "header" elements (empty ones kept), body elements
  // ("uncategorized" paragraphs that are not blank, "table" elements with
  // "raw_table" that hold text), "footer" elements. Texts lose trailing
  // white space; "style_name" is null for a paragraph without a named
  // style. Option "original_source" renames the source in metadata;
  // `loaded_elements` is not read. Raises UnsupportedFileExtensionError
  // unless the name ends in ".docx" (any case), InvalidFileError for a file
  // that is not a readable DOCX package (after the warning "Failed to read
  // %s: %s"), UnexpectedError for anything else (a missing file included).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  std::string class_name() const override { return "DOCXObjectModelLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::docx
