// XLSXWorkbookLoader: a workbook (XLSX, or XLSM read the same way) as one
// TABLE element per worksheet: the sheet's whole grid from A1 (to the last
// cell holding a value, a style or a comment) as Markdown in its text and as
// cell texts in "raw_table", its title in "sheet_name" and
// its position in "page_number". Formulas give the result stored with the
// workbook; macros are not run. A chart sheet gives no element but keeps
// its place in the numbering. A Strict Open XML workbook (ISO/IEC 29500
// Strict namespaces and relationship types) gives what its transitional
// twin gives.
//   model::ElementList sheets = XLSXWorkbookLoader().load("book.xlsx", nullptr, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::xlsx {

// The extensions the loader accepts, lower case and without the dot.
inline const std::vector<std::string> XLSX_VARIANTS = {"xlsx", "xlsm"};

// Largest grid (rows times columns, from A1 to the last cell) of one sheet.
// Process-wide; set it before loading, not while loads run on other threads.
uint64_t max_sheet_cells();
void set_max_sheet_cells(uint64_t cells);

class XLSXWorkbookLoader : public BaseLoader, public StableAttributes {
 public:
  XLSXWorkbookLoader();

  // Option "original_source" renames the source in metadata;
  // `loaded_elements` is not read. Raises UnsupportedFileExtensionError
  // unless the name ends in ".xlsx" or ".xlsm" (any case), InvalidFileError
  // (after the warning "Failed to read %s: %s") for a file that is not a
  // readable workbook: not a ZIP archive, encrypted, a missing workbook
  // part, malformed XML, a part past the package's size or ratio caps, XML
  // nested past the depth limit, a sheet past max_sheet_cells(), a
  // shared-string index out of range, a relationship leaving the package;
  // UnexpectedError for anything else (a missing file included).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  std::string class_name() const override { return "XLSXWorkbookLoader"; }
  Json stable_attributes() const override { return Json::object(); }
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::xlsx
