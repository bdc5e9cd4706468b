#include "vorn_tessary/loader/pdf/tabula_loader.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/table_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::kTableFixtures;
using testing::table_fixture;
using testing::table_golden;

Json summary(const Json& elements) {
  Json out = Json::array();
  for (const Json& e : elements) {
    const Json& md = e["metadata"];
    out.push_back({{"coordinates", md["coordinates"]},
                   {"page_number", md["page_number"]},
                   {"raw_table", md["raw_table"]}});
  }
  return out;
}

// The worker java runs from the build tree's jar.
void use_real_worker() { set_tabula_worker_for_testing({}, 0, VT_TABULA_WORKER_JAR); }

// Whether our child `pid` has ended unreaped.
bool zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip, state;
  stat >> skip >> skip >> state;
  return state == "Z";
}

// Every fixture as tabula-py reads it (the goldens of oracle.py): ruled
// and unruled tables, rotated pages, dashed rules among 5,000 scattered
// squares, and a ruled table crossed by a large letter (which tabula's
// guess reads as aligned text).
TEST(TabulaLoader, TablesMatchTheOracle) {
  use_real_worker();
  for (const char* name : kTableFixtures) {
    SCOPED_TRACE(name);
    const Json golden = table_golden(name);
    EXPECT_EQ(summary(model::Element::to_list_dict(
                  TabulaLoader().load(table_fixture(name), nullptr, Json::object()))),
              golden["tabula_loader"]);
  }
}

// An empty cell record keeps its column in every table: dropping it from a
// stream row would move the cells after it one column to the left.
TEST(TabulaLoader, EmptyCellsKeepTheirColumns) {
  const Json empty = Json::parse(R"({"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""})");
  auto cell = [](const char* text) {
    return Json{{"top", 1.0}, {"left", 1.0}, {"width", 1.0}, {"height", 1.0}, {"text", text}};
  };
  for (const char* method : {"stream", "lattice"}) {
    SCOPED_TRACE(method);
    const Json records = Json::array(
        {{{"extraction_method", method},
          {"top", 201.49},
          {"left", 55.08},
          {"bottom", 421.5},
          {"right", 300.5},
          {"data", Json::array({Json::array({cell("A"), empty, cell("C")}),
                                Json::array({cell("D"), cell("E"), empty}), Json::array({empty, empty})})}}});
    const model::ElementMetadata base("x.pdf", "pdf", "2026-01-01 00:00:00");
    const std::vector<model::Element> got = tabula_table_elements(records, base, 3);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].metadata->get("raw_table"), Json::parse(R"([["A", "", "C"], ["D", "E", ""]])"));
    EXPECT_EQ(got[0].metadata->get("coordinates"), Json::parse("[55, 300, 422, 201]"));
    EXPECT_EQ(got[0].metadata->get("page_number"), 3);
  }
  const Json no_data = Json::array({{{"top", 1}, {"left", 1}, {"bottom", 2}, {"right", 2}}});
  const model::ElementMetadata base("x.pdf", "pdf", "2026-01-01 00:00:00");
  EXPECT_ANY_THROW(tabula_table_elements(no_data, base, 1));
}

// Each worker failure fails the call with its cause (UnexpectedError
// chained to it), and the next call gets a sound worker.
TEST(TabulaLoader, WorkerFailuresFailTheCallWithTheirCause) {
  struct Case {
    const char* what;
    const char* script;  // the worker: sh -c SCRIPT
    const char* cause;
    bool kept = false;  // the worker is sound and stays for the next call
  };
  const Case cases[] = {
      {"crash", "read line; echo 'worker broke' >&2; exit 3", "exited with status 3: worker broke"},
      {"killed", "read line; kill -9 $$", "was killed by signal 9"},
      {"hang", "read line; exec sleep 60", "tabula took longer than 0.5 seconds on page 1"},
      {"malformed", "read line; echo '{\"id\": 1, \"tables\": [tru'; exec sleep 60", "malformed JSON"},
      {"unasked", "read line; echo '{\"id\": 9, \"tables\": []}'; exec sleep 60", "a page not asked"},
      {"tabula's error", "read line; echo '{\"id\": 1, \"error\": \"IOException: boom\"}'; exec sleep 60",
       "tabula failed on page 1 of", true},
  };
  const std::string pdf = table_fixture("thin_rules.pdf");  // one page
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_tabula_worker_for_testing({"/bin/sh", "-c", c.script}, 0.5);
    const auto start = std::chrono::steady_clock::now();
    try {
      TabulaLoader().load(pdf, nullptr, Json::object());
      ADD_FAILURE() << "loaded";
    } catch (const UnexpectedError& e) {
      try {
        std::rethrow_exception(e.cause());
      } catch (const std::exception& cause) {
        EXPECT_THAT(cause.what(), ::testing::HasSubstr(c.cause));
      }
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
    // A failed worker is gone, reaped: none is left behind.
    EXPECT_EQ(tabula_worker_pids_for_testing().size(), c.kept ? 1u : 0u);
  }
  use_real_worker();
  const Json golden = table_golden("thin_rules.pdf");
  EXPECT_EQ(summary(model::Element::to_list_dict(TabulaLoader().load(pdf, nullptr, Json::object()))),
            golden["tabula_loader"]);
}

// A worker killed between calls is replaced by the next call.
TEST(TabulaLoader, AKilledIdleWorkerIsReplaced) {
  use_real_worker();
  const std::string pdf = table_fixture("ruled_merged.pdf");
  const Json want = summary(model::Element::to_list_dict(TabulaLoader().load(pdf, nullptr, Json::object())));
  const std::vector<int> before = tabula_worker_pids_for_testing();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(::kill(before[0], SIGKILL), 0);
  for (int i = 0; i < 200 && ::kill(before[0], 0) == 0 && !zombie(before[0]); ++i) ::usleep(10000);
  EXPECT_EQ(summary(model::Element::to_list_dict(TabulaLoader().load(pdf, nullptr, Json::object()))), want);
  const std::vector<int> after = tabula_worker_pids_for_testing();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_FALSE(zombie(before[0]));
}

// Java takes file names in its locale's encoding: a worker started from a
// host in the C locale still finds a file whose name is beyond ASCII.
TEST(TabulaLoader, FindsANameBeyondAsciiFromTheCLocale) {
  char dir[] = "/tmp/vt-tabula-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string pdf = std::string(dir) + "/r\u00e9sum\u00e9.pdf";
  std::filesystem::copy_file(table_fixture("ruled_merged.pdf"), pdf);
  const char* all = std::getenv("LC_ALL");
  const std::string saved = all ? all : "";
  ::setenv("LC_ALL", "C", 1);
  use_real_worker();  // started afresh, under LC_ALL=C
  const Json got = summary(model::Element::to_list_dict(TabulaLoader().load(pdf, nullptr, Json::object())));
  if (all) {
    ::setenv("LC_ALL", saved.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  use_real_worker();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(got, table_golden("ruled_merged.pdf")["tabula_loader"]);
}

// Without a Java runtime the call says what to install.
TEST(TabulaLoader, NoJavaNamesWhatToInstall) {
  set_tabula_worker_for_testing({}, 0, VT_TABULA_WORKER_JAR);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* home = std::getenv("JAVA_HOME");
  const std::string java_home = home ? home : "";
  ::setenv("PATH", "/nonexistent", 1);
  ::unsetenv("JAVA_HOME");
  try {
    TabulaLoader().load(table_fixture("ruled_merged.pdf"), nullptr, Json::object());
    ADD_FAILURE() << "loaded";
  } catch (const MissingDependencyError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("no java was found on PATH"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("default-jre-headless"));
  }
  ::setenv("PATH", path.c_str(), 1);
  if (home) ::setenv("JAVA_HOME", java_home.c_str(), 1);
  use_real_worker();
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
