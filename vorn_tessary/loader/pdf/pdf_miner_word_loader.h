// PDFMinerWordLoader: one element per word of each PDF page: the text boxes
// of pdfminer.six's layout, in reading order, cut at white space, at the
// spaces the layout inserts and at line ends.
//   Json words = PDFMinerWordLoader().load("report.pdf", nullptr, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::pdf {

class PDFMinerWordLoader : public BaseLoader, public StableAttributes {
 public:
  PDFMinerWordLoader();
  // Each word: its characters' texts joined; metadata font_size,
  // font_family (the style most of its characters use, the first met on a
  // tie), coordinates (the union of its characters' rounded boxes),
  // layout_width, layout_height, page_number, sorted_element_format.
  // Options, errors and `loaded_elements` as PDFMinerLoader::load.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  std::string class_name() const override { return "PDFMinerWordLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::pdf
