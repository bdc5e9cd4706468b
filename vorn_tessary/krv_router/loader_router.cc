#include "vorn_tessary/krv_router/loader_router.h"

#include <exception>

#include <sys/stat.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/html/utils/html_utils.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/magic_mime.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::krv_router {

using model::LoaderType;

namespace {

// The extension of the path's last component without its dot, as Python's
// os.path.splitext finds it (leading dots start no extension), letter case
// kept: "report.PDF" is not a "pdf" file here and goes to the content probes.
std::string file_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}

bool is_object_with(const Json& data, const char* key, Json::value_t type) {
  auto it = data.find(key);
  return it != data.end() && it->type() == type;
}

const Json* member(const Json& data, const char* key) {
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

}  // namespace

LoaderRouter::LoaderRouter() : LoaderRouter("LoaderRouter") {}
LoaderRouter::LoaderRouter(const std::string& logger_name)
    : logger_(vorn_core::LoggerManager().get_logger(logger_name)) {}
LoaderRouter::~LoaderRouter() = default;

bool LoaderRouter::is_youtube_url(const std::string& source) const {
  return youtube_link_pattern().match(source).has_value();
}

Json LoaderRouter::route(const Json& source, const Json& options) {
  return guarded([&] {
    // One look at the level: from Python each look takes the interpreter lock.
    const bool debug = logger_.is_enabled_for(vorn_core::kDebug);
    if (debug) logger_.debug("Routing source: " + loggable_source(py_str(source)));
    if (!source.is_string())
      throw TypeError("expected string or bytes-like object, got '" + std::string(py_type_name(source)) +
                      "'");
    const std::string& path = source.get_ref<const std::string&>();
    loader::refuse_undecodable_name(path, "LoaderRouter");
    LoaderType detected = LoaderType::UNCATEGORIZED;
    if (is_youtube_url(path)) {
      detected = LoaderType::AUDIO_LOADER;
    } else if (is_regular_file(path)) {
      detected = determine_loader_type(path);
    }
    Json type = std::string(to_string(detected));
    const Json* overrides =
        Options(options, component_name()).read<LoaderRouterOptions>().loader_type_overrides;
    if (overrides != nullptr && py_truthy(*overrides)) {
      if (!overrides->is_object())
        throw AttributeError("'" + std::string(py_type_name(*overrides)) + "' object has no attribute 'get'");
      if (const Json* replacement = member(*overrides, type.get_ref<const std::string&>().c_str()))
        type = *replacement;
    }
    if (debug)
      logger_.debug("Successfully routed source: " + loggable_source(path) +
                    " to loader type: " + py_str(type));
    Json out = Json::object();
    out[std::string(model::LOADER_TYPE_KEY)] = std::move(type);
    return out;
  });
}

LoaderType LoaderRouter::determine_loader_type(const std::string& source) const {
  const std::string ext = file_extension(source);
  if (ext == "pdf") return LoaderType::PDF_LOADER;
  if (ext == "docx") return LoaderType::DOCX_LOADER;
  if (ext == "pptx") return LoaderType::PPTX_LOADER;
  if (ext == "html") return LoaderType::HTML_LOADER;
  if (ext == "csv" || ext == "tsv" || ext == "psv" || ext == "ssv") return LoaderType::CSV_LOADER;
  if (ext == "xlsx" || ext == "xlsm") return LoaderType::XLSX_LOADER;
  if (ext == "json") return determine_json_loader_type(source);
  // The audio, video and image probes ask libmagic the same question: ask
  // it once. A file it cannot read fails the audio probe, which comes first.
  const std::string mime = magic_mime_from_file(source);
  if (mime.starts_with("audio/")) return LoaderType::AUDIO_LOADER;
  if (loader::video::is_supported_video_type(mime)) return LoaderType::VIDEO_LOADER;
  if (loader::image::ImageLoader::is_image_type(mime)) return LoaderType::IMAGE_LOADER;
  if (txt_loader_->is_text_file(source)) return LoaderType::TXT_LOADER;
  return LoaderType::UNCATEGORIZED;
}

LoaderType LoaderRouter::determine_json_loader_type(const std::string& source) const {
  Json data;
  try {
    struct stat st;
    if (::stat(source.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > MAX_JSON_PROBE_BYTES)
      throw ValueError("the file holds " + std::to_string(st.st_size) + " bytes, more than the " +
                       std::to_string(MAX_JSON_PROBE_BYTES) + " a JSON payload is read for");
    data = read_json_file(source);
  } catch (...) {
    rethrow_if_interrupt(std::current_exception());
    logger_.warning("Failed to load JSON from " + repr(Json(source)) + ".", nullptr,
                    std::current_exception());
    return LoaderType::TXT_LOADER;
  }
  if (data.is_object()) {
    if (is_kelvo_crawl_scrape_json(data)) return LoaderType::KELVO_CRAWL_SCRAPE_JSON_LOADER;
    if (is_kelvo_crawl_json(data)) return LoaderType::KELVO_CRAWL_JSON_LOADER;
    if (is_kelvo_search_json(data)) return LoaderType::KELVO_SEARCH_JSON_LOADER;
    if (is_google_docs_json(data)) return LoaderType::GOOGLE_DOCS_LOADER;
    if (loader::html::is_html_json(data)) return LoaderType::HTML_LOADER;
    return LoaderType::TXT_LOADER;
  }
  if (data.is_array() && is_json_elements(data)) return LoaderType::JSON_ELEMENTS_LOADER;
  return LoaderType::TXT_LOADER;
}

bool LoaderRouter::is_kelvo_crawl_scrape_json(const Json& data) const {
  const Json* result = member(data, "kelvo_crawl_scrape_result");
  const Json* metadata = member(data, "element_metadata");
  if (!result || !result->is_object() || !metadata || !metadata->is_object()) return false;
  const Json* content = member(*result, "content");
  if (!content || !content->is_array() || content->empty()) return false;
  for (const Json& item : *content)
    if (!item.is_object()) return false;
  return true;
}

bool LoaderRouter::is_kelvo_crawl_json(const Json& data) const {
  const Json* metadata = member(data, "metadata");
  if (!is_object_with(data, "data", Json::value_t::array) || !metadata || !metadata->is_object())
    return false;
  for (const char* key : {"page", "page_size", "total_pages", "total_items", "source_integrity"})
    if (!metadata->contains(key)) return false;
  return (*metadata)["source_integrity"].is_array();
}

bool LoaderRouter::is_kelvo_search_json(const Json& data) const {
  for (const char* key : {"fetched_at", "source", "metadata", "markdown", "json", "html"})
    if (!data.contains(key)) return false;
  return data["source"].is_string() && data["metadata"].is_object() && data["fetched_at"].is_string();
}

bool LoaderRouter::is_google_docs_json(const Json& data) const {
  if (!data.contains("documentId")) return false;
  const Json* body = member(data, "body");
  if (body && body->is_object() && is_object_with(*body, "content", Json::value_t::array)) return true;
  const Json* tabs = member(data, "tabs");
  if (!tabs) return false;
  // Text and mappings iterate over characters and keys, none of them a tab.
  if (tabs->is_string() || tabs->is_object()) return false;
  if (!tabs->is_array()) throw TypeError("'" + std::string(py_type_name(*tabs)) + "' object is not iterable");
  for (const Json& tab : *tabs) {
    if (!tab.is_object()) continue;
    const Json* document_tab = member(tab, "documentTab");
    if (!document_tab) continue;
    if (!document_tab->is_object())
      throw AttributeError("'" + std::string(py_type_name(*document_tab)) +
                           "' object has no attribute 'get'");
    const Json* tab_body = member(*document_tab, "body");
    if (tab_body && tab_body->is_object() && is_object_with(*tab_body, "content", Json::value_t::array))
      return true;
  }
  return false;
}

bool LoaderRouter::is_json_elements(const Json& elements) const {
  try {
    model::Element::from_list_dict(elements);
    return true;
  } catch (...) {
    rethrow_if_interrupt(std::current_exception());
    return false;
  }
}

}  // namespace vorn_tessary::krv_router
