// The coded error family: BaseTessaryError and its subclasses, each with a
// stable "VORN-KRV-" code, a default message and a debug-information record
// (class_name, component, error_type, original_message, traceback).
//   throw InvalidFileError("The PDF is encrypted.", "MuPDFLoader",
//                          std::current_exception());
// Errors are values; they may be copied between threads.
#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_core/exceptions.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary {

class BaseTessaryError : public vorn_core::BaseError {
 public:
  // `component`: class name of the component that wraps the failure;
  // `error`: the caught error, which also becomes the cause.
  explicit BaseTessaryError(std::optional<std::string> message = std::nullopt,
                            std::optional<std::string> component = std::nullopt,
                            std::exception_ptr error = nullptr);

  const char* name() const noexcept override { return "BaseTessaryError"; }
  Json debug_info() const override;

  const std::optional<std::string>& component() const { return component_; }

 private:
  std::optional<std::string> component_;
  std::exception_ptr error_;
};

#define VT_ERROR(Name, Parent, Code, Builtin, Module, Message)                \
  class Name : public Parent {                                                \
   public:                                                                    \
    using Parent::Parent;                                                     \
    static constexpr const char* kCode = Code;                                \
    static constexpr const char* kDefaultMessage = Message;                   \
    const char* name() const noexcept override { return #Name; }              \
    const char* code() const noexcept override { return Code; }               \
    const char* default_message() const noexcept override { return Message; } \
    const char* py_module() const noexcept override { return Module; }        \
  };
#include "vorn_tessary/exceptions.inc"
#undef VT_ERROR

// One row per coded error, in declaration order, for the Python boundary.
struct ErrorClassInfo {
  const char* name;
  const char* parent;
  const char* code;
  const char* builtin;  // "none" when the class has only its parent
  const char* module;
  const char* default_message;
};
const std::vector<ErrorClassInfo>& error_classes();

// What a caught error looks like to a Python host.
struct ErrorDescription {
  std::string type_name;       // Python class name ("ValueError", "InvalidFileError")
  std::string message;         // its string form
  std::string traceback;       // formatted traceback, ending in a newline
  bool is_base_error = false;  // follows the core SDK's error convention
  bool is_interrupt = false;   // KeyboardInterrupt, SystemExit and the like
};

// Describes any caught error: a coded error, a Python built-in stand-in, an
// error from a host callback (through the describer the host installs), or
// any other C++ error (as RuntimeError).
ErrorDescription describe_error(std::exception_ptr error);

// The final-line traceback form of a never-raised Python error:
// "ValueError: message\n", or "ValueError\n" for an empty message.
std::string final_traceback_line(std::string_view type_name, std::string_view message);

// Installed by the Python boundary to describe errors raised by Python code.
using ForeignErrorDescriber = std::function<std::optional<ErrorDescription>(std::exception_ptr)>;
void set_foreign_error_describer(ForeignErrorDescriber describer);

}  // namespace vorn_tessary
