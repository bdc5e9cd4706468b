// vorn_core::Chunk: the chunk record that the data stores take: content,
// string-keyed metadata and an id, held unchanged.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_core/json_fwd.h"

namespace vorn_core {

struct Chunk {
  std::string content;
  Json metadata = Json::object();
  std::string id;
};

}  // namespace vorn_core
