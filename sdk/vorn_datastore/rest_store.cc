#include "vorn_datastore/rest_store.h"

#include "vorn_tessary/utils/py_errors.h"

namespace vorn_datastore {

std::shared_ptr<BaseDataStore> make_rest_store(const std::string& engine, const Json&) {
  throw vorn_tessary::NotImplementedError("the " + engine + " store is not available yet");
}

}  // namespace vorn_datastore
