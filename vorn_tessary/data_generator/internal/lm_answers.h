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

}  // namespace vorn_tessary::data_generator::internal
