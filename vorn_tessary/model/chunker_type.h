// Chunker kinds that routers answer under CHUNKER_TYPE_KEY.
#pragma once
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::model {

inline constexpr std::string_view CHUNKER_TYPE_KEY = "chunker_type";

// clang-format off
#define VT_CHUNKER_TYPES(X)                                  \
  X(ID_REGULATION_CHUNKER, "id_regulation_chunker")          \
  X(STRUCTURED_ELEMENT_CHUNKER, "structured_element_chunker") \
  X(UNCATEGORIZED, "uncategorized")
// clang-format on
VT_STRING_ENUM(ChunkerType, VT_CHUNKER_TYPES)

}  // namespace vorn_tessary::model
