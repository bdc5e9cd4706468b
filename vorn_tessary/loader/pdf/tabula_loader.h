// TabulaLoader: one TABLE element per table that tabula-java 1.0.5 reports
// for each PDF page in its guessing mode (ruled "lattice" tables, aligned
// "stream" tables), with the table's grid as Markdown text and raw_table.
// tabula runs in resident Java workers (internal/tabula_worker.h: a Java
// runtime is needed; each page is bounded in time, each worker in memory).
// Given an earlier loader's elements, the tables take the place of the
// text read from inside them.
//   Json out = TabulaLoader().load("report.pdf", text_elements, Json::object());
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

class TabulaLoader : public BaseLoader, public StableAttributes {
 public:
  TabulaLoader();
  // Each table that holds text: metadata coordinates (the table box
  // rounded), page_number, raw_table (cell texts, trailing blank cells and
  // blank rows trimmed; a position without a cell of its own is ""). Pages
  // in order, tables in tabula's order. Options and errors as
  // PDFPlumberLoader::load; besides, MissingDependencyError without a Java
  // runtime, and UnexpectedError (naming the page and the cause) when
  // tabula fails on a page or its worker ends, overruns a page's time or
  // answers malformed JSON.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options, const MergeCombiner& combiner);
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override {
    return load(source, loaded_elements, options, nullptr);
  }

  std::string class_name() const override { return "TabulaLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

// The TABLE elements of one page's table records (tabula's JSON form), in
// their order. Every cell record counts, the empty ones as "" in their
// place, whatever the extraction method. Raises for a record that lacks a
// key it reads.
std::vector<model::Element> tabula_table_elements(const Json& records, const model::ElementMetadata& base,
                                                  int page_number);

// Test hooks (internal/tabula_worker.h): the command the workers run
// instead of java with the jar (empty: the default), the bound of one
// page in seconds (0: the default) and the jar java runs (empty: the one
// beside the module); and the process ids of the live workers.
void set_tabula_worker_for_testing(const std::vector<std::string>& command, double page_seconds,
                                   const std::string& jar = "");
std::vector<int> tabula_worker_pids_for_testing();

}  // namespace vorn_tessary::loader::pdf
