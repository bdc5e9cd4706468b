// OSTRAVisionOCRRawLoader: sends one PDF to the OSTRA vision OCR service
// and answers the service's JSON result unchanged. One load submits the file
// in one multipart POST (never retried); a queued job is polled at 0, 2, 6,
// 14, 30, 60, 90 ... seconds until it ends or the time limit runs out.
// Results may be kept in a cache keyed by the file's content and the
// endpoint's API name, so copies of one file under any path share an entry.
//   OSTRAVisionOCRRawLoader loader("user", "secret", "key", endpoint);
//   Json result = loader.load_raw("scan.pdf", Json::object());
// Credentials go only into the request headers: never into a log record,
// an error message or a cache key. A loader holds only its settings:
// threads may share it.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_datastore/cache.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"

namespace vorn_tessary::loader::pdf {

// The per-call options of load that shape the OCR request; the structured
// OCR loaders pass exactly these on.
inline constexpr std::array<std::string_view, 5> RAW_LOADER_KEYS = {"timeout", "username", "password",
                                                                    "api_key", "endpoint"};

namespace ostra {
inline constexpr std::string_view DEFAULT_ENDPOINT = "https://ocr.ostra.invalid/ocr/v1/general-document";
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 900;
// The service requires a callback address; nothing is ever sent to it.
inline constexpr std::string_view DUMMY_CALLBACK_URL = "https://callback.invalid/webhook/ostra-ocr";
inline constexpr double INITIAL_POLL_INTERVAL_SECONDS = 2.0;
inline constexpr double MAX_POLL_INTERVAL_SECONDS = 30.0;
inline constexpr double POLL_HTTP_TIMEOUT_SECONDS = 60.0;
// Answer bodies longer than this fail the request.
inline constexpr size_t MAX_ANSWER_BYTES = size_t{256} << 20;
inline constexpr std::string_view UNAUTHORIZED_MESSAGE =
    "OSTRA Vision OCR denied access. Please check the OSTRA Vision username, password, and API "
    "key, their permissions, and network access to the service, then try again.";
inline constexpr std::string_view REQUEST_FAILED_MESSAGE = SERVICE_REQUEST_FAILED_MESSAGE;
// The job statuses of the submit answer and the polls, and the outcome
// statuses of an ended job's data.
inline constexpr std::string_view STATUS_QUEUED = "QUEUED";
inline constexpr std::string_view STATUS_PENDING = "PENDING";
inline constexpr std::string_view STATUS_FINISHED = "FINISHED";
inline constexpr std::string_view STATUS_FAILED = "FAILED";
inline constexpr std::string_view STATUS_SUCCESS = "SUCCESS";
inline constexpr std::string_view STATUS_FILE_INVALID_FORMAT = "FILE_INVALID_FORMAT";
inline constexpr std::array<std::string_view, 2> IN_PROGRESS_STATUSES = {STATUS_QUEUED, STATUS_PENDING};
inline constexpr std::array<std::string_view, 2> FINAL_STATUSES = {STATUS_FINISHED, STATUS_FAILED};
// The HTTP statuses that deny access: UnauthorizedError, not a failed request.
inline constexpr std::array<long, 2> AUTH_FAILURE_HTTP_STATUSES = {401, 403};
inline constexpr std::string_view TIMED_OUT_MESSAGE = SERVICE_TIMED_OUT_MESSAGE;
}  // namespace ostra

class OSTRAVisionOCRRawLoader : public BaseLoader, public Component {
 public:
  // Raises InvalidConfigError when one or two of the three credentials are
  // given (an empty text counts as given). `ca_file`: a PEM file of the
  // certificates that vouch for the service; empty: the system's.
  explicit OSTRAVisionOCRRawLoader(std::optional<std::string> username = std::nullopt,
                                   std::optional<std::string> password = std::nullopt,
                                   std::optional<std::string> api_key = std::nullopt,
                                   std::string endpoint = std::string(ostra::DEFAULT_ENDPOINT),
                                   double timeout = ostra::DEFAULT_TIMEOUT_SECONDS,
                                   std::shared_ptr<vorn_datastore::BaseHybridCache> cache = nullptr,
                                   std::string ca_file = "");

  // The service's answer for the PDF `source`. Options "username",
  // "password", "api_key" (all three or none), "endpoint" and "timeout"
  // replace the constructor's for this call; `cache`, when given, replaces
  // the constructor's cache. Raises UnsupportedFileExtensionError unless the
  // name ends in ".pdf" (any case), InvalidConfigError for incomplete or
  // missing credentials, InvalidFileError when the service rejects the
  // file, UnauthorizedError when it denies access, RequestFailedError for a
  // failed exchange or an answer of the wrong shape, ProcessingTimeoutError
  // when the job has not ended in time; UnexpectedError for anything else.
  Json load_raw(const std::string& source, const Json& options,
                std::shared_ptr<vorn_datastore::BaseHybridCache> cache = nullptr);

  // The raw answer is no element list: load raises TypeError; a pipeline
  // gets the answer through load_document.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;
  LoadedElements load_document(const std::string& source, const LoadedElements& loaded_elements,
                               const Json& options) override;

  // {"api":"<last path segment of the endpoint>"}, or the whole endpoint as
  // "api" when its path is empty. Raises ValueError for an endpoint that
  // cannot be split as a URL.
  static std::string build_cache_key_prefix(std::string_view endpoint);

  // For tests: the clock polls and deadlines run on.
  void set_wait_clock(std::shared_ptr<WaitClock> clock) { clock_ = std::move(clock); }

  const std::optional<std::string>& default_username() const { return username_; }
  const std::optional<std::string>& default_password() const { return password_; }
  const std::optional<std::string>& default_api_key() const { return api_key_; }
  const std::string& default_endpoint() const { return endpoint_; }
  double default_timeout() const { return timeout_; }
  const std::shared_ptr<vorn_datastore::BaseHybridCache>& cache() const { return cache_; }
  std::string class_name() const override { return "OSTRAVisionOCRRawLoader"; }

 private:
  struct Call;
  Json request_ocr(const Call& call);
  Json poll_ocr_result(const Call& call, const std::string& request_id,
                       const std::vector<std::pair<std::string, std::string>>& headers);
  WaitClock& clock() const { return clock_ ? *clock_ : system_wait_clock(); }

  std::optional<std::string> username_;
  std::optional<std::string> password_;
  std::optional<std::string> api_key_;
  std::string endpoint_;
  double timeout_;
  std::string ca_file_;
  std::shared_ptr<vorn_datastore::BaseHybridCache> cache_;
  std::shared_ptr<WaitClock> clock_;
};

}  // namespace vorn_tessary::loader::pdf
