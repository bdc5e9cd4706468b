// AzureAIDocumentIntelligenceRawLoader: sends one PDF to an Azure AI
// Document Intelligence resource over its REST API (analyze, then poll the
// Operation-Location it answers) and returns the analysis result
// (`analyzeResult`, the REST API's camelCase keys) unchanged. A cache keeps
// results under the file's content, the model id and the add-on features.
//   AzureAIDocumentIntelligenceRawLoader loader(endpoint, key);
//   Json result = loader.load_raw("report.pdf", {{"model_id", "prebuilt-layout"}});
// Requests that fail for a moment (a refused connection, 408, 429, 5xx but
// 501/505) are asked again as the service's own client does, honouring
// Retry-After; the whole analysis is bounded by `timeout` seconds. The key
// goes only into a request header: never into a log record, an error
// message or a cache key. Threads may share a loader.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_datastore/cache.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"

namespace vorn_tessary::loader::pdf {

namespace azure {
inline constexpr std::string_view DEFAULT_MODEL_ID = "prebuilt-layout";
inline constexpr std::string_view API_VERSION = "2024-11-30";
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 900;
// The wait between polls when the service names none.
inline constexpr double DEFAULT_POLL_INTERVAL_SECONDS = 1;
inline constexpr size_t MAX_ANSWER_BYTES = size_t{512} << 20;
inline constexpr std::string_view MISSING_CREDENTIALS_MESSAGE =
    "The Azure AI Document Intelligence credentials are missing. Please provide the endpoint and key.";
inline constexpr std::string_view UNAUTHORIZED_MESSAGE =
    "Azure AI Document Intelligence denied access. Please check the Azure AI Document "
    "Intelligence endpoint and key, their permissions, and network access to the service, then "
    "try again.";
inline constexpr std::string_view REQUEST_FAILED_MESSAGE = SERVICE_REQUEST_FAILED_MESSAGE;
inline constexpr std::string_view TIMED_OUT_MESSAGE = SERVICE_TIMED_OUT_MESSAGE;
}  // namespace azure

class AzureAIDocumentIntelligenceRawLoader : public BaseLoader, public Component {
 public:
  // Nothing is checked or contacted here; a load without both values fails.
  // `ca_file`: a PEM file of the certificates that vouch for the service
  // (a private gateway's own CA); empty: the system's.
  AzureAIDocumentIntelligenceRawLoader(std::optional<std::string> endpoint, std::optional<std::string> key,
                                       std::shared_ptr<vorn_datastore::BaseHybridCache> cache = nullptr,
                                       double timeout = azure::DEFAULT_TIMEOUT_SECONDS,
                                       std::string ca_file = "");

  // The analysis result for the PDF `source`. Options "model_id" (default
  // "prebuilt-layout") and "features" (a list of texts, default none).
  // Raises UnsupportedFileExtensionError unless the name ends in ".pdf"
  // (any case), InvalidConfigError without endpoint or key (checked before
  // the cache is read), InvalidFileError when the service finds no valid
  // document, UnauthorizedError when it denies access, RequestFailedError
  // for any other failed exchange or an answer of the wrong shape,
  // ProcessingTimeoutError past the time limit; UnexpectedError otherwise.
  Json load_raw(const std::string& source, const Json& options);

  // The result is no element list: load raises TypeError; a pipeline gets
  // the result through load_document.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;
  LoadedElements load_document(const std::string& source, const LoadedElements& loaded_elements,
                               const Json& options) override;

  // {"features":[...sorted],"model_id":...} on one line, ASCII only.
  static std::string build_cache_key_prefix(const Json& model_id, const Json& features);

  // For tests: the clock polls, retries and the deadline run on.
  void set_wait_clock(std::shared_ptr<WaitClock> clock) { clock_ = std::move(clock); }

  const std::optional<std::string>& endpoint() const { return endpoint_; }
  const std::shared_ptr<vorn_datastore::BaseHybridCache>& cache() const { return cache_; }
  double timeout() const { return timeout_; }
  std::string class_name() const override { return "AzureAIDocumentIntelligenceRawLoader"; }

 private:
  Json analyze(const std::string& source, const Json& model_id, const Json& features) const;
  WaitClock& clock() const { return clock_ ? *clock_ : system_wait_clock(); }

  std::optional<std::string> endpoint_;
  std::optional<std::string> key_;
  std::shared_ptr<vorn_datastore::BaseHybridCache> cache_;
  double timeout_;
  std::string ca_file_;
  std::shared_ptr<WaitClock> clock_;
};

}  // namespace vorn_tessary::loader::pdf
