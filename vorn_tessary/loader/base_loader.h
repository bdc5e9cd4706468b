// BaseLoader: the contract of every loader: turn a source (a path, a URL or the
// content itself) into element dictionaries, given the elements of the
// loaders before it (null when there are none) and keyword options that it
// may ignore.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::loader {

class BaseLoader {
 public:
  virtual ~BaseLoader();
  // Returns the loaded document, as a rule a list of element dictionaries.
  virtual Json load(const std::string& source, const Json& loaded_elements,
                    const Json& options) = 0;
};

}  // namespace vorn_tessary::loader
