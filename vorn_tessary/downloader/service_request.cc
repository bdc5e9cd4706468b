/*
 * Sends one JSON request, turns its failures into transfer errors and saves a payload as indented
 * JSON. The request is copied into an HttpRequest, sent, checked for its status and only then
 * parsed, so an error page is not read as JSON.
 */
#include "vorn_tessary/downloader/service_request.h"

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::downloader {

Json fetch_json(HttpClient& http, const JsonRequest& request) {
  HttpRequest r;
  r.method = request.method;
  r.url = request.url;
  r.headers = request.headers;
  if (request.body) {
    r.body = dumps(*request.body);
    r.headers.emplace_back("Content-Type", "application/json");
  }
  r.timeout_seconds = request.deadline.value_or(0);
  // One timeout sets both limits: 5 gives 5 and 5, while none gives 10 and 60.
  r.connect_timeout_seconds = request.timeout.value_or(10);
  r.read_timeout_seconds = request.timeout.value_or(60);
  r.max_body_bytes = request.max_bytes;
  r.max_redirects = 30;
  HttpResponse answer;
  try {
    answer = http.send(r);
  } catch (const HttpTransportError& e) {
    throw transfer_error(e);
  } catch (const ValueError&) {
    throw refused_url_error(request.url);
  }
  // A 404 reads "404 Client Error for url: ..." and a 503 "503 Server Error for url: ...".
  if (answer.status >= 400) {
    throw TransferError("HTTPError",
                        std::to_string(answer.status) + (answer.status < 500 ? " Client" : " Server") +
                            " Error for url: " + redact_url(request.url),
                        answer.status, answer.headers);
  }
  try {
    return loads(answer.body);
  } catch (const ValueError& e) {
    throw TransferError("JSONDecodeError", e.what());
  } catch (const RecursionError& e) {
    throw TransferError("JSONDecodeError", std::string("the answer is nested too deeply: ") + e.what());
  }
}

void write_payload(const std::string& path, const Json& payload) {
  DumpOptions layout;
  layout.indent = 2;
  // The text is complete before the write starts, so a failure in dumps touches no file.
  write_file_atomic(path, dumps(payload, layout));
}

}  // namespace vorn_tessary::downloader
