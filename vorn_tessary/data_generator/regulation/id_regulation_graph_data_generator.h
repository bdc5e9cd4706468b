// IDRegulationGraphDataGenerator: the chunks of one regulation document
// (as IDRegulationChunker emits them, optionally with compliance
// "extractions") gain the nodes and edges of the legal knowledge graph in
// their metadata ("nodes", "edges" and, when something was left out or
// failed, "graph_generation_meta"), de-duplicated across the document.
//   Json chunks_with_graph = IDRegulationGraphDataGenerator().generate(chunks, {});
// Nothing is raised for a bad document: a document without regulation id
// comes back with empty graphs and one recorded failure; a chunk that cannot
// be mapped comes back empty with its coded error. Raises TypeError only
// for elements that are not dictionaries with a metadata dictionary. An
// instance keeps no per-call state; threads may share it.
#pragma once
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/data_generator/regulation/graph_chunk.h"
#include "vorn_tessary/data_generator/regulation/graph_record.h"

namespace vorn_tessary::data_generator::regulation {

class IDRegulationGraphDataGenerator : public BaseDataGenerator {
 public:
  // `class_name` names the logger (a Python subclass passes its own name).
  explicit IDRegulationGraphDataGenerator(std::string class_name = "IDRegulationGraphDataGenerator");

  // One document's chunk dictionaries in order; a new list of new
  // dictionaries in the same order. Options are accepted and ignored.
  Json generate(const Json& elements, const Json& options) override;
  // What generate adds to each element's metadata, one map per element:
  // "nodes", "edges" and, when written, "graph_generation_meta". Chunk
  // metadata keys the mapping does not read may be left out of `elements`.
  // `logger` replaces the instance's logger for the call (a subclass's own).
  Json generate_additions(const Json& elements, const vorn_core::Logger* logger = nullptr) const;
  // The same additions as records, one per chunk of `document`; they view
  // the document's values and the texts it keeps for them, so it must
  // outlive them.
  std::vector<GraphAdditions> generate_records(GraphDocument& document,
                                               const vorn_core::Logger* logger = nullptr) const;
  // generate_records in its three parts, for a host that writes the run's
  // opening and summary log lines where it holds its own lock. `mapped`
  // tells whether the chunks went through the mapping, which calls for the
  // summary.
  void log_start(const vorn_core::Logger& logger) const;
  std::vector<GraphAdditions> map_records(GraphDocument& document, const vorn_core::Logger& logger,
                                          bool& mapped) const;
  void log_summary(const std::vector<GraphAdditions>& additions, const vorn_core::Logger& logger) const;

  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::data_generator::regulation
