#include "vorn_tessary/data_generator/base_data_generator.h"

namespace vorn_tessary::data_generator {

BaseDataGenerator::~BaseDataGenerator() = default;

}  // namespace vorn_tessary::data_generator
