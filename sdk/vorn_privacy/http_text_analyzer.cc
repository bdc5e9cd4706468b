/*
 * Sends one text to a named-entity service and turns the answer into spans, or raises
 * AnalyzerError. analyze() builds the JSON body and headers from its arguments and the
 * constructor's settings, sends them, checks the status and only then lets read_spans() parse the
 * body. The object is not changed after construction and each call makes its own HttpClient, so
 * calls share no changing state here. Offsets are not compared with the text; TextAnonymizer drops
 * those that do not fit.
 */
#include "vorn_privacy/http_text_analyzer.h"

#include <fmt/format.h>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"

namespace vorn_privacy {

using vorn_tessary::Json;

HttpTextAnalyzer::HttpTextAnalyzer(std::string url, std::string api_key, double timeout_seconds)
    : url_(std::move(url)), api_key_(std::move(api_key)), timeout_seconds_(timeout_seconds) {}

namespace {

// The spans of the service's answer; AnalyzerError when it is no list of
// spans. Items without a usable type or offsets are the anonymiser's to drop,
// so only their form is checked here.
std::vector<AnalyzerResult> read_spans(const std::string& body) {
  Json answer;
  try {
    answer = vorn_tessary::loads(body);
  } catch (const std::exception&) {
    throw AnalyzerError("The named-entity service answered no JSON.");
  }
  if (!answer.is_array()) throw AnalyzerError("The named-entity service answered no list of spans.");
  std::vector<AnalyzerResult> out;
  out.reserve(answer.size());
  for (const Json& item : answer) {
    const Json* type = item.is_object() && item.contains("entity_type") ? &item["entity_type"] : nullptr;
    const Json* start = item.is_object() && item.contains("start") ? &item["start"] : nullptr;
    const Json* end = item.is_object() && item.contains("end") ? &item["end"] : nullptr;
    // One malformed item fails the whole answer. Offsets must be JSON integers, so a start of "0"
    // is refused, while a start of -1 passes here.
    if (!type || !type->is_string() || !start || !start->is_number_integer() || !end ||
        !end->is_number_integer()) {
      throw AnalyzerError("The named-entity service answered a span without entity_type, start and end.");
    }
    AnalyzerResult r;
    r.entity_type = type->get<std::string>();
    r.start = start->get<long>();
    r.end = end->get<long>();
    // A score that is absent or not a number stays 0, so the span loses an overlap against one
    // scored above 0.
    if (auto score = item.find("score"); score != item.end() && score->is_number())
      r.score = score->get<double>();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<AnalyzerResult> HttpTextAnalyzer::analyze(
    const std::string& text, const std::string& language,
    const std::optional<std::vector<std::string>>& entities) const {
  Json body = Json::object();
  body["text"] = text;
  body["language"] = language;
  if (entities) body["entities"] = *entities;
  vorn_tessary::HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.body = vorn_tessary::dump_compact(body);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!api_key_.empty()) request.headers.emplace_back("X-API-Key", api_key_);
  if (timeout_seconds_ > 0) request.timeout_seconds = timeout_seconds_;
  // Keeps connecting within the time for the whole request: with a timeout of 5 seconds, a longer
  // connect limit becomes 5.
  request.connect_timeout_seconds = std::min(request.connect_timeout_seconds, request.timeout_seconds);
  request.max_body_bytes = kMaxAnalyzerAnswerBytes;
  vorn_tessary::HttpResponse response;
  try {
    vorn_tessary::HttpClient client;  // connections are pooled across clients
    response = client.send(request);
  } catch (const vorn_tessary::HttpTransportError& e) {
    throw AnalyzerError(fmt::format("The named-entity service at {} could not be reached: {}",
                                    vorn_tessary::redact_url(url_), e.what()));
  }
  // Tested before the body is parsed, so a 500 with a JSON body is reported by its status alone
  // and its text stays out of the message.
  if (response.status < 200 || response.status >= 300) {
    throw AnalyzerError(fmt::format("The named-entity service at {} answered status {}.",
                                    vorn_tessary::redact_url(url_), response.status));
  }
  return read_spans(response.body);
}

}  // namespace vorn_privacy
