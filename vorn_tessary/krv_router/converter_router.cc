/*
 * Maps a path to a converter kind by text alone. The route call checks that the source is a
 * string, cuts out its lower-cased extension and looks that up in a fixed table, answering
 * "uncategorized" when nothing matches. No state changes between calls.
 */
#include "vorn_tessary/krv_router/converter_router.h"

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/model/converter_type.h"

namespace vorn_tessary::krv_router {

using model::ConverterType;

ConverterRouter::ConverterRouter() : logger_(vorn_core::LoggerManager().get_logger("ConverterRouter")) {}

std::string ConverterRouter::get_extension(std::string_view source) {
  const size_t slash = source.rfind('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = source.rfind('.');
  // A dot in a directory name does not count: in "old.xls/file" the last dot is at 3 but the name
  // starts at 8.
  if (dot == std::string_view::npos || dot < name_start) return {};
  const std::string_view before = source.substr(name_start, dot - name_start);
  // Leading dots mark a hidden file, not an extension: ".xls" gives "", while "a..xls" has an "a"
  // before the last dot and gives ".xls".
  if (before.find_first_not_of('.') == std::string_view::npos) return {};
  return to_lower(source.substr(dot));
}

Json ConverterRouter::route(const Json& source, const Json& /*options*/) {
  return guarded([&] {
    // One look at the level: from Python each look takes the interpreter lock.
    const bool debug = logger_.is_enabled_for(vorn_core::kDebug);
    if (debug) logger_.debug("Routing source: " + loggable_source(py_str(source)));
    if (!source.is_string())
      throw TypeError(std::string("expected str, bytes or os.PathLike object, not ") + py_type_name(source));
    const std::string& path = source.get_ref<const std::string&>();
    const std::string ext = get_extension(path);
    ConverterType type = ConverterType::UNCATEGORIZED;
    for (const auto& [extension, converter] : EXTENSION_TO_CONVERTER_TYPE)
      if (ext == extension) type = converter;
    const std::string value(to_string(type));
    if (debug)
      logger_.debug("Successfully routed source: " + loggable_source(path) + " to converter type: " + value);
    Json out = Json::object();
    out[std::string(model::CONVERTER_TYPE_KEY)] = value;
    return out;
  });
}

}  // namespace vorn_tessary::krv_router
