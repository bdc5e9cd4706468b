// Test helpers: the table fixtures and goldens of testdata/pdftables.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"

namespace vorn_tessary::loader::pdf::testing {

// The name may hold a subfolder, which is how table_golden reaches its goldens through this
// function.
inline std::string table_fixture(const std::string& name) {
  return std::string(VT_SOURCE_DIR) + "/testdata/pdftables/" + name;
}

// Cuts the last four characters off unchecked, so the name must carry its ".pdf" ending:
// "rotated.pdf" reads goldens/rotated.json.
inline Json table_golden(const std::string& pdf_name) {
  std::ifstream in(table_fixture("goldens/" + pdf_name.substr(0, pdf_name.size() - 4) + ".json"));
  std::stringstream buf;
  buf << in.rdbuf();
  return loads(buf.str());
}

// The fixture test walks this list, so each PDF named here needs a golden with the same stem.
inline const char* const kTableFixtures[] = {
    "ruled_merged.pdf",    "borderless.pdf",    "page_break.pdf",   "rotated.pdf",
    "thin_rules.pdf",      "tiny_rects.pdf",    "edge_cases.pdf",   "clipped.pdf",
    "link_borders.pdf",    "glyph_metrics.pdf", "space_widths.pdf", "glyph_names.pdf",
    "truetype_spaces.pdf", "page_turns.pdf",    "rule_rows.pdf",    "stroked_tiles.pdf"};

}  // namespace vorn_tessary::loader::pdf::testing
