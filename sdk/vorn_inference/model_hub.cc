/*
 * Fetches single files of Hugging Face hub repositories into the local cache folder and returns
 * their paths. Each online request first asks with HEAD for the file's commit and ETag on the main
 * revision. The body is downloaded only when no blob with that ETag exists, and a link under
 * snapshots/<commit> then points to the blob. When offline mode is set or the hub cannot be
 * reached, the commit stored in refs/main selects the cached copy instead. Files and links are
 * made under temporary names and renamed into place, because several threads and processes may use
 * the folder at once.
 */
#include "vorn_inference/model_hub.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "vorn_core/logging.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_inference {

namespace fs = std::filesystem;
using vorn_tessary::HttpRequest;
using vorn_tessary::HttpResponse;
using vorn_tessary::HttpTransportError;

namespace {

const vorn_core::Logger& logger() {
  static const vorn_core::Logger log = vorn_core::LoggerManager().get_logger("vorn_inference.em_invoker");
  return log;
}

// Unset and empty variables both come back as "", so callers treat an empty setting as not given.
std::string hub_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool env_true(const char* name) {
  std::string v = hub_env(name);
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v == "1" || v == "ON" || v == "YES" || v == "TRUE";
}

// Zero, negative and unreadable values give the fallback, and large ones are capped: "abc" and "0"
// return the fallback, "1e9" returns 1e6.
double env_seconds(const char* name, double fallback) {
  const std::string v = hub_env(name);
  if (v.empty()) return fallback;
  try {
    double s = std::stod(v);
    if (s > 0) return std::min(s, 1e6);
  } catch (const std::exception&) {
  }
  return fallback;
}

// The first non-empty variable wins. HF_HUB_CACHE names the cache folder itself, while the others
// name a parent: HF_HOME=/data gives /data/hub.
std::string default_cache() {
  if (std::string c = hub_env("HF_HUB_CACHE"); !c.empty()) return c;
  if (std::string h = hub_env("HF_HOME"); !h.empty()) return h + "/hub";
  if (std::string x = hub_env("XDG_CACHE_HOME"); !x.empty()) return x + "/huggingface/hub";
  return hub_env("HOME") + "/.cache/huggingface/hub";
}

// A file that cannot be opened reads as "", which callers take as no commit known. Trailing
// whitespace is dropped so that a ref ending in a newline still equals the commit it names.
std::string read_small(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  std::stringstream b;
  b << in.rdbuf();
  std::string s = b.str();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A name of its own for each temporary file, beside its target.
fs::path temporary_beside(const fs::path& target) {
  // The process id keeps processes apart and the counter keeps threads apart. Staying in the
  // target's folder keeps the later rename within one file system.
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / (target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter++) + ".incomplete");
}

void write_atomic(const fs::path& target, const std::string& content) {
  fs::create_directories(target.parent_path());
  const fs::path tmp = temporary_beside(target);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw vorn_tessary::OSError("cannot write " + tmp.string());
  }
  // Must follow the block above, whose end closes the stream. The rename replaces an existing
  // target in one step, so a reader finds the old content or the new.
  fs::rename(tmp, target);
}

// Each path segment percent-encoded as a URL path needs.
std::string url_path(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned, or a non-ASCII one would give a negative index into hex. Slashes
  // stay as separators; a space (0x20) becomes "%20".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A header that is present but empty still wins over the second name. Callers with no alternative
// pass the same name twice.
std::string header_or(const HttpResponse& r, const char* first, const char* second) {
  if (const std::string* v = r.header(first)) return *v;
  if (const std::string* v = r.header(second)) return *v;
  return "";
}

// An ETag without its weak marker and quotes, as the cache names blobs.
std::string blob_name(std::string etag) {
  // The weak marker goes first, since it stands before the opening quote: W/"abc" becomes "abc" in
  // quotes, then abc.
  if (etag.rfind("W/", 0) == 0) etag.erase(0, 2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

std::string megabytes(long long bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

// Streams an answer body into a file.
class FileSink : public vorn_tessary::BodySink {
 public:
  explicit FileSink(const fs::path& p) : out_(p, std::ios::binary | std::ios::trunc) {
    if (!out_) throw vorn_tessary::OSError("cannot write " + p.string());
  }
  void begin(const HttpResponse& head) override { status = head.status; }
  void write(std::string_view bytes) override {
    // Only the body of a 200 answer reaches the file. For other answers written stays as it was,
    // and the caller checks status once the transfer ends.
    if (status != 200) return;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written += static_cast<long long>(bytes.size());
    if (!out_) throw vorn_tessary::OSError("cannot write the downloaded model file");
  }
  void close() { out_.close(); }
  long status = 0;
  long long written = 0;

 private:
  std::ofstream out_;
};

}  // namespace

// Accepts "name" or "org/name". "--" is refused because the cache folder name uses it in place of
// the slash, so the two could not be told apart.
bool is_repo_id(const std::string& repo) {
  static const std::regex form(R"(^([A-Za-z0-9_.\-]+/)?[A-Za-z0-9_.\-]+$)");
  if (repo.empty() || repo.size() > 96 || !std::regex_match(repo, form)) return false;
  if (repo.find("--") != std::string::npos || repo.find("..") != std::string::npos) return false;
  // Without a slash, find returns npos and npos + 1 wraps to 0, so both parts are the whole name.
  // The pattern has already ruled out empty parts, which front() and back() need.
  for (const std::string& part : {repo.substr(0, repo.find('/')), repo.substr(repo.find('/') + 1)}) {
    if (part.front() == '.' || part.front() == '-' || part.back() == '.' || part.back() == '-') return false;
  }
  return true;
}

// The environment is read once, here; later changes do not reach an existing hub. Trailing slashes
// are cut from the endpoint because the URLs below add their own.
ModelHub::ModelHub()
    : endpoint_(hub_env("HF_ENDPOINT").empty() ? "https://huggingface.co" : hub_env("HF_ENDPOINT")),
      cache_(default_cache()),
      offline_(env_true("HF_HUB_OFFLINE")),
      etag_timeout_(env_seconds("HF_HUB_ETAG_TIMEOUT", 10)),
      download_timeout_(env_seconds("HF_HUB_DOWNLOAD_TIMEOUT", 10)),
      http_(std::make_unique<vorn_tessary::HttpClient>()) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

ModelHub::~ModelHub() = default;

// Returns the local path, or nullopt when an optional file is absent; other failures throw. Even
// for a cached file the hub is asked first, unless offline mode is set, so a new commit on main is
// noticed.
std::optional<std::string> ModelHub::file(const std::string& repo, const std::string& filename,
                                          bool optional) {
  if (!is_repo_id(repo)) {
    throw vorn_tessary::ValueError("'" + repo + "' is not a hub repository id ('<org>/<name>')");
  }
  // "org/name" is stored under models--org--name, the folder layout of the huggingface_hub
  // library.
  const fs::path storage = fs::path(cache_) / ("models--" + std::regex_replace(repo, std::regex("/"), "--"));
  const std::string revision = "main";
  const std::string where = "'" + filename + "' of model '" + repo + "'";

  // Two levels of optional: an empty outer one means the cache cannot answer, while an empty inner
  // one is an answer, namely that the optional file is absent. Callers can therefore return *hit
  // as it is.
  auto cached = [&]() -> std::optional<std::optional<std::string>> {
    const std::string commit = read_small(storage / "refs" / revision);
    if (commit.empty()) return std::nullopt;
    const fs::path p = storage / "snapshots" / commit / filename;
    std::error_code ec;
    if (fs::exists(p, ec)) return std::optional<std::string>(p.string());
    // An optional file that is not cached counts as absent, as
    // sentence-transformers takes it offline.
    if (optional) return std::optional<std::string>();
    return std::nullopt;
  };
  if (offline_) {
    if (auto hit = cached()) return *hit;
    throw ProviderError("HF_HUB_OFFLINE is set and " + where + " is not in the cache folder " + cache_);
  }

  const std::string url = endpoint_ + "/" + repo + "/resolve/" + revision + "/" + url_path(filename);
  HttpRequest head;
  head.method = "HEAD";
  head.url = url;
  // Asking for no compression keeps the announced length equal to the number of bytes in the file,
  // which the download is checked against.
  head.headers = {{"Accept-Encoding", "identity"}, {"User-Agent", "vorn_tessary"}};
  head.timeout_seconds = etag_timeout_;
  head.connect_timeout_seconds = std::min(etag_timeout_, 60.0);
  HttpResponse meta;
  try {
    meta = http_->send(head);
    // A renamed repository answers with a redirect on the hub itself; an
    // absolute redirect (to a file store) already carries the metadata.
    for (int hop = 0; hop < 5 && meta.status >= 300 && meta.status < 400; ++hop) {
      const std::string* to = meta.header("Location");
      // Only redirects to a path on the hub are followed here. At an absolute one the loop stops
      // and keeps this answer; its 3xx status passes the error checks below and its headers are
      // read.
      if (!to || to->empty() || to->front() != '/') break;
      head.url = endpoint_ + *to;
      meta = http_->send(head);
    }
  } catch (const HttpTransportError& e) {
    // The cache stands in only when the connection fails. An HTTP error from the hub is reported
    // even if a copy is cached.
    if (auto hit = cached()) return *hit;
    throw ProviderError("the model hub at " + endpoint_ + " cannot be reached (" +
                        vorn_tessary::redact_secrets(e.what()) + ") and " + where +
                        " is not in the cache folder " + cache_);
  }

  const std::string code = header_or(meta, "X-Error-Code", "X-Error-Code");
  const std::string commit = header_or(meta, "X-Repo-Commit", "X-Repo-Commit");
  if (meta.status == 401 || meta.status == 403 || meta.status == 404) {
    // These codes concern the whole repository or revision, so they raise an error even for an
    // optional file. Otherwise a mistyped model name would look like a model without that file.
    const bool no_repo = code == "RepositoryNotFound" || code == "GatedRepo" || code == "RevisionNotFound";
    if (optional && !no_repo) {
      if (!commit.empty() && is_repo_id(repo)) {
        // An empty marker notes that this commit lacks the file.
        write_atomic(storage / ".no_exist" / commit / filename, "");
      }
      return std::nullopt;
    }
    if (code == "EntryNotFound")
      throw ProviderError("the hub's model '" + repo + "' has no file '" + filename + "'", meta.status);
    throw ProviderError("the hub has no model '" + repo + "'" +
                            (no_repo ? "" : " with a file '" + filename + "'") + " (HTTP " +
                            std::to_string(meta.status) + (code.empty() ? "" : ", " + code) + ")",
                        meta.status);
  }
  if (meta.status >= 400) {
    throw ProviderError("the model hub answered HTTP " + std::to_string(meta.status) + " for " + where,
                        meta.status);
  }
  // For files kept in large-file storage, the linked ETag identifies the content itself, so it is
  // preferred to the plain one.
  const std::string etag = blob_name(header_or(meta, "X-Linked-Etag", "ETag"));
  // Both values become path components below, so a slash, "." or ".." would lead out of the blobs
  // and snapshots folders.
  if (etag.empty() || commit.empty() || etag.find('/') != std::string::npos ||
      commit.find('/') != std::string::npos || etag == "." || etag == ".." || commit == "." ||
      commit == "..") {
    throw ProviderError("the model hub's answer for " + where + " names no commit or ETag", meta.status);
  }
  // -1 stands for an unknown size and switches off the length check after the download.
  long long size = -1;
  try {
    // On a redirect, Content-Length would describe the redirect's own body, so the linked size
    // comes first.
    const std::string s = header_or(meta, "X-Linked-Size", "Content-Length");
    if (!s.empty()) size = std::stoll(s);
  } catch (const std::exception&) {
  }

  // cached() finds its snapshot through this ref. Comparing first avoids a write when the commit
  // has not changed.
  if (read_small(storage / "refs" / revision) != commit) write_atomic(storage / "refs" / revision, commit);
  const fs::path pointer = storage / "snapshots" / commit / filename;
  std::error_code ec;
  // exists() follows the link, so a pointer whose blob was deleted counts as missing and the file
  // is fetched again.
  if (fs::exists(pointer, ec)) return pointer.string();

  const fs::path blob = storage / "blobs" / etag;
  // Blobs are named by content, so a file unchanged in a new commit needs only a new link and no
  // download.
  if (!fs::exists(blob, ec)) {
    fs::create_directories(blob.parent_path());
    logger().info(
        "Fetching %s of model %s (%s) once into the cache folder %s",
        Json::array({filename, repo, size >= 0 ? megabytes(size) : std::string("size unknown"), cache_}));
    const fs::path tmp = temporary_beside(blob);
    HttpRequest get;
    get.url = url;
    get.headers = {{"Accept-Encoding", "identity"}, {"User-Agent", "vorn_tessary"}};
    // A day for the whole transfer leaves room for large models on slow lines; the read timeout
    // below is the short limit.
    get.timeout_seconds = 86400;
    get.connect_timeout_seconds = std::min(etag_timeout_, 60.0);
    get.read_timeout_seconds = download_timeout_;
    get.max_redirects = 10;
    FileSink sink(tmp);
    get.sink = &sink;
    try {
      http_->send(get);
      // Closed before the file is checked and renamed, so that buffered bytes are written out
      // first.
      sink.close();
    } catch (const HttpTransportError& e) {
      fs::remove(tmp, ec);
      throw ProviderError("the download of " + where + " from " + endpoint_ +
                          " failed: " + vorn_tessary::redact_secrets(e.what()));
    } catch (...) {
      // The error-code form of remove does not throw, so a failed clean-up cannot replace the
      // original error.
      fs::remove(tmp, ec);
      throw;
    }
    // Comparing the byte count catches a transfer that ended early with status 200.
    if (sink.status != 200 || (size >= 0 && sink.written != size)) {
      fs::remove(tmp, ec);
      throw ProviderError("the download of " + where + " failed: HTTP " + std::to_string(sink.status) + ", " +
                              std::to_string(sink.written) + " of " + std::to_string(size) + " bytes",
                          sink.status);
    }
    // A blob gets its final name only after the checks. If two processes fetched it at once, the
    // later rename replaces the file with the same content.
    fs::rename(tmp, blob);
  }

  // snapshots/<commit>/<file> -> ../../blobs/<etag>, one more "../" for each
  // folder inside the repository.
  fs::create_directories(pointer.parent_path());
  std::string target = "../../blobs/" + etag;
  // For "onnx/model.onnx" the one slash gives "../../../blobs/<etag>".
  for (char c : filename) {
    if (c == '/') target = "../" + target;
  }
  const fs::path link = temporary_beside(pointer);
  // Creating a link fails if its name is taken, so it is made under a temporary name; the rename
  // can then replace a dangling pointer or one another process has just made.
  fs::create_symlink(target, link);
  fs::rename(link, pointer);
  return pointer.string();
}

}  // namespace vorn_inference
