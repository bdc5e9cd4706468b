/*
 * Turns records into element maps, runs the derived class's JSON overload on them and converts the
 * result back.
 */
#include "vorn_tessary/chunker/base_chunker.h"

#include <nlohmann/json.hpp>

namespace vorn_tessary::chunker {

BaseChunker::~BaseChunker() = default;

model::ElementList BaseChunker::chunk(model::ElementList elements, const Json& options) {
  return model::Element::from_list_dict(chunk(model::Element::to_list_dict(elements), options));
}

}  // namespace vorn_tessary::chunker
