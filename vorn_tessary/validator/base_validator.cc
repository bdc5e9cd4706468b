/*
 * Runs a validator on one file: validate() first tests the file's extension, then either reports a
 * skipped file as valid or hands over to _validate. Both steps run inside normalize_errors under
 * the class name.
 */
#include "vorn_tessary/validator/base_validator.h"

#include <algorithm>

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::validator {
namespace {

// Removes one leading dot and lower-cases the rest, so ".PDF" and "pdf" compare equal.
std::string normalized_extension(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string out(ext);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// The logger is built from the member because the parameter has been moved from by then, so
// class_name_ must be declared before logger_.
BaseValidator::BaseValidator(std::string class_name, bool stop_on_failure,
                             std::optional<std::vector<std::string>> applicable_extensions)
    : class_name_(std::move(class_name)),
      stop_on_failure_(stop_on_failure),
      applicable_extensions_(std::move(applicable_extensions)),
      logger_(vorn_core::LoggerManager().get_logger(class_name_)) {}

BaseValidator::~BaseValidator() = default;

bool BaseValidator::applies_to(const ValidatorInput& input) const {
  // A missing list and an empty one both mean that every file is accepted.
  if (!applicable_extensions_ || applicable_extensions_->empty()) return true;
  const std::string ext = normalized_extension(input.extension);
  return std::any_of(applicable_extensions_->begin(), applicable_extensions_->end(),
                     [&](const std::string& e) { return normalized_extension(e) == ext; });
}

ValidatorResult BaseValidator::validate(const ValidatorInput& file_validation_input) {
  return normalize_errors(class_name_, [&] {
    if (!applies_to(file_validation_input)) {
      logger_.debug("Skipping validation for " + file_validation_input.extension +
                    " because it is not applicable.");
      ValidatorResult r;
      r.is_valid = true;
      r.source_validator = class_name_;
      return r;
    }
    return _validate(file_validation_input);
  });
}

// This default only throws, so a derived class has to supply the actual check.
ValidatorResult BaseValidator::_validate(const ValidatorInput&) {
  throw OperationNotImplementedError(std::nullopt, class_name_);
}

}  // namespace vorn_tessary::validator
