// Helpers of the language-model generators: the text of a failed
// request's error, an answer cut at a length bound, and the canonical JSON
// their processor keys are made of.
#pragma once
#include <cstddef>
#include <exception>
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::data_generator::internal {

// The message of the error `error` holds.
std::string error_text(std::exception_ptr error);
// `answer`, or its first `max_chars` code points with a warning when it is
// longer.
std::string keep_start(std::string answer, size_t max_chars, const vorn_core::Logger& log);

// json.dumps(value, sort_keys=True, separators=(",", ":")), ASCII only.
std::string canonical_json(const Json& value);
// json.dumps(value, separators=(",", ":")), ASCII only.
std::string compact_json(const Json& value);

// The cache key of a model configuration: the SHA-256 hex digest of
// compact_json([model_id, system_prompt, user_prompt,
// canonical_json(retry_config), canonical_json(hyperparameters), api_key]).
std::string settings_key(const Json& model_id, const Json& system_prompt, const Json& user_prompt,
                         const Json& retry_config, const Json& hyperparameters, const Json& api_key);

// The options of build_lm_invoker for a configuration: "model_id", then
// "credentials" when the key is not null, and "config" with "retry_config"
// (checked as a RetryConfig) and "default_hyperparameters" when non-empty.
Json invoker_kwargs(const Json& model_id, const Json& api_key, const Json& retry_config,
                    const Json& hyperparameters);

}  // namespace vorn_tessary::data_generator::internal
