// Test helpers of the parser tests: element dictionaries in a line.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::parser::testing {

// {"text", "structure", "metadata"} with the three required metadata fields
// followed by `extra`.
inline Json element(const std::string& text, const std::string& structure,
                    const Json& extra = Json::object()) {
  Json md = {{"source", "doc.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
  for (const auto& item : extra.items()) md[item.key()] = item.value();
  return {{"text", text}, {"structure", structure}, {"metadata", md}};
}

// The "structure" of every element.
inline std::vector<std::string> structures(const Json& elements) {
  std::vector<std::string> out;
  for (const Json& e : elements) out.push_back(e.at("structure").get<std::string>());
  return out;
}

// The "text" of every element.
inline std::vector<std::string> texts(const Json& elements) {
  std::vector<std::string> out;
  for (const Json& e : elements) out.push_back(e.at("text").get<std::string>());
  return out;
}

}  // namespace vorn_tessary::parser::testing
