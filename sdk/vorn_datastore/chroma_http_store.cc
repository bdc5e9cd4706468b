#include "vorn_datastore/chroma_http_store.h"

#include "vorn_tessary/utils/py_errors.h"

namespace vorn_datastore {

std::shared_ptr<BaseDataStore> make_chroma_http_store(const std::string&, const Json&) {
  throw vorn_tessary::NotImplementedError("the Chroma HTTP store is not available yet");
}

}  // namespace vorn_datastore
