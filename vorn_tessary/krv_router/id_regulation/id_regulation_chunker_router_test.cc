/*
 * Runs the router on in-memory arrays and on small files written to a temporary directory, and
 * checks both the outer answer and the decision record inside it. One table covers input that
 * loads, where the first element's id alone decides the type. A second covers input that fails to
 * load, where the error's code, context and retry flag are checked as well. FailureCapture counts
 * the recorded failures: none for the first table, one for each case of the second.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_chunker_router.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <unistd.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::krv_router::id_regulation {
namespace {

namespace fs = std::filesystem;
using ::vorn_tessary::id_regulation::FailureCapture;

// Extra metadata is written after the defaults, so a key given twice takes the caller's value.
Json element(Json extra_metadata = Json::object()) {
  Json metadata = {{"source", "uu.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01"}};
  for (auto& [k, v] : extra_metadata.items()) metadata[k] = v;
  return {{"text", "PASAL 1"}, {"structure", "paragraph"}, {"metadata", metadata}};
}

class ChunkerRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes running at the same time from
    // deleting each other's files.
    dir_ = fs::temp_directory_path() / ("vt_chunker_router_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed
    // before the path is handed out. Binary mode keeps them exactly as given, which the invalid
    // UTF-8 case depends on.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
  IDRegulationChunkerRouter router_;
};

TEST_F(ChunkerRouterTest, RegulationAndNotRegulation) {
  const Json reg = element({{"regulation_id", "uu-11-2020"}});
  const Json plain = element();
  struct Case {
    const char* name;
    Json source;
    const char* type;
  };
  // The second case shows that ids on later elements do not count. The next three hold ids that
  // are present but falsy. The "{}" and "\"\"" files are expected to load as no elements, whereas
  // the failure test below expects an object with a key in it to be refused.
  const std::vector<Case> cases = {
      {"first carries the id", Json::array({reg, plain}), "id_regulation_chunker"},
      {"only later ones carry it", Json::array({plain, reg, reg}), "uncategorized"},
      {"empty id", Json::array({element({{"regulation_id", ""}})}), "uncategorized"},
      {"null id", Json::array({element({{"regulation_id", nullptr}})}), "uncategorized"},
      {"zero id", Json::array({element({{"regulation_id", 0}})}), "uncategorized"},
      {"empty list", Json::array(), "uncategorized"},
      {"empty array file", write("empty.json", "[]"), "uncategorized"},
      {"empty object file", write("obj.json", "{}"), "uncategorized"},
      {"empty string file", write("str.json", "\"\""), "uncategorized"},
      {"regulation file", write("reg.json", dumps(Json::array({reg}))), "id_regulation_chunker"},
  };
  // One capture spans the whole table, so the check after the loop covers all the cases at once.
  FailureCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-empty options object is passed to show that it changes nothing.
    Json out = router_.route(c.source, {{"ignored", 1}});
    EXPECT_EQ(out["chunker_type"], c.type);
    const Json& d = out[std::string(ROUTE_DECISION_KEY)];
    EXPECT_EQ(d["chunker_type"], c.type);
    EXPECT_FALSE(d.contains("error"));
    if (std::string(c.type) == "id_regulation_chunker") {
      EXPECT_EQ(d["reasons"], Json::array());
      EXPECT_EQ(d["codes"], Json::array());
    } else {
      EXPECT_EQ(d["reasons"], Json::array({"chunker_route_not_regulation"}));
      EXPECT_EQ(d["codes"], Json::array({"VORN-KRV-CHUNKER-ROUTE-NOT-REGULATION"}));
    }
  }
  EXPECT_TRUE(capture.failures.empty());
}

TEST_F(ChunkerRouterTest, LoadFailuresAreRecordedOnceAndAnsweredUncategorized) {
  Json no_metadata = element();
  no_metadata.erase("metadata");
  Json no_source = element();
  no_source["metadata"].erase("source");
  // `retryable` also selects the expected reason and code: true stands for a source that could not
  // be read, false for content that was read but is not a list of valid elements.
  struct Case {
    const char* name;
    Json source;
    bool retryable;
    bool from_path;
  };
  // In the Latin-1 case the byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so
  // decoding fails. The last three cases are passed in memory and so must carry no source digest.
  const std::vector<Case> cases = {
      {"missing file", (dir_ / "missing.json").string(), true, true},
      {"directory", dir_.string(), true, true},
      {"not JSON", write("bad.json", "[{"), false, true},
      {"not UTF-8", write("latin1.json", "[\"caf\xe9\"]"), false, true},
      {"object", write("o.json", "{\"a\": 1}"), false, true},
      {"number", write("n.json", "12"), false, true},
      {"null", write("null.json", "null"), false, true},
      {"second lacks metadata", Json::array({element(), no_metadata}), false, false},
      {"metadata lacks source", Json::array({no_source}), false, false},
      {"item not a mapping", Json::array({"PASAL 1"}), false, false},
  };
  const std::regex digest("^[0-9a-f]{12}$");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case ties the count of one at the end of the loop body to that case
    // alone.
    FailureCapture capture;
    Json out = router_.route(c.source, Json::object());
    EXPECT_EQ(out["chunker_type"], "uncategorized");
    const Json& d = out[std::string(ROUTE_DECISION_KEY)];
    const std::string reason = c.retryable ? "chunker_route_load_failed" : "chunker_route_input_invalid";
    const std::string code =
        c.retryable ? "VORN-KRV-CHUNKER-ROUTE-LOAD-FAILED" : "VORN-KRV-CHUNKER-ROUTE-INPUT-INVALID";
    EXPECT_EQ(d["reasons"], Json::array({reason}));
    EXPECT_EQ(d["codes"], Json::array({code}));
    const Json& error = d["error"];
    EXPECT_EQ(error["code"], code);
    EXPECT_EQ(error["kind"], "error");
    EXPECT_EQ(error["retryable"], c.retryable);
    const Json& context = error["context"];
    EXPECT_EQ(context["stage"], "chunker_router");
    EXPECT_EQ(context["operation"], "route");
    EXPECT_TRUE(context["exceptionType"].is_string());
    EXPECT_EQ(context.contains("sourceDigest"), c.from_path);
    if (c.from_path) {
      EXPECT_TRUE(std::regex_match(context["sourceDigest"].get<std::string>(), digest));
      // The whole serialised error is searched, so the directory must be absent from its message
      // as well as from its context.
      EXPECT_EQ(dumps(error).find(dir_.string()), std::string::npos) << "the path leaked";
    }
    EXPECT_EQ(dumps(error).find("PASAL"), std::string::npos) << "element text leaked";
    EXPECT_EQ(capture.failures.size(), 1u);
  }
}

// Routing the same missing path twice must give two reference ids and two recorded failures, while
// the source digest stays equal so that the occurrences can be matched to one source.
TEST_F(ChunkerRouterTest, EachRouteOfAFailingPathIsItsOwnOccurrence) {
  FailureCapture capture;
  const std::string path = (dir_ / "missing.json").string();
  Json a = router_.route(path, Json::object())["route_decision"]["error"];
  Json b = router_.route(path, Json::object())["route_decision"]["error"];
  EXPECT_NE(a["referenceId"], b["referenceId"]);
  EXPECT_EQ(a["context"]["sourceDigest"], b["context"]["sourceDigest"]);
  EXPECT_EQ(capture.failures.size(), 2u);
}

}  // namespace
}  // namespace vorn_tessary::krv_router::id_regulation
