/*
 * Builds the debug record of a coded error, the table of error classes and the description of a
 * caught error. debug_info passes the stored error to describe_error, which asks the installed
 * foreign describer first and sorts by C++ type only when that gives no answer. The describer is
 * one process-wide slot.
 */
#include "vorn_tessary/exceptions.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

ForeignErrorDescriber& foreign_describer() {
  static ForeignErrorDescriber describer;
  return describer;
}

}  // namespace

BaseTessaryError::BaseTessaryError(std::optional<std::string> message, std::optional<std::string> component,
                                   std::exception_ptr error)
    : vorn_core::BaseError(std::move(message)), component_(std::move(component)), error_(error) {
  if (error) set_cause(error);
}

Json BaseTessaryError::debug_info() const {
  Json info = Json::object();
  info["class_name"] = name();
  // Presence decides, not content: an empty component name still gets its key.
  if (component_) info["component"] = *component_;
  if (error_) {
    ErrorDescription d = describe_error(error_);
    info["error_type"] = d.type_name;
    info["original_message"] = d.message;
    info["traceback"] = d.traceback;
  }
  return info;
}

const std::vector<ErrorClassInfo>& error_classes() {
  // The list is included again with VT_ERROR redefined to emit a row, so the macro's order of
  // values must match the fields of ErrorClassInfo.
  static const std::vector<ErrorClassInfo> table = {
#define VT_ERROR(Name, Parent, Code, Builtin, Module, Message) \
  {#Name, #Parent, Code, #Builtin, Module, Message},
#include "vorn_tessary/exceptions.inc"
#undef VT_ERROR
  };
  return table;
}

std::string final_traceback_line(std::string_view type_name, std::string_view message) {
  std::string line(type_name);
  if (!message.empty()) {
    line += ": ";
    line += message;
  }
  line += '\n';
  return line;
}

ErrorDescription describe_error(std::exception_ptr error) {
  ErrorDescription d;
  // A null error gives an empty description, without even a traceback newline.
  if (!error) return d;
  // Calling an empty std::function would throw, hence the check before the call.
  if (foreign_describer()) {
    if (auto foreign = foreign_describer()(error)) return *foreign;
  }
  try {
    std::rethrow_exception(error);
  } catch (const vorn_core::BaseError& e) {
    d.type_name = e.name();
    d.message = e.message();
    d.is_base_error = true;
  } catch (const PyError& e) {
    d.type_name = e.py_type();
    d.message = e.what();
  } catch (const std::bad_alloc& e) {
    // The message stays empty, so the traceback is just "MemoryError\n". This handler must precede
    // std::exception, the base of bad_alloc.
    d.type_name = "MemoryError";
  } catch (const std::exception& e) {
    d.type_name = "RuntimeError";
    d.message = e.what();
  } catch (...) {
    d.type_name = "RuntimeError";
    d.message = "unknown error";
  }
  d.traceback = final_traceback_line(d.type_name, d.message);
  return d;
}

void set_foreign_error_describer(ForeignErrorDescriber describer) {
  foreign_describer() = std::move(describer);
}

}  // namespace vorn_tessary
