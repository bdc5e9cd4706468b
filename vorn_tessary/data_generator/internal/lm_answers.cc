/*
 * These stateless helpers serve code that calls language models: they turn errors into text,
 * shorten long answers, write JSON in a fixed form, and turn model settings into a cache digest or
 * into arguments for an invoker.
 */
#include "vorn_tessary/data_generator/internal/lm_answers.h"

#include <nlohmann/json.hpp>

#include "vorn_core/retry.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary::data_generator::internal {

// The error must not be null, since rethrowing a null exception_ptr is undefined.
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
  // UTF-8 text has no more code points than bytes, so a short answer passes without being counted.
  if (answer.size() <= max_chars || code_point_length(answer) <= max_chars) return answer;
  size_t at = 0;
  // Stepping by code point keeps the cut between characters: "aéb" with a maximum of 2 is cut at
  // byte 3.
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

std::string settings_key(const Json& model_id, const Json& system_prompt, const Json& user_prompt,
                         const Json& retry_config, const Json& hyperparameters, const Json& api_key) {
  // Sorted keys let {"a":1,"b":2} and {"b":2,"a":1} share a digest, and the array keeps the two
  // prompts from running together.
  const Json material = Json::array({model_id, system_prompt, user_prompt, canonical_json(retry_config),
                                     canonical_json(hyperparameters), api_key});
  return sha256_hex(compact_json(material));
}

Json invoker_kwargs(const Json& model_id, const Json& api_key, const Json& retry_config,
                    const Json& hyperparameters) {
  Json kwargs = {{"model_id", model_id}};
  if (!api_key.is_null()) kwargs["credentials"] = api_key;
  // The "config" entry is created by the first write to it, so with both settings empty it is
  // absent.
  if (py_truthy(retry_config)) {
    kwargs["config"]["retry_config"] = vorn_core::RetryConfig::from_json(retry_config).to_json();
  }
  if (py_truthy(hyperparameters)) kwargs["config"]["default_hyperparameters"] = hyperparameters;
  return kwargs;
}

}  // namespace vorn_tessary::data_generator::internal
