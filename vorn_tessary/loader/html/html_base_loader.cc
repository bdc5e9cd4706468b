/*
 * Resolves a source string to HTML text, a URL and metadata, checks the text and passes the page
 * to a callback. load calls load_document, which calls load_html, which runs the stored parsing
 * function through with_page. That last method reads, checks and chooses the metadata inside
 * guarded, so errors from the callback leave the same way as reading errors. Each call keeps its
 * resolved page in a local that lives until the callback returns.
 */
#include "vorn_tessary/loader/html/html_base_loader.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/utils/html_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::html {
namespace {

bool is_regular_file(const std::string& path) {
  // stat would stop at a NUL byte and test only the part before it, so a string holding one is not
  // taken as a path.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with_json(std::string_view path) {
  if (path.size() < JSON_EXTENSION.size()) return false;
  std::string tail(path.substr(path.size() - JSON_EXTENSION.size()));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == JSON_EXTENSION;
}

// Python's universal newlines: "\r\n" and a lone "\r" read as "\n".
std::string universal_newlines(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the second half of a pair, so "a\r\nb\rc" becomes "a\nb\nc" and not a text with an
      // extra empty line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

HTMLBaseLoader::HTMLBaseLoader(HtmlParseFunction load_from_html_string)
    : load_from_html_string_(std::move(load_from_html_string)) {}

vorn_core::Logger HTMLBaseLoader::logger() const {
  return vorn_core::LoggerManager().get_logger(component_name());
}

HtmlSource HTMLBaseLoader::_read_source(const std::string& source) {
  // Anything but a regular file is taken as the HTML text itself, a directory or a mistyped path
  // included; with_page then refuses it for lacking the HTML markers, not as a missing file.
  if (!is_regular_file(source)) return {source, std::string(DEFAULT_SOURCE_URL), Json()};
  if (ends_with_json(source)) {
    // A ".json" file that yields no record falls through to the plain read below.
    if (auto record = read_html_json(source)) {
      Json metadata = std::move(record->second);
      const auto found = metadata.find("source");
      // The value is used as it is; only text can name a URL here.
      std::string url = found == metadata.end() ? std::string(DEFAULT_SOURCE_URL)
                        : found->is_string()    ? found->get<std::string>()
                                                : found->dump();
      return {std::move(record->first), std::move(url), std::move(metadata)};
    }
  }
  // Only the last path component is reported as the URL: "/tmp/page.html" gives "page.html".
  const size_t slash = source.rfind('/');
  return {universal_newlines(read_utf8_file(source)),
          slash == std::string::npos ? source : source.substr(slash + 1), Json()};
}

model::ElementList HTMLBaseLoader::load(const std::string& source, const LoadedElements& loaded_elements,
                                        const Json& options) {
  LoadedElements result = load_document(source, loaded_elements, options);
  if (const model::ElementList* records = result.records()) return *records;
  // The guard inside with_page has ended by now, so converting the JSON value needs its own for
  // its errors to be normalized.
  return guarded([&] { return model::ElementList(model::Element::from_list_dict(*result.value())); });
}

LoadedElements HTMLBaseLoader::load_document(const std::string& source, const LoadedElements&,
                                             const Json& options) {
  return load_html(source, options, nullptr);
}

LoadedElements HTMLBaseLoader::load_html(const std::string& source, const Json& options,
                                         std::shared_ptr<const RemovedComponents> removed_components) {
  LoadedElements out;
  // The callback runs before with_page returns, so `out` can be captured by reference.
  with_page(source, options, std::move(removed_components),
            [&](const HtmlPage& page) { out = load_from_html_string_(page); });
  return out;
}

void HTMLBaseLoader::with_page(const std::string& source, const Json& options,
                               std::shared_ptr<const RemovedComponents> removed_components,
                               const std::function<void(const HtmlPage&)>& parse) {
  guarded([&] {
    HtmlSource resolved;
    try {
      resolved = _read_source(source);
    } catch (const UnicodeDecodeError& e) {
      logger().warning("Failed to read the HTML file as UTF-8 text: %s", Json::array({std::string(e.what())}),
                       std::current_exception());
      throw InvalidFileError(
          "The HTML file could not be read as text. Please make sure the file is UTF-8 encoded.",
          component_name(), std::current_exception());
    }
    // Checked before the options are read, so text that is not HTML is reported first even when
    // the options are bad as well.
    if (!is_html_content(resolved.html_content)) {
      throw InvalidFileError("The content is not HTML. Please provide a valid HTML file or HTML content.",
                             component_name());
    }
    const Json* given = Options(options, component_name()).read<HTMLBaseLoaderOptions>().element_metadata;
    const bool use_given = given != nullptr && model::py_truthy(*given);
    const Json& element_metadata = use_given ? *given : resolved.source_metadata;
    // HtmlPage holds references to the locals above, which end with this call; a parsing function
    // that needs the text, URL or metadata later must copy them.
    parse(HtmlPage{resolved.url, resolved.html_content, std::move(removed_components), element_metadata});
  });
}

}  // namespace vorn_tessary::loader::html
