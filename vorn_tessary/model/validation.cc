/*
 * Turns a list of field errors into one message, a count line followed by two lines per error, and
 * throws it as a ValidationError.
 */
#include "vorn_tessary/model/validation.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::model {

void throw_validation_error(const std::string& record, const std::vector<FieldError>& errors) {
  std::string msg = std::to_string(errors.size()) + " validation error" + (errors.size() == 1 ? "" : "s") +
                    " for " + record;
  for (const FieldError& e : errors) {
    std::string shown = repr(e.input);
    std::u32string cps = decode_utf8(shown);
    // Measured in code points, so the cut cannot split a multi-byte character: 101 of them become
    // 47 + 3 + 47 = 97, while exactly 100 stay whole.
    if (cps.size() > 100) {
      shown = encode_utf8(cps.substr(0, 47)) + "..." + encode_utf8(cps.substr(cps.size() - 47));
    }
    msg += "\n" + e.field + "\n  ";
    msg += e.kind == FieldError::kMissing ? "Field required [type=missing"
                                          : "Input should be a valid string [type=string_type";
    msg += ", input_value=" + shown + ", input_type=" + py_type_name(e.input) + "]";
  }
  throw ValidationError(msg);
}

}  // namespace vorn_tessary::model
