/*
 * Checks that MIME types follow content, in memory and on disk, and stay right when several
 * threads ask at once.
 */
#include "vorn_tessary/utils/magic_mime.h"

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

namespace fs = std::filesystem;

// The signature and a whole IHDR chunk, its checksum included.
const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89",
                           33);

TEST(MagicMime, BuffersByContent) {
  // Explicit lengths keep the zero bytes inside the literals; without them a string would stop at
  // its first zero.
  const std::pair<std::string, std::string_view> cases[] = {
      {kPngHead, "image/png"},
      {std::string("GIF89a\x01\0\x01\0\0\0\0", 13), "image/gif"},
      {std::string("\x01\0\0\0", 4), "application/octet-stream"},
      {"", "application/x-empty"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(magic_mime_from_buffer(bytes), want);
}

TEST(MagicMime, FilesFollowSymlinksAndMissingOnesRaise) {
  // The process id keeps runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("vt_magic_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // libmagic reads them.
  std::ofstream(dir / "picture.bin", std::ios::binary) << kPngHead;
  fs::create_symlink(dir / "picture.bin", dir / "link");
  EXPECT_EQ(magic_mime_from_file((dir / "link").string()), "image/png");
  EXPECT_EQ(magic_mime_from_file(dir.string()), "inode/directory");
  EXPECT_THROW(magic_mime_from_file((dir / "absent").string()), FileNotFoundError);
  fs::remove_all(dir);
}

TEST(MagicMime, ThreadsEachUseTheirOwnHandle) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and nothing reallocates.
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] {
      for (int k = 0; k < 50; ++k) got[i] = magic_mime_from_buffer(kPngHead);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "image/png");
}

}  // namespace
}  // namespace vorn_tessary
