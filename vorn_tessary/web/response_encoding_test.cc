// Body encodings and response types as Scrapy's responses decide them.
#include "vorn_tessary/web/response_encoding.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/web/testing/web_goldens.h"

namespace vorn_tessary::web {
namespace {

using fixtures::golden_bytes;
using fixtures::web_goldens;
using nlohmann::json;

// Runs four tables of recorded cases, one per public function under test. The EXPECT checks don't
// stop the loop, so one run can report several mismatches, and each SCOPED_TRACE adds the failing
// case's JSON to its message.
TEST(ResponseEncoding, MatchesScrapysTextResponse) {
  const json& e = web_goldens()["encodings"];
  for (const json& c : e["bodies"]) {
    SCOPED_TRACE(c.dump());
    // The content type must be a string in every case, "" standing for an absent header, since get
    // throws on a JSON null.
    const DecodedBody d = response_text(c["content_type"].get<std::string>(), golden_bytes(c["body"]));
    EXPECT_EQ(d.encoding, c["encoding"].get<std::string>());
    EXPECT_EQ(d.text, c["text"].get<std::string>());
  }
  for (const json& c : e["declared"]) {
    SCOPED_TRACE(c.dump());
    const std::optional<std::string> got = html_body_declared_encoding(golden_bytes(c[0]));
    // A nullopt result is compared as JSON null, so a case expecting no declaration holds null as
    // its second element, not "".
    EXPECT_EQ(got ? json(*got) : json(nullptr), c[1]);
  }
  for (const json& l : e["labels"]) {
    SCOPED_TRACE(l.dump());
    const std::optional<std::string> got = resolve_encoding(l[0].get<std::string>());
    EXPECT_EQ(got ? json(*got) : json(nullptr), l[1]);
  }
  const std::map<std::string, ResponseType> kinds = {{"binary", ResponseType::kBinary},
                                                     {"text", ResponseType::kText},
                                                     {"html", ResponseType::kHtml},
                                                     {"xml", ResponseType::kXml}};
  for (const json& t : e["types"]) {
    SCOPED_TRACE(t.dump());
    ResponseHeaders headers;
    // Headers a case leaves out stay nullopt, which differs from an empty value. The contains
    // check must come first, as operator[] on a const json requires the key to exist.
    if (t["headers"].contains("Content-Type")) headers.content_type = t["headers"]["Content-Type"];
    if (t["headers"].contains("Content-Encoding"))
      headers.content_encoding = t["headers"]["Content-Encoding"];
    if (t["headers"].contains("Content-Disposition")) {
      headers.content_disposition = t["headers"]["Content-Disposition"];
    }
    // A type name outside the four in the map makes at() throw, so a mistyped case fails instead
    // of passing unnoticed.
    EXPECT_EQ(response_type(headers, t["url"].get<std::string>(), golden_bytes(t["body"])),
              kinds.at(t["type"].get<std::string>()));
  }
}

}  // namespace
}  // namespace vorn_tessary::web
