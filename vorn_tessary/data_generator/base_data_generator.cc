/*
 * Builds the record form of generate on the map form: records become maps, the subclass's override
 * runs, and its result becomes records again.
 */
#include "vorn_tessary/data_generator/base_data_generator.h"

#include <nlohmann/json.hpp>

namespace vorn_tessary::data_generator {

BaseDataGenerator::~BaseDataGenerator() = default;

model::ElementList BaseDataGenerator::generate(model::ElementList elements, const Json& options) {
  return model::Element::from_list_dict(generate(model::Element::to_list_dict(elements), options));
}

}  // namespace vorn_tessary::data_generator
