/*
 * Decides what leaves a guarded operation: interrupts and the library's own errors are rethrown as
 * they are, anything else is logged and wrapped in UnexpectedError.
 */
#include "vorn_tessary/utils/exception_utils.h"

#include <string>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/base/interrupts.h"

namespace vorn_tessary {

bool is_interrupt(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted&) {
    return true;
  } catch (...) {
  }
  // Compares the exception object itself, so the error carried by the current interruption counts
  // as an interrupt whatever its type.
  if (auto op = current_interruption(); op && op->error() == error) return true;
  return describe_error(error).is_interrupt;
}

void rethrow_normalized(std::string_view component, std::exception_ptr error) {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.utils.exception_utils");
  // Must come first, so that an interrupt is never logged or wrapped.
  if (is_interrupt(error)) std::rethrow_exception(error);
  ErrorDescription d = describe_error(error);
  if (d.is_base_error) std::rethrow_exception(error);
  const std::string name(component);
  logger.warning("An unexpected error occurred in %s: %s", Json::array({name, d.message}),
                 error);
  throw UnexpectedError(std::nullopt, name, error);
}

}  // namespace vorn_tessary
