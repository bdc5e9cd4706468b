/*
 * Turns a crawl request into a JSON call to the Zyte API and the answer back into a Response. The
 * constructor fixes the endpoint and the Authorization value; download() builds the parameters,
 * starts a POST on the crawler's HttpMulti and returns. The transfer's callback later hands done
 * either a Response or a Failure. That callback works on the handler itself, so the handler has to
 * outlive its transfers, and registration has to come before a crawl looks the handler up by name.
 */
#include "vorn_tessary/crawl/zyte_download_handler.h"

#include <memory>
#include <mutex>

#include <strings.h>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/crawl/engine.h"

namespace vorn_tessary::crawl {

namespace {

// Room for the answer's JSON around the page: URL, headers, escapes.
constexpr size_t kEnvelopeBytes = size_t{1} << 20;

// A missing member, one of another type and an empty string all come back as "", so callers need
// one test for the three.
std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts: 1 or "true" reads as false.
bool flag(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The API parameters for `request`: its URL, what transparent mode maps from
// it, then the entries of meta "zyte_api_automap".
Json api_parameters(const Request& request) {
  Json params = Json::object();
  params["url"] = request.url;
  Json extra = Json::object();
  auto automap = request.meta.find("zyte_api_automap");
  if (automap != request.meta.end() && automap->is_object()) extra = *automap;
  const bool rendered = flag(extra, "browserHtml") || flag(extra, "screenshot");
  if (!rendered && !extra.contains("httpResponseBody")) params["httpResponseBody"] = true;
  if (!extra.contains("httpResponseHeaders")) params["httpResponseHeaders"] = true;
  // A rendered request drops its method and body here. Otherwise a POST with body "q=1" adds
  // httpRequestMethod "POST" and httpRequestBody "cT0x".
  if (!rendered) {
    if (request.method != "GET") params["httpRequestMethod"] = request.method;
    if (!request.body.empty()) params["httpRequestBody"] = base64_encode(request.body);
  }
  // Copied last, so the caller's entries replace the mapped ones, "url" included.
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// The text of a service error from its problem document (or its start).
std::string problem_text(long status, const std::string& body) {
  std::string type, detail;
  try {
    Json problem = loads(body);
    if (problem.is_object()) {
      type = text_member(problem, "type");
      detail = text_member(problem, "detail");
      if (detail.empty()) detail = text_member(problem, "title");
    }
  } catch (const ValueError&) {
  }
  // The fallbacks run detail, title, then the first 200 bytes of the body, which also covers a
  // body that did not parse.
  if (detail.empty()) detail = body.substr(0, 200);
  return "Zyte API error (status=" + std::to_string(status) + ", type=" + (type.empty() ? "none" : type) +
         "): " + detail;
}

class ZyteDownloadHandler : public DownloadHandler {
 public:
  explicit ZyteDownloadHandler(Crawler& crawler) : multi_(crawler.http()) {
    const Settings& s = crawler.settings();
    const std::string key = s.get_string("ZYTE_API_KEY");
    // An empty key leaves authorization_ empty, which download() takes as the sign to refuse;
    // building the handler does not fail.
    if (!key.empty()) authorization_ = "Basic " + base64_encode(key + ":");
    endpoint_ = s.get_string("ZYTE_API_URL", kDefaultZyteApiUrl);
    // The default above covers an unset URL, this one a URL set to "", on which back() would be
    // undefined.
    if (endpoint_.empty()) endpoint_ = kDefaultZyteApiUrl;
    if (endpoint_.back() != '/') endpoint_ += '/';
    endpoint_ += "extract";
  }

  void download(const Request& request, const DownloadLimits& limits, DownloadDone done) override {
    // Thrown before a transfer starts, so done is not called and active_ stays as it was.
    if (authorization_.empty())
      throw ValueError("no Zyte API key: the setting ZYTE_API_KEY is empty or unset");
    const size_t max_page = limits.max_body_bytes ? limits.max_body_bytes : kDefaultMaxBodyBytes;
    HttpRequest h;
    h.method = "POST";
    h.url = endpoint_;
    h.headers = {{"Authorization", authorization_},
                 {"Content-Type", "application/json"},
                 {"Accept", "application/json"}};
    h.body = dump_compact(api_parameters(request));
    h.timeout_seconds = limits.timeout_seconds;
    // Connecting may not take longer than the whole request is allowed.
    h.connect_timeout_seconds = std::min(h.connect_timeout_seconds, limits.timeout_seconds);
    // Base64 makes a page a third longer; the cap on the page itself is
    // checked once it is decoded.
    h.max_body_bytes =
        max_page > kDefaultMaxBodyBytes / 2 ? kDefaultMaxBodyBytes : 2 * max_page + kEnvelopeBytes;
    // The caller's request may be gone when the transfer ends, so the callback owns a copy. Behind
    // a shared_ptr it can still be moved out, though a lambda's own captures are const.
    auto shared_request = std::make_shared<Request>(request);
    multi_.start(h, [this, shared_request, max_page, done = std::move(done)](HttpResponse* r,
                                                                             const HttpTransportError* e) {
      // Counted down before done runs, so code called from done already sees this transfer as
      // finished.
      --active_;
      if (e) {
        Failure f = transport_failure(*e, std::move(*shared_request));
        done(nullptr, &f);
        return;
      }
      Failure f;
      f.request = std::move(*shared_request);
      if (r->status != 200) {
        // Rate limits and the service's own troubles pass; the engine retries them.
        f.kind = r->status == 429 || r->status >= 500 ? Failure::kTransport : Failure::kHttpStatus;
        f.status = r->status;
        f.message = problem_text(r->status, r->body);
        done(nullptr, &f);
        return;
      }
      Response response;
      // Parsing and decoding errors become a Failure here instead of escaping into the transfer
      // engine.
      try {
        read_answer(loads(r->body), response);
      } catch (const std::exception& error) {
        f.kind = Failure::kHandler;
        f.message = std::string("unreadable Zyte API answer: ") + error.what();
        f.error = std::current_exception();
        done(nullptr, &f);
        return;
      }
      if (response.body.size() > max_page) {
        f.kind = Failure::kTooLarge;
        f.message = "the page is over " + std::to_string(max_page) + " bytes";
        done(nullptr, &f);
        return;
      }
      // The URL is copied before the next line moves the request out of f.
      if (response.url.empty()) response.url = f.request.url;
      response.request = std::move(f.request);
      response.handler = kZyteDownloadHandler;
      done(&response, nullptr);
    });
    ++active_;
  }
  size_t active() const override { return active_; }

 private:
  static void read_answer(const Json& answer, Response& out) {
    if (!answer.is_object()) throw ValueError("not a JSON object");
    out.url = text_member(answer, "url");
    auto status = answer.find("statusCode");
    // An answer without an integer statusCode counts as 200.
    out.status = status != answer.end() && status->is_number_integer() ? status->get<long>() : 200;
    auto headers = answer.find("httpResponseHeaders");
    if (headers != answer.end() && headers->is_array()) {
      for (const Json& h : *headers) {
        if (!h.is_object()) continue;
        std::string name = text_member(h, "name");
        // The service answers the body decoded.
        if (name.empty() || ::strcasecmp(name.c_str(), "Content-Encoding") == 0) continue;
        out.headers.emplace_back(std::move(name), text_member(h, "value"));
      }
    }
    auto html = answer.find("browserHtml");
    if (html != answer.end() && html->is_string()) {
      out.body = html->get<std::string>();
    } else {
      out.body = base64_decode(text_member(answer, "httpResponseBody"));
    }
  }

  HttpMulti& multi_;
  std::string authorization_;
  std::string endpoint_;
  size_t active_ = 0;
};

}  // namespace

// call_once makes repeated and concurrent calls register once; the factory builds a separate
// handler for each call with a Crawler.
void register_zyte_download_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_download_handler(kZyteDownloadHandler, [](Crawler& crawler) {
      return std::make_unique<ZyteDownloadHandler>(crawler);
    });
  });
}

}  // namespace vorn_tessary::crawl
