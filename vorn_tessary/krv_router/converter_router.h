// ConverterRouter: whether a local file goes through a converter before it
// is loaded (legacy Word, Excel and binary Excel files), judged by its
// extension alone; the file is never opened.
//   ConverterRouter().route("old/Budget.XLS", Json::object())  // {"converter_type": "xls"}
// Holds only its logger: threads may share a router.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/krv_router/base_krv_router.h"
#include "vorn_tessary/model/converter_type.h"

namespace vorn_tessary::krv_router {

// The extensions (lower case, with the dot) that go through a converter;
// every other one is uncategorized.
inline constexpr std::array<std::pair<std::string_view, model::ConverterType>, 3>
    EXTENSION_TO_CONVERTER_TYPE = {{
        {".doc", model::ConverterType::DOC},
        {".xls", model::ConverterType::XLS},
        {".xlsb", model::ConverterType::XLSB},
    }};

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
