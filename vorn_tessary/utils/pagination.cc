/*
 * Turns page numbers into item offsets and a total into page counts, after one shared argument
 * check.
 */
#include "vorn_tessary/utils/pagination.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {

PageWindow page_window(int64_t page, int64_t size, int64_t first_page) {
  if (size < 1) {
    throw InvalidConfigError("The page size must be at least 1, got " + std::to_string(size) + ".");
  }
  if (page < first_page) {
    throw InvalidConfigError("The page must be at least " + std::to_string(first_page) + ", got " +
                             std::to_string(page) + ".");
  }
  return {(page - first_page) * size, size};
}

Json pagination(int64_t total, int64_t page, int64_t size, int64_t first_page) {
  // Called only for its check, which must come before the division: size is at least 1 below.
  page_window(page, size, first_page);
  // Rounds up, so a partly filled last page counts: 45 items by 20 give 64 / 20 = 3.
  const int64_t total_pages = (total + size - 1) / size;
  Json p = Json::object();
  p["page"] = page;
  p["size"] = size;
  p["total_chunks"] = total;
  p["total_pages"] = total_pages;
  p["has_next"] = page - first_page < total_pages - 1;
  p["has_previous"] = page > first_page;
  return p;
}

}  // namespace vorn_tessary
