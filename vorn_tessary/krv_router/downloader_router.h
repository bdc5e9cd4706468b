// DownloaderRouter: the downloader for a source: a caller's input_type
// bypass ("kelvo_crawl", "youtube_url", "direct_file_url"), an existing
// local file, a YouTube or Google Drive/Docs link, an http(s) URL that a
// HEAD probe finds to be a file, any other http(s) URL as a web page, and
// anything else uncategorized.
//   DownloaderRouter().route("https://example.com/report.pdf", Json::object())
//     // {"downloader_type": "direct_file_url"} when the server says it is a file
// The probe goes through the shared transfer engine: the URL the host passes
// in is probed as given, and each redirect to another host passes the URL
// guard (a private, loopback or link-local address is refused unless the
// guard's settings allow it; a refused probe answers false).
// Holds only its logger: threads may share a router.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/krv_router/base_krv_router.h"
#include "vorn_tessary/model/downloader_type.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::krv_router {

// Each hop of the HEAD probe: connection and silence limits (s).
inline constexpr double HEAD_REQUEST_TIMEOUT = 5;
// Redirects the probe follows before it gives up.
inline constexpr int HEAD_REQUEST_MAX_REDIRECTS = 30;

// The input types that name the downloader outright, in the order tested.
inline constexpr std::array<std::pair<std::string_view, model::DownloaderType>, 3> INPUT_TYPE_BYPASS = {{
    {"kelvo_crawl", model::DownloaderType::KELVO_CRAWL},
    {"youtube_url", model::DownloaderType::YOUTUBE_URL},
    {"direct_file_url", model::DownloaderType::DIRECT_FILE_URL},
}};
// The Google Drive file, open and download links and the Google Docs
// editors' links, each matched at the start of a source.
const std::array<re::Pattern, 4>& google_drive_patterns();
// A Content-Disposition's file name, searched anywhere in the header.
const re::Pattern& content_disposition_filename_pattern();

class DownloaderRouter : public BaseKRVRouter, public Component {
 public:
  DownloaderRouter();

  // {"downloader_type": type}. Options "input_type" and "ca_certs_path"
  // (a PEM bundle the probe verifies servers against; empty or absent: the
  // default trust store), read from the router's options record (a value that
  // is not text raises InvalidConfigError); others are ignored. A source that
  // is not text raises UnexpectedError.
  Json route(const Json& source, const Json& options) override;

  virtual bool is_youtube_url(const std::string& source) const;
  virtual bool is_google_drive_url(const std::string& source) const;
  // The HEAD probe: an attachment with a file name, or a content type that
  // is not HTML. Any failure (connection, time-out, TLS, refusal by the URL
  // guard, too many redirects) answers false after a warning; an interrupt
  // passes. Without a CA file the default trust store is the bundle named
  // by REQUESTS_CA_BUNDLE or CURL_CA_BUNDLE, else the system's. A probe
  // that fails TLS (the server's certificate, or a CA file that cannot be
  // loaded) is sent once more against the default trust store, with a
  // warning, and that answer decides.
  virtual bool is_direct_file_url(const std::string& source,
                                  const std::optional<std::string>& ca_certs_path) const;

  std::string class_name() const override { return "DownloaderRouter"; }
  const vorn_core::Logger& logger() const { return logger_; }
  void set_logger_name(const std::string& name) { logger_ = vorn_core::Logger(name); }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::krv_router
