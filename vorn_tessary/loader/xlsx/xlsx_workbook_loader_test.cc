/*
 * Checks the loader end to end on workbook fixtures. The golden test compares each fixture's
 * elements, or its error message and log record, with goldens.json; the others cover the cell cap,
 * the accepted extensions, the source name and a missing file. load_dicts gives the elements as
 * dictionaries, and error_code reduces a load to its error code. The cap is process-wide, so the
 * test that changes it must put it back.
 */
#include "vorn_tessary/loader/xlsx/xlsx_workbook_loader.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/ooxml/package.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::xlsx {
namespace {

namespace fs = std::filesystem;

const std::string kDir = std::string(VT_SOURCE_DIR) + "/testdata/xlsx/";

Json load_dicts(const std::string& path, const Json& options = Json::object()) {
  return model::Element::to_list_dict(XLSXWorkbookLoader().load(path, nullptr, options));
}

// A load that succeeds falls through to the last return. An exception that is not a
// BaseTessaryError is not caught and fails the calling test.
std::string error_code(const std::string& path) {
  try {
    load_dicts(path);
  } catch (const BaseTessaryError& e) {
    return e.code();
  }
  return "";
}

// Each fixture as the loader's steps over openpyxl give it: one element per
// worksheet with its grid, Markdown, title and number; or, for a file
// openpyxl cannot read, InvalidFileError with the XLSX message.
TEST(XLSXWorkbookLoader, MatchesOpenpyxlGoldens) {
  // Keyed by fixture file name; an entry holds either "error" or the expected "sheets".
  const Json goldens = read_json_file(kDir + "goldens.json");
  vorn_testing::LogCapture log;
  for (auto it = goldens.begin(); it != goldens.end(); ++it) {
    SCOPED_TRACE(it.key());
    const std::string path = kDir + "fixtures/" + it.key();
    if (it->contains("error")) {
      // Drops the records of earlier fixtures, so that front() below is the warning of this load.
      log.clear();
      try {
        load_dicts(path);
        // Reached when load_dicts did not throw. The failure is not fatal, so the remaining
        // fixtures are still checked.
        ADD_FAILURE() << "expected InvalidFileError";
      } catch (const InvalidFileError& e) {
        // A limit of this build is named with its setting, a cell naming a
        // shared string the workbook lacks with the cell; other damage gets
        // the general message.
        static const std::map<std::string, std::string> kNamed = {
            {"bad_shared_index.xlsx",
             "The XLSX file could not be read: the cell at row 1, column 1 of its sheet "
             "'xl/worksheets/sheet1.xml' "
             "names shared string 7, but the workbook has 1 shared strings."},
            {"deep_sheet.xlsx",
             "The XLSX file could not be read: its XML part 'xl/worksheets/sheet1.xml' nests elements deeper "
             "than "
             "the depth limit of 256 levels (setting PackageLimits.max_xml_depth)."},
            {"far_styled_cell.xlsx",
             "The XLSX file could not be read: its sheet 'xl/worksheets/sheet1.xml' reaches row 1048576 and "
             "column "
             "16384, past the limit of 5000000 cells a sheet may span (setting set_max_sheet_cells)."},
        };
        // A fixture missing from kNamed must give the general message, so a new failure with its
        // own wording needs an entry there.
        const auto named = kNamed.find(it.key());
        EXPECT_EQ(std::string(e.what()),
                  named != kNamed.end() ? named->second
                                        : "The XLSX file could not be read. Please check that it is a valid, "
                                          "unencrypted XLSX or XLSM file.");
        EXPECT_EQ(e.debug_info()["component"], "XLSXWorkbookLoader");
        // Fatal, because front() on an empty list would be undefined.
        ASSERT_FALSE(log.records().empty());
        EXPECT_EQ(log.records().front().format, "Failed to read %s: %s");
      }
      continue;
    }
    const Json out = load_dicts(path);
    const Json& sheets = (*it)["sheets"];
    // Fatal, because the loop indexes `sheets` by the positions of `out`.
    ASSERT_EQ(out.size(), sheets.size());
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(sheets[i]["sheet_name"].get<std::string>());
      const Json& md = out[i]["metadata"];
      std::vector<std::string> keys;
      for (auto k = md.begin(); k != md.end(); ++k) keys.push_back(k.key());
      // Compared as a list, so the order of the keys counts as well as their names. The load time
      // differs from run to run, so only the presence of "loaded_datetime" is checked.
      EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "sheet_name",
                                                "raw_table", "page_number"}));
      EXPECT_EQ(out[i]["structure"], "table");
      EXPECT_EQ(md["source"], it.key());
      EXPECT_EQ(md["source_type"], "xlsx");
      EXPECT_EQ(md["sheet_name"], sheets[i]["sheet_name"]);
      EXPECT_EQ(md["page_number"], sheets[i]["page_number"]);
      EXPECT_EQ(md["raw_table"], sheets[i]["raw_table"]);
      EXPECT_EQ(out[i]["text"], sheets[i]["text"]);
    }
  }
}

// One styled cell at XFD1048576 would lay out 17 billion cells: the cell
// cap refuses the sheet as soon as the cell is read.
TEST(XLSXWorkbookLoader, CellCapRefusesHugeGrids) {
  EXPECT_EQ(error_code(kDir + "fixtures/far_styled_cell.xlsx"), "VORN-KRV-INVALID-FILE");
  // Saved for the restore at the end. The checks between are EXPECTs, which do not leave the test
  // early, so a failed one still reaches the restore.
  const uint64_t before = max_sheet_cells();
  set_max_sheet_cells(20);  // the Data sheet has 8 rows of 10 columns
  EXPECT_EQ(error_code(kDir + "fixtures/sheets.xlsx"), "VORN-KRV-INVALID-FILE");
  // Exactly 8 x 10 = 80 cells, which shows that a grid as large as the cap is accepted.
  set_max_sheet_cells(80);
  EXPECT_EQ(error_code(kDir + "fixtures/sheets.xlsx"), "");
  set_max_sheet_cells(before);
}

TEST(XLSXWorkbookLoader, ExtensionsSourceAndMissingFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("vt_xlsx_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // An upper-case extension, to show that the check ignores case.
  const fs::path xlsm = dir / "report.XLSM";
  fs::copy_file(kDir + "fixtures/sheets.xlsx", xlsm, fs::copy_options::overwrite_existing);
  const Json out = load_dicts(xlsm.string(), {{"original_source", "https://x.test/r.xlsm"}});
  EXPECT_EQ(out[0]["metadata"]["source"], "https://x.test/r.xlsm");
  EXPECT_EQ(out[0]["metadata"]["source_type"], "xlsx");
  EXPECT_EQ(load_dicts(xlsm.string(), {{"original_source", ""}})[0]["metadata"]["source"], "report.XLSM");
  // Neither this file nor the .xlsb one exists: the extension is checked before the file is
  // opened, so the answer is not that of a missing file.
  EXPECT_EQ(error_code((dir / "report.xls").string()), "VORN-KRV-UNSUPPORTED-FILE-EXTENSION");
  EXPECT_EQ(error_code((dir / "report.xlsb").string()), "VORN-KRV-UNSUPPORTED-FILE-EXTENSION");
  // The extension is accepted here, so the load gets as far as opening the file, and that failure
  // is not reported as an invalid workbook.
  EXPECT_EQ(error_code((dir / "missing.xlsx").string()), "VORN-KRV-UNEXPECTED");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn_tessary::loader::xlsx
