/*
 * Runs the HTTP analyser against a loopback server that gives prepared answers and records the
 * requests. One test goes through TextAnonymizer to check both the request and the offsets; the
 * other feeds in bad answers and checks what the errors reveal.
 */
#include "vorn_privacy/http_text_analyzer.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/loopback_http_server.h"
#include "vorn_tessary/base/json.h"

namespace vorn_privacy {
namespace {

using vorn_testing::LoopbackHttpServer;

// "Señora " is 7 code points but 8 bytes, so the name's span 7 to 20 would start one byte early if
// taken as bytes. The phone span has no score and was not among the requested entities, yet it is
// replaced: neither the client nor the anonymiser filters the answer by type.
TEST(HttpTextAnalyzer, PostsTextLanguageEntitiesAndKeyAndReadsCodePointSpans) {
  // The service counts offsets in code points: the spans after "Señora"
  // land on the names only when the anonymiser does too.
  LoopbackHttpServer server({{200, R"([{"entity_type": "PERSON", "start": 7, "end": 20, "score": 0.85},
                                       {"entity_type": "PHONE_NUMBER", "start": 27, "end": 31}])"}});
  auto analyzer = std::make_shared<HttpTextAnalyzer>(server.url() + "/analyze", "k-secret", 5.0);
  TextAnonymizer anonymizer(analyzer);
  EXPECT_EQ(
      anonymizer.anonymize("Señora Ñusta Wirawan, telp 0812.", "id", std::vector<std::string>{"PERSON"}),
      "Señora <PERSON_1>, telp <PHONE_NUMBER_1>.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].head.find("POST /analyze "), std::string::npos);
  EXPECT_NE(requests[0].head.find("X-API-Key: k-secret"), std::string::npos);
  const vorn_tessary::Json body = vorn_tessary::loads(requests[0].body);
  EXPECT_EQ(body["text"], "Señora Ñusta Wirawan, telp 0812.");
  EXPECT_EQ(body["language"], "id");
  EXPECT_EQ(body["entities"], vorn_tessary::Json::array({"PERSON"}));
}

TEST(HttpTextAnalyzer, BadAnswersFailWithoutTheKeyOrText) {
  const struct {
    int status;
    const char* body;
  } cases[] = {
      {500, R"({"error": "boom"})"},
      {200, "not json"},
      {200, R"({"entity_type": "PERSON", "start": 0, "end": 1})"},
      {200, R"([{"entity_type": "PERSON", "start": "0", "end": 1}])"},
      {200, R"(["PERSON"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoopbackHttpServer server({{c.status, c.body}});
    // The key is put in the URL too, because the status message quotes the URL and must mask it
    // there.
    HttpTextAnalyzer analyzer(server.url() + "/analyze?api_key=k-secret", "k-secret", 5.0);
    try {
      analyzer.analyze("Budi Santoso", "id", std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const AnalyzerError& e) {
      EXPECT_EQ(std::string(e.what()).find("k-secret"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("Budi"), std::string::npos) << e.what();
    }
    // Passing no entities must leave the field out of the body altogether.
    EXPECT_EQ(server.requests()[0].body.find("\"entities\""), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn_privacy
