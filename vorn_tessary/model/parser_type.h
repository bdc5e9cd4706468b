// Parser kinds, answered under PARSER_TYPE_KEY.
#pragma once
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::model {

// Defines the parser kinds as rows of enumerator and text, from which VT_STRING_ENUM builds
// ParserType and its conversions. Row order is the order members reports, so "uncategorized" has
// to stay last for code that relies on the final entry.
inline constexpr std::string_view PARSER_TYPE_KEY = "parser_type";

// clang-format off
#define VT_PARSER_TYPES(X)                    \
  X(AUDIO_PARSER, "audio_parser")             \
  X(CSV_PARSER, "csv_parser")                 \
  X(DOCX_PARSER, "docx_parser")               \
  X(GOOGLE_DOCS_PARSER, "google_docs_parser") \
  X(HTML_PARSER, "html_parser")               \
  X(IMAGE_PARSER, "image_parser")             \
  X(PDF_PARSER, "pdf_parser")                 \
  X(PPTX_PARSER, "pptx_parser")               \
  X(TXT_PARSER, "txt_parser")                 \
  X(VIDEO_PARSER, "video_parser")             \
  X(XLSX_PARSER, "xlsx_parser")               \
  X(UNCATEGORIZED, "uncategorized")
// clang-format on
VT_STRING_ENUM(ParserType, VT_PARSER_TYPES)

}  // namespace vorn_tessary::model
