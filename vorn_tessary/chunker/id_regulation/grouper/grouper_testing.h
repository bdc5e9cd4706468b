// For the regulation grouper and chunker tests: the element list of a JSON
// array of element dictionaries, its records kept for the life of the test
// binary (so a test may hold groups after the call that made them).
//   const ElementList refs = element_refs(Json::array({...}));
#pragma once
#include <deque>

#include "vorn_tessary/chunker/id_regulation/grouper/utils.h"

namespace vorn_tessary::chunker::id_regulation {

inline ElementList element_refs(const Json& elements) {
  static auto* kept = new std::deque<RegulationElements>();
  return kept->emplace_back(elements).refs();
}

}  // namespace vorn_tessary::chunker::id_regulation
