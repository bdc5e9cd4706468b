// PDFMinerLoader: one element per text box of each PDF page, laid out as
// pdfminer.six lays it out, in reading order (top edge, then left edge),
// with the box's position, its page size and its dominant font.
//   Json elements = PDFMinerLoader().load("report.pdf", nullptr, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::pdf {

class PDFMinerLoader : public BaseLoader, public StableAttributes {
 public:
  PDFMinerLoader();
  // Each element: the box text with line breaks as spaces, runs of two
  // spaces halved and the ends stripped; metadata font_size, font_family
  // (the style most characters use; null without characters), coordinates,
  // layout_width, layout_height, page_number, sorted_element_format.
  // Option "original_source" renames the source in metadata only;
  // `loaded_elements` is not read. Raises UnsupportedFileExtensionError
  // unless the name ends in ".pdf" (any case), InvalidFileError for a
  // corrupt or password-protected PDF, UnexpectedError for anything else
  // (a missing file included).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  std::string class_name() const override { return "PDFMinerLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::pdf
