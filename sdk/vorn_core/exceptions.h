// vorn_core errors: the root of the error convention that the library and
// its hosts follow. An error carries a message (or its class's default), an
// optional code, a debug-information record and, when it replaced another
// error, that error as its cause.
//   throw SomeCodedError("The file could not be read.");
#pragma once
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_core/json_fwd.h"

namespace vorn_core {

// A record of string values with the optional keys class_name, error_type,
// original_message and traceback (subclasses add keys); a JSON object.
using DebugInfo = Json;

class BaseError : public std::exception {
 public:
  explicit BaseError(std::optional<std::string> message = std::nullopt,
                     DebugInfo debug_info = DebugInfo::object());

  // The error's class name as hosts see it.
  virtual const char* name() const noexcept { return "BaseError"; }
  // The stable code, or nullptr when the class has none.
  virtual const char* code() const noexcept { return nullptr; }
  // The message used when none is given, or nullptr.
  virtual const char* default_message() const noexcept { return nullptr; }
  // The Python module that declares the error's class, or nullptr.
  virtual const char* py_module() const noexcept { return nullptr; }
  // Further attributes a Python host sees on the error (a JSON object).
  virtual Json py_attributes() const { return Json::object(); }

  // The given message, else the class's default message, else "".
  std::string message() const { return what(); }
  const char* what() const noexcept override;
  bool has_message() const { return message_.has_value(); }

  virtual DebugInfo debug_info() const { return debug_info_; }

  // The error that this one replaced, if any (a raiser's chaining step).
  std::exception_ptr cause() const { return cause_; }
  void set_cause(std::exception_ptr cause) { cause_ = std::move(cause); }

 protected:
  std::optional<std::string> message_;
  DebugInfo debug_info_;
  std::exception_ptr cause_;
};

}  // namespace vorn_core
