/*
 * Runs the shared loader helpers against known results: the extension check, the base metadata of
 * a load and the trimming of cell grids. The first and last are driven by tables that put the
 * expected refusal text or grid beside its input, so a new case is one more row. The metadata test
 * works on a real file in a temporary folder, because the recorded source depends on what exists
 * on disk at the moment of the call.
 */
#include "vorn_tessary/loader/loader_utils.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader {
namespace {

TEST(FileExtensionValidator, ComparesTheTextAfterTheLastDotWithoutCase) {
  struct Case {
    const char* source;
    std::vector<std::string> allowed;
    const char* refusal;  // nullptr: accepted
  };
  // The refusal shows the extension in lower case, quoted as Python's repr does: it's holds a
  // single quote, so it appears in double quotes. Only the last dot splits the source, so part of
  // a folder path or a URL query can end up in the extension.
  const Case cases[] = {
      {"report.PDF", {"pdf"}, nullptr},
      {"report.pdf", {"PDF"}, nullptr},
      {".pdf", {"pdf"}, nullptr},
      {"Pdf", {"pdf"}, nullptr},  // no dot: the whole source is the extension
      {"book.xlsm", {"xlsx", "xlsm"}, nullptr},
      {"notes.DOCX", {"PDF"}, "The file type 'docx' is not supported. Please use a file of type: pdf."},
      {"archive.tar.gz", {"tar"}, "The file type 'gz' is not supported. Please use a file of type: tar."},
      {"README", {"pdf"}, "The file type 'readme' is not supported. Please use a file of type: pdf."},
      {"report.", {"pdf"}, "The file type '' is not supported. Please use a file of type: pdf."},
      {"/data/release.2/report",
       {"pdf"},
       "The file type '2/report' is not supported. Please use a file of type: pdf."},
      {"https://x/a.pdf?v=1",
       {"pdf"},
       "The file type 'pdf?v=1' is not supported. Please use a file of type: pdf."},
      {"a.csv",
       {"xlsx", "xlsm"},
       "The file type 'csv' is not supported. Please use a file of type: xlsx, xlsm."},
      {"it's", {"pdf"}, "The file type \"it's\" is not supported. Please use a file of type: pdf."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    FileExtensionValidator v(c.allowed);
    if (!c.refusal) {
      EXPECT_NO_THROW(v.check(c.source, "X"));
      continue;
    }
    try {
      v.check(c.source, "PDFMinerLoader");
      ADD_FAILURE() << "accepted";
    } catch (const UnsupportedFileExtensionError& e) {
      EXPECT_EQ(e.message(), c.refusal);
      EXPECT_EQ(e.debug_info()["component"], "PDFMinerLoader");
    }
  }
}

TEST(CreateBaseElementMetadata, NamesAnExistingFileByItsFileName) {
  const std::string dir = vorn_testing::temp_dir();
  const std::string path = dir + "/vt_base_md.pdf";
  std::ofstream(path) << "x";
  model::ElementMetadata md = create_base_element_metadata(path, "pdf");
  EXPECT_EQ(md.get("source"), "vt_base_md.pdf");
  EXPECT_EQ(md.get("source_type"), "pdf");
  // The date takes 10 characters, the space 1 and the time 8, which makes 19; the value itself
  // differs from run to run.
  EXPECT_EQ(md.get("loaded_datetime").get<std::string>().size(), 19u);
  EXPECT_EQ(md.dump().size(), 3u);
  std::remove(path.c_str());
  // Once the file is gone the same path is recorded whole, since it no longer names a regular
  // file.
  EXPECT_EQ(create_base_element_metadata(path, "pdf").get("source"), path);
  EXPECT_EQ(create_base_element_metadata("https://x/y.pdf", "pdf").get("source"), "https://x/y.pdf");
  EXPECT_EQ(create_base_element_metadata(dir, "pdf").get("source"), dir);  // a folder
}

TEST(TrimTableEmptyCells, CutsBlankTailsDropsBlankRowsAndPads) {
  struct Case {
    Table in, want;
  };
  // In the first case the rows are cut to {a} and {"", b}, the blank third row is dropped, and the
  // first is padded to the width of 2. The blank before b stays because a cell with text follows
  // it.
  const Case cases[] = {
      {{{"a", "", " "}, {"", "b", ""}, {"", "", ""}}, {{"a", ""}, {"", "b"}}},
      {{{" x ", "  "}}, {{" x "}}},
      {{{"a"}, {}, {"\t", "\u00a0"}, {"b", "c"}}, {{"a", ""}, {"b", "c"}}},
      {{}, {}},
      {{{"", " "}, {}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_table_empty_cells(c.in), c.want);
}

}  // namespace
}  // namespace vorn_tessary::loader
