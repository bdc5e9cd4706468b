/*
 * Runs the cache and the key builders' file-based variant against a real in-memory database and
 * temporary files, covering replacement, expiry, reopening and changed content.
 */
#include "vorn_datastore/cache.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/testing/temp_dir.h"

namespace vorn_datastore {
namespace {

TEST(SQLiteHybridCache, StoresReplacesAndExpiresValues) {
  SQLiteHybridCache cache(":memory:");
  EXPECT_TRUE(cache.retrieve("k").is_null());
  Json v = Json::parse(R"([{"text": "a", "n": 1.0, "m": null}])");
  cache.store("k", v, std::nullopt);
  EXPECT_EQ(cache.retrieve("k"), v);
  EXPECT_TRUE(cache.retrieve("k").at(0).at("n").is_number_float());  // 1.0 stays a float
  cache.store("k", Json::array({2}), std::nullopt);
  EXPECT_EQ(cache.retrieve("k"), Json::array({2}));
  cache.store("gone", v, 0);  // a lifetime of 0 s has already ended
  EXPECT_TRUE(cache.retrieve("gone").is_null());
}

TEST(SQLiteHybridCache, KeepsValuesAcrossConnectionsToOneFile) {
  const std::string path = vorn_testing::temp_dir() + "vt_cache_test.sqlite3";
  // Rows left by an earlier run could otherwise answer the lookup.
  std::remove(path.c_str());
  { SQLiteHybridCache(path).store("k", "v", 3600); }
  // The cache that stored the value was destroyed with its scope, so this new connection can find
  // it only in the file.
  EXPECT_EQ(SQLiteHybridCache(path).retrieve("k"), "v");
  std::remove(path.c_str());
}

TEST(GenerateCacheKey, ChangesWithTheFileContentNotOnlyItsPath) {
  const std::string path = vorn_testing::temp_dir() + "vt_cache_key.pdf";
  // The temporary stream closes at the end of the statement, so the content is written before the
  // key is computed.
  std::ofstream(path) << "first";
  const std::string first = generate_cache_key(path, "prefix");
  // SHA-256 gives 32 bytes, which are 64 hex characters.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first, generate_cache_key(path, "prefix"));
  EXPECT_NE(first, generate_cache_key(path, "other"));
  // Opening the file again truncates it; path and prefix stay the same, so only the content can
  // change the key.
  std::ofstream(path) << "second";
  EXPECT_NE(first, generate_cache_key(path, "prefix"));
  std::remove(path.c_str());
  // A source that is no file (a URL, raw content) keys on its text.
  EXPECT_EQ(generate_cache_key("https://x/a.pdf", "p"), generate_cache_key("https://x/a.pdf", "p"));
}

}  // namespace
}  // namespace vorn_datastore
