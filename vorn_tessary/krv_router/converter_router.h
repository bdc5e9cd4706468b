// ConverterRouter: whether a local file goes through a converter before it
// is loaded (legacy Word, Excel and binary Excel files), judged by its
// extension alone; the file is never opened.
//   ConverterRouter().route("old/Budget.XLS", Json::object())  // {"converter_type": "xls"}
// Holds only its logger: threads may share a router.
#pragma once
#include <string>
#include <string_view>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/krv_router/base_krv_router.h"

namespace vorn_tessary::krv_router {

class ConverterRouter : public BaseKRVRouter, public Component {
 public:
  ConverterRouter();

  // {"converter_type": "doc" | "xls" | "xlsb" | "uncategorized"}. `source`
  // is a path (text); `options` is ignored. Anything but text raises
  // UnexpectedError.
  Json route(const Json& source, const Json& options) override;

  // The lower-cased extension with its dot: the last "." of the last
  // "/"-separated component, when some character other than "." stands
  // before it there; "" otherwise.
  static std::string get_extension(std::string_view source);

  std::string class_name() const override { return "ConverterRouter"; }
  const vorn_core::Logger& logger() const { return logger_; }
  void set_logger_name(const std::string& name) { logger_ = vorn_core::Logger(name); }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::krv_router
