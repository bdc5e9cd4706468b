// Test helper: the documents of testdata/regulation with their loaded
// element lists and what the regulation stages should find in them.
//   for (const CorpusDocument& doc : regulation_corpus()) ...
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::parser::id_regulation {

struct CorpusDocument {
  std::string name;
  Json elements;  // as the MuPDF text-block loader gives them
  Json expected;  // "document_metadata", "regulation_structures", ...
};

inline const std::vector<CorpusDocument>& regulation_corpus() {
  static const std::vector<CorpusDocument> docs = [] {
    std::vector<CorpusDocument> out;
    const std::string dir = std::string(VT_SOURCE_DIR) + "/testdata/regulation/generated/";
    for (const char* name : {"pp_21_2024_arsip_digital", "permen_7_2025_perubahan_klasifikasi_arsip",
                             "uu_9_2024_penyederhanaan_arsip", "se_4_2025_retensi_arsip",
                             "kep_km27_2025_tim_penilai_arsip", "inpres_3_2025_digitalisasi_arsip",
                             "pp_21_2024_arsip_digital_rusak", "kep_km27_2025_tim_penilai_arsip_rusak"}) {
      out.push_back({name, read_json_file(dir + name + ".elements.json"),
                     read_json_file(dir + name + ".expected.json")});
    }
    return out;
  }();
  return docs;
}

// The text metadata is read from, as the parser builds it: pre-split, running
// furniture flagged, the non-boilerplate texts joined with "\n".
inline std::string regulation_document_text(const Json& loaded) {
  return join_content_texts(
      mark_repeated_page_furniture(presplit_at_annex_headings(presplit_at_article_boundaries(loaded))));
}

}  // namespace vorn_tessary::parser::id_regulation
