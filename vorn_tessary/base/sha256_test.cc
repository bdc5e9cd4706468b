#include "vorn_tessary/base/sha256.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/base/testing/temp_dir.h"

namespace vorn_tessary {
namespace {

// Each digest resets the thread's reused context: a text hashed after a
// file, or on many threads at once, gives its own known digest.
TEST(Sha256, KnownDigestsOnReusedContexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  const std::string path = vorn_testing::temp_dir() + "sha256_abc.txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
  }
  auto check_all = [&] {
    for (const auto& [text, want] : cases) {
      EXPECT_EQ(sha256_hex(text), want);
      EXPECT_EQ(sha256_file_hex(path), cases[1].second);
    }
  };
  check_all();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) check_all();
    });
  for (auto& t : threads) t.join();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vorn_tessary
