// The direct download's file sink: what an answer does to a partial file.
#include "vorn_tessary/downloader/direct_file_url_downloader.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/testing/temp_dir.h"

namespace vorn_tessary::downloader {
namespace {

using vorn_testing::ScriptedAnswer;
using vorn_testing::ScriptedLMServer;

// A file that cannot be opened reads as an empty string, the same as a file of no bytes.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // fetch looks at its size; truncation drops what the previous case left.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each case starts from the 5 bytes "hello", so a matching resume begins at offset 5: "bytes
// 5-9/10" promises 5 more bytes, and "wo" brings only 2 of them, leaving the 7 of "hellowo".
TEST(FileFetcher, AnAnswerAppendsToReplacesOrKeepsThePartialFile) {
  const struct {
    const char* name;
    ScriptedAnswer answer;
    std::string error;  // the TransferError's name, empty for none
    std::string file;   // what the file holds afterwards
  } cases[] = {
      {"a 206 from the part's end is appended",
       {206, "world", 0, false, "Content-Range: bytes 5-9/10\r\n"},
       "",
       "helloworld"},
      {"a 200 replaces the part", {200, "HELLOWORLD"}, "", "HELLOWORLD"},
      {"a 206 of another range empties the part",
       {206, "loworld", 0, false, "Content-Range: bytes 3-9/10\r\n"},
       "ConnectionError",
       ""},
      {"a 206 without a range empties the part", {206, "world"}, "ConnectionError", ""},
      {"a 206 longer than its range empties the part",
       {206, "world and more", 0, false, "Content-Range: bytes 5-9/10\r\n"},
       "ConnectionError",
       ""},
      {"a 206 ending before its total empties the part",
       {206, "wor", 0, false, "Content-Range: bytes 5-7/10\r\n"},
       "ConnectionError",
       ""},
      {"a 206 shorter than its range keeps what came for the next resume",
       {206, "wo", 0, false, "Content-Range: bytes 5-9/10\r\n"},
       "ChunkedEncodingError",
       "hellowo"},
      {"a 416 for the part's size completes it",
       {416, "", 0, false, "Content-Range: bytes */5\r\n"},
       "",
       "hello"},
      {"a 416 for another size is an error",
       {416, "", 0, false, "Content-Range: bytes */9\r\n"},
       "HTTPError",
       "hello"},
      {"an error status leaves the part untouched", {503, "busy"}, "HTTPError", "hello"},
  };
  const std::string path = vorn_testing::temp_dir() + "file_fetcher_part";
  for (const auto& c : cases) {
    // A new server for each case makes request 0 below this case's own.
    ScriptedLMServer server;
    server.set_default(c.answer);
    write_file(path, "hello");
    // The fetcher remembers a validator and total by path, and all cases share one path, so a new
    // one keeps an earlier answer out of this case.
    FileFetcher fetcher;
    std::string error;
    try {
      // With a buffer of 3, the 5-byte "world" does not fit in one buffer.
      fetcher.fetch_to_file({.url = server.url() + "/f", .path = path, .buffer_size = 3});
    } catch (const TransferError& e) {
      // Stays empty when the fetch returns normally; an exception of another type escapes and
      // fails the test.
      error = e.name();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(read_file(path), c.file) << c.name;
    const std::string head = server.requests().at(0).head;
    // The leading line break keeps "If-Range:" from matching, and the added one lets the last
    // header match too.
    EXPECT_NE((head + "\r\n").find("\r\nRange: bytes=5-\r\n"), std::string::npos) << head;
    EXPECT_NE((head + "\r\n").find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << head;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vorn_tessary::downloader
