// The port against Python's own answers: testdata/url_parse/make_cases.py
// runs /usr/bin/python3's urllib.parse over the inputs and commits them.
#include "vorn_tessary/utils/url_parse.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::url {
namespace {

// Loaded on first use and then shared by the tests. The result is const, and operator[] on a const
// json object requires the key to exist, so each section and field read below has to be in the
// file. A file that cannot be opened makes parse throw.
const nlohmann::json& cases() {
  static const nlohmann::json loaded = [] {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/url_parse/cases.json");
    return nlohmann::json::parse(in);
  }();
  return loaded;
}

// What Python answered ({"ok": ...} or {"error": message}) against a call.
template <typename F>
void expect_same(const nlohmann::json& want, F call) {
  // Only ValueError is compared with the recorded error; another exception type escapes and fails
  // the test. The ASSERT macros return from this helper alone, so the caller's loop goes on to its
  // next case.
  try {
    const nlohmann::json got = call();
    ASSERT_TRUE(want.contains("ok")) << "Python raised " << want["error"];
    EXPECT_EQ(got, want["ok"]);
  } catch (const ValueError& e) {
    ASSERT_TRUE(want.contains("error")) << "raised " << e.what();
    EXPECT_EQ(e.what(), want["error"].get<std::string>());
  }
}

TEST(UrlParse, SplitsAsPython) {
  for (const auto& c : cases()["split"]) {
    SCOPED_TRACE(c.dump());
    expect_same(c["want"], [&] {
      const SplitResult s =
          urlsplit(c["in"].get<std::string>(), c["scheme"].get<std::string>(), c["fragments"].get<bool>());
      return nlohmann::json::array({s.scheme, s.netloc, s.path, s.query, s.fragment});
    });
  }
  for (const auto& c : cases()["parse"]) {
    SCOPED_TRACE(c.dump());
    expect_same(c["want"], [&] {
      // The check below compares one joined form with the next, not with the input, because the
      // first join may already change it: an empty query loses its "?".
      const ParseResult p = urlparse(c["in"].get<std::string>());
      // Splitting and joining again gives Python's form of the same URL.
      EXPECT_EQ(urlunparse(p), urlunparse(urlparse(urlunparse(p))));
      return nlohmann::json::array({p.scheme, p.netloc, p.path, p.params, p.query, p.fragment});
    });
  }
}

TEST(UrlParse, JoinsAsPython) {
  for (const auto& c : cases()["join"]) {
    SCOPED_TRACE(c.dump());
    expect_same(c["want"], [&] {
      return nlohmann::json(urljoin(c["base"].get<std::string>(), c["url"].get<std::string>()));
    });
  }
}

TEST(UrlParse, UnquotesAndReadsQueriesAsPython) {
  for (const auto& c : cases()["unquote"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(unquote(c["in"].get<std::string>()), c["want"].get<std::string>());
    EXPECT_EQ(unquote_plus(c["in"].get<std::string>()), c["plus"].get<std::string>());
  }
  for (const auto& c : cases()["qsl"]) {
    SCOPED_TRACE(c.dump());
    QslOptions options;
    options.keep_blank_values = c["keep_blank"].get<bool>();
    // Starts as an array so that a query without pairs compares equal to [] and not to null.
    nlohmann::json got = nlohmann::json::array();
    for (const auto& [k, v] : parse_qsl(c["in"].get<std::string>(), options)) {
      got.push_back({k, v});
    }
    EXPECT_EQ(got, c["want"]);
  }
}

TEST(UrlParse, QuotesAndReadsNetlocsAsPython) {
  for (const auto& c : cases()["quote"]) {
    SCOPED_TRACE(c.dump());
    const std::string in = c["in"].get<std::string>(), safe = c["safe"].get<std::string>();
    EXPECT_EQ(quote(in, safe), c["want"].get<std::string>());
    EXPECT_EQ(quote_plus(in, safe), c["plus"].get<std::string>());
    std::vector<int> bytes;
    // The suffix adds two malformed escapes, "%4" and "%zz", which must come through literally,
    // and "%41", which must become "A".
    for (char b : unquote_to_bytes(quote(in, safe) + "%4%zz%41")) {
      // Without the cast a byte such as 0xC3 could be recorded as -61 instead of 195.
      bytes.push_back(static_cast<unsigned char>(b));
    }
    EXPECT_EQ(nlohmann::json(bytes), c["to_bytes"]);
  }
  EXPECT_EQ(urlencode({{"a b", "c&d"}, {"\u00e9", "x+y/z"}, {"k", ""}}),
            cases()["urlencode"].get<std::string>());
  // Keeps an absent part (null) distinct from one that is present but empty.
  const auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  for (const auto& c : cases()["netloc"]) {
    SCOPED_TRACE(c.dump());
    const NetlocParts p = netloc_parts(c["in"].get<std::string>());
    nlohmann::json port;
    // port() validates only when called, so its error is recorded in the port's place and the
    // other three parts are still compared.
    try {
      port = p.port() ? nlohmann::json(*p.port()) : nlohmann::json(nullptr);
    } catch (const ValueError& e) {
      port = {{"error", e.what()}};
    }
    EXPECT_EQ(nlohmann::json::array({optional(p.username), optional(p.password), optional(p.hostname), port}),
              c["want"]);
  }
}

TEST(UrlParse, QueryLimitsRaiseValueError) {
  QslOptions strict;
  strict.strict_parsing = true;
  // The field "b" has no "=", which strict parsing refuses.
  EXPECT_THROW(parse_qsl("a=1&b", strict), ValueError);
  QslOptions few;
  few.max_num_fields = 1;
  EXPECT_THROW(parse_qsl("a=1&b=2", few), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::url
