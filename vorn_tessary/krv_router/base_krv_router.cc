#include "vorn_tessary/krv_router/base_krv_router.h"

namespace vorn_tessary::krv_router {

BaseKRVRouter::~BaseKRVRouter() = default;

}  // namespace vorn_tessary::krv_router
