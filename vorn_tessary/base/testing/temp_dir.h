// A temporary folder of this test process's own, for tests that write files
// under fixed names: made on first use (mode 700, under TMPDIR or /tmp),
// removed with its contents when the process ends. A fixed name there never
// meets another run's file, nor one another user left in /tmp.
//   const std::string path = vorn_testing::temp_dir() + "crawl-log.txt";
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace vorn_testing {

// The folder's path, ending in '/'. Throws std::runtime_error when no folder
// can be made.
inline const std::string& temp_dir() {
  struct Folder {
    std::string path;
    pid_t owner = ::getpid();
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "vt-test-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
      }
      path = pattern + "/";
    }
    ~Folder() {
      if (::getpid() != owner) return;  // a forked child's exit leaves it alone
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace vorn_testing
