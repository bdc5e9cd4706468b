#include "vorn_tessary/downloader/direct_file_url_downloader.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"

namespace vorn_tessary::downloader {

namespace {

size_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
}

[[noreturn]] void raise_os_error(const std::string& path) {
  const int err = errno;
  throw OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + repr_str(path));
}

// "bytes S-E/T" -> S; "bytes */T" -> T as `total`.
bool content_range(const std::string* value, long long* start, long long* total) {
  if (!value) return false;
  long long s = -1, e = -1, t = -1;
  if (std::sscanf(value->c_str(), "bytes %lld-%lld/%lld", &s, &e, &t) >= 2) {
    *start = s;
    *total = t;
    return true;
  }
  if (std::sscanf(value->c_str(), "bytes */%lld", &t) == 1) {
    *start = -1;
    *total = t;
    return true;
  }
  return false;
}

class FileSink : public BodySink {
 public:
  FileSink(const FileFetch& fetch, size_t resume_from) : fetch_(fetch), resume_from_(resume_from) {}
  ~FileSink() override {
    if (file_) std::fclose(file_);
  }

  void begin(const HttpResponse& head) override {
    head_.status = head.status;
    head_.headers = head.headers;
    long long start = -1, total = -1;
    const bool ranged = content_range(head.header("Content-Range"), &start, &total);
    if (head.status == 416 && resume_from_ > 0 && ranged && start < 0 &&
        total == static_cast<long long>(resume_from_)) {
      complete_ = true;  // the part we hold is the whole file
      return;
    }
    if (head.status >= 400) {
      throw TransferError("HTTPError",
                          std::to_string(head.status) + (head.status < 500 ? " Client" : " Server") +
                              " Error for url: " + redact_url(fetch_.url),
                          head.status, head.headers);
    }
    const bool append = head.status == 206 && resume_from_ > 0;
    if (head.status == 206 && (!ranged || start != static_cast<long long>(resume_from_))) {
      open("wb");  // drop the part: it cannot be joined to this range
      throw TransferError("ConnectionError", "the server sent another range than bytes=" +
                                                 std::to_string(resume_from_) + "- of " +
                                                 redact_url(fetch_.url));
    }
    open(append ? "ab" : "wb");
  }

  void write(std::string_view bytes) override {
    if (complete_) return;
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) raise_os_error(fetch_.path);
  }

  FetchedHead finish() {
    if (file_) {
      FILE* f = std::exchange(file_, nullptr);
      if (std::fclose(f) != 0) raise_os_error(fetch_.path);
    }
    return head_;
  }

 private:
  void open(const char* mode) {
    if (file_) std::fclose(std::exchange(file_, nullptr));
    file_ = std::fopen(fetch_.path.c_str(), mode);
    if (!file_) raise_os_error(fetch_.path);
    buffer_ = std::make_unique<char[]>(std::max<size_t>(fetch_.buffer_size, 1));
    std::setvbuf(file_, buffer_.get(), _IOFBF, std::max<size_t>(fetch_.buffer_size, 1));
  }

  const FileFetch& fetch_;
  size_t resume_from_;
  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  FetchedHead head_;
  bool complete_ = false;
};

}  // namespace

TransferError refused_url_error(const std::string& url) {
  const std::string shown = redact_url(url);
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) {
    return TransferError("MissingSchema", "Invalid URL " + repr_str(shown) +
                                              ": No scheme supplied. Perhaps you meant https://" + shown + "?");
  }
  std::string scheme = url.substr(0, colon);
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (scheme != "http" && scheme != "https") {
    return TransferError("InvalidSchema", "No connection adapters were found for " + repr_str(shown));
  }
  return TransferError("InvalidURL", "Invalid URL " + repr_str(shown) + ": No host supplied");
}

TransferError transfer_error(const HttpTransportError& e) {
  switch (e.kind()) {
    case HttpTransportError::kConnect: return TransferError("ConnectionError", e.what());
    case HttpTransportError::kConnectTimeout: return TransferError("ConnectTimeout", e.what());
    case HttpTransportError::kReadTimeout: return TransferError("ReadTimeout", e.what());
    case HttpTransportError::kTls: return TransferError("SSLError", e.what());
    case HttpTransportError::kBodyBroken: return TransferError("ChunkedEncodingError", e.what());
    case HttpTransportError::kBodyTimeout: return TransferError("ConnectionError", e.what());
    case HttpTransportError::kTooManyRedirects: return TransferError("TooManyRedirects", e.what());
    case HttpTransportError::kRefused: return TransferError("InvalidURL", e.what());
    default: return TransferError("RequestException", e.what());
  }
}

FetchedHead FileFetcher::fetch_to_file(const FileFetch& fetch) {
  const size_t resume_from = file_size(fetch.path);
  HttpRequest request;
  request.url = fetch.url;
  request.timeout_seconds = 0;  // a large file may take long; silence is bounded below
  request.connect_timeout_seconds = fetch.timeout.value_or(10);
  request.read_timeout_seconds = fetch.timeout.value_or(60);
  request.ca_file = fetch.ca_file;
  request.max_body_bytes = fetch.max_bytes;
  request.max_redirects = 30;
  request.headers.emplace_back("Accept-Encoding", "identity");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (resume_from == 0) {
      validators_.erase(fetch.path);
    } else {
      request.headers.emplace_back("Range", "bytes=" + std::to_string(resume_from) + "-");
      if (auto it = validators_.find(fetch.path); it != validators_.end()) {
        request.headers.emplace_back("If-Range", it->second);
      }
    }
  }
  FileSink sink(fetch, resume_from);
  request.sink = &sink;
  auto remember_validator = [&] {
    // The answer that wrote the part names what a resume must match.
    const HttpResponse head{.status = 0, .body = {}, .headers = sink.finish().headers};
    const std::string* v = head.header("ETag");
    if (!v) v = head.header("Last-Modified");
    std::lock_guard<std::mutex> lock(mu_);
    if (v) validators_[fetch.path] = *v;
  };
  try {
    http_.send(request);
  } catch (const HttpTransportError& e) {
    remember_validator();
    throw transfer_error(e);
  } catch (const ValueError&) {
    throw refused_url_error(fetch.url);
  }
  FetchedHead head = sink.finish();
  std::lock_guard<std::mutex> lock(mu_);
  validators_.erase(fetch.path);
  return head;
}

}  // namespace vorn_tessary::downloader
