// File categories for conversion, answered under CONVERTER_TYPE_KEY.
#pragma once
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::model {

inline constexpr std::string_view CONVERTER_TYPE_KEY = "converter_type";

// clang-format off
#define VT_CONVERTER_TYPES(X) \
  X(DOC, "doc")               \
  X(XLS, "xls")               \
  X(XLSB, "xlsb")             \
  X(UNCATEGORIZED, "uncategorized")
// clang-format on
VT_STRING_ENUM(ConverterType, VT_CONVERTER_TYPES)

}  // namespace vorn_tessary::model
