#include "vorn_tessary/utils/table_render.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::table_render {
namespace {

Grid grid_of(const Json& rows) {
  Grid g;
  for (const Json& r : rows) g.push_back(r.get<Row>());
  return g;
}

// Every case of the committed goldens: what pandas and PyYAML write for the
// grid, with and without a header row and row numbers.
TEST(TableRender, MatchesPandasAndPyYamlGoldens) {
  Json cases = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/table_render/goldens.json");
  ASSERT_GT(cases.size(), 60u);
  for (const Json& c : cases) {
    Grid rows = grid_of(c["rows"]);
    std::optional<Row> header;
    if (!c["header"].is_null()) header = c["header"].get<Row>();
    const Row* h = header ? &*header : nullptr;
    bool index = c["index"].get<bool>();
    SCOPED_TRACE(c["name"].get<std::string>() + (h ? " with header" : "") + (index ? " with index" : ""));
    EXPECT_EQ(to_yaml(rows, h, index), c["yaml"].get<std::string>());
    if (c.contains("error")) {
      const std::string want = c["error"].get<std::string>();
      for (auto* render : {&to_markdown, &to_csv, &to_html}) {
        try {
          render(rows, h, index);
          ADD_FAILURE() << "expected ValueError: " << want;
        } catch (const ValueError& e) {
          EXPECT_EQ(e.what(), want);
        }
      }
      continue;
    }
    EXPECT_EQ(to_markdown(rows, h, index), c["markdown"].get<std::string>());
    EXPECT_EQ(to_csv(rows, h, index), c["csv"].get<std::string>());
    EXPECT_EQ(to_html(rows, h, index), c["html"].get<std::string>());
  }
}

TEST(TableRender, NamesDuplicateAndEmptyHeadersAsPandasReadsThem) {
  // Given names keep their text; unnamed columns are numbered after them.
  EXPECT_EQ(distinct_column_names({"A", "A", "", "A.1", "", "Unnamed: 2"}),
            (std::vector<std::string>{"A", "A.2", "Unnamed: 2.1", "A.1", "Unnamed: 4", "Unnamed: 2"}));
}

// A table of many rows renders for seconds: an interrupt stops it.
TEST(TableRender, AnInterruptStopsTheMarkdownOfALargeTable) {
  Grid grid(5000, Row{"1", "two", "3.5"});
  auto op = std::make_shared<Interruption>();
  op->interrupt(std::make_exception_ptr(Interrupted()));
  InterruptionScope scope(op);
  EXPECT_THROW(to_markdown(grid), Interrupted);
}

}  // namespace
}  // namespace vorn_tessary::table_render
