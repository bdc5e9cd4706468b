// A client of a named-entity analyser service over HTTP. Each analyze()
// posts {"text", "language"[, "entities"]} as JSON to the service URL with
// the key in the "X-API-Key" header and reads the answer, a JSON list of
// {"entity_type", "start", "end", "score"} with offsets in code points:
//   HttpTextAnalyzer analyzer("http://ner.internal/analyze", key, 60.0);
//   auto spans = analyzer.analyze("Call Budi", "id", std::nullopt);
// Raises AnalyzerError for a transport failure, a status other than 2xx or
// an answer that is not such a list (messages never carry the key or the
// text). Shared by many threads at once.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorn_privacy/text_anonymizer.h"

namespace vorn_privacy {

class AnalyzerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest analyser answer read; a longer one fails the request.
inline constexpr size_t kMaxAnalyzerAnswerBytes = size_t{64} << 20;

class HttpTextAnalyzer final : public BaseTextAnalyzer {
 public:
  HttpTextAnalyzer(std::string url, std::string api_key, double timeout_seconds);

  std::vector<AnalyzerResult> analyze(const std::string& text, const std::string& language,
                                      const std::optional<std::vector<std::string>>& entities) const override;

  const std::string& url() const { return url_; }
  double timeout_seconds() const { return timeout_seconds_; }

 private:
  std::string url_, api_key_;
  double timeout_seconds_;
};

}  // namespace vorn_privacy
