/*
 * Sends a PDF to the OCR service and returns the service's JSON answer. load_raw settles the
 * credentials, endpoint, timeout and cache of one call, then lets through_raw_cache run
 * request_ocr when an answer has to be fetched. request_ocr posts the file under a fresh request
 * id; the service either answers at once or queues the job, and then poll_ocr_result asks for that
 * id until the job ends or the time runs out. The settings of a call travel in a Call record
 * instead of members, so loads running at the same time do not overwrite each other's.
 */
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_raw_loader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/multipart.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/uuid.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::pdf {

using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// An answer with an error status, as the caught failure of a submit.
class HttpStatusError : public std::runtime_error {
 public:
  // The two-way split at 500 is enough because request_ocr throws this for 400 to 599 alone. The
  // text ends up in the log, hence the redacted URL.
  HttpStatusError(long status, const std::string& url)
      : std::runtime_error(std::to_string(status) + (status < 500 ? " Client" : " Server") +
                           " Error for url: " + redact_url(url)),
        status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// Whether the answer's status value is the text `status`.
bool is_text(const Json& value, std::string_view status) {
  // The type test must come first: a status may be missing (null) or a number, and get_ref would
  // throw on it. Such a value simply matches nothing.
  return value.is_string() && value.get_ref<const std::string&>() == status;
}
template <size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& statuses) {
  return std::any_of(statuses.begin(), statuses.end(), [&](std::string_view s) { return is_text(value, s); });
}
// Shared by submit and poll; the submit passes 0 when its failure carried no HTTP status.
bool is_auth_failure(long http_status) {
  const auto& denied = ostra::AUTH_FAILURE_HTTP_STATUSES;
  return std::find(denied.begin(), denied.end(), http_status) != denied.end();
}

// A poll failure a later poll may not repeat.
struct RetryablePollError {
  // Ends up as the "Last error" of the timeout warning. The struct is not a std::exception, so
  // only a handler naming it, or a catch-all, receives it.
  std::string text;
};

// The path of an http(s) URL as Python's urlparse splits it: after the
// network location, before any query or fragment, without the ";params"
// of its last segment. Raises ValueError for an unclosed bracketed host.
std::string url_path(std::string_view url) {
  std::string_view rest = url;
  const size_t colon = rest.find(':');
  // A colon at position 0 leaves no scheme, and scheme[0] below needs at least one character.
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool valid =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    // A host with a port but no "//" is read the same way: "box:80/v1" loses "box:" as a scheme
    // and leaves "80/v1".
    if (valid) rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // find_first_of gives npos when nothing follows the host; the minimum turns that into the end
    // of the text, so the path becomes empty.
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view netloc = rest.substr(0, end);
    // Comparing the two tests with != is true when exactly one kind of bracket is present.
    if ((netloc.find('[') != std::string_view::npos) != (netloc.find(']') != std::string_view::npos)) {
      throw ValueError("Invalid IPv6 URL");
    }
    rest.remove_prefix(end);
  }
  // The query and fragment go first, so that a "/" or ";" inside them cannot be taken for part of
  // the path.
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  const size_t last_slash = rest.rfind('/');
  // Searching from the last slash keeps a ";" in earlier segments: "/a;b/c;d" becomes "/a;b/c".
  const size_t semicolon = rest.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (semicolon != std::string_view::npos) rest = rest.substr(0, semicolon);
  return std::string(rest);
}

// Seconds as a log line shows them: whole numbers without a fraction.
Json seconds_value(double seconds) {
  // The bound keeps the cast within int64_t, and the finite test keeps infinity and NaN away from
  // it. 120.0 is shown as 120, while 2.5 stays as it is.
  if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) {
    return static_cast<int64_t>(seconds);
  }
  return seconds;
}

std::string float_text(double seconds) { return dumps(Json(seconds)); }

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing member and an explicit null look the same to the callers, which saves them a second
// check.
Json member_or_null(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? Json() : *it;
}

}  // namespace

struct OSTRAVisionOCRRawLoader::Call {
  std::string source;
  std::string username;
  std::string password;
  std::string api_key;
  std::string endpoint;
  // In seconds. It limits the submit and then, counted anew, the whole polling phase.
  double timeout = 0;
  vorn_core::Logger logger;
};

OSTRAVisionOCRRawLoader::OSTRAVisionOCRRawLoader(std::optional<std::string> username,
                                                 std::optional<std::string> password,
                                                 std::optional<std::string> api_key, std::string endpoint,
                                                 double timeout,
                                                 std::shared_ptr<vorn_datastore::BaseHybridCache> cache,
                                                 std::string ca_file)
    : username_(std::move(username)),
      password_(std::move(password)),
      api_key_(std::move(api_key)),
      endpoint_(std::move(endpoint)),
      timeout_(timeout),
      ca_file_(std::move(ca_file)),
      cache_(std::move(cache)) {
  // Counts presence, not content: three empty strings pass here and are refused later by load_raw.
  // Having all or none is what lets load_raw test `api_key_` alone for the whole set.
  const int given = username_.has_value() + password_.has_value() + api_key_.has_value();
  if (given != 0 && given != 3) {
    throw InvalidConfigError(
        "The OSTRA Vision OCR credentials are incomplete. Please provide the username, password, "
        "and API key together, or leave all three empty and provide them when loading.",
        class_name());
  }
}

// Names the API by the last segment of the endpoint's path: a path "/v1/general/" gives
// {"api":"general"}. Host, query and earlier segments do not enter the prefix.
std::string OSTRAVisionOCRRawLoader::build_cache_key_prefix(std::string_view endpoint) {
  std::string path = url_path(endpoint);
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string api;
  // Without a path there is no segment to take, so the whole endpoint stands in as the name.
  if (path.empty()) {
    api = std::string(endpoint);
  } else {
    const size_t slash = path.rfind('/');
    api = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  Json prefix = Json::object();
  prefix["api"] = api;
  // Separators and key order are fixed because this text goes into the cache key; another layout
  // would be another prefix.
  return dumps(prefix, {.item_separator = ",", .key_separator = ":", .sort_keys = true});
}

// Always throws, since the answer is JSON and not a list of elements; callers use load_raw or
// load_document.
model::ElementList OSTRAVisionOCRRawLoader::load(const std::string&, const LoadedElements&, const Json&) {
  throw TypeError("OSTRAVisionOCRRawLoader answers the service's JSON result, not elements");
}

// Wraps load_raw's JSON and passes no cache of its own. The elements loaded earlier are ignored.
LoadedElements OSTRAVisionOCRRawLoader::load_document(const std::string& source, const LoadedElements&,
                                                      const Json& options) {
  return LoadedElements(load_raw(source, options));
}

Json OSTRAVisionOCRRawLoader::load_raw(const std::string& source, const Json& options,
                                       std::shared_ptr<vorn_datastore::BaseHybridCache> cache) {
  return guarded([&]() -> Json {
    // Comes before the credentials are looked at, so a wrong file type is reported first.
    check_file_extension(source, {"PDF"}, component_name());
    Call call{source, {}, {}, {}, {}, timeout_, vorn_core::LoggerManager().get_logger(component_name())};

    // Credentials: all three from the call, or all three from the constructor.
    const auto opts = Options(options, component_name()).read<OSTRAVisionOCRRawLoaderOptions>();
    const std::optional<std::string>& user = opts.username;
    const std::optional<std::string>& password = opts.password;
    const std::optional<std::string>& key = opts.api_key;
    // The two sources are never mixed: a call that gives only a username is refused even if the
    // constructor holds the other two.
    const int given = user.has_value() + password.has_value() + key.has_value();
    if (given != 0 && given != 3) {
      throw InvalidConfigError(
          std::string("The OSTRA Vision OCR credentials are incomplete. Please provide the "
                      "username, password, and API key together") +
              (api_key_ ? ", or leave all three empty to use the ones set at initialization." : "."),
          component_name());
    }
    // Dereferencing is sound here because `given` can now only be 0 or 3.
    call.username = given ? *user : username_.value_or("");
    call.password = given ? *password : password_.value_or("");
    call.api_key = given ? *key : api_key_.value_or("");
    // Catches both credentials given nowhere and ones given as empty strings, from either source.
    if (call.username.empty() || call.password.empty() || call.api_key.empty()) {
      throw InvalidConfigError(
          "The OSTRA Vision OCR credentials are missing. Please provide the username, password, "
          "and API key.",
          component_name());
    }
    call.endpoint = opts.endpoint.value_or(endpoint_);
    if (opts.timeout) call.timeout = *opts.timeout;
    // A cache handed in for this call takes precedence over the constructor's.
    if (!cache) cache = cache_;

    const std::string prefix = build_cache_key_prefix(call.endpoint);
    // The key is made from the source and the prefix. User and timeout do not enter it, so
    // changing them does not change the key.
    const std::string cache_key =
        cache ? vorn_datastore::generate_content_cache_key(source, prefix) : std::string();
    return through_raw_cache(cache.get(), cache_key, source, call.logger, [&] {
      call.logger.info("Submitting PDF to OSTRA Vision OCR.");
      return request_ocr(call);
    });
  });
}

Json OSTRAVisionOCRRawLoader::request_ocr(const Call& call) {
  // Chosen on this side and sent with the submit; it later forms the last segment of the poll URL,
  // so both phases must use the same value.
  const std::string request_id = new_uuid4();
  const Headers headers = {{"Authorization", basic_authorization(call.username, call.password)},
                           {"x-api-key", call.api_key},
                           {"x-request-id", request_id}};
  // Written as a negation so that NaN is refused too; `timeout <= 0` would let it through.
  if (!(call.timeout > 0)) {
    throw ValueError("the timeout must be above 0 seconds, got " + float_text(call.timeout));
  }
  // Read outside the try block below, so a failure to read the file is not reported as a failed
  // request.
  const std::string pdf = read_file(call.source);

  MultipartWriter form;
  // Only the file's own name is sent, not the directories leading to it.
  form.add_file("image", base_name(call.source), pdf);
  form.add_field("table", "true");
  form.add_field("callback_url", ostra::DUMMY_CALLBACK_URL);
  HttpRequest request{.method = "POST", .url = call.endpoint, .headers = headers, .body = form.body()};
  request.ca_file = ca_file_;
  // The content type carries the boundary used in the body, so both must come from the same form.
  // It is added to the request's copy of the headers; the polls, which have no body, go without
  // it.
  request.headers.emplace_back("Content-Type", form.content_type());
  // The limit bounds the connection and every silence of the answer, and
  // the whole exchange too, so a stuck service cannot hold a load forever.
  const double limit = call.timeout;
  request.timeout_seconds = limit;
  request.connect_timeout_seconds = limit;
  request.read_timeout_seconds = limit;
  request.max_body_bytes = ostra::MAX_ANSWER_BYTES;

  Json body;
  // A transport failure, an error status and a body that is not JSON all end in the one handler
  // below, which logs them and picks the error to raise.
  try {
    HttpClient http;
    HttpResponse answer = http.send(request);
    if (answer.status >= 400 && answer.status <= 599) {
      throw HttpStatusError(answer.status, call.endpoint);
    }
    body = loads(answer.body);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // Must come before the wrapping below, or an interrupt would be turned into a failed request.
    rethrow_if_interrupt(error);
    call.logger.warning("OSTRA Vision OCR submit for file %r failed: %s",
                        Json::array({call.source, failure_text(error)}), error);
    long status = 0;
    // An exception_ptr cannot be inspected directly, so it is thrown again to learn its type. For
    // anything but an HttpStatusError the status stays 0.
    try {
      std::rethrow_exception(error);
    } catch (const HttpStatusError& e) {
      status = e.status();
    } catch (...) {
    }
    // HTTP 415 means an unsupported media type, so the file is blamed and not the request.
    if (status == 415) throw InvalidFileError(std::string(INVALID_PDF_MESSAGE), component_name(), error);
    if (is_auth_failure(status)) {
      throw UnauthorizedError(std::string(ostra::UNAUTHORIZED_MESSAGE), component_name(), error);
    }
    throw RequestFailedError(std::string(ostra::REQUEST_FAILED_MESSAGE), component_name(), error);
  }
  // Valid JSON such as "[]" gets this far but has no status to read. No exception was caught, so
  // none is attached as the cause.
  if (!body.is_object()) {
    throw RequestFailedError(std::string(ostra::REQUEST_FAILED_MESSAGE), component_name());
  }

  const Json status = member_or_null(body, "status");
  if (is_text(status, ostra::STATUS_SUCCESS)) {
    if (body.contains("read")) {
      call.logger.info("OSTRA Vision OCR answered the async submit synchronously for file '%s'.",
                       Json::array({call.source}));
      // The whole body is returned here, while a polled job returns only the "data" member of its
      // envelope.
      return body;
    }
    call.logger.warning("OSTRA Vision OCR async submit for file %r returned SUCCESS without a read payload.",
                        Json::array({call.source}));
    throw RequestFailedError(std::string(ostra::REQUEST_FAILED_MESSAGE), component_name());
  }
  // A missing status is null and therefore also lands here, as a failed submit.
  if (!is_text(status, ostra::STATUS_QUEUED)) {
    call.logger.warning("OSTRA Vision OCR async submit failed for file %r with status: %s and reason: %s",
                        Json::array({call.source, status, member_or_null(body, "reason")}));
    if (is_text(status, ostra::STATUS_FILE_INVALID_FORMAT)) {
      throw InvalidFileError(std::string(INVALID_PDF_MESSAGE), component_name());
    }
    throw RequestFailedError(std::string(ostra::REQUEST_FAILED_MESSAGE), component_name());
  }
  call.logger.info("Polling OSTRA Vision OCR request '%s' for file '%s'.",
                   Json::array({request_id, call.source}));
  return poll_ocr_result(call, request_id, headers);
}

Json OSTRAVisionOCRRawLoader::poll_ocr_result(const Call& call, const std::string& request_id,
                                              const Headers& headers) {
  // Trailing slashes go so that exactly one stands before the id: an endpoint ending in
  // "/general/" or "/general" gives "/general/ID" either way.
  std::string poll_url = call.endpoint;
  while (!poll_url.empty() && poll_url.back() == '/') poll_url.pop_back();
  poll_url += "/" + request_id;
  const std::string context = "request '" + request_id + "' and file '" + call.source + "'";
  auto failed = [&] {
    return RequestFailedError(std::string(ostra::REQUEST_FAILED_MESSAGE), component_name());
  };

  // One poll: the ended job's OCR outcome, null while it runs.
  HttpClient http;
  // A RetryablePollError means the loop below may ask again; any other exception leaves
  // poll_ocr_result and ends the load.
  auto poll_once = [&](double http_timeout) -> Json {
    HttpResponse answer;
    try {
      answer = http.send({.url = poll_url,
                          .headers = headers,
                          .timeout_seconds = http_timeout,
                          .connect_timeout_seconds = http_timeout,
                          .ca_file = ca_file_,
                          .max_body_bytes = ostra::MAX_ANSWER_BYTES});
    } catch (const HttpTransportError& e) {
      // An answer over the cap would come back as long on every poll.
      if (e.kind() == HttpTransportError::kBodyTooLarge) {
        call.logger.warning("OSTRA Vision OCR poll for %s failed: %s", Json::array({context, e.what()}));
        throw RequestFailedError(std::string(ostra::REQUEST_FAILED_MESSAGE), component_name(),
                                 std::current_exception());
      }
      throw RetryablePollError{e.what()};
    }
    const long code = answer.status;
    if (code >= 400) {
      // Too many requests and server errors may pass, so they are retried. Other codes from 400 up
      // end the load at once, without using up the remaining time.
      if (code == 429 || code >= 500) throw RetryablePollError{"HTTP " + std::to_string(code)};
      call.logger.warning("OSTRA Vision OCR poll for %s returned HTTP %s.", Json::array({context, code}));
      if (is_auth_failure(code)) {
        throw UnauthorizedError(std::string(ostra::UNAUTHORIZED_MESSAGE), component_name());
      }
      throw failed();
    }
    const std::string_view text = strip(answer.body, " \t\n\r\x0b\x0c");
    if (text.empty()) {
      call.logger.warning("OSTRA Vision OCR poll for %s returned an empty body (HTTP %s).",
                          Json::array({context, code}));
      throw failed();
    }
    Json envelope;
    try {
      envelope = loads(text);
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      rethrow_if_interrupt(error);
      // Only the first 100 characters of the body are logged, since it may be very long.
      call.logger.warning(
          "OSTRA Vision OCR poll for %s returned a body that is not valid JSON (HTTP %s, body: %s): %s",
          Json::array({context, code, py_slice(text, 0, 100), failure_text(error)}), error);
      throw RequestFailedError(std::string(ostra::REQUEST_FAILED_MESSAGE), component_name(), error);
    }
    if (!envelope.is_object()) {
      call.logger.warning(
          "OSTRA Vision OCR poll for %s returned a body that is not a JSON object (HTTP %s, type: %s).",
          Json::array({context, code, py_type_name(envelope)}));
      throw failed();
    }
    const Json status = member_or_null(envelope, "status");
    // Checked before the final statuses; the null returned here is the loop's signal to wait and
    // ask again.
    if (is_one_of(status, ostra::IN_PROGRESS_STATUSES)) {
      call.logger.info("OSTRA Vision OCR request '%s' is %s.", Json::array({request_id, status}));
      return Json();
    }
    if (!is_one_of(status, ostra::FINAL_STATUSES)) {
      call.logger.warning("OSTRA Vision OCR poll for %s returned unexpected status: %s",
                          Json::array({context, status}));
      throw failed();
    }
    Json data = member_or_null(envelope, "data");
    // Missing, null or empty data becomes an empty object, so the job still reaches the warning
    // below, with a null data status. A non-empty value of another type, such as a list with
    // items, fails right away.
    if (!py_truthy(data)) data = Json::object();
    if (!data.is_object()) throw failed();
    const Json data_status = member_or_null(data, "status");
    // The envelope's status says that the job has ended; this one says how the OCR went and alone
    // decides whether there is a result.
    if (is_text(data_status, ostra::STATUS_SUCCESS)) return data;
    // An empty or null "error" counts as absent, and "reason" is shown in its place.
    auto detail = [](const Json& object) {
      const Json error = member_or_null(object, "error");
      return py_truthy(error) ? error : member_or_null(object, "reason");
    };
    call.logger.warning(
        "OSTRA Vision OCR async request %r for file %r failed with data status: %s and error: %s. "
        "Job status: %s, job error: %s",
        Json::array({request_id, call.source, data_status, detail(data), status, detail(envelope)}));
    if (is_text(data_status, ostra::STATUS_FILE_INVALID_FORMAT)) {
      throw InvalidFileError(std::string(INVALID_PDF_MESSAGE), component_name());
    }
    throw failed();
  };

  WaitClock& wait = clock();
  Json last_error;  // None until a retryable failure
  // Counting starts after the submit, so a queued load can take about twice the timeout: with 60
  // seconds, up to 60 for the submit and 60 more for polling.
  const double deadline = wait.now() + call.timeout;
  double delay = ostra::INITIAL_POLL_INTERVAL_SECONDS;
  // The first poll goes out without a wait; the sleep comes after each poll that brought no
  // result.
  for (;;) {
    double left = deadline - wait.now();
    if (left <= 0) break;
    try {
      // The smaller limit keeps a single request from running past the deadline.
      Json result = poll_once(std::min(ostra::POLL_HTTP_TIMEOUT_SECONDS, left));
      if (!result.is_null()) return result;
    } catch (const RetryablePollError& e) {
      last_error = e.text;
      call.logger.warning("OSTRA Vision OCR poll for request '%s' hit a retryable error: %s",
                          Json::array({request_id, e.text}));
    }
    // Read again because the poll itself took time; the earlier value would make the sleep too
    // long.
    left = deadline - wait.now();
    if (left <= 0) break;
    // After a sleep cut short to `left`, the next turn finds no time remaining and ends the loop
    // without another poll.
    wait.sleep(std::min(delay, left));
    // The wait doubles up to the cap, for example from 2 to 4 seconds, so long jobs are asked
    // about less often.
    delay = std::min(delay * 2, ostra::MAX_POLL_INTERVAL_SECONDS);
  }
  // `last_error` is null when each poll found the job still running. It is not cleared by a later
  // good poll, so it may name a failure from well before the timeout.
  call.logger.warning(
      "OSTRA Vision OCR async request %r for file %r timed out after %s seconds. Last error: %s",
      Json::array({request_id, call.source, seconds_value(call.timeout), last_error}));
  throw ProcessingTimeoutError(std::string(ostra::TIMED_OUT_MESSAGE), component_name());
}

}  // namespace vorn_tessary::loader::pdf
