// What a native loader tells a pipeline about itself for the cache key.
//   class MuPDFLoader : public BaseLoader, public StableAttributes { ... };
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/json_fwd.h"

namespace vorn_tessary::loader {

class StableAttributes {
 public:
  virtual ~StableAttributes() = default;
  // The class name a host sees ("MuPDFLoader").
  virtual std::string class_name() const = 0;
  // The settings a host can read, by name in declaration order; never a
  // secret (a key, a password, a token).
  virtual Json stable_attributes() const = 0;
};

}  // namespace vorn_tessary::loader
