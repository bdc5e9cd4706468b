// Test helpers: reading the pdfminer goldens of testdata/pdfminer/goldens.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"

namespace vorn_tessary::loader::pdf::pdfminer::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(VT_SOURCE_DIR) + "/testdata/pdfminer/" + name;
}

inline Json read_golden(const std::string& pdf_name) {
  // Drops a four-character extension: "paragraphs.pdf" (14 characters) keeps 10 and reads
  // "goldens/paragraphs.json".
  std::string base = pdf_name.substr(0, pdf_name.size() - 4);
  std::ifstream in(fixture_path("goldens/" + base + ".json"));
  std::stringstream buf;
  // If the file cannot be opened nothing is copied, so loads() receives an empty string.
  buf << in.rdbuf();
  return loads(buf.str());
}

// A name added here also needs its JSON under goldens, because the layout test reads one for every
// entry.
inline const char* const kFixtures[] = {"paragraphs.pdf", "subset_truetype.pdf", "font_cases.pdf",
                                        "rotated_pages.pdf", "reading_cases.pdf"};

}  // namespace vorn_tessary::loader::pdf::pdfminer::testing
