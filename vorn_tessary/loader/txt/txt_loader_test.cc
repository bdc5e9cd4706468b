/*
 * Checks the text loader against real files: how it splits and normalises lines, what metadata it
 * attaches, how it fails, and how much of a file the text test decodes. The fixture gives each
 * test a scratch directory, writes exact bytes into it and hands the path to a fresh loader. Log
 * checks start their capture before the call they examine, so the records belong to that call.
 */
#include "vorn_tessary/loader/txt/txt_loader.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::txt {
namespace {

namespace fs = std::filesystem;

class TXTLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("vt_txt_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps "\r\n" as given. The temporary stream closes at the end of its statement, so
  // the bytes are on disk before the path is returned.
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<std::string> lines(const std::string& bytes) {
    std::vector<std::string> out;
    for (const model::Element& e : TXTLoader().load(write("f.txt", bytes), nullptr, Json::object())) {
      out.push_back(e.text);
    }
    return out;
  }
  fs::path dir_;
};

TEST_F(TXTLoaderTest, LinesEndAsPythonsUniversalNewlinesEndThem) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // In "a\r\r\nb" the first "\r" ends "a", then "\r\n" counts as one ending and yields an empty
  // line, leaving "b" without an ending.
  const Case cases[] = {
      {"", {}},
      {"a\r\nb", {"a\n", "b"}},
      {"a\n\nb\n", {"a\n", "\n", "b\n"}},
      {"a\rb\r", {"a\n", "b\n"}},
      {"a\r\r\nb", {"a\n", "\n", "b"}},
      {"  \n", {"  \n"}},
      // Form feed, vertical tab, NEL and U+2028 stay inside their line.
      {"a\fb\vc\xc2\x85"
       "d\xe2\x80\xa8"
       "e\n",
       {"a\fb\vc\xc2\x85"
        "d\xe2\x80\xa8"
        "e\n"}},
      // A byte-order mark is text; so is NUL.
      {std::string("\xef\xbb\xbfx\0y", 6), {std::string("\xef\xbb\xbfx\0y", 6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(lines(c.in), c.want);
  }
}

TEST_F(TXTLoaderTest, ElementsShareOneRecordOfTheRecordedSource) {
  std::string path = write("notes.txt", "a\nb\n");
  model::ElementList els = TXTLoader().load(path, nullptr, Json{{"original_source", "s3://x/notes.txt"}});
  ASSERT_EQ(els.size(), 2u);
  EXPECT_EQ(els[0].metadata, els[1].metadata);
  Json md = els[0].metadata->dump();
  EXPECT_EQ(md["source"], "s3://x/notes.txt");
  EXPECT_EQ(md["source_type"], "txt");
  EXPECT_EQ(md.size(), 3u);
  EXPECT_EQ(els[0].structure, "uncategorized");
  // An empty "original_source" counts as absent: the source falls back to the bare file name,
  // without its directory.
  Json fallback = TXTLoader().load(path, nullptr, Json{{"original_source", ""}})[0].metadata->dump();
  EXPECT_EQ(fallback["source"], "notes.txt");
}

TEST_F(TXTLoaderTest, FailuresAreCodedAfterOneWarning) {
  vorn_testing::LogCapture log;
  std::string latin1 = write("latin1.txt", "caf\xe9\n");
  try {
    TXTLoader().load(latin1, nullptr, Json::object());
    FAIL();
  } catch (const InvalidFileError& e) {
    EXPECT_STREQ(e.what(), "The file could not be read as text. Please make sure the file is UTF-8 encoded.");
    EXPECT_EQ(e.debug_info()["error_type"], "UnicodeDecodeError");
  }
  // Taken before the missing-file load below, so the count of one covers the decoding failure
  // alone.
  std::vector<vorn_testing::LoggedRecord> records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].format, "Failed to read %s: %s");
  EXPECT_EQ(records[0].level, vorn_core::kWarning);
  EXPECT_TRUE(records[0].has_exc);
  EXPECT_THROW(TXTLoader().load((dir_ / "missing.txt").string(), nullptr, Json::object()), UnexpectedError);
}

TEST_F(TXTLoaderTest, IsTextFileDecodesOnlyTheSample) {
  // One character short of the sample, so the next character is number 8,192. The three-byte
  // "\xe2\x82\xac" put there ends at byte 8,194 and still passes, which shows the limit counts
  // characters, not bytes.
  const std::string sample(TXTLoader::kTextSampleSize - 1, 'a');
  struct Case {
    std::string bytes;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {"caf\xe9", false},
      {"ab\xe2\x82", false},                                              // the file ends inside a character
      {sample + "\xe2\x82\xac" + std::string(9000, 'b') + "\xff", true},  // bad byte past the sample
      {sample + "\xe2\x82\xac"
                "\xff",
       true},                    // bad byte is character 8,193
      {sample + "\xff", false},  // ... or character 8,192
      {std::string(TXTLoader::kTextSampleSize, '\xc3'), false},
  };
  for (const Case& c : cases) {
    // Traces the size alone, as some inputs run to thousands of bytes.
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(TXTLoader().is_text_file(write("f.bin", c.bytes)), c.want);
  }
  vorn_testing::LogCapture log;
  EXPECT_FALSE(TXTLoader().is_text_file((dir_ / "missing").string()));
  // A directory exists but cannot be read as a file, so it also answers false.
  EXPECT_FALSE(TXTLoader().is_text_file(dir_.string()));
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[0].level, vorn_core::kInfo);
  // rfind from position 0 gives 0 only for a matching prefix; the reason after it is left
  // unchecked.
  EXPECT_EQ(
      log.records()[0].message.rfind("File " + (dir_ / "missing").string() + " is not readable as text: ", 0),
      0u);
}

}  // namespace
}  // namespace vorn_tessary::loader::txt
