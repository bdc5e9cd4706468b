// What a native loader tells a pipeline about itself for the cache key: its
// class name and stable attributes, as every component (utils/component.h).
//   class MuPDFLoader : public BaseLoader, public StableAttributes { ... };
#pragma once
#include "vorn_tessary/component/component.h"

namespace vorn_tessary::loader {

// A loader's settings are part of the cache key, so it must name them.
class StableAttributes : public Component {
 public:
  Json stable_attributes() const override = 0;
};

}  // namespace vorn_tessary::loader
