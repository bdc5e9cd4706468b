/*
 * Exercises the file helpers against a real temporary folder: paths, atomic saves, reads, decode
 * errors and CSV text. The fixture gives each test its own folder path, which the test or a save
 * must create, and removes it afterwards. Several tests provoke real system conditions, namely a
 * file size limit, dropped privileges and a pipe, because the behaviour checked depends on what
 * the kernel answers.
 */
#include "vorn_tessary/utils/file_utils.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

namespace fs = std::filesystem;

class FileUtils : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vt_file_utils_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an aborted run with the same id may have left. The folder is not created here,
    // so a test that does not save through a folder-creating function makes it first.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(CreateFullPath, JoinsByThePosixRule) {
  EXPECT_EQ(create_full_path("out", "a", "json"), "out/a.json");
  EXPECT_EQ(create_full_path("out/", "a", "json"), "out/a.json");
  EXPECT_EQ(create_full_path("", "a", "json"), "a.json");
  // The dot is added without looking at the extension, so ".json" yields two dots.
  EXPECT_EQ(create_full_path("out", "a", ".json"), "out/a..json");
  EXPECT_EQ(create_full_path("out", "a.json", "json"), "out/a.json.json");
}

TEST_F(FileUtils, SavesJsonAndReadsItBack) {
  Json elements = loads(R"([{"text": "caf\u00e9", "n": NaN}])");
  std::string path = save_to_json(elements, (dir_ / "a" / "b").string(), "out");
  EXPECT_EQ(path, (dir_ / "a" / "b" / "out.json").string());
  // The accented letter is written as an escape and NaN as a bare word, as Python's json.dumps
  // does.
  EXPECT_EQ(read_file(path), "[\n    {\n        \"text\": \"caf\\u00e9\",\n        \"n\": NaN\n    }\n]");
  Json back = read_json_file(path);
  EXPECT_EQ(back[0]["text"], "caf\u00e9");
  EXPECT_EQ(read_file(save_to_json(Json::array(), dir_.string(), "empty")), "[]");
}

TEST_F(FileUtils, EscapingNamesAreRefused) {
  // The target is a folder inside the test's own, so that "../x" would land
  // where no other program writes.
  const fs::path target = dir_ / "target";
  // The explicit length of 3 keeps the NUL and the b; built from the literal alone, the string
  // would end at "a".
  const std::string names[] = {"../x", "/etc/x", "a/b", "..", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    EXPECT_THROW(save_to_json(Json::array(), target.string(), name), UnsafePathError) << name;
  }
  EXPECT_THROW(save_to_csv(Json::array(), target.string(), "../x"), UnsafePathError);
  // A refusal that came after the write would still throw, so the places where "../x" would land
  // are checked too.
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));
  EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
}

TEST_F(FileUtils, FailedSaveLeavesTheOldFileIntact) {
  std::string path = save_to_json(Json::array({"old"}), dir_.string(), "keep");
  const std::string before = read_file(path);
  // A file size limit makes the write fail midway, as a full disk would.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  // With SIGXFSZ ignored, a write past 64 bytes fails with an error instead of killing the
  // process. Only the soft limit is lowered, so it can be raised again.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  Json big = Json::array();
  for (int i = 0; i < 100; ++i) big.push_back("some text that makes the file large");
  EXPECT_THROW(save_to_json(big, dir_.string(), "keep"), OSError);
  // Restored before the checks, so that later writes of this process are not limited.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(read_file(path), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u) << "the temporary file is left behind";
}

TEST_F(FileUtils, ReplacingAFileKeepsWhatOpenWouldKeep) {
  fs::create_directories(dir_);
  const fs::path real = dir_ / "real.txt", link = dir_ / "link.txt";
  save_file("old", real.string());
  // Owner-only permissions differ from what a common umask gives a new file, so keeping them shows
  // that they were copied from the old file.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real.txt", link);
  save_file("new", link.string());
  EXPECT_TRUE(fs::is_symlink(link));  // written through, not replaced
  EXPECT_EQ(read_file(real.string()), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A name at the length limit leaves no room for a longer temporary name.
  const std::string longest(255, 'n');
  save_file("x", (dir_ / longest).string());
  EXPECT_EQ(read_file((dir_ / longest).string()), "x");
  // The length of 5 keeps the leading NUL, making a path the C library would read as "cut"; the
  // next check shows that no such file was created.
  EXPECT_THROW(save_file("x", (dir_ / "cut").string() + std::string("\0.txt", 5)), ValueError);
  EXPECT_FALSE(fs::exists(dir_ / "cut"));
}

TEST_F(FileUtils, ReadOnlyFileIsNotReplacedByItsFolder) {
  // The folder is writable, the file is not: a rename could replace it, a
  // write may not. Run as an unprivileged user (root may write anything).
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::all);
  const std::string path = (dir_ / "locked.txt").string();
  save_file("keep", path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The child gives up its privileges for good, so this runs in a separate process. Its exit code
  // tells the outcome: 0 for the expected PermissionError, 1 for a save that went through, 2 for
  // another error, 3 when privileges could not be dropped.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user id is no longer root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    try {
      save_file("lost", path);
    } catch (const PermissionError&) {
      // _exit ends the child without returning into the test framework, whose TearDown would
      // delete the folder the parent still checks.
      _exit(0);
    } catch (...) {
      _exit(2);
    }
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), "keep");
}

TEST_F(FileUtils, ReadErrorsAreOsAndDecodeErrors) {
  EXPECT_THROW(read_json_file((dir_ / "missing.json").string()), FileNotFoundError);
  fs::create_directories(dir_);
  // The byte-order mark is valid UTF-8, so it passes the decoding step and is refused by the JSON
  // parser.
  save_file("\xEF\xBB\xBF[]", (dir_ / "bom.json").string());
  EXPECT_THROW(read_json_file((dir_ / "bom.json").string()), JSONDecodeError);
  save_file("[\"\xff\"]", (dir_ / "bad.json").string());
  try {
    read_json_file((dir_ / "bad.json").string());
    ADD_FAILURE() << "no error";
  } catch (const UnicodeDecodeError& e) {
    EXPECT_STREQ(e.what(), "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte");
    EXPECT_EQ(e.start(), 2u);
    EXPECT_EQ(e.end(), 3u);
  }
  save_file("", (dir_ / "empty.txt").string());
  EXPECT_EQ(read_file((dir_ / "empty.txt").string()), "");
  // A bad byte past a run of ASCII (read eight bytes at a time), at an odd place.
  try {
    // The bracket, the quote and twelve letters fill positions 0 to 13, which puts C3 at 14. The
    // "(" after it is no continuation byte.
    checked_utf8("[\"abcdefghijkl\xC3(\"]");
    ADD_FAILURE() << "no error";
  } catch (const UnicodeDecodeError& e) {
    EXPECT_STREQ(e.what(), "'utf-8' codec can't decode byte 0xc3 in position 14: invalid continuation byte");
  }
  // Two opening characters, sixteen letters, a two-byte character and two closing characters make
  // 22 bytes.
  EXPECT_EQ(checked_utf8("[\"abcdefghijklmnop\xC3\xA9\"]").size(), 22u);
}

TEST_F(FileUtils, FileBytesHoldWhatReadFileReads) {
  fs::create_directories(dir_);
  save_file("", (dir_ / "empty.txt").string());
  save_file("caf\u00e9", (dir_ / "small.txt").string());
  for (const char* name : {"empty.txt", "small.txt"}) {
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(read_file_bytes(path, 64).view(), read_file(path));
  }
  // A source of no known size, longer than a first guess: the buffer grows.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string sent;
  // Slightly over 300000 bytes against a first buffer of 65536 forces three doublings, up to
  // 524288. The running numbers make lost or misplaced blocks visible.
  for (int i = 0; sent.size() < 300000; ++i) sent += std::to_string(i) + ",";
  // Opening a pipe waits for the other end, so writer and reader need separate threads.
  std::thread writer([&] {
    FILE* f = std::fopen(fifo.c_str(), "wb");
    std::fwrite(sent.data(), 1, sent.size(), f);
    std::fclose(f);
  });
  const FileBytes got = read_file_bytes(fifo, 64);
  writer.join();
  EXPECT_EQ(got.view(), sent);
  EXPECT_THROW(read_file_bytes((dir_ / "missing.txt").string()), FileNotFoundError);
  EXPECT_THROW(read_file_bytes(dir_.string()), IsADirectoryError);
}

// Expected texts printed by pandas' DataFrame(rows).to_csv(index=False,
// sep=",", escapechar="\\").
TEST(ElementsToCsv, WritesWhatPandasWrites) {
  // Covers quoting and gaps together: column x mixes 1.5, 2 and gaps, so 2 prints as 2.0, while y
  // holds booleans and prints True and False. The carriage return stays unquoted, and so does the
  // empty text, since the table has several columns.
  Json rows = loads(R"([
    {"text": "a,b", "structure": "say \"hi\"", "metadata": {"source": "x", "n": 1}},
    {"text": "back\\slash", "x": 1.5},
    {"text": "line\nbreak", "x": 2, "y": true},
    {"text": "cr\rx", "x": null, "y": null},
    {"text": "", "y": false}])");
  EXPECT_EQ(elements_to_csv(rows),
            "text,structure,metadata,x,y\n\"a,b\",\"say \"\"hi\"\"\",\"{'source': 'x', 'n': 1}\",,\n"
            "back\\\\slash,,,1.5,\n\"line\nbreak\",,,2.0,True\ncr\rx,,,,\n,,,,False\n");
  // Column a stays integer, the floats in b turn its 1 into 1.0, and the string in c makes it an
  // object column, so its 3 stays 3.
  EXPECT_EQ(elements_to_csv(loads(R"([{"a": 1, "b": 1, "c": "s"}, {"a": 2, "b": 2.5, "c": 3},
                                      {"a": 3, "b": 1e20, "c": 1e-7}])")),
            "a,b,c\n1,1.0,s\n2,2.5,3\n3,1e+20,1e-07\n");
  EXPECT_EQ(elements_to_csv(loads(R"([{"a": NaN, "b": Infinity}, {"a": 0.1, "b": -0.0}])")),
            "a,b\n,inf\n0.1,-0.0\n");
  // Without rows there are no columns either, and only the header's line end remains.
  EXPECT_EQ(elements_to_csv(Json::array()), "\n");
  EXPECT_EQ(elements_to_csv(loads(R"([{"a": ""}])")), "a\n\"\"\n");
  EXPECT_EQ(elements_to_csv(loads(R"([{"a": true, "b": 1}, {"a": 1, "b": true}])")), "a,b\nTrue,1\n1,True\n");
}

}  // namespace
}  // namespace vorn_tessary
