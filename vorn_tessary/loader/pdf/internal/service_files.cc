#include "vorn_tessary/loader/pdf/internal/service_files.h"


#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/exception_utils.h"

namespace vorn_tessary::loader::pdf {

std::string failure_text(std::exception_ptr error) { return describe_error(error).message; }

Json through_raw_cache(vorn_datastore::BaseHybridCache* cache, const std::string& cache_key,
                       const std::string& source, const vorn_core::Logger& logger,
                       const std::function<Json()>& fetch) {
  logger.info("Cache: " + (cache ? cache->class_name() : std::string("NoneType")) +
              "; cache_key: " + (cache ? cache_key : std::string("None")));
  if (cache) {
    Json cached;
    const bool read = log_and_go_on([&] { cached = cache->retrieve(cache_key); },
                                    [&](std::exception_ptr e) {
                                      logger.warning("Failed to retrieve cache for source: " + source +
                                                     " due to " + failure_text(e));
                                    });
    if (read && !cached.is_null()) {
      logger.info("Cache hit for source: " + source);
      return cached;
    }
  }
  Json result = fetch();
  if (cache) {
    log_and_go_on(
        [&] {
          cache->store(cache_key, result, std::nullopt);
          logger.info("Cached raw result for source: " + source);
        },
        [&](std::exception_ptr e) {
          logger.warning("Failed to store cache for source: " + source + " due to " + failure_text(e));
        });
  }
  return result;
}

}  // namespace vorn_tessary::loader::pdf
