/*
 * Tests the anonymiser with an analyser that knows a fixed list of names and a detector that
 * returns a fixed code, so results are exact and no entity service is needed. The masking tests
 * pass the analyser straight to anonymize_elements, which is why they can give a null factory. The
 * others cover building the analyser from its settings, detection through the real extra, and the
 * reading of options in generate. Log capture checks the messages, including that no personal
 * value appears in them.
 */
#include "vorn_tessary/data_generator/pii_data_generator/pii_text_anonymization_data_generator.h"

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::data_generator::pii {
namespace {

using vorn_privacy::AnalyzerResult;
using vorn_privacy::BaseTextAnalyzer;

const vorn_core::Logger kLog("PIITextAnonymizationDataGenerator");

// Finds every occurrence of the names it knows, as a PERSON; counts the
// calls in progress at once and fails on a text holding "FAIL".
class NameAnalyzer : public BaseTextAnalyzer {
 public:
  explicit NameAnalyzer(std::vector<std::string> names) : names_(std::move(names)) {}
  std::vector<AnalyzerResult> analyze(
      const std::string& text, const std::string& language,
      const std::optional<std::vector<std::string>>& entities) const override {
    const int now = ++in_flight_;
    // Raises peak_ to `now` unless it is already as high. A failed exchange reloads `seen` with
    // the current peak, so the loop ends once another thread has stored a higher value.
    for (int seen = peak_; now > seen && !peak_.compare_exchange_weak(seen, now);) {
    }
    // Holds the call open long enough for others to overlap, so that breaking the limit would show
    // in peak_.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --in_flight_;
    last_language_ = language;
    last_entities_ = entities;
    // Thrown after in_flight_ has gone down again, so a failing call does not distort the count.
    if (text.find("FAIL") != std::string::npos) throw ValueError("analyser failed");
    std::vector<AnalyzerResult> out;
    for (const std::string& name : names_) {
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        // The end is exclusive: "Budi" at the start of a text covers 0 to 4.
        out.push_back({"PERSON", static_cast<long>(at), static_cast<long>(at + name.size()), 0.9});
      }
    }
    return out;  // ASCII texts only: bytes are code points
  }
  mutable std::atomic<int> in_flight_{0}, peak_{0};
  mutable std::string last_language_;
  mutable std::optional<std::vector<std::string>> last_entities_;

 private:
  std::vector<std::string> names_;
};

// The code is captured by value, so the detector stays valid after this function returns. Without
// a code it fails with the same message the extra gives for a text it cannot judge.
LanguageDetector fixed_language(std::optional<std::string> code) {
  return [code](const std::string&, std::string* error) {
    if (!code) *error = "No features in text.";
    return code;
  };
}

// The three source keys are written last, so metadata passed by a test adds to them but cannot
// replace them.
model::Element element(std::string text, Json metadata = Json::object()) {
  metadata["source"] = "a.txt";
  metadata["source_type"] = "txt";
  metadata["loaded_datetime"] = "2026-01-01 00:00:00";
  return model::Element::from_dict(Json{{"text", std::move(text)}, {"metadata", std::move(metadata)}});
}

TEST(PIITextAnonymization, RestoresAnEarlierRunThenAnonymisesTheWholeText) {
  NameAnalyzer analyzer({"Budi", "Ani"});
  // The factory is null because the analyser is handed over directly; only resolve_text_analyzer
  // would call it.
  PIITextAnonymizationDataGenerator g(nullptr, std::nullopt, "id", std::nullopt, 5, fixed_language("en"));
  // An earlier run replaced Budi; the text was edited since and names Ani.
  std::vector<model::Element> records = {
      element("<PERSON_1> met Ani; <PERSON_1> left. <PERSON_9> stays",
              Json{{"pii_mapping", {{"<PERSON_1>", "Budi"}}}, {"entities", {"stale"}}})};
  vorn_testing::LogCapture log;
  g.anonymize_elements(records, analyzer, 5, kLog);
  const model::Element& e = records[0];
  // Restoring turns both <PERSON_1> into Budi; the analysis then numbers Budi 1 and Ani 2.
  // <PERSON_9> is not in the stored mapping, so it stays as plain text here and in unmasked_text.
  EXPECT_EQ(e.text, "<PERSON_1> met <PERSON_2>; <PERSON_1> left. <PERSON_9> stays");
  EXPECT_EQ(e.metadata->get("unmasked_text"), "Budi met Ani; Budi left. <PERSON_9> stays");
  EXPECT_EQ(e.metadata->get("pii_mapping"), (Json{{"<PERSON_1>", "Budi"}, {"<PERSON_2>", "Ani"}}));
  // The stale entry of the earlier run is gone: the list is rebuilt, not extended.
  EXPECT_EQ(e.metadata->get("entities"), (Json{"Budi", "Ani"}));
  EXPECT_EQ(e.metadata->get("source"), "a.txt");
  EXPECT_EQ(analyzer.last_language_, "en");
  std::vector<std::string> messages;
  for (const auto& r : log.records()) messages.push_back(r.message);
  // The whole list is compared, so an additional message would fail too. "1 of 1" counts the
  // placeholder once although it occurs twice.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"[element=0] Restored 1 of 1 PII value(s) from a previous run.",
                                      "[element=0] Detected language: en.",
                                      "[element=0] Completed: 2 unique PII value(s) found."}));
}

TEST(PIITextAnonymization, MalformedOrEmptyMappingsAreNotRestored) {
  NameAnalyzer analyzer({"Budi"});
  PIITextAnonymizationDataGenerator g(nullptr, std::nullopt, "id", std::nullopt, 5, fixed_language("id"));
  // The empty map is valid and holds nothing to restore, so it alone gives no warning. The others
  // are an array, a value that is no text, an empty placeholder and a bare text.
  const struct {
    Json mapping;
    bool warned;
  } cases[] = {
      {Json::object(), false},    {Json::array({"<P_1>", "Budi"}), true},
      {Json{{"<P_1>", 3}}, true}, {Json{{"", "Budi"}}, true},
      {Json("<P_1>"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mapping.dump());
    std::vector<model::Element> records = {element("<P_1> and Budi", Json{{"pii_mapping", c.mapping}})};
    vorn_testing::LogCapture log;
    g.anonymize_elements(records, analyzer, 5, kLog);
    // <P_1> is left alone because its mapping was refused, and only the name found now is masked
    // and mapped.
    EXPECT_EQ(records[0].text, "<P_1> and <PERSON_1>");
    EXPECT_EQ(records[0].metadata->get("unmasked_text"), "<P_1> and Budi");
    EXPECT_EQ(records[0].metadata->get("pii_mapping"), (Json{{"<PERSON_1>", "Budi"}}));
    EXPECT_EQ(log.count("[element=0] Ignoring malformed pii_mapping.", vorn_core::kWarning),
              c.warned ? 1u : 0u);
    // The refused mappings hold the name as well, so the warning must not quote them.
    for (const auto& r : log.records()) EXPECT_EQ(r.message.find("Budi"), std::string::npos) << r.message;
  }
}

TEST(PIITextAnonymization, LanguageFallsBackToTheDefault) {
  NameAnalyzer analyzer({});
  // The third case differs from nullopt: an empty list supports nothing, so even "en" falls back,
  // while nullopt means "en" and "id". An empty message marks the case without a fallback.
  const struct {
    std::optional<std::string> detected;
    std::optional<std::vector<std::string>> supported;
    std::string want;
    std::string message;
  } cases[] = {
      {std::nullopt, std::nullopt, "id", "Failed to detect language with error: No features in text."},
      {"fr", std::nullopt, "id", "Detected language fr is not supported."},
      {"en", std::vector<std::string>{}, "id", "Detected language en is not supported."},
      {"en", std::nullopt, "en", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + c.message);
    PIITextAnonymizationDataGenerator g(nullptr, std::nullopt, "id", c.supported, 5,
                                        fixed_language(c.detected));
    vorn_testing::LogCapture log;
    // An empty text takes the whole path too and must still get its metadata keys, with an empty
    // list of entities.
    std::vector<model::Element> records = {element("")};
    g.anonymize_elements(records, analyzer, 5, kLog);
    EXPECT_EQ(analyzer.last_language_, c.want);
    if (!c.message.empty()) {
      EXPECT_EQ(log.count(c.message), 1u);
    }
    EXPECT_EQ(records[0].metadata->get("entities"), Json::array());
    EXPECT_EQ(records[0].metadata->get("unmasked_text"), "");
  }
}

TEST(PIITextAnonymization, BoundedInOrderAndAllOrNothing) {
  NameAnalyzer analyzer({"Budi"});
  PIITextAnonymizationDataGenerator g(nullptr, std::vector<std::string>{}, "id", std::nullopt, 5,
                                      fixed_language("id"));
  std::vector<model::Element> records;
  for (int i = 0; i < 12; ++i) records.push_back(element("Budi " + std::to_string(i)));
  g.anonymize_elements(records, analyzer, 2, kLog);
  // An upper bound only, since scheduling may let fewer than two calls overlap.
  EXPECT_LE(analyzer.peak_.load(), 2);
  // The number shows that each result went back to its own position. Each text starts at
  // <PERSON_1>, since placeholders are numbered per element.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(records[static_cast<size_t>(i)].text, "<PERSON_1> " + std::to_string(i));
  EXPECT_EQ(analyzer.last_entities_, std::vector<std::string>{});

  // The failing element stands between two good ones, which must stay unmasked as well even if
  // their own work had finished.
  std::vector<model::Element> failing = {element("Budi"), element("FAIL Budi"), element("Budi")};
  EXPECT_THROW(g.anonymize_elements(failing, analyzer, 3, kLog), ValueError);
  for (const auto& e : failing) EXPECT_FALSE(e.metadata->contains("pii_mapping"));
  // A negative limit is refused before any element is worked on.
  EXPECT_THROW(g.anonymize_elements(failing, analyzer, -1, kLog), ValueError);
}

TEST(PIITextAnonymization, ResolvesTheAnalyzerFromUrlKeyAndTimeout) {
  std::vector<double> timeouts;
  // Recording each time-out also counts the factory calls, which the size check below relies on.
  PIITextAnonymizationDataGenerator g([&](const std::string&, const std::string&, double timeout) {
    timeouts.push_back(timeout);
    return std::make_shared<NameAnalyzer>(std::vector<std::string>{});
  });
  g.resolve_text_analyzer("http://ner", "k", std::nullopt);
  g.resolve_text_analyzer("http://ner", "k", 0.0);
  g.resolve_text_analyzer("http://ner", "k", 15.0);
  // No time-out and 0.0 both become 60 seconds; 15.0 is passed through.
  EXPECT_EQ(timeouts, (std::vector<double>{60.0, 60.0, 15.0}));
  for (auto [url, key] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"http://ner", ""},
                          {"", "k"},
                          {std::nullopt, "k"},
                          {"http://ner", std::nullopt}}) {
    EXPECT_THROW(g.resolve_text_analyzer(url, key, std::nullopt), ValueError);
  }
  // Still three: the four refused combinations did not reach the factory.
  EXPECT_EQ(timeouts.size(), 3u);
  EXPECT_EQ(g.element_processing_limit(), 5);
  EXPECT_EQ(PIITextAnonymizationDataGenerator(nullptr, std::nullopt, "id", std::nullopt, -3)
                .element_processing_limit(),
            5);
}

TEST(PIITextAnonymization, DetectsThroughTheExtra) {
  // No detector is given, so this goes through the real extra, which must be loadable where the
  // test runs.
  PIITextAnonymizationDataGenerator g(nullptr);
  vorn_testing::LogCapture log;
  EXPECT_EQ(
      g.detect_language("Pemerintah daerah wajib menyampaikan laporan keuangan kepada masyarakat setiap "
                        "tahun anggaran sesuai dengan ketentuan peraturan perundang-undangan yang berlaku.",
                        kLog),
      "id");
  // Digits and punctuation give the detector nothing to judge, so the default applies. The default
  // is also "id", so the result alone cannot tell a fallback from a detection; the single warning
  // counted below does.
  EXPECT_EQ(g.detect_language("12345 !!!", kLog), "id");
  EXPECT_EQ(log.count("Failed to detect language with error: No features in text.", vorn_core::kWarning), 1u);
}

// The call's options come from the generator's record: a wrongly typed one
// is refused naming it and its value, where it was skipped; a pii_enabled of
// None still switches the call off.
TEST(PIITextAnonymization, ReadsTheCallsOptionsFromItsRecord) {
  PIITextAnonymizationDataGenerator g(nullptr);
  const Json elements = model::Element::to_list_dict({element("Budi")});
  // The URL has the wrong type on purpose: a disabled call returns before checking it.
  EXPECT_EQ(g.generate(elements, {{"pii_enabled", nullptr}, {"ner_api_url", 5}}), elements);
  struct Case {
    Json options;
    const char* message;
  };
  // Each wrong value is refused while the options are read, before an analyser is needed, so the
  // null factory does not matter. Values are quoted in Python form, hence False.
  const Case cases[] = {
      {{{"ner_api_url", 5}}, "The option 'ner_api_url' must be a string, got 5."},
      {{{"ner_api_key", false}}, "The option 'ner_api_key' must be a string, got False."},
      {{{"element_processing_limit", 2.5}},
       "The option 'element_processing_limit' must be an integer, got 2.5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      g.generate(elements, c.options);
      ADD_FAILURE() << "no error";
    } catch (const InvalidConfigError& e) {
      // The error must name the generator as well as the option, so a caller with several
      // components can tell which one refused it.
      EXPECT_EQ(e.component(), "PIITextAnonymizationDataGenerator");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::data_generator::pii
