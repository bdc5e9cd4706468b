// MetadataEnrichmentDataGenerator: adds metadata the caller passes as
// keyword options to every element. Options named in
// `kwargs_to_unpack_into_metadata` hold maps whose entries are merged in
// (null values dropped, later names winning); options named in
// `kwargs_to_keep_as_metadata_value` are stored whole under their own name
// (only null skipped), over any unpacked key of that name.
//   MetadataEnrichmentDataGenerator g({"extra"}, {"tenant"});
//   Json out = g.generate(elements, {{"extra", {{"team", "x"}}}, {"tenant", "t1"}});
// A call that collects nothing answers the given list unconverted. Raises
// TypeError for an unpack option that holds a non-empty value that is no
// map, and the conversion errors of Element::from_list_dict. Keeps no
// per-call state; threads may share an instance.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::data_generator {

class MetadataEnrichmentDataGenerator : public BaseDataGenerator {
 public:
  explicit MetadataEnrichmentDataGenerator(
      std::optional<std::vector<std::string>> kwargs_to_unpack_into_metadata = std::nullopt,
      std::optional<std::vector<std::string>> kwargs_to_keep_as_metadata_value = std::nullopt);

  Json generate(const Json& elements, const Json& options) override;

  // The metadata the options give, a new map (never a null value).
  Json collect_metadata(const Json& options) const;
  // Sets every collected entry on every record (metadata copied first where
  // shared).
  static void apply(std::vector<model::Element>& elements, const Json& collected);

  const std::vector<std::string>& kwargs_to_unpack_into_metadata() const { return unpack_; }
  const std::vector<std::string>& kwargs_to_keep_as_metadata_value() const { return keep_; }

 private:
  std::vector<std::string> unpack_;
  std::vector<std::string> keep_;
};

}  // namespace vorn_tessary::data_generator
