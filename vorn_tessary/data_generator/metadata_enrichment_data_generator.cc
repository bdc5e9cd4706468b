/*
 * Copies values from the call's options into element metadata. generate first gathers one flat map
 * from the options, and only when that map holds something does it convert the dicts to records,
 * write the map to each record and convert them back. The two name lists are fixed at construction
 * and only read afterwards.
 */
#include "vorn_tessary/data_generator/metadata_enrichment_data_generator.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::data_generator {

MetadataEnrichmentDataGenerator::MetadataEnrichmentDataGenerator(
    std::optional<std::vector<std::string>> kwargs_to_unpack_into_metadata,
    std::optional<std::vector<std::string>> kwargs_to_keep_as_metadata_value)
    : unpack_(kwargs_to_unpack_into_metadata.value_or(std::vector<std::string>())),
      keep_(kwargs_to_keep_as_metadata_value.value_or(std::vector<std::string>())) {}

Json MetadataEnrichmentDataGenerator::collect_metadata(const Json& options) const {
  Json collected = Json::object();
  const bool has_options = options.is_object();
  for (const std::string& name : unpack_) {
    if (!has_options || !options.contains(name)) continue;
    const Json& value = options[name];
    if (!py_truthy(value)) continue;  // none, false, zero, empty: nothing to unpack
    // Tested after the falsy check, so an empty list or 0 is skipped, while a non-empty text or
    // list throws.
    if (!value.is_object()) {
      throw TypeError("option " + repr_str(name) + " must be a mapping to unpack into metadata, not " +
                      py_type_name(value));
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
      // A dropped null does not erase an earlier value: {"a": 1} followed by {"a": null} keeps 1.
      if (!it.value().is_null()) collected[it.key()] = it.value();
    }
  }
  for (const std::string& name : keep_) {
    // Unlike the unpacked options, false, 0 and empty values are stored here.
    if (has_options && options.contains(name) && !options[name].is_null()) collected[name] = options[name];
  }
  return collected;
}

void MetadataEnrichmentDataGenerator::apply(std::vector<model::Element>& elements, const Json& collected) {
  for (model::Element& e : elements) {
    // Without the copy, the new entries would also appear in whatever else holds this metadata.
    if (e.metadata.use_count() > 1) e.metadata = std::make_shared<model::ElementMetadata>(*e.metadata);
    for (auto it = collected.begin(); it != collected.end(); ++it) e.metadata->set(it.key(), it.value());
  }
}

Json MetadataEnrichmentDataGenerator::generate(const Json& elements, const Json& options) {
  const Json collected = collect_metadata(options);
  if (collected.empty()) return elements;
  std::vector<model::Element> records = model::Element::from_list_dict(elements);
  apply(records, collected);
  return model::Element::to_list_dict(records);
}

}  // namespace vorn_tessary::data_generator
