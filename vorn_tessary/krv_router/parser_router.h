// ParserRouter: the parser for loaded elements, from the source type in the
// first element's metadata. Takes the elements themselves or the path of a
// UTF-8 JSON file of them.
//   ParserRouter().route(elements, Json::object())  // {"parser_type": "pdf_parser"}
// Content that is not JSON, elements that do not validate and an empty list
// answer "uncategorized" with a warning. Holds only its logger and table:
// threads may share a router.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/krv_router/base_krv_router.h"
#include "vorn_tessary/model/parser_type.h"

namespace vorn_tessary::krv_router {

class ParserRouter : public BaseKRVRouter, public Component {
 public:
  ParserRouter();

  // {"parser_type": member value}. A text `source` is a path: a file that
  // cannot be opened or is not UTF-8 raises UnexpectedError. `options` is
  // ignored.
  Json route(const Json& source, const Json& options) override;

  // The eleven source types with a parser of their own, in table order.
  const std::vector<std::pair<std::string, model::ParserType>>& source_type_to_parser_type() const {
    return table_;
  }

  std::string class_name() const override { return "ParserRouter"; }
  const vorn_core::Logger& logger() const { return logger_; }
  void set_logger_name(const std::string& name) { logger_ = vorn_core::Logger(name); }

 private:
  vorn_core::Logger logger_;
  std::vector<std::pair<std::string, model::ParserType>> table_;
};

}  // namespace vorn_tessary::krv_router
