// Loader kinds, answered under LOADER_TYPE_KEY.
#pragma once
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::model {

// Defines the loader kinds as one list of pairs, an enumerator and its text, which VT_STRING_ENUM
// turns into the LoaderType enum and its text conversions. Because both sides come from the same
// row, a new kind needs only one new line here. The text is what to_string gives and from_text
// accepts: PDF_LOADER becomes "pdf_loader", while "PDF_LOADER" is not recognised. members lists
// the kinds in row order, so moving a row changes what callers see first or last.
inline constexpr std::string_view LOADER_TYPE_KEY = "loader_type";

// clang-format off
#define VT_LOADER_TYPES(X)                                              \
  X(AUDIO_LOADER, "audio_loader")                                       \
  X(CSV_LOADER, "csv_loader")                                           \
  X(DOCX_LOADER, "docx_loader")                                         \
  X(GOOGLE_DOCS_LOADER, "google_docs_loader")                           \
  X(HTML_LOADER, "html_loader")                                         \
  X(IMAGE_LOADER, "image_loader")                                       \
  X(JSON_ELEMENTS_LOADER, "json_elements_loader")                       \
  X(PDF_LOADER, "pdf_loader")                                           \
  X(PPTX_LOADER, "pptx_loader")                                         \
  X(KELVO_CRAWL_JSON_LOADER, "kelvo_crawl_json_loader")                 \
  X(KELVO_CRAWL_SCRAPE_JSON_LOADER, "kelvo_crawl_scrape_json_loader")   \
  X(KELVO_SEARCH_JSON_LOADER, "kelvo_search_json_loader")               \
  X(TXT_LOADER, "txt_loader")                                           \
  X(VIDEO_LOADER, "video_loader")                                       \
  X(XLSX_LOADER, "xlsx_loader")                                         \
  X(OSTRA_VISION_OCR_LAYOUT, "ostra_vision_ocr_layout")                 \
  X(HYBRID_MUPDF_OSTRA_VISION, "hybrid_mupdf_ostra_vision")             \
  X(ID_REGULATION_CLOUD_PDF_LOADER, "id_regulation_cloud_pdf_loader")   \
  X(ID_REGULATION_LOCAL_PDF_LOADER, "id_regulation_local_pdf_loader")   \
  X(MUPDF_PDFPLUMBER, "mupdf_pdfplumber")                               \
  X(UNCATEGORIZED, "uncategorized")
// clang-format on
VT_STRING_ENUM(LoaderType, VT_LOADER_TYPES)

}  // namespace vorn_tessary::model
