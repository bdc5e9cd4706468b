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
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/utils/id_regulation/errors.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::data_generator::regulation {

// What one chunk's mapping left out (counts per code) and the typed errors
// it met, serialised as {"omissions": [{"code", "count"}], "errors": [...]}.
class GraphGenerationMeta {
 public:
  void add_omission(id_regulation::IDRegulationErrorCode code, long long count = 1);
  void add_error(const id_regulation::IDRegulationBaseError& error);
  // Omissions with a count above 0, sorted by code; errors in order added.
  Json to_dict() const;
  bool empty() const;

 private:
  std::map<std::string, long long> omission_counts_;
  Json errors_ = Json::array();
};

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

  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::data_generator::regulation
