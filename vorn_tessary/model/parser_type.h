// Parser kinds, answered under PARSER_TYPE_KEY.
#pragma once
#include "vorn_tessary/model/string_enum.h"

namespace vorn_tessary::model {

inline constexpr std::string_view PARSER_TYPE_KEY = "parser_type";

#define VT_PARSER_TYPES(X, E)                    \
  X(E, AUDIO_PARSER, "audio_parser")             \
  X(E, CSV_PARSER, "csv_parser")                 \
  X(E, DOCX_PARSER, "docx_parser")               \
  X(E, GOOGLE_DOCS_PARSER, "google_docs_parser") \
  X(E, HTML_PARSER, "html_parser")               \
  X(E, IMAGE_PARSER, "image_parser")             \
  X(E, PDF_PARSER, "pdf_parser")                 \
  X(E, PPTX_PARSER, "pptx_parser")               \
  X(E, TXT_PARSER, "txt_parser")                 \
  X(E, VIDEO_PARSER, "video_parser")             \
  X(E, XLSX_PARSER, "xlsx_parser")               \
  X(E, UNCATEGORIZED, "uncategorized")
VT_STRING_ENUM(ParserType, VT_PARSER_TYPES)

}  // namespace vorn_tessary::model
