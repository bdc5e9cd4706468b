// PDFPlumberLoader: one TABLE element per ruled table of each PDF page, found
// as pdfplumber's "lines" strategy finds it after every rectangle of at
// least 1 x 1 point is taken out of the page; cell texts as pdfplumber
// extracts them. Given an earlier loader's elements, the tables take the
// place of the text read from inside them.
//   Json out = PDFPlumberLoader().load("report.pdf", text_elements, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf {

class PDFPlumberLoader : public BaseLoader, public StableAttributes {
 public:
  PDFPlumberLoader();
  // Each table: text the Markdown table of its cleaned grid (null cells
  // "", line feeds as spaces, blank rows and trailing blank cells trimmed;
  // a table with no text left is dropped); metadata coordinates, layout_width,
  // layout_height, page_number, raw_table. Pages in order, tables top to
  // bottom. Options: "original_source" names the source in metadata;
  // "is_object_inside_box_threshold" and `combiner` steer the merge into a
  // non-empty `loaded_elements`. Raises UnsupportedFileExtensionError unless
  // the name ends in ".pdf" (any case), InvalidFileError for a corrupt or
  // password-protected PDF, UnexpectedError for anything else (a missing
  // file included).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options, const MergeCombiner& combiner);
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override {
    return load(source, loaded_elements, options, nullptr);
  }

  std::string class_name() const override { return "PDFPlumberLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::pdf
