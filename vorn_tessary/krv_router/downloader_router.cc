/*
 * Picks a downloader by running checks from cheapest to costliest and stopping at the first that
 * decides. A bypass named in the options wins outright, then comes a look at the local file
 * system, then two pattern tests on http(s) URLs, and only what is left is sent over the network
 * as a HEAD request. The answer's headers then separate files from web pages. A failed probe
 * counts as "not a file", so such a URL ends up as a web page and the route call still succeeds.
 */
#include "vorn_tessary/krv_router/downloader_router.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <sys/stat.h>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/model/downloader_type.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::krv_router {

using model::DownloaderType;

namespace {

// Keeps nothing: the probe reads only the answer's headers. A request with
// a sink has its TLS failures told apart (HttpTransportError::kTls), which
// the probe's one retry needs.
class DiscardBody : public BodySink {
 public:
  void begin(const HttpResponse&) override {}
  void write(std::string_view) override {}
};

// The trust store used when the caller names no CA file, and for the retry
// after a TLS failure: the bundle a requests user names in REQUESTS_CA_BUNDLE or
// CURL_CA_BUNDLE, else the system's ("").
std::string default_trust_store() {
  // REQUESTS_CA_BUNDLE is tried first. A variable that is set but empty is passed over as if it
  // were unset.
  for (const char* name : {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

const std::array<re::Pattern, 4>& google_drive_patterns() {
  static const std::array<re::Pattern, 4> patterns = {
      re::Pattern(R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))", re::IGNORECASE),
      re::Pattern(R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))", re::IGNORECASE),
      re::Pattern(R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))", re::IGNORECASE),
      re::Pattern(
          R"(https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+))",
          re::IGNORECASE)};
  return patterns;
}

const re::Pattern& content_disposition_filename_pattern() {
  // The name may be double-quoted, single-quoted or bare, a bare one ending at a semicolon, comma
  // or space. In "filename*=UTF-8''a%20b.pdf" the bare form captures "a%20b.pdf", still
  // percent-encoded. The raw string needs its own delimiter because the pattern itself contains a
  // parenthesis followed by a quote.
  static const re::Pattern p(R"re(filename\*?=(?:UTF-8'')?(?:"([^"]*)"|'([^']*)'|([^;,\s]+)))re",
                             re::IGNORECASE);
  return p;
}

DownloaderRouter::DownloaderRouter() : logger_(vorn_core::LoggerManager().get_logger("DownloaderRouter")) {}

bool DownloaderRouter::is_youtube_url(const std::string& source) const {
  return youtube_link_pattern().match(source).has_value();
}

bool DownloaderRouter::is_google_drive_url(const std::string& source) const {
  for (const re::Pattern& p : google_drive_patterns())
    if (p.match(source)) return true;
  return false;
}

bool DownloaderRouter::is_direct_file_url(const std::string& source,
                                          const std::optional<std::string>& ca_certs_path) const {
  try {
    DiscardBody discard;
    HttpRequest request{.method = "HEAD", .url = source};
    request.connect_timeout_seconds = HEAD_REQUEST_TIMEOUT;
    request.read_timeout_seconds = HEAD_REQUEST_TIMEOUT;
    // The whole request gets 2 * 5 = 10 seconds, on top of the 5-second limits for connecting and
    // for silence.
    request.timeout_seconds = 2 * HEAD_REQUEST_TIMEOUT;
    request.max_redirects = HEAD_REQUEST_MAX_REDIRECTS;
    request.sink = &discard;
    request.ca_file = default_trust_store();
    if (ca_certs_path && !ca_certs_path->empty()) {
      logger_.info("Using CA certificates file: %s", Json::array({*ca_certs_path}));
      request.ca_file = *ca_certs_path;
    }
    // One client serves all routers and threads of the process; it is created on the first probe.
    static HttpClient http;
    HttpResponse response;
    try {
      response = http.send(request);
    } catch (const HttpTransportError& e) {
      // Only a TLS failure earns the second request. Other transport errors go to the outer
      // handler and answer false, as does a failure of the retry itself.
      if (e.kind() != HttpTransportError::kTls) throw;
      logger_.warning(
          "SSL verification failed for %s; retrying HEAD without custom CA bundle (default trust store)",
          Json::array({loggable_source(source)}));
      request.ca_file = default_trust_store();
      response = http.send(request);
    }
    const std::string* disposition = response.header("Content-Disposition");
    const std::string* content_type = response.header("Content-Type");
    const std::string cd = disposition ? *disposition : std::string();
    const std::string type = content_type ? to_lower(strip(*content_type)) : std::string();
    // The search for "attachment" needs the lower-cased copy, while the file name pattern ignores
    // case by itself and reads the original header. An attachment without a file name is not
    // decided here but by its content type below.
    if (to_lower(cd).find("attachment") != std::string::npos &&
        content_disposition_filename_pattern().search(cd))
      return true;
    // A missing content type answers false. The prefix test also covers parameters, so "text/html;
    // charset=utf-8" is a page, while "application/pdf" is a file.
    return !type.empty() && !type.starts_with("text/html");
  } catch (...) {
    // This has to come before the warning and the return, or an interrupt raised during the probe
    // would be swallowed and reported as an ordinary failure.
    rethrow_if_interrupt(std::current_exception());
    logger_.warning("Failed to inspect URL " + repr(Json(loggable_source(source))) + ".", nullptr,
                    std::current_exception());
    return false;
  }
}

Json DownloaderRouter::route(const Json& source, const Json& options) {
  return guarded([&] {
    // One look at the level: from Python each look takes the interpreter lock.
    const bool debug = logger_.is_enabled_for(vorn_core::kDebug);
    if (debug) logger_.debug("Routing source: " + loggable_source(py_str(source)));
    if (!source.is_string())
      throw TypeError(std::string("stat: path should be string, bytes, os.PathLike or integer, not ") +
                      py_type_name(source));
    const std::string& text = source.get_ref<const std::string&>();
    DownloaderType type = DownloaderType::UNCATEGORIZED;
    auto opts = Options(options, component_name()).read<DownloaderRouterOptions>();
    // An absent input_type becomes "", which equals no bypass entry, so routing goes on to the
    // checks of the source.
    const std::string bypass = opts.input_type.value_or(std::string());
    std::optional<std::string> ca_path = std::move(opts.ca_certs_path);
    if (ca_path && ca_path->empty()) ca_path.reset();
    const auto bypassed = std::find_if(INPUT_TYPE_BYPASS.begin(), INPUT_TYPE_BYPASS.end(),
                                       [&](const auto& entry) { return entry.first == bypass; });
    if (bypassed != INPUT_TYPE_BYPASS.end()) {
      // With a bypass the source is neither looked up on disk nor probed; the caller's word
      // decides even for text that is no URL.
      type = bypassed->second;
    } else if (is_regular_file(text)) {
      type = DownloaderType::LOCAL_FILE;
    } else if (text.starts_with("http://") || text.starts_with("https://")) {
      // The pattern tests come before the probe so that YouTube and Drive links are settled
      // without network traffic and whatever their servers would answer.
      if (is_youtube_url(text)) {
        type = DownloaderType::YOUTUBE_URL;
      } else if (is_google_drive_url(text)) {
        type = DownloaderType::GOOGLE_DRIVE_URL;
      } else if (is_direct_file_url(text, ca_path)) {
        type = DownloaderType::DIRECT_FILE_URL;
      } else {
        type = DownloaderType::WEB_PAGE_URL;
      }
    }
    if (debug)
      logger_.debug("Successfully routed source: " + loggable_source(text) +
                    " to downloader type: " + std::string(to_string(type)));
    Json out = Json::object();
    out[std::string(model::DOWNLOADER_TYPE_KEY)] = std::string(to_string(type));
    return out;
  });
}

}  // namespace vorn_tessary::krv_router
