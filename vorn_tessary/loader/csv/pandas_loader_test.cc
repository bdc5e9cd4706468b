#include "vorn_tessary/loader/csv/pandas_loader.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::csv {
namespace {

namespace fs = std::filesystem;

const std::string kDir = std::string(VT_SOURCE_DIR) + "/testdata/csv/";

Json load_dicts(const std::string& path, const Json& options = Json::object()) {
  return model::Element::to_list_dict(PandasLoader().load(path, nullptr, options));
}

// A file of `content` in a fresh temporary folder.
std::string temp_file(const std::string& name, const std::string& content) {
  const fs::path dir = fs::temp_directory_path() / ("vt_pandas_loader_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

std::string error_code(const std::string& path, const Json& options = Json::object()) {
  try {
    load_dicts(path, options);
  } catch (const BaseTessaryError& e) {
    return e.code();
  }
  return "";
}

// Each fixture as the loader's steps over csv.Sniffer and pandas' python
// engine give it: the Markdown and grid, or the reader error that becomes
// InvalidFileError with the delimited-text message.
TEST(PandasLoader, MatchesPandasGoldens) {
  const Json cases = read_json_file(kDir + "loader_goldens.json");
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string path = kDir + "fixtures/" + c["file"].get<std::string>();
    if (!c["options"].contains("sep")) {
      EXPECT_EQ(PandasLoader().detect_separator(path, c["options"].value("encoding", "utf-8")),
                c["sep"].get<std::string>());
    }
    if (c.contains("error")) {
      try {
        load_dicts(path, c["options"]);
        ADD_FAILURE() << "expected InvalidFileError";
      } catch (const InvalidFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The CSV file could not be read. Please check that it is a valid UTF-8 delimited file "
                  "with the same number of columns in every row.");
        EXPECT_EQ(e.debug_info()["component"], "PandasLoader");
      }
      continue;
    }
    const Json out = load_dicts(path, c["options"]);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], c["text"]);
    EXPECT_EQ(out[0]["structure"], "table");
    const Json& md = out[0]["metadata"];
    std::vector<std::string> keys;
    for (auto it = md.begin(); it != md.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "raw_table"}));
    EXPECT_EQ(md["source"], c["file"]);
    EXPECT_EQ(md["source_type"], "csv");
    EXPECT_EQ(md["raw_table"], c["raw_table"]);
  }
}

// pandas takes the extra cells of the first record after the header as a
// row index, dropping a data column without a word; that is refused.
// A field past the reader's field-size limit is a limit of this build, not
// damage: the message names the line and the limit, quoted or not.
TEST(PandasLoader, AFieldPastTheFieldSizeLimitIsNamedAsSuch) {
  const std::string big(131073, 'x');
  for (const std::string& field : {big, "\"" + big + "\""}) {
    try {
      load_dicts(temp_file("long_field.csv", "a,b\n1," + field + "\n"));
      ADD_FAILURE() << "loaded";
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "The CSV file could not be read: a field on line 2 is longer than the field-size limit of 131072 "
          "characters (a limit this build fixes, as Python's csv.field_size_limit() does by default).");
    }
  }
  // Exactly at the limit it loads.
  EXPECT_EQ(load_dicts(temp_file("at_limit.csv", "a\n" + std::string(131072, 'x') + "\n")).size(), 1u);
}

TEST(PandasLoader, RefusesFirstDataRecordLongerThanHeader) {
  const std::string path = kDir + "fixtures/wide_first_data.csv";
  EXPECT_EQ(error_code(path, {{"header", 0}}), "VORN-KRV-INVALID-FILE");
  EXPECT_EQ(error_code(path), "VORN-KRV-INVALID-FILE");
}

TEST(PandasLoader, ErrorsAndLogs) {
  vorn_testing::LogCapture log;
  auto warnings = [&] {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
      if (r.level == vorn_core::kWarning) out.push_back(r.format);
    }
    return out;
  };
  const std::string missing_csv = temp_file("x.csv", "") + ".missing.csv";
  const std::string missing_tsv = temp_file("x.csv", "") + ".missing.tsv";
  struct Case {
    std::string path;
    std::string code;
    std::vector<std::string> warnings;
  };
  const std::string sniff_warning = "Could not detect separator automatically: ";
  const Case cases[] = {
      {kDir + "fixtures/empty.csv", "VORN-KRV-INVALID-FILE", {"sniff", "Failed to read %s: %s"}},
      {temp_file("notes.txt", "a,b\n"), "VORN-KRV-UNSUPPORTED-FILE-EXTENSION", {}},
      // A missing file fails the sniff (when there is one) and then the
      // read, which is no reader error.
      {missing_csv, "VORN-KRV-UNEXPECTED", {"sniff", "unexpected"}},
      {missing_tsv, "VORN-KRV-UNEXPECTED", {"unexpected"}},
      // Python's csv refuses a field of more than 131,072 characters.
      {temp_file("long.tsv", "a\n" + std::string(131073, 'x') + "\n"),
       "VORN-KRV-INVALID-FILE",
       {"Failed to read %s: %s"}},
      {temp_file("REPORT.CSV", "a;b\n1;2\n"), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log.clear();
    EXPECT_EQ(error_code(c.path), c.code);
    std::vector<std::string> got = warnings();
    for (std::string& w : got) {
      if (w.starts_with(sniff_warning)) w = "sniff";
      if (w.starts_with("An unexpected error occurred")) w = "unexpected";
    }
    EXPECT_EQ(got, c.warnings);
  }
  try {
    load_dicts(kDir + "fixtures/notes.txt");
    ADD_FAILURE() << "expected UnsupportedFileExtensionError";
  } catch (const UnsupportedFileExtensionError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The file type 'txt' is not supported. Please use a file of type: csv, tsv, psv, ssv.");
  }
}

TEST(PandasLoader, RecordsOriginalSourceWhenNotEmpty) {
  const std::string path = kDir + "fixtures/header_row.csv";
  EXPECT_EQ(load_dicts(path, {{"original_source", "https://x.test/a.csv"}})[0]["metadata"]["source"],
            "https://x.test/a.csv");
  EXPECT_EQ(load_dicts(path, {{"original_source", ""}})[0]["metadata"]["source"], "header_row.csv");
}

// Fewer records than the reader's own check interval: the interrupt is
// noticed while the table is built and rendered, not after the load.
TEST(PandasLoader, AnInterruptStopsTheLoadAfterTheFileIsRead) {
  std::string csv = "a,b,c\n";
  for (int i = 0; i < 3000; ++i) csv += std::to_string(i) + ",two,3.5\n";
  const std::string path = temp_file("interrupted.csv", csv);
  auto op = std::make_shared<Interruption>();
  op->interrupt(std::make_exception_ptr(Interrupted()));
  InterruptionScope scope(op);
  EXPECT_THROW(PandasLoader().load(path, nullptr, Json::object()), Interrupted);
}

}  // namespace
}  // namespace vorn_tessary::loader::csv
