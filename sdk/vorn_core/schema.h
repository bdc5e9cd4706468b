// vorn_core::Chunk: the chunk record that the data stores take: content,
// string-keyed metadata and an id, held unchanged.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_core/json_fwd.h"

namespace vorn_core {

struct Chunk {
  std::string content;
  Json metadata = Json::object();
  std::string id;
};

// A graph node: its id, its label (may be empty) and its properties.
struct Node {
  std::string id;
  std::string type;
  Json metadata = Json::object();
};

// A graph relationship from `source_id` to `target_id`; the endpoint labels
// are absent on edges made before they were recorded.
struct Edge {
  std::string type;
  std::string source_id;
  std::string target_id;
  std::optional<std::string> source_type;
  std::optional<std::string> target_type;
  Json metadata = Json::object();
};

}  // namespace vorn_core
