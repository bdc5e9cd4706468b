// LoaderRouter: the loader family for one source. A YouTube link is audio;
// an existing regular file is typed by its extension (lower-cased), a JSON
// file by the payload it holds, any other file by its content (audio,
// video, image, then UTF-8 text); anything else is uncategorized. The
// call's `loader_type_overrides` then replaces a detected type.
//   LoaderRouter().route("report.pdf", Json::object())  // {"loader_type": "pdf_loader"}
//   LoaderRouter().route("report.pdf", {{"loader_type_overrides",
//       {{"pdf_loader", "hybrid_mupdf_ostra_vision"}}}})
// Holds only its logger and its two probing loaders: threads may share a
// router. Derived routers refine route()'s answer.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/krv_router/base_krv_router.h"
#include "vorn_tessary/loader/image/image_loader.h"
#include "vorn_tessary/loader/txt/txt_loader.h"
#include "vorn_tessary/model/loader_type.h"

namespace vorn_tessary::krv_router {

// A JSON file longer than this is not read: it answers "txt_loader" as a
// file that does not parse would.
inline constexpr size_t MAX_JSON_PROBE_BYTES = size_t{256} << 20;

class LoaderRouter : public BaseKRVRouter, public Component {
 public:
  LoaderRouter();
  ~LoaderRouter() override;

  // {"loader_type": type}. `source` must be text (UnexpectedError
  // otherwise); option "loader_type_overrides" maps a detected type's value
  // to the value answered instead (one lookup; a value that tests false
  // means none; a true value that is not a mapping raises UnexpectedError).
  // Other options are ignored.
  Json route(const Json& source, const Json& options) override;

  // Whether `source` starts with a YouTube link (scheme, "www." or "m."
  // optional, then the host and "/" or the end; case ignored).
  virtual bool is_youtube_url(const std::string& source) const;
  // The type of an existing file: by extension, else by content.
  virtual model::LoaderType determine_loader_type(const std::string& source) const;
  // The payload a JSON file holds; "txt_loader" when it holds none or does
  // not read (a warning then).
  virtual model::LoaderType determine_json_loader_type(const std::string& source) const;

  // Shape tests of parsed JSON objects (and, the last, arrays), in the
  // order determine_json_loader_type asks them.
  virtual bool is_kelvo_crawl_scrape_json(const Json& data) const;
  virtual bool is_kelvo_crawl_json(const Json& data) const;
  virtual bool is_kelvo_search_json(const Json& data) const;
  // Raises TypeError where a "tabs" value cannot be iterated or a tab's
  // "documentTab" is not a mapping.
  virtual bool is_google_docs_json(const Json& data) const;
  virtual bool is_json_elements(const Json& elements) const;

  std::string class_name() const override { return "LoaderRouter"; }
  const vorn_core::Logger& logger() const { return logger_; }
  void set_logger_name(const std::string& name) { logger_ = vorn_core::Logger(name); }
  // The probes' loaders: the text probe is_text_file, the image probe's
  // MIME test. Stateless; shared with whoever reads them.
  const std::shared_ptr<loader::txt::TXTLoader>& txt_loader() const { return txt_loader_; }
  const std::shared_ptr<loader::image::ImageLoader>& image_loader() const { return image_loader_; }

 protected:
  explicit LoaderRouter(const std::string& logger_name);

  vorn_core::Logger logger_;
  std::shared_ptr<loader::txt::TXTLoader> txt_loader_ = std::make_shared<loader::txt::TXTLoader>();
  std::shared_ptr<loader::image::ImageLoader> image_loader_ = std::make_shared<loader::image::ImageLoader>();
};

}  // namespace vorn_tessary::krv_router
