#include "vorn_tessary/data_generator/internal/lm_answers.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary::data_generator::internal {

std::string error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string keep_start(std::string answer, size_t max_chars, const vorn_core::Logger& log) {
  if (answer.size() <= max_chars || code_point_length(answer) <= max_chars) return answer;
  size_t at = 0;
  for (size_t n = 0; n < max_chars; ++n) next_code_point(answer, at);
  log.warning("The language model answered %d characters; keeping the first %d.",
              vorn_core::Json::array({code_point_length(answer), max_chars}));
  answer.resize(at);
  return answer;
}

std::string compact_json(const Json& value) {
  DumpOptions o;
  o.item_separator = ",";
  o.key_separator = ":";
  return dumps(value, o);
}

std::string canonical_json(const Json& value) {
  DumpOptions o;
  o.item_separator = ",";
  o.key_separator = ":";
  o.sort_keys = true;
  return dumps(value, o);
}

}  // namespace vorn_tessary::data_generator::internal
