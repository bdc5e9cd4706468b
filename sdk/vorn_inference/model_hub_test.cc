/*
 * Runs ModelHub against a loopback server that plays scripted answers, and checks the cache layout
 * on disk, the requests sent and the errors raised. A HubEnvironment first points the process
 * environment at a server URL and a cache folder; a fresh hub is then built inside its scope,
 * because a hub takes its settings from there. In the first test three such scopes share one cache
 * folder, so the offline and unreachable cases depend on what the first scope stored. The second
 * test goes through failed answers, an empty cache and malformed repository ids.
 */
#include "vorn_inference/model_hub.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/loopback_http_server.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/testing/temp_dir.h"

namespace vorn_inference {
namespace {

namespace fs = std::filesystem;

// The hub's variables for one test, restored after it.
class HubEnvironment {
 public:
  // The old values are copied into strings before the first setenv, since a pointer from getenv
  // need not survive a later change of the environment.
  HubEnvironment(const std::string& endpoint, const std::string& cache, bool offline = false) {
    for (const char* name : {"HF_ENDPOINT", "HF_HUB_CACHE", "HF_HUB_OFFLINE"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HF_ENDPOINT", endpoint.c_str(), 1);
    ::setenv("HF_HUB_CACHE", cache.c_str(), 1);
    // Unsetting matters as much as setting: a value inherited from the caller's shell would
    // otherwise turn an online test into an offline one.
    if (offline) {
      ::setenv("HF_HUB_OFFLINE", "1", 1);
    } else {
      ::unsetenv("HF_HUB_OFFLINE");
    }
  }
  ~HubEnvironment() {
    for (const auto& [name, v] : saved_) {
      if (v) {
        ::setenv(name.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // nullopt records a variable that was unset, which the destructor unsets again instead of
  // leaving it set to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Follows symbolic links, so reading a snapshot path gives the bytes of its blob. A file that
// cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// A closed port: nothing answers there.
std::string nobody() {
  vorn_testing::LoopbackHttpServer gone({{200, ""}});
  return gone.url();
}

TEST(ModelHub, KeepsFilesInTheHubCacheLayoutAndReusesThemOffline) {
  const std::string cache = vorn_testing::temp_dir() + "hub-layout";
  const std::string meta = "X-Repo-Commit: 0123abcd\r\nETag: \"blob-1\"\r\n";
  // Three answers in the order they are used: the HEAD with the metadata, the GET with the body,
  // and the HEAD of the second call.
  vorn_testing::LoopbackHttpServer server(
      {{200, "{\"graph\": 1}", meta}, {200, "{\"graph\": 1}"}, {200, "x", meta}});
  {
    HubEnvironment env(server.url(), cache);
    const std::optional<std::string> p = ModelHub().file("org/model", "onnx/model.onnx", false);
    const fs::path storage = fs::path(cache) / "models--org--model";
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (storage / "snapshots/0123abcd/onnx/model.onnx").string());
    EXPECT_EQ(slurp(*p), "{\"graph\": 1}");
    // The link is relative to its own folder: from snapshots/0123abcd/onnx three steps up lead to
    // models--org--model. The subfolder in the file name accounts for one of the three.
    EXPECT_EQ(fs::read_symlink(*p), "../../../blobs/blob-1");
    EXPECT_EQ(slurp(storage / "refs/main"), "0123abcd");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].head.rfind("HEAD /org/model/resolve/main/onnx/model.onnx HTTP/1.1", 0), 0u);
    EXPECT_EQ(reqs[1].head.rfind("GET /org/model/resolve/main/onnx/model.onnx HTTP/1.1", 0), 0u);
    // Once cached, asking again costs a HEAD only.
    EXPECT_EQ(ModelHub().file("org/model", "onnx/model.onnx", false), p);
    // Two requests from the first call and one HEAD from the second make three.
    EXPECT_EQ(server.requests().size(), 3u);
    // A temporary download must have been renamed into place, so no name below the cache may still
    // carry its suffix.
    for (const auto& e : fs::recursive_directory_iterator(cache)) {
      EXPECT_EQ(e.path().string().find(".incomplete"), std::string::npos) << e.path();
    }
  }
  {
    HubEnvironment env(server.url(), cache, /*offline=*/true);
    EXPECT_EQ(ModelHub().file("org/model", "onnx/model.onnx", false).value_or(""),
              cache + "/models--org--model/snapshots/0123abcd/onnx/model.onnx");
    // The count is still three, which shows that the offline hub sent this server nothing.
    EXPECT_EQ(server.requests().size(), 3u);
  }
  {
    // Here the hub is asked but cannot be reached, and the cached file answers instead.
    HubEnvironment env(nobody(), cache);
    EXPECT_TRUE(ModelHub().file("org/model", "onnx/model.onnx", false));
  }
}

TEST(ModelHub, FailsClearly) {
  struct Case {
    int status;
    const char* headers;
    bool optional;
    long want_status;  // -1: the file is absent, no error
    const char* want;
  };
  // A plain 404 counts as an absent optional file, while the 401 row shows that an error about the
  // repository is raised even when the file is optional.
  const Case cases[] = {
      {403, "", false, 403, "the hub has no model 'org/model'"},
      {401, "X-Error-Code: RepositoryNotFound\r\n", true, 401, "RepositoryNotFound"},
      {404, "X-Error-Code: EntryNotFound\r\n", false, 404, "has no file 'tokenizer.json'"},
      {404, "", true, -1, ""},
      {500, "", true, 500, "HTTP 500"},
      {200, "", false, 200, "names no commit or ETag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    vorn_testing::LoopbackHttpServer server({{c.status, "", c.headers}});
    HubEnvironment env(server.url(), vorn_testing::temp_dir() + "hub-errors");
    try {
      const auto p = ModelHub().file("org/model", "tokenizer.json", c.optional);
      // Reached only when file() returned, which is right for the row with -1 alone; in the other
      // rows this line reports the missing error.
      EXPECT_EQ(c.want_status, -1);
      EXPECT_FALSE(p);
    } catch (const ProviderError& e) {
      EXPECT_EQ(e.status(), c.want_status);
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
    }
  }
  // Nothing cached: neither an unreachable hub nor offline mode has it.
  for (bool offline : {false, true}) {
    HubEnvironment env(nobody(), vorn_testing::temp_dir() + "hub-empty", offline);
    try {
      ModelHub().file("org/model", "tokenizer.json", false);
      ADD_FAILURE();
    } catch (const ProviderError& e) {
      // Status 0 marks a failure without any HTTP answer.
      EXPECT_EQ(e.status(), 0);
      EXPECT_NE(std::string(e.what()).find("not in the cache folder"), std::string::npos) << e.what();
    }
  }
  for (const char* bad : {"../etc", "org/../x", "a/b/c", "org--x/y", "", "/abs"}) {
    EXPECT_FALSE(is_repo_id(bad)) << bad;
    // No HubEnvironment is in scope here, so the id has to be refused for its form alone.
    EXPECT_THROW(ModelHub().file(bad, "tokenizer.json", false), vorn_tessary::ValueError) << bad;
  }
  EXPECT_TRUE(is_repo_id("Xenova/all-MiniLM-L6-v2"));
}

}  // namespace
}  // namespace vorn_inference
