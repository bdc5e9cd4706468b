/*
 * Resolves the text of an error: a given message, even an empty one, wins over the class default,
 * and what() never returns null.
 */
#include "vorn_core/exceptions.h"

namespace vorn_core {

BaseError::BaseError(std::optional<std::string> message, DebugInfo debug_info)
    : message_(std::move(message)), debug_info_(std::move(debug_info)) {}

const char* BaseError::what() const noexcept {
  if (message_) return message_->c_str();
  const char* fallback = default_message();
  return fallback ? fallback : "";
}

}  // namespace vorn_core
