// AdobePDFExtractLoader: sends one PDF to the Adobe PDF Extract service over
// its REST API (token, asset upload, extract job, poll, download) and
// returns the result archive unpacked into one dictionary: every ".json"
// entry parsed, every ".csv" entry as its rows of cell texts, every ".png"
// entry as Base64 text, under the entry's full name, in archive order.
//   AdobePDFExtractLoader loader(client_id, client_secret);
//   Json result = loader.load_result("report.pdf");
// The client secret and the access token go only to the service's own
// address: never to an upload or download address, a log record or an
// error message. The whole extraction is bounded by `timeout` seconds.
// Threads may share a loader.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::pdf {

namespace adobe {
inline constexpr std::string_view DEFAULT_BASE_URL = "https://pdf-services.adobe.io";
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 900;
// The wait between polls when the service names none.
inline constexpr double POLL_INTERVAL_SECONDS = 1;
// The largest result archive downloaded, and the most its entries may
// unpack to in all.
inline constexpr size_t MAX_ARCHIVE_BYTES = size_t{256} << 20;
inline constexpr uint64_t MAX_UNPACKED_BYTES = uint64_t{1} << 30;
}  // namespace adobe

// A failure the service reported, or an answer of the wrong shape: the HTTP
// status (0 when none came) and the service's error code when it gave one.
class PDFServicesError : public std::runtime_error {
 public:
  PDFServicesError(long status, std::string code, const std::string& message)
      : std::runtime_error(message), status_(status), code_(std::move(code)) {}
  long status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  long status_;
  std::string code_;
};

class AdobePDFExtractLoader : public BaseLoader, public Component {
 public:
  // `ca_file`: a PEM file of the certificates that vouch for the service at
  // `base_url` (not for the upload and download addresses it hands out);
  // empty: the system's.
  AdobePDFExtractLoader(std::string client_id, std::string client_secret,
                        std::string base_url = std::string(adobe::DEFAULT_BASE_URL),
                        double timeout = adobe::DEFAULT_TIMEOUT_SECONDS, std::string ca_file = "");

  // The unpacked result archive for the PDF `source`. Raises
  // UnsupportedFileExtensionError unless the name ends in ".pdf" (any
  // case), FileNotFoundError/OSError for a file that cannot be read,
  // PDFServicesError for a refused or failed exchange or a failed job,
  // ProcessingTimeoutError past the time limit, and what
  // result_stream_to_dict raises.
  Json load_result(const std::string& source) const;

  // The archive's ".json", ".csv" and ".png" entries (endings compared
  // with case) by their full names, in archive order. Raises
  // ooxml::PackageError for bytes that are no ZIP archive, an entry name
  // leaving the archive, or an entry over the size or ratio caps or
  // entries unpacking past MAX_UNPACKED_BYTES in all; JSONDecodeError for a
  // JSON entry that does not parse; UnicodeDecodeError for a CSV entry that
  // is not UTF-8.
  static Json result_stream_to_dict(std::string archive);

  // The result is no element list: load raises TypeError; a pipeline gets
  // the result through load_document.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;
  LoadedElements load_document(const std::string& source, const LoadedElements& loaded_elements,
                               const Json& options) override;

  // For tests: the clock polls and the deadline run on.
  void set_wait_clock(std::shared_ptr<WaitClock> clock) { clock_ = std::move(clock); }

  const std::string& base_url() const { return base_url_; }
  double timeout() const { return timeout_; }
  std::string class_name() const override { return "AdobePDFExtractLoader"; }

 private:
  std::string extract(const std::string& source) const;
  WaitClock& clock() const { return clock_ ? *clock_ : system_wait_clock(); }

  std::string client_id_;
  std::string client_secret_;
  std::string base_url_;
  double timeout_;
  std::string ca_file_;
  std::shared_ptr<WaitClock> clock_;
};

}  // namespace vorn_tessary::loader::pdf
