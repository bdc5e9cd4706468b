#include "vorn_tessary/utils/py_errors.h"

#include "vorn_tessary/utils/py_repr.h"

namespace vorn_tessary {

KeyError::KeyError(const std::string& key) : PyError(repr_str(key)), key_(key) {}

}  // namespace vorn_tessary
