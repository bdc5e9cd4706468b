// What w3lib 2.6, Protego 0.7 and Scrapy 2.13 (the test environment's
// pins) answer for the web parsers' inputs, read once from
// testdata/web/goldens.json (written by testdata/web/make_goldens.py);
// bodies are stored as base64.
//   for (const auto& c : web_goldens()["canonical"]) ...
#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"

namespace vorn_tessary::web::fixtures {

inline const nlohmann::json& web_goldens() {
  static const nlohmann::json loaded = [] {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/web/goldens.json");
    return nlohmann::json::parse(in);
  }();
  return loaded;
}

// The bytes of a golden's base64 body.
inline std::string golden_bytes(const nlohmann::json& b64) { return base64_decode(b64.get<std::string>()); }

}  // namespace vorn_tessary::web::fixtures
