#include "vorn_tessary/component/exception_utils.h"

#include <string>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {

bool is_interrupt(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted&) {
    return true;
  } catch (...) {
  }
  if (auto op = current_interruption(); op && op->error() == error) return true;
  return describe_error(error).is_interrupt;
}

namespace {

// An OSError that carries its errno ("[Errno 28] No space left on device:
// '/x'"), other than the time-outs and connection failures of the
// network.
bool is_file_system_error(const ErrorDescription& d) {
  static const char* const kTypes[] = {"OSError",           "FileNotFoundError",  "PermissionError",
                                       "IsADirectoryError", "NotADirectoryError", "FileExistsError"};
  if (d.message.rfind("[Errno ", 0) != 0) return false;
  for (const char* type : kTypes) {
    if (d.type_name == type) return true;
  }
  return false;
}

}  // namespace

void rethrow_normalized(std::string_view component, std::exception_ptr error) {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.utils.exception_utils");
  if (is_interrupt(error)) std::rethrow_exception(error);
  ErrorDescription d = describe_error(error);
  if (d.is_base_error) std::rethrow_exception(error);
  const std::string name(component);
  logger.warning("An unexpected error occurred in %s: %s", Json::array({name, d.message}), error);
  // A failure of the file system (a full disk, a read-only folder, a path
  // through a regular file) is named in the message, not only in the cause:
  // the caller can act on it.
  std::optional<std::string> message;
  if (is_file_system_error(d)) {
    message = std::string(UnexpectedError::kDefaultMessage) + " Cause: " + d.message;
  }
  throw UnexpectedError(message, name, error);
}

}  // namespace vorn_tessary
