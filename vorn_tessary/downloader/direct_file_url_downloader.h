// One attempt of a direct file download: the body behind a URL streamed into
// a file, resumed by byte range when the file already holds a part.
//   FileFetcher fetch;
//   FetchedHead head = fetch.fetch_to_file({.url = url, .path = "out/x.tmp"});
// Failures of the request raise TransferError named as python-requests names
// them (HTTPError with the status, ConnectionError, ChunkedEncodingError,
// ...); failures writing the file raise OSError stand-ins. A fetcher may be
// shared between threads (requests take turns on its connection).
#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/base/http_client.h"

namespace vorn_tessary::downloader {

// A request failure under the name python-requests gives it ("HTTPError",
// "ConnectionError", "ConnectTimeout", "ReadTimeout", "SSLError",
// "ChunkedEncodingError", "TooManyRedirects", "MissingSchema",
// "InvalidSchema", "InvalidURL", "RequestException"); `status` and
// `headers` are the answer's for an HTTPError.
class TransferError : public std::runtime_error {
 public:
  TransferError(std::string name, const std::string& message, long status = 0,
                std::vector<std::pair<std::string, std::string>> headers = {})
      : std::runtime_error(message), name_(std::move(name)), status_(status), headers_(std::move(headers)) {}
  const std::string& name() const { return name_; }
  long status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  std::string name_;
  long status_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

struct FileFetch {
  std::string url;
  std::string path;
  size_t buffer_size = 65536;
  // Seconds to connect and of silence while the answer arrives; none: 10 to
  // connect and 60 of silence.
  std::optional<double> timeout;
  std::string ca_file;  // trust anchors (PEM) for TLS; empty: the system's
  // The longest file: a longer one fails with RequestException (a resumed
  // part counts with what it holds already).
  size_t max_bytes = size_t{16} << 30;
};

struct FetchedHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FileFetcher {
 public:
  // Writes the body into `path`: from the first byte, or, when the file
  // holds n bytes, appended to them after a 206 answer whose Content-Range
  // starts at n and runs to the last byte of the file's total length. A 416
  // whose "bytes */N" equals n finds the file complete. A 206 for another
  // range, for another total than an earlier answer announced, or with more
  // bytes than its range holds empties the file and raises ConnectionError,
  // so the next attempt starts over; one with fewer raises
  // ChunkedEncodingError and keeps them for the next attempt to resume. Asks for identity encoding, so ranges
  // count the bytes stored, and sends If-Range with the validator of the answer that wrote the part. An error
  // status raises HTTPError before the file is touched.
  FetchedHead fetch_to_file(const FileFetch& fetch);

 private:
  HttpClient http_;
  std::mutex mu_;
  // What the answer that wrote a partial file said of it.
  struct Part {
    std::string validator;  // ETag or Last-Modified; empty: none
    long long total = -1;   // the whole file's length; -1: not announced
  };
  std::map<std::string, Part> parts_;  // by partial file
};

// The TransferError for a failed request to `url`.
TransferError transfer_error(const HttpTransportError& error);

// The TransferError for a URL the transfer engine would not start: no
// scheme (MissingSchema), one other than http and https (InvalidSchema), or
// no host (InvalidURL).
TransferError refused_url_error(const std::string& url);

}  // namespace vorn_tessary::downloader
