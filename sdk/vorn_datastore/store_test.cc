/*
 * Checks validate_store_name against a table of engine and name pairs, expecting either no
 * exception or a ValueError.
 */
#include "vorn_datastore/store.h"

#include <string>

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

TEST(StoreNames, RefusesWhatTheEngineRefuses) {
  struct Case {
    const char* engine;
    const char* name;
    bool ok;
  };
  // Path separators, wildcards and lists would address something other than one collection; for
  // Chroma the table also refuses a two-letter name and an IPv4 address.
  const Case cases[] = {
      {"opensearch", "docs-2024.v1", true},
      {"opensearch", "_all", false},
      {"opensearch", "*", false},
      {"opensearch", "a,b", false},
      {"opensearch", "a/b", false},
      {"opensearch", "..", false},
      {"opensearch", "Docs", false},
      {"opensearch", "", false},
      {"elasticsearch", "a..b", false},
      {"chroma", "docs", true},
      {"chroma", "a/b", false},
      {"chroma", "..x", false},
      {"chroma", "ab", false},
      {"chroma", "192.168.0.1", false},
  };
  for (const Case& c : cases) {
    // Names the failing pair, since the cases share two expectations.
    SCOPED_TRACE(std::string(c.engine) + " " + c.name);
    if (c.ok) {
      EXPECT_NO_THROW(validate_store_name(c.engine, c.name));
    } else {
      EXPECT_THROW(validate_store_name(c.engine, c.name), vorn_tessary::ValueError);
    }
  }
}

}  // namespace
}  // namespace vorn_datastore
