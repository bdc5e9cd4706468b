// PPTXParser: the texts of a loaded presentation take the structure of the
// slide placeholder they came from (metadata "placeholder", any letter
// case): titles, footers (date and slide number included), paragraphs for
// everything else. Structures the loader set stay; elements with blank text
// are dropped. Logs under its class name.
//   Json parsed = PPTXParser().parse(elements, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::document {

inline constexpr std::pair<std::string_view, std::string_view> PLACEHOLDER_TO_STRUCTURE[] = {
    {"TITLE", model::TITLE},        {"CENTER_TITLE", model::TITLE}, {"VERTICAL_TITLE", model::TITLE},
    {"SUBTITLE", model::PARAGRAPH}, {"BODY", model::PARAGRAPH},     {"VERTICAL_BODY", model::PARAGRAPH},
    {"FOOTER", model::FOOTER},      {"DATE", model::FOOTER},        {"SLIDE_NUMBER", model::FOOTER},
};

class PPTXParser : public BaseParser, public Component {
 public:
  // Raises UnexpectedError for a malformed element or a placeholder that is
  // a true value other than text.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // Reads the metadata key "placeholder" alone.
  KeySet key_set() const override { return declared_key_set("PPTXParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;
  std::string class_name() const override { return "PPTXParser"; }
  // Named after the class of the instance (a host subclass's own name).
  vorn_core::Logger logger() const { return vorn_core::LoggerManager().get_logger(component_name()); }

 private:
  void structure_slides(std::vector<model::Element>& elements);
};

}  // namespace vorn_tessary::parser::document
