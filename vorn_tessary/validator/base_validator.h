// BaseValidator: the base of every file validator. It answers a passing
// result, without touching the file, for an input whose extension the
// validator does not cover, and otherwise runs the concrete check.
//   class PageCountValidator : public BaseValidator { ... _validate ... };
// Extensions are compared case-insensitively and without a leading dot.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/validator/model/validator_input.h"

namespace vorn_tessary::validator {

class BaseValidator {
 public:
  // `class_name` names the concrete validator (its logger and results).
  BaseValidator(std::string class_name, bool stop_on_failure = false,
                std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);
  virtual ~BaseValidator();

  bool stop_on_failure() const { return stop_on_failure_; }
  const std::optional<std::vector<std::string>>& applicable_extensions() const {
    return applicable_extensions_;
  }
  const std::string& class_name() const { return class_name_; }
  const vorn_core::Logger& logger() const { return logger_; }

  // True when the list is empty or absent, or names the input's extension.
  bool applies_to(const ValidatorInput& input) const;

  // The applicability gate, then _validate's result unchanged. Failures that
  // do not follow the error convention become UnexpectedError.
  ValidatorResult validate(const ValidatorInput& file_validation_input);

 protected:
  // The concrete check; the base raises OperationNotImplementedError.
  virtual ValidatorResult _validate(const ValidatorInput& file_validation_input);

 private:
  std::string class_name_;
  bool stop_on_failure_;
  std::optional<std::vector<std::string>> applicable_extensions_;
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::validator
