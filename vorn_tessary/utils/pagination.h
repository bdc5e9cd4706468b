// The one paging rule of the library's listings: pages of `size` items,
// numbered from `first_page`.
//   Json p = pagination(45, 2, 20);  // {"page": 2, "size": 20,
//                                    //  "total_chunks": 45, "total_pages": 3,
//                                    //  "has_next": false, "has_previous": true}
#pragma once
#include <cstdint>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary {

struct PageWindow {
  int64_t offset;  // index of the page's first item
  int64_t limit;   // most items on the page
};

// Raises InvalidConfigError when size < 1 or page < first_page.
PageWindow page_window(int64_t page, int64_t size, int64_t first_page = 0);

// The "pagination" dictionary of a listing of `total` items.
// Raises InvalidConfigError as page_window does.
Json pagination(int64_t total, int64_t page, int64_t size, int64_t first_page = 0);

}  // namespace vorn_tessary
