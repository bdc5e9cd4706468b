// Integers of any length as regulation numbers carry them: a chapter or
// article number read as Python's int() reads it, however many digits a
// garbled text layer gives it, compared and stepped exactly.
//   std::optional<WholeNumber> n = read_whole_number("\u0661\u0662");  // 12
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::krv_router::id_regulation {

// Sign and ASCII digits without leading zeros ("0" for zero).
struct WholeNumber {
  bool negative = false;
  std::string digits;

  // -1, 0 or 1.
  static int compare(const WholeNumber& a, const WholeNumber& b);
  WholeNumber plus_one() const;
  // b - a for 0 <= a <= b.
  static WholeNumber difference(const WholeNumber& a, const WholeNumber& b);
  std::optional<int64_t> to_int64() const;
};

// int(value): an integer unchanged, a string read as Python's int() reads
// it (any script's digits, sign, white space, underscores); nullopt for
// anything else.
std::optional<WholeNumber> read_whole_number(const Json& value);

// The integers strictly between `low` and `high` (low < high), at most
// `cap` of them and none beyond the 64-bit range.
Json numbers_between(const WholeNumber& low, const WholeNumber& high, size_t cap);

}  // namespace vorn_tessary::krv_router::id_regulation
