/*
 * Downloads a URL into a file and resumes from the bytes already there when an earlier attempt
 * broke off. fetch_to_file turns the file's size into a Range request and hands the HTTP client a
 * FileSink, which judges the answer's head before it opens the file and then writes the body. What
 * a broken answer said about its file is kept per path in parts_, under mu_, for the next attempt
 * to compare with. Failures of the transfer leave as TransferError, whose name tells the kinds
 * apart, and failures of the file as OSError.
 */
#include "vorn_tessary/downloader/direct_file_url_downloader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"

namespace vorn_tessary::downloader {

namespace {

// A missing path, a failed stat and anything but a regular file all give 0, which the caller takes
// as nothing to resume.
size_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
}

[[noreturn]] void raise_os_error(const std::string& path) {
  // errno is copied first because building the message may change it.
  const int err = errno;
  throw OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + repr_str(path));
}

// A Content-Range value: "bytes S-E/T" (T is -1 for "*"), or "bytes */T"
// with `start` and `end` -1.
struct ContentRange {
  long long start = -1, end = -1, total = -1;
};

bool content_range(const std::string* value, ContentRange* range) {
  if (!value) return false;
  long long s = -1, e = -1, t = -1;
  if (std::sscanf(value->c_str(), "bytes %lld-%lld/%lld", &s, &e, &t) >= 2) {
    *range = {s, e, t};
    return true;
  }
  if (std::sscanf(value->c_str(), "bytes */%lld", &t) == 1) {
    *range = {-1, -1, t};
    return true;
  }
  return false;
}

// The length of the whole file an answer announces: a 206's range total,
// a 200's Content-Length; -1 when it names none.
long long announced_total(const HttpResponse& head, const ContentRange* range) {
  if (head.status == 206) return range ? range->total : -1;
  if (head.status != 200) return -1;
  const std::string* length = head.header("Content-Length");
  long long n = -1;
  if (!length || std::sscanf(length->c_str(), "%lld", &n) != 1 || n < 0) return -1;
  return n;
}

class FileSink : public BodySink {
 public:
  // `known_total` is the whole length an earlier answer announced for the
  // part (-1: none).
  FileSink(const FileFetch& fetch, size_t resume_from, long long known_total)
      : fetch_(fetch), resume_from_(resume_from), total_(known_total) {}
  // Closes the file when an exception skipped finish(). This body runs before the members are
  // destroyed, so buffer_ still exists while the stream flushes from it.
  ~FileSink() override {
    if (file_) std::fclose(file_);
  }

  void begin(const HttpResponse& head) override {
    head_.status = head.status;
    head_.headers = head.headers;
    ContentRange range;
    const bool ranged = content_range(head.header("Content-Range"), &range);
    if (head.status == 416 && resume_from_ > 0 && ranged && range.start < 0 &&
        range.total == static_cast<long long>(resume_from_)) {
      complete_ = true;  // the part we hold is the whole file
      return;
    }
    // Thrown before open(), so an error page never overwrites the part on disk.
    if (head.status >= 400) {
      throw TransferError("HTTPError",
                          std::to_string(head.status) + (head.status < 500 ? " Client" : " Server") +
                              " Error for url: " + redact_url(fetch_.url),
                          head.status, head.headers);
    }
    // A 200 to a range request carries the whole file, so it opens with "wb" and replaces the part
    // instead of being appended to it.
    const bool append = head.status == 206 && resume_from_ > 0;
    if (head.status == 206) {
      // The part is joined only to the rest of the same file: a range from
      // its end to the last byte of the total known before.
      const long long from = static_cast<long long>(resume_from_);
      // With 100 bytes held, "bytes 100-499/500" joins. "bytes 100-299/500" stops short of the
      // last byte and is turned down, as is a total of 600 when 500 was announced before. A total
      // of -1 on either side skips that comparison.
      const bool joins = ranged && range.start == from && range.end >= from &&
                         (range.total < 0 || range.end == range.total - 1) &&
                         (total_ < 0 || range.total < 0 || range.total == total_);
      if (!joins)
        start_over("the server sent another range than bytes=" + std::to_string(resume_from_) + "-");
      // Both ends are inclusive, so 100-499 is 400 bytes. start_over does not return, so the range
      // is known to be valid here.
      expected_ = static_cast<size_t>(range.end - range.start + 1);
    }
    const long long total = announced_total(head, ranged ? &range : nullptr);
    if (total >= 0) total_ = total;
    open(append ? "ab" : "wb");
  }

  void write(std::string_view bytes) override {
    if (complete_) return;
    if (bytes.empty()) return;
    received_ += bytes.size();
    // Checked before the write, so surplus bytes do not reach the file.
    if (expected_ && received_ > *expected_) {
      start_over("the server sent more than the " + std::to_string(*expected_) + " bytes of its range");
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) raise_os_error(fetch_.path);
  }

  // Closes the file; answers the head of the answer.
  FetchedHead finish() {
    if (file_) {
      FILE* f = std::exchange(file_, nullptr);
      if (std::fclose(f) != 0) raise_os_error(fetch_.path);
    }
    return head_;
  }

  // After a transfer that ended well: a range answered short is a broken
  // transfer, kept for the next attempt to resume.
  void check_complete() const {
    if (expected_ && received_ < *expected_) {
      throw TransferError("ChunkedEncodingError", "the range answer of " + redact_url(fetch_.url) +
                                                      " ended after " + std::to_string(received_) + " of " +
                                                      std::to_string(*expected_) + " bytes");
    }
  }

  long long total() const { return total_; }

 private:
  // Drops the part, which cannot be joined to this answer, so the next
  // attempt starts from the first byte.
  [[noreturn]] void start_over(const std::string& why) {
    // Opening with "wb" cuts the file to zero bytes, so the next attempt measures 0 and sends no
    // Range header.
    open("wb");
    std::fclose(std::exchange(file_, nullptr));
    total_ = -1;
    throw TransferError("ConnectionError", why + " of " + redact_url(fetch_.url));
  }

  // The old stream is closed before buffer_ is replaced, since it still flushes from that memory.
  // setvbuf has to come before the first write, and the minimum of 1 covers a buffer_size of zero.
  void open(const char* mode) {
    if (file_) std::fclose(std::exchange(file_, nullptr));
    file_ = std::fopen(fetch_.path.c_str(), mode);
    if (!file_) raise_os_error(fetch_.path);
    buffer_ = std::make_unique<char[]>(std::max<size_t>(fetch_.buffer_size, 1));
    std::setvbuf(file_, buffer_.get(), _IOFBF, std::max<size_t>(fetch_.buffer_size, 1));
  }

  // Held by reference, so the FileFetch must outlive the sink.
  const FileFetch& fetch_;
  size_t resume_from_;
  long long total_;
  std::optional<size_t> expected_;  // the body length a 206's range names
  size_t received_ = 0;
  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  FetchedHead head_;
  bool complete_ = false;
};

TransferError over_limit(const FileFetch& fetch) {
  return TransferError("RequestException", "the file at " + redact_url(fetch.url) +
                                               " is longer than the limit of " +
                                               std::to_string(fetch.max_bytes) + " bytes");
}

}  // namespace

TransferError refused_url_error(const std::string& url) {
  const std::string shown = redact_url(url);
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) {
    return TransferError(
        "MissingSchema",
        "Invalid URL " + repr_str(shown) + ": No scheme supplied. Perhaps you meant https://" + shown + "?");
  }
  std::string scheme = url.substr(0, colon);
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (scheme != "http" && scheme != "https") {
    return TransferError("InvalidSchema", "No connection adapters were found for " + repr_str(shown));
  }
  return TransferError("InvalidURL", "Invalid URL " + repr_str(shown) + ": No host supplied");
}

// A timeout in the body becomes ConnectionError, not ReadTimeout. kBodyTooLarge has no case here
// because fetch_to_file answers it with over_limit first.
TransferError transfer_error(const HttpTransportError& e) {
  switch (e.kind()) {
    case HttpTransportError::kConnect:
      return TransferError("ConnectionError", e.what());
    case HttpTransportError::kConnectTimeout:
      return TransferError("ConnectTimeout", e.what());
    case HttpTransportError::kReadTimeout:
      return TransferError("ReadTimeout", e.what());
    case HttpTransportError::kTls:
      return TransferError("SSLError", e.what());
    case HttpTransportError::kBodyBroken:
      return TransferError("ChunkedEncodingError", e.what());
    case HttpTransportError::kBodyTimeout:
      return TransferError("ConnectionError", e.what());
    case HttpTransportError::kTooManyRedirects:
      return TransferError("TooManyRedirects", e.what());
    case HttpTransportError::kRefused:
      return TransferError("InvalidURL", e.what());
    default:
      return TransferError("RequestException", e.what());
  }
}

FetchedHead FileFetcher::fetch_to_file(const FileFetch& fetch) {
  // The size on disk decides whether to resume; parts_ only adds what an earlier answer said about
  // the file.
  const size_t resume_from = file_size(fetch.path);
  HttpRequest request;
  request.url = fetch.url;
  request.timeout_seconds = 0;  // a large file may take long; silence is bounded below
  request.connect_timeout_seconds = fetch.timeout.value_or(10);
  request.read_timeout_seconds = fetch.timeout.value_or(60);
  request.ca_file = fetch.ca_file;
  // The limit holds for the whole file, the part an earlier attempt wrote
  // included.
  if (resume_from >= fetch.max_bytes) throw over_limit(fetch);
  request.max_body_bytes = fetch.max_bytes - resume_from;
  request.max_redirects = 30;
  // Ranges and Content-Length count bytes as sent, so a compressed answer would not line up with
  // offsets in the file.
  request.headers.emplace_back("Accept-Encoding", "identity");
  long long known_total = -1;
  {
    // The lock covers parts_ only and is released before the transfer, so a long download does not
    // hold up others.
    std::lock_guard<std::mutex> lock(mu_);
    if (resume_from == 0) {
      parts_.erase(fetch.path);
    } else {
      request.headers.emplace_back("Range", "bytes=" + std::to_string(resume_from) + "-");
      if (auto it = parts_.find(fetch.path); it != parts_.end()) {
        // If-Range asks for the rest only while the file still matches the validator; otherwise
        // the server sends all of it as a 200, which the sink writes from the start.
        if (!it->second.validator.empty()) request.headers.emplace_back("If-Range", it->second.validator);
        known_total = it->second.total;
      }
    }
  }
  FileSink sink(fetch, resume_from, known_total);
  request.sink = &sink;
  // finish() closes the file, so the buffered bytes are on disk before the next attempt measures
  // it.
  auto remember_part = [&] {
    // The answer that wrote the part names what a resume must match.
    const HttpResponse head{.status = 0, .body = {}, .headers = sink.finish().headers};
    const std::string* v = head.header("ETag");
    if (!v) v = head.header("Last-Modified");
    std::lock_guard<std::mutex> lock(mu_);
    parts_[fetch.path] = Part{v ? *v : std::string(), sink.total()};
  };
  try {
    http_.send(request);
    sink.check_complete();
  } catch (const HttpTransportError& e) {
    remember_part();
    if (e.kind() == HttpTransportError::kBodyTooLarge) throw over_limit(fetch);
    throw transfer_error(e);
  } catch (const TransferError& e) {
    // Other names leave parts_ alone: an HTTP error did not touch the part, and start_over emptied
    // the file, so the next attempt erases the entry itself.
    if (e.name() == "ChunkedEncodingError") remember_part();
    throw;
  } catch (const ValueError&) {
    throw refused_url_error(fetch.url);
  }
  // Closing can still fail and throw, so the entry is dropped only once the file is complete and
  // closed.
  FetchedHead head = sink.finish();
  std::lock_guard<std::mutex> lock(mu_);
  parts_.erase(fetch.path);
  return head;
}

}  // namespace vorn_tessary::downloader
