#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader {

BaseLoader::~BaseLoader() = default;

}  // namespace vorn_tessary::loader
