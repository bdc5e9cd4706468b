// PandasLoader: a delimited text file (CSV, TSV, PSV, SSV) as one TABLE
// element: the whole table as Markdown in its text, the cell grid in
// metadata "raw_table". The separator is the caller's "sep", else the
// extension's (tab, "|", one space), else the one sniffed from the file's
// first 4096 characters among tab, "|", "," and ";", else ",".
//   model::ElementList table = PandasLoader().load("sales.csv", nullptr, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::csv {

// The extensions the loader accepts, lower case and without the dot.
inline const std::vector<std::string> CSV_VARIANTS = {"csv", "tsv", "psv", "ssv"};

class PandasLoader : public BaseLoader, public StableAttributes {
 public:
  PandasLoader();

  // Options: "original_source" (metadata source when not empty), "sep",
  // "encoding" (default "utf-8"), "header" (the 0-based number of the
  // record, among those that are not blank, holding the column labels;
  // none by default). `loaded_elements` is not read. Raises
  // UnsupportedFileExtensionError for an extension not in CSV_VARIANTS,
  // InvalidFileError when the bytes do not decode, there is no record, a
  // record is longer than the first, or a field breaks Python's csv rules
  // (131,072 characters at most), UnexpectedError for any other failure.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // The separator by extension, else sniffed, else "," (logged as a
  // warning); never raises.
  std::string detect_separator(const std::string& source, const std::string& encoding = "utf-8") const;

  std::string class_name() const override { return "PandasLoader"; }
  Json stable_attributes() const override { return Json::object(); }
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::csv
