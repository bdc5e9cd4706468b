/*
 * Runs a PDF through the remote extraction service and unpacks the archive it returns into one
 * JSON object. load_document wraps load_result, which checks the file name, lets extract do the
 * network work and passes the archive to result_stream_to_dict. Inside extract the steps depend on
 * each other: the token authorizes the asset, the asset gives the upload address and the id the
 * job needs, the job gives the address to poll, and the last poll gives the download address. One
 * deadline, taken from the loader's clock, spans these exchanges, and each goes through the same
 * lambda, which applies the time limit and the origin rules.
 */
#include "vorn_tessary/loader/pdf/adobe_pdf_extract_loader.h"

#include <algorithm>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/ooxml/package.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"
#include "vorn_tessary/utils/csv_reader.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::pdf {
namespace {

// The service's error object of an answer: {"error": {"code", "message"}},
// or the token endpoint's {"error": "...", "error_description": "..."}.
PDFServicesError status_error(const HttpResponse& answer, std::string_view step) {
  std::string code, message;
  // An error answer need not be JSON. Whatever parsing throws is swallowed, and the text then
  // gives just the step and the status, as in "Adobe PDF Services upload failed with status 403".
  try {
    const Json body = loads(answer.body);
    const Json error = body.is_object() ? body.value("error", Json()) : Json();
    if (error.is_object()) {
      if (error.value("code", Json()).is_string()) code = error["code"].get<std::string>();
      if (error.value("message", Json()).is_string()) message = error["message"].get<std::string>();
    } else if (error.is_string()) {
      code = error.get<std::string>();
      if (body.value("error_description", Json()).is_string())
        message = body["error_description"].get<std::string>();
    }
  } catch (const std::exception&) {
  }
  // With code "X" and message "Y", a 401 at the token step reads "Adobe PDF Services
  // authentication failed with status 401 (X): Y". Either piece is left out when the answer lacks
  // it.
  std::string text =
      "Adobe PDF Services " + std::string(step) + " failed with status " + std::to_string(answer.status);
  if (!code.empty()) text += " (" + code + ")";
  if (!message.empty()) text += ": " + message;
  // The service's words may quote the credentials it was sent.
  return PDFServicesError(answer.status, std::move(code), redact_secrets(text));
}

// Called once the status has been accepted. Text that does not parse and JSON that is no object
// end in the same exception, so callers can look up members without checking the type again.
Json answer_json(const HttpResponse& answer, std::string_view step) {
  try {
    Json body = loads(answer.body);
    if (body.is_object()) return body;
  } catch (const std::exception&) {
  }
  throw PDFServicesError(answer.status, "",
                         "Adobe PDF Services " + std::string(step) + " answered no JSON object");
}

// Fetches a member the next step cannot do without; a missing key or a value that is no string
// throws, naming both the step and the key.
std::string text_member(const Json& object, const char* key, std::string_view step) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->empty()) {
    throw PDFServicesError(0, "", "Adobe PDF Services " + std::string(step) + " answered no '" + key + "'");
  }
  return it->get<std::string>();
}

// The rows of a CSV entry: line ends of every kind end a row, and read as
// one line feed inside a quoted cell.
Json csv_rows(const std::string& bytes) {
  // The whole entry is checked before any row is read, so bad bytes yield an exception and no
  // partial table.
  if (size_t bad = invalid_utf8_at(bytes); bad != std::string::npos) {
    throw UnicodeDecodeError("utf-8", bytes, bad, bad + 1, "invalid start byte");
  }
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The line feed of a CR LF pair is skipped, so the pair makes one row end, not two:
    // "a\r\nb\rc" becomes "a\nb\nc".
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  Json rows = Json::array();
  csv::Reader reader(text);
  std::vector<std::string> row;
  while (reader.next(row)) rows.push_back(row);
  return rows;
}

}  // namespace

AdobePDFExtractLoader::AdobePDFExtractLoader(std::string client_id, std::string client_secret,
                                             std::string base_url, double timeout, std::string ca_file)
    : client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      base_url_(std::move(base_url)),
      timeout_(timeout),
      ca_file_(std::move(ca_file)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

model::ElementList AdobePDFExtractLoader::load(const std::string&, const LoadedElements&, const Json&) {
  throw TypeError("AdobePDFExtractLoader.load returns a dictionary, not elements; use load_document");
}

// The elements of earlier loaders and the options are ignored; the result depends on the source
// alone.
LoadedElements AdobePDFExtractLoader::load_document(const std::string& source, const LoadedElements&,
                                                    const Json&) {
  return LoadedElements(load_result(source));
}

Json AdobePDFExtractLoader::load_result(const std::string& source) const {
  // Comes first, so a wrong file name fails before the file is read or the service is contacted.
  check_file_extension(source, {"PDF"}, component_name());
  return result_stream_to_dict(extract(source));
}

Json AdobePDFExtractLoader::result_stream_to_dict(std::string archive) {
  ooxml::PackageLimits limits = ooxml::default_limits();
  // A single entry may never be allowed more than the total for all of them, so the default cap is
  // lowered where it is larger.
  limits.max_part_size = std::min<uint64_t>(limits.max_part_size, adobe::MAX_UNPACKED_BYTES);
  const ooxml::Package package = ooxml::Package::open_bytes(std::move(archive), limits);
  Json result = Json::object();
  uint64_t unpacked = 0;
  for (const std::string& name : package.part_names()) {
    const bool json = name.ends_with(".json"), csv = name.ends_with(".csv"), png = name.ends_with(".png");
    // Entries with other endings are neither read nor counted towards the total.
    if (!json && !csv && !png) continue;
    check_interrupt();
    const std::string bytes = package.read_part(name);
    unpacked += bytes.size();
    // Checked after each read, while the per-entry cap bounds how far one read can overshoot.
    // Entries of 600 and 424 MiB reach exactly 1 GiB and pass; 600 and 500 MiB throw at the
    // second.
    if (unpacked > adobe::MAX_UNPACKED_BYTES) {
      throw ooxml::PackageError(
          ooxml::PackageError::Kind::kTooLarge,
          "the result archive unpacks to more than " + std::to_string(adobe::MAX_UNPACKED_BYTES) + " bytes");
    }
    // A parse failure here or in csv_rows leaves the function, so one bad entry fails the whole
    // result.
    if (json) {
      result[name] = loads(bytes);
    } else if (csv) {
      result[name] = csv_rows(bytes);
    } else {
      result[name] = base64_encode(bytes);
    }
  }
  return result;
}

std::string AdobePDFExtractLoader::extract(const std::string& source) const {
  // The file is read before the service is asked anything.
  std::string pdf = read_file(source);
  WaitClock& wait = clock();
  // An absolute time on the loader's clock: with the clock at 100 and a timeout of 900, everything
  // must end by 1000. Reading the file is not counted. Later comparisons and sleeps have to use
  // the same clock.
  const double deadline = wait.now() + timeout_;
  const RetryPolicy retries{3, 1, 10};
  HttpClient http;
  auto timed_out = [&] {
    return ProcessingTimeoutError(std::string(SERVICE_TIMED_OUT_MESSAGE), component_name());
  };
  const std::string own_origin = origin_of(base_url_);
  // One exchange; a failure past the deadline is a time-out. Addresses the
  // service hands out (upload, download) on another host are content: the
  // URL guard checks them, and no credential goes there.
  auto exchange = [&](HttpRequest request, bool retry) {
    // Cuts the request's own limit to the time left: an upload allowed 600 seconds with 40 left
    // gets 40. The floor keeps the value positive once the deadline has passed.
    request.timeout_seconds = std::min(request.timeout_seconds, std::max(deadline - wait.now(), 0.001));
    request.read_timeout_seconds = 120;
    request.from_content = origin_of(request.url) != own_origin;
    // The caller's certificates vouch for the service's own origin alone, so requests to other
    // hosts go without them.
    if (!request.from_content) request.ca_file = ca_file_;
    try {
      // Retries are asked for when polling and downloading, which can be repeated without effect.
      // The POSTs and the upload go out once, as a repeated submission could start a second job.
      if (retry) return send_with_retries(http, request, retries, wait, deadline);
      return http.send(request);
    } catch (const HttpTransportError& e) {
      // The clock decides what a transport failure means: past the deadline it is a time-out,
      // before it a service error with status 0. HTTP error statuses do not come this way; each
      // step checks its own answer.
      if (wait.now() >= deadline) throw timed_out();
      throw PDFServicesError(0, "", std::string("Adobe PDF Services could not be reached: ") + e.what());
    }
  };
  // Both values are percent-encoded because they sit in a form body, where a raw "&" or "=" would
  // split or alter the fields. The one token obtained here serves the whole extraction.
  HttpResponse token = exchange({.method = "POST",
                                 .url = base_url_ + "/token",
                                 .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                 .body = "client_id=" + percent_encode(client_id_) +
                                         "&client_secret=" + percent_encode(client_secret_)},
                                false);
  if (token.status != 200) throw status_error(token, "authentication");
  const std::string access_token =
      text_member(answer_json(token, "authentication"), "access_token", "authentication");
  // Sent when creating the asset, submitting the job and polling. The upload and the download
  // leave these headers out.
  const std::vector<std::pair<std::string, std::string>> auth = {{"X-API-Key", client_id_},
                                                                 {"Authorization", "Bearer " + access_token}};
  auto with_auth = [&](std::vector<std::pair<std::string, std::string>> headers) {
    headers.insert(headers.end(), auth.begin(), auth.end());
    return headers;
  };

  HttpResponse asset = exchange({.method = "POST",
                                 .url = base_url_ + "/assets",
                                 .headers = with_auth({{"Content-Type", "application/json"}}),
                                 .body = R"({"mediaType":"application/pdf"})"},
                                false);
  if (asset.status != 200) throw status_error(asset, "asset creation");
  // The two members part ways here: the address takes the file's bytes, while the id is what the
  // job names as its input.
  const Json asset_answer = answer_json(asset, "asset creation");
  const std::string upload_uri = text_member(asset_answer, "uploadUri", "asset creation");
  const std::string asset_id = text_member(asset_answer, "assetID", "asset creation");

  // The PDF is moved into the request, so it is gone from this function afterwards and could not
  // be sent a second time. Any 2xx status counts as success here, unlike the exact codes expected
  // elsewhere.
  HttpResponse uploaded = exchange({.method = "PUT",
                                    .url = upload_uri,
                                    .headers = {{"Content-Type", "application/pdf"}},
                                    .body = std::move(pdf),
                                    .timeout_seconds = 600},
                                   false);
  if (uploaded.status < 200 || uploaded.status >= 300) throw status_error(uploaded, "upload");

  // Tables are requested as CSV, the format csv_rows turns into rows.
  Json job = {{"assetID", asset_id},
              {"elementsToExtract", {"text", "tables"}},
              {"elementsToExtractRenditions", {"tables", "figures"}},
              {"tableOutputFormat", "csv"},
              {"getStylingInfo", true},
              {"addCharInfo", true}};
  HttpResponse submitted = exchange({.method = "POST",
                                     .url = base_url_ + "/operation/extractpdf",
                                     .headers = with_auth({{"Content-Type", "application/json"}}),
                                     .body = dumps(job)},
                                    false);
  if (submitted.status != 201 && submitted.status != 202) throw status_error(submitted, "job submission");
  const std::string* location = submitted.header("location");
  if (!location) throw PDFServicesError(submitted.status, "", "Adobe PDF Services named no job location");
  // The token goes only to the service it came from.
  if (origin_of(*location) != own_origin) {
    throw PDFServicesError(submitted.status, "",
                           "the job location is on another host: " + redact_url(*location));
  }
  std::string download_uri;
  // Leaves by break when the job is done and by an exception on failure, an unknown status or the
  // deadline; "in progress" alone leads to another round.
  for (;;) {
    if (wait.now() >= deadline) throw timed_out();
    HttpResponse polled = exchange({.url = *location, .headers = auth, .timeout_seconds = 120}, true);
    if (polled.status != 200) throw status_error(polled, "job status");
    const Json state = answer_json(polled, "job status");
    // A missing status becomes null, matches none of the known words and ends in the unknown
    // status error.
    const Json status = state.value("status", Json());
    if (status == "done") {
      const Json resource = state.value("resource", Json());
      if (!resource.is_object())
        throw PDFServicesError(polled.status, "", "Adobe PDF Services finished without a result");
      download_uri = text_member(resource, "downloadUri", "job status");
      break;
    }
    // The poll itself succeeded, so the exception carries its status 200; the job's own code and
    // message tell what went wrong, and either may be absent.
    if (status == "failed") {
      const Json error = state.value("error", Json());
      const std::string code = error.is_object() && error.value("code", Json()).is_string()
                                   ? error["code"].get<std::string>()
                                   : "";
      const std::string message = error.is_object() && error.value("message", Json()).is_string()
                                      ? error["message"].get<std::string>()
                                      : "";
      throw PDFServicesError(polled.status, code,
                             "Adobe PDF Services could not extract the document" +
                                 (code.empty() ? std::string() : " (" + code + ")") +
                                 (message.empty() ? std::string() : ": " + message));
    }
    if (status != "in progress") {
      throw PDFServicesError(polled.status, "",
                             "Adobe PDF Services answered an unknown job status: " + dumps(status));
    }
    // A negative value stands for no wait named by the service, and the default of 1 second is
    // used.
    double interval = retry_after_seconds(polled);
    if (interval < 0) interval = adobe::POLL_INTERVAL_SECONDS;
    const double left = deadline - wait.now();
    if (left <= 0) throw timed_out();
    // The shortest of three waits wins: a named wait of 300 seconds becomes 60 with 500 left, and
    // 40 with 40 left. In the second case the check at the top of the loop then reports the
    // time-out.
    wait.sleep(std::min({interval, 60.0, left}));
  }
  HttpRequest download{.url = download_uri, .timeout_seconds = 600};
  // Limits the compressed size to 256 MiB. The unpacked size has its own limit in
  // result_stream_to_dict, since a small archive can hold far larger entries.
  download.max_body_bytes = adobe::MAX_ARCHIVE_BYTES;
  HttpResponse archive = exchange(std::move(download), true);
  if (archive.status != 200) throw status_error(archive, "download");
  // The explicit move is needed: a member of a local object is not moved by a plain return, and
  // the archive would be copied.
  return std::move(archive.body);
}

}  // namespace vorn_tessary::loader::pdf
