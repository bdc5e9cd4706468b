// BaseKRVRouter: the contract of every router: classify an input into the
// kind of component that handles it next, answered as a one-key dictionary
// (the family key, e.g. "loader_type", to the kind), possibly with further
// entries such as "route_decision".
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::krv_router {

class BaseKRVRouter {
 public:
  virtual ~BaseKRVRouter();
  virtual Json route(const Json& source, const Json& options) = 0;
};

}  // namespace vorn_tessary::krv_router
