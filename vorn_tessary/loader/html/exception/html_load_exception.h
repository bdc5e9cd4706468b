// HtmlLoadException: the HTML loaders' own failure, outside the coded error
// family (a plain Exception in Python), so load() reports it wrapped in
// UnexpectedError.
//   throw HtmlLoadException("Failed to get element content: " + reason);
// Thrown with std::throw_with_nested, the caught error becomes its cause.
#pragma once
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::loader::html {

class HtmlLoadException : public PyError {
 public:
  using PyError::PyError;
  const char* py_type() const noexcept override { return "HtmlLoadException"; }
  const char* py_module() const noexcept override { return "vorn_tessary.loader.html.exception"; }
};

}  // namespace vorn_tessary::loader::html
