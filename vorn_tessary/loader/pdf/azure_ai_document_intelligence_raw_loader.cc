/*
 * Gets the analysis result of a PDF from Azure AI Document Intelligence as raw JSON, with an
 * optional cache in front. A load checks the file name, builds a key from the file's content, the
 * model and the features, and contacts the service only on a cache miss. The exchange submits the
 * whole file once, then polls the address the service names until the analysis ends or one
 * deadline for the whole exchange passes. Failures of the service travel inside as a private
 * exception that keeps status and detail, and load_raw turns them into the coded errors callers
 * see.
 */
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_raw_loader.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::pdf {

namespace {

// A failed exchange with the service, as its caught failure: the HTTP
// status (0 when no answer came) and the error detail of its body.
class ServiceError : public std::runtime_error {
 public:
  ServiceError(long status, Json detail, const std::string& text)
      : std::runtime_error(text), status_(status), detail_(std::move(detail)) {}
  long status() const { return status_; }
  // The body's "error" object, or null.
  const Json& detail() const { return detail_; }

 private:
  long status_;
  Json detail_;
};

// What the service's error detail says: "(Code) Message", as its own client
// prints it.
std::string detail_text(const Json& detail) {
  // An empty text means that the body said nothing usable, and the callers then put their own
  // wording in its place. A detail with code "A" and message "b" gives "(A) b".
  if (!detail.is_object()) return "";
  std::string out;
  if (auto code = detail.find("code"); code != detail.end() && code->is_string()) {
    out = "(" + code->get<std::string>() + ") ";
  }
  if (auto message = detail.find("message"); message != detail.end() && message->is_string()) {
    out += message->get<std::string>();
  }
  return out;
}

// The "error" object of an answer body, or null when the body has none.
Json error_detail(std::string_view body) {
  // A failed request may carry a body that is not JSON at all. That must not hide the real
  // failure, so parse errors end in null and the HTTP status alone tells what happened.
  try {
    Json parsed = loads(body);
    if (parsed.is_object()) {
      auto it = parsed.find("error");
      if (it != parsed.end() && it->is_object()) return *it;
    }
  } catch (const std::exception&) {
  }
  return Json();
}

// Builds the exception without throwing it; the callers throw. The text has to be made before the
// detail is moved away, as it is read from it.
ServiceError status_error(const HttpResponse& answer) {
  Json detail = error_detail(answer.body);
  std::string text = detail_text(detail);
  if (text.empty()) text = "Operation returned an invalid status code " + std::to_string(answer.status);
  return ServiceError(answer.status, std::move(detail), text);
}

// An empty list passes too, which is the normal case of no extra features.
bool is_text_list(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& f) { return f.is_string(); });
}

}  // namespace

// Stores the credentials unchecked. They are tested only when a request is really needed, so a
// loader without them can still answer from its cache.
AzureAIDocumentIntelligenceRawLoader::AzureAIDocumentIntelligenceRawLoader(
    std::optional<std::string> endpoint, std::optional<std::string> key,
    std::shared_ptr<vorn_datastore::BaseHybridCache> cache, double timeout, std::string ca_file)
    : endpoint_(std::move(endpoint)),
      key_(std::move(key)),
      cache_(std::move(cache)),
      timeout_(timeout),
      ca_file_(std::move(ca_file)) {}

// Sorting makes the order of the features irrelevant: ["b","a"] and ["a","b"] with model "m" both
// give {"features":["a","b"],"model_id":"m"}. Duplicates are kept and lead to a different key.
std::string AzureAIDocumentIntelligenceRawLoader::build_cache_key_prefix(const Json& model_id,
                                                                         const Json& features) {
  if (!features.is_array()) {
    throw TypeError(std::string("'") + py_type_name(features) + "' object is not iterable");
  }
  if (!is_text_list(features)) {
    throw TypeError("'<' not supported between instances of the features");
  }
  std::vector<std::string> sorted;
  for (const Json& f : features) sorted.push_back(f.get<std::string>());
  std::sort(sorted.begin(), sorted.end());  // UTF-8 byte order is code-point order
  Json prefix = Json::object();
  prefix["model_id"] = model_id;
  prefix["features"] = sorted;
  return dumps(prefix, {.item_separator = ",", .key_separator = ":", .sort_keys = true});
}

// Exists because the base class asks for it; raw JSON cannot be given as elements, so callers go
// through load_document or load_raw.
model::ElementList AzureAIDocumentIntelligenceRawLoader::load(const std::string&, const LoadedElements&,
                                                              const Json&) {
  throw TypeError("AzureAIDocumentIntelligenceRawLoader answers the analysis result, not elements");
}

LoadedElements AzureAIDocumentIntelligenceRawLoader::load_document(const std::string& source,
                                                                   const LoadedElements&,
                                                                   const Json& options) {
  return LoadedElements(load_raw(source, options));
}

Json AzureAIDocumentIntelligenceRawLoader::load_raw(const std::string& source, const Json& options) {
  return guarded([&]() -> Json {
    check_file_extension(source, {"PDF"}, component_name());
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component_name());
    const bool has_options = options.is_object();
    // Only an absent option gets the default. An explicit null is kept and raises a TypeError
    // later: for features when the prefix is built, for the model when it is sent.
    const Json model_id =
        has_options && options.contains("model_id") ? options["model_id"] : Json(azure::DEFAULT_MODEL_ID);
    const Json features = has_options && options.contains("features") ? options["features"] : Json::array();
    // Built even without a cache, because this call is also what proves that the features are a
    // list of texts; analyze reads them as strings without checking again.
    const std::string prefix = build_cache_key_prefix(model_id, features);
    const std::shared_ptr<vorn_datastore::BaseHybridCache> cache = cache_;
    // Without a cache the key has no use, so it is left empty and not derived from the file.
    const std::string cache_key =
        cache ? vorn_datastore::generate_content_cache_key(source, prefix) : std::string();
    // The cache comes first: a cached result needs no service, so a loader
    // without credentials serves it too.
    return through_raw_cache(cache.get(), cache_key, source, logger, [&]() -> Json {
      // analyze dereferences both optionals, so this check has to come before it.
      if (!endpoint_ || endpoint_->empty() || !key_ || key_->empty()) {
        throw InvalidConfigError(std::string(azure::MISSING_CREDENTIALS_MESSAGE), component_name());
      }
      try {
        return analyze(source, model_id, features);
      } catch (const ServiceError& e) {
        std::exception_ptr error = std::current_exception();
        logger.warning("Azure AI Document Intelligence analysis for %r failed: %s",
                       Json::array({source, e.what()}), error);
        const Json& detail = e.detail();
        // Points into the detail held by the caught exception, so it is valid only inside this
        // handler.
        const Json* inner =
            detail.is_object() && detail.contains("innererror") ? &detail["innererror"] : nullptr;
        // Tested before the status, because a file the service cannot read is the file's fault
        // whatever the HTTP status was; a failed analysis, for one, arrives with status 200.
        if (inner && inner->is_object() && inner->value("code", Json()) == "InvalidContent") {
          throw InvalidFileError(std::string(INVALID_PDF_MESSAGE), component_name(), error);
        }
        if (e.status() == 401 || e.status() == 403) {
          throw UnauthorizedError(std::string(azure::UNAUTHORIZED_MESSAGE), component_name(), error);
        }
        // Takes what is left, including status 0, which stands for no answer at all.
        throw RequestFailedError(std::string(azure::REQUEST_FAILED_MESSAGE), component_name(), error);
      }
    });
  });
}

Json AzureAIDocumentIntelligenceRawLoader::analyze(const std::string& source, const Json& model_id,
                                                   const Json& features) const {
  if (!model_id.is_string()) {
    throw TypeError(std::string("model_id must be a str, not ") + py_type_name(model_id));
  }
  WaitClock& wait = clock();
  // One deadline covers the submission, its retries, the polls and the pauses between them.
  const double deadline = wait.now() + timeout_;
  const RetryPolicy retries{3, 0.8, 120};  // as the service's own client retries
  HttpClient http;
  auto timed_out = [&] {
    return ProcessingTimeoutError(std::string(azure::TIMED_OUT_MESSAGE), component_name());
  };
  // One exchange, retried where a retry can mend it; a failure past the
  // deadline is a time-out.
  auto exchange = [&](HttpRequest request) {
    request.headers.emplace_back("Ocp-Apim-Subscription-Key", *key_);
    request.max_body_bytes = azure::MAX_ANSWER_BYTES;
    // Cuts a request to the time left: with 200 seconds to go, a limit of 600 becomes 200. The
    // floor of a millisecond keeps the value above zero once the deadline has passed.
    request.timeout_seconds = std::min(request.timeout_seconds, std::max(deadline - wait.now(), 0.001));
    request.read_timeout_seconds = 120;
    request.ca_file = ca_file_;
    try {
      return send_with_retries(http, request, retries, wait, deadline);
    } catch (const HttpTransportError& e) {
      // A broken connection after the deadline is reported as a time-out, an earlier one as a
      // service failure with status 0.
      if (wait.now() >= deadline) throw timed_out();
      throw ServiceError(0, Json(), e.what());
    }
  };
  auto parse = [](const HttpResponse& answer) {
    try {
      return loads(answer.body);
    } catch (const std::exception& e) {
      throw ServiceError(answer.status, Json(), std::string("the answer is not JSON: ") + e.what());
    }
  };

  // Trailing slashes go, so that an endpoint written with or without one gives the same address.
  std::string base = *endpoint_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/documentintelligence/documentModels/" +
                    percent_encode(model_id.get<std::string>()) +
                    ":analyze?api-version=" + std::string(azure::API_VERSION);
  if (!features.empty()) {
    std::string joined;
    for (const Json& f : features) joined += (joined.empty() ? "" : ",") + f.get<std::string>();
    url += "&features=" + percent_encode(joined);
  }
  // The file is held in memory and grows by a third as base64, 3 bytes becoming 4 characters. That
  // alphabet has no quotes or backslashes, so the JSON body can be joined without escaping.
  const std::string pdf = read_file(source);
  std::string body = "{\"base64Source\":\"" + base64_encode(pdf) + "\"}";
  HttpResponse submitted = exchange({.method = "POST",
                                     .url = url,
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = std::move(body),
                                     .timeout_seconds = 600});
  if (submitted.status != 202 && submitted.status != 200) throw status_error(submitted);
  const std::string* location = submitted.header("Operation-Location");
  if (!location) throw ServiceError(submitted.status, Json(), "the answer names no Operation-Location");
  // The key goes only to the resource it belongs to.
  if (origin_of(*location) != origin_of(base)) {
    throw ServiceError(submitted.status, Json(),
                       "the Operation-Location is on another host: " + redact_url(*location));
  }
  const std::string poll_url = *location;
  for (;;) {
    if (wait.now() >= deadline) throw timed_out();
    HttpResponse answer = exchange({.url = poll_url, .timeout_seconds = 120});
    if (answer.status != 200) throw status_error(answer);
    Json state = parse(answer);
    if (!state.is_object()) throw ServiceError(answer.status, Json(), "the answer is not a JSON object");
    const Json status = state.value("status", Json());
    if (status == "succeeded") {
      auto it = state.find("analyzeResult");
      if (it == state.end() || !it->is_object()) {
        throw ServiceError(answer.status, Json(), "the finished analysis holds no analyzeResult");
      }
      // The result can be large; moving it out of the local answer avoids a copy.
      return std::move(*it);
    }
    // Such an end comes with HTTP status 200, so the reason is in the body. The text is again made
    // before the detail is moved into the exception.
    if (status == "failed" || status == "canceled") {
      Json detail = state.value("error", Json());
      std::string text = detail_text(detail);
      throw ServiceError(answer.status, std::move(detail),
                         text.empty() ? "the analysis " + status.get<std::string>() : text);
    }
    // A status not known here ends the load at once instead of polling until the deadline.
    if (status != "notStarted" && status != "running") {
      throw ServiceError(answer.status, Json(), "unexpected analysis status: " + dumps(status));
    }
    double interval = retry_after_seconds(answer);
    // A negative interval means that the answer gave no waiting time to follow.
    if (interval < 0) interval = azure::DEFAULT_POLL_INTERVAL_SECONDS;
    interval = std::min(interval, 60.0);
    const double left = deadline - wait.now();
    if (left <= 0) throw timed_out();
    // The pause ends at the deadline at the latest: with 5 seconds left, an interval of 60 sleeps
    // 5, and the check at the top of the loop then raises the time-out.
    wait.sleep(std::min(interval, left));
  }
}

}  // namespace vorn_tessary::loader::pdf
