// Loader kinds, answered under LOADER_TYPE_KEY.
#pragma once
#include "vorn_tessary/model/string_enum.h"

namespace vorn_tessary::model {

inline constexpr std::string_view LOADER_TYPE_KEY = "loader_type";

#define VT_LOADER_TYPES(X, E)                                              \
  X(E, AUDIO_LOADER, "audio_loader")                                       \
  X(E, CSV_LOADER, "csv_loader")                                           \
  X(E, DOCX_LOADER, "docx_loader")                                         \
  X(E, GOOGLE_DOCS_LOADER, "google_docs_loader")                           \
  X(E, HTML_LOADER, "html_loader")                                         \
  X(E, IMAGE_LOADER, "image_loader")                                       \
  X(E, JSON_ELEMENTS_LOADER, "json_elements_loader")                       \
  X(E, PDF_LOADER, "pdf_loader")                                           \
  X(E, PPTX_LOADER, "pptx_loader")                                         \
  X(E, KELVO_CRAWL_JSON_LOADER, "kelvo_crawl_json_loader")                 \
  X(E, KELVO_CRAWL_SCRAPE_JSON_LOADER, "kelvo_crawl_scrape_json_loader")   \
  X(E, KELVO_SEARCH_JSON_LOADER, "kelvo_search_json_loader")               \
  X(E, TXT_LOADER, "txt_loader")                                           \
  X(E, VIDEO_LOADER, "video_loader")                                       \
  X(E, XLSX_LOADER, "xlsx_loader")                                         \
  X(E, OSTRA_VISION_OCR_LAYOUT, "ostra_vision_ocr_layout")                 \
  X(E, HYBRID_MUPDF_OSTRA_VISION, "hybrid_mupdf_ostra_vision")             \
  X(E, ID_REGULATION_CLOUD_PDF_LOADER, "id_regulation_cloud_pdf_loader")   \
  X(E, ID_REGULATION_LOCAL_PDF_LOADER, "id_regulation_local_pdf_loader")   \
  X(E, MUPDF_PDFPLUMBER, "mupdf_pdfplumber")                               \
  X(E, UNCATEGORIZED, "uncategorized")
VT_STRING_ENUM(LoaderType, VT_LOADER_TYPES)

}  // namespace vorn_tessary::model
