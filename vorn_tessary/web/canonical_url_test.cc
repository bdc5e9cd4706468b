// Canonical and request URLs as w3lib and Scrapy make them; bad URLs raise.
#include "vorn_tessary/web/canonical_url.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/web/testing/web_goldens.h"

namespace vorn_tessary::web {
namespace {

using fixtures::golden_bytes;
using fixtures::web_goldens;
using nlohmann::json;

TEST(CanonicalUrl, MatchesW3lib) {
  for (const json& c : web_goldens()["canonical"]) {
    const std::string in = c["in"].get<std::string>();
    SCOPED_TRACE(in);
    EXPECT_EQ(canonicalize_url(in), c["canonical"].get<std::string>());
    EXPECT_EQ(canonicalize_url(in, true, true), c["keep_fragments"].get<std::string>());
    EXPECT_EQ(canonicalize_url(in, false), c["drop_blank"].get<std::string>());
    for (const auto& [encoding, want] : c["safe"].items()) {
      SCOPED_TRACE(encoding);
      if (want.is_null()) {
        EXPECT_ANY_THROW(safe_url_string(in, encoding));
      } else {
        EXPECT_EQ(safe_url_string(in, encoding), want.get<std::string>());
      }
    }
  }
}

TEST(CanonicalUrl, RequestUrlsAsScrapysRequest) {
  for (const json& c : web_goldens()["request_urls"]) {
    const std::string in = c["in"].get<std::string>();
    for (const char* encoding : {"utf-8", "cp1252"}) {
      SCOPED_TRACE(in + " " + encoding);
      try {
        // Called first: the expected text is read only when no error is.
        const std::string got = request_url(in, encoding);
        EXPECT_EQ(got, c[encoding].value("ok", std::string("an error")));
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), c[encoding].value("error", std::string("no error")));
      }
    }
  }
}

TEST(CanonicalUrl, KeepsIpv6BracketsAndRefusesBadPortsAndAddresses) {
  EXPECT_EQ(safe_url_string("http://[::1]:8080/a b"), "http://[::1]:8080/a%20b");
  EXPECT_THROW(safe_url_string("http://h:99999/"), ValueError);
  EXPECT_THROW(canonicalize_url("http://[::1/"), ValueError);
  // A host that ends in a number must be an IPv4 address.
  EXPECT_THROW(safe_url_string("http://0x100.1.1.1/"), ValueError);
  EXPECT_THROW(safe_url_string("http://1.2.3.4.5/"), ValueError);
  // An escaped delimiter in a non-ASCII host is refused, as browsers refuse
  // it, where w3lib drops it and names another host ("\u00e9evil.com").
  EXPECT_THROW(safe_url_string("http://\u00e9%40evil.com/"), ValueError);
  EXPECT_THROW(safe_url_string("http://good.example\u00e9%3Fx.evil/"), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::web
