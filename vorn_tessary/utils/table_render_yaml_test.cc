#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::table_render {
namespace {

// Long and multi-line cells as PyYAML folds them: a fold right after an
// escaped character (a line break before a blank, a bell) once wrote the
// rest of the cell a second time, raw line feeds inside the double quotes.
TEST(TableRenderYaml, FoldsLongMultilineCellsAsPyYaml) {
  const Json cases = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/table_render/yaml_goldens.json");
  ASSERT_GT(cases.size(), 400u);
  for (const Json& c : cases) {
    Grid rows;
    for (const Json& r : c["rows"]) rows.push_back(r.get<Row>());
    const Row header = c["header"].get<Row>();
    SCOPED_TRACE(testing::PrintToString(rows[0][0]) + (c["index"].get<bool>() ? " with index" : ""));
    EXPECT_EQ(to_yaml(rows, &header, c["index"].get<bool>()), c["yaml"].get<std::string>());
  }
}

}  // namespace
}  // namespace vorn_tessary::table_render
