/*
 * Pins the page arithmetic at its edges: last page, past the end, empty listing, and numbering
 * from 1.
 */
#include "vorn_tessary/utils/pagination.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

TEST(Pagination, PagesOfAListing) {
  EXPECT_EQ(pagination(45, 0, 20).dump(),
            R"({"page":0,"size":20,"total_chunks":45,"total_pages":3,"has_next":true,"has_previous":false})");
  EXPECT_EQ(pagination(45, 2, 20)["has_next"], false);
  // The last page is 2; a page beyond it is accepted, not refused.
  Json beyond = pagination(45, 3, 20);
  EXPECT_EQ(beyond["has_next"], false);
  EXPECT_EQ(beyond["has_previous"], true);
  Json empty = pagination(0, 0, 20);
  // (0 + 19) / 20 is 0 pages, and has_next then compares 0 < -1.
  EXPECT_EQ(empty["total_pages"], 0);
  EXPECT_EQ(empty["has_next"], false);
  EXPECT_EQ(page_window(2, 20).offset, 40);
  EXPECT_EQ(page_window(1, 10, 1).offset, 0);
}

TEST(Pagination, RefusesBadPageOrSize) {
  EXPECT_THROW(pagination(5, 0, 0), InvalidConfigError);
  EXPECT_THROW(pagination(5, -1, 10), InvalidConfigError);
  // Page 0 is valid by default but lies below a first page of 1.
  EXPECT_THROW(page_window(0, 10, 1), InvalidConfigError);
}

}  // namespace
}  // namespace vorn_tessary
