// vorn_privacy: PII in text replaced by placeholders and put back.
// A text analyser finds the PII spans (a named-entity service); the
// anonymiser resolves overlapping spans, gives each distinct value of an
// entity type one placeholder ("<PERSON_1>") and keeps the mapping back;
// restore_placeholders puts stored values back in one pass.
//   TextAnonymizer a(analyzer);
//   std::string masked = a.anonymize("Call Budi at 0812", "id", std::nullopt);
//   // masked == "Call <PERSON_1> at <PHONE_NUMBER_1>"
//   a.deanonymizer_mapping();  // {"PERSON": {"<PERSON_1>": "Budi"}, ...}
// An analyser may be shared between threads; an anonymiser serves one
// text at a time. Values are never logged.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_privacy {

// One PII span: its entity type, its code-point offsets [start, end) in the
// analysed text and the analyser's confidence.
struct AnalyzerResult {
  std::string entity_type;
  long start = 0;
  long end = 0;
  double score = 0;
};

class BaseTextAnalyzer {
 public:
  virtual ~BaseTextAnalyzer() = default;
  // The PII spans of `text`; `entities` limits the entity types (none: the
  // analyser's own choice). Spans are outside input: the anonymiser checks
  // them.
  virtual std::vector<AnalyzerResult> analyze(
      const std::string& text, const std::string& language,
      const std::optional<std::vector<std::string>>& entities) const = 0;
};

// Placeholders by entity type, in the order the types were first found;
// within a type, placeholder to value in the order of numbering.
using DeanonymizerMapping =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

class TextAnonymizer {
 public:
  explicit TextAnonymizer(std::shared_ptr<const BaseTextAnalyzer> text_analyzer);

  // `text` with each PII span the analyser reports replaced by its
  // placeholder. Spans outside the text or empty are dropped; of
  // overlapping spans the higher score wins, then the longer, then the
  // earlier. Raises what the analyser raises.
  std::string anonymize(const std::string& text, const std::string& language,
                        const std::optional<std::vector<std::string>>& entities);
  // The placeholders of every anonymize call so far.
  const DeanonymizerMapping& deanonymizer_mapping() const { return mapping_; }

 private:
  // The placeholder of `value` under `type`, made on first use.
  const std::string& placeholder(const std::string& type, const std::string& value);

  std::shared_ptr<const BaseTextAnalyzer> analyzer_;
  DeanonymizerMapping mapping_;
};

// `text` with every non-overlapping occurrence of a key of `mapping`
// replaced by its value in one left-to-right pass: at each place the
// longest key that starts there wins; values are inserted as they are and
// not scanned again. `found` receives how many distinct keys occurred.
// Keys must not be empty.
std::string restore_placeholders(std::string_view text,
                                 const std::vector<std::pair<std::string, std::string>>& mapping,
                                 size_t* found = nullptr);

}  // namespace vorn_privacy
