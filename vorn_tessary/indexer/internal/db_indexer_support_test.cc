/*
 * Checks that the full-text and vector indexers both refuse a page no store could serve, and that
 * the limit itself is still accepted.
 */
#include "vorn_tessary/indexer/internal/db_indexer_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"
#include "vorn_tessary/indexer/testing/db_indexer_testing.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

namespace vorn_tessary::indexer {
namespace {

using namespace fixtures;
using vorn_testing::LogCapture;

TEST(DBIndexer, RefusesPagesPastWhatAStoreCanServe) {
  FulltextDBIndexer indexer;
  VectorDBIndexer vectors;
  indexer.index_file_chunks(elements("f", 3), "f", fulltext_opts());
  // The first two sizes exceed kMaxPageSize, 2147483648 by just one. The third size is fine, but
  // page 2^62 of 10 records would start at 10 * 2^62, past INT64_MAX, so there it is the page that
  // gets refused.
  const std::pair<int64_t, int64_t> cases[] = {{0, int64_t{1} << 31}, {0, INT64_MAX}, {int64_t{1} << 62, 10}};
  for (const auto& [page, size] : cases) {
    SCOPED_TRACE(std::to_string(page) + " x " + std::to_string(size));
    EXPECT_THROW(indexer.get_file_chunks("f", page, size, fulltext_opts()), InvalidConfigError);
    EXPECT_THROW(vectors.get_file_chunks("f", page, size, vector_opts()), InvalidConfigError);
  }
  // The widest size still reads the whole file.
  EXPECT_EQ(indexer.get_file_chunks("f", 0, kMaxPageSize, fulltext_opts())["chunks"].size(), 3u);
}

}  // namespace
}  // namespace vorn_tessary::indexer
