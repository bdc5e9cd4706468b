#include "vorn_tessary/parser/media_filter_parser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/internal/element_list.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::parser {
namespace {

constexpr std::array<std::string_view, 15> kUsesParams = {
    "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu",
    "sip", "sips", "mms", "sftp", "tel"};

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '-' || c == '.';
}

void check_bracketed_host(const std::string& host) {
  if (!host.empty() && host[0] == 'v') {
    static const re::Pattern kFuture(R"(\Av[a-fA-F0-9]+\..+\Z)");
    if (!kFuture.match(host)) throw ValueError("IPvFuture address is invalid");
    return;
  }
  const std::string address = host.substr(0, host.find('%'));
  in6_addr v6;
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    throw ValueError("An IPv4 address cannot be in brackets");
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
    throw ValueError("'" + host + "' does not appear to be an IPv4 or IPv6 address");
  }
}

struct SplitUrl {
  std::string scheme, path, query;
};

// urllib.parse.urlparse without the parts nothing here reads.
SplitUrl split_url(std::string_view input) {
  std::string url;
  size_t start = 0;
  while (start < input.size() && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
  for (char c : input.substr(start)) {
    if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
  }
  SplitUrl out;
  const size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) &&
      std::all_of(url.begin(), url.begin() + static_cast<long>(colon), scheme_char)) {
    out.scheme = url.substr(0, colon);
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    url.erase(0, colon + 1);
  }
  if (url.starts_with("//")) {
    const size_t end = std::min(url.find_first_of("/?#", 2), url.size());
    const std::string netloc = url.substr(2, end - 2);
    const bool open = netloc.find('[') != std::string::npos;
    const bool close = netloc.find(']') != std::string::npos;
    if (open != close) throw ValueError("Invalid IPv6 URL");
    if (open) {
      const size_t a = netloc.find('[') + 1;
      const size_t b = netloc.find(']', a);
      check_bracketed_host(netloc.substr(a, b == std::string::npos ? std::string::npos : b - a));
    }
    url.erase(0, end);
  }
  if (size_t hash = url.find('#'); hash != std::string::npos) url.erase(hash);
  if (size_t q = url.find('?'); q != std::string::npos) {
    out.query = url.substr(q + 1);
    url.erase(q);
  }
  if (std::find(kUsesParams.begin(), kUsesParams.end(), out.scheme) != kUsesParams.end() &&
      url.find(';') != std::string::npos) {
    const size_t slash = url.rfind('/');
    const size_t semi = slash == std::string::npos ? url.find(';') : url.find(';', slash);
    if (semi != std::string::npos) url.erase(semi);
  }
  out.path = std::move(url);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::string id_text(const Json& id) { return id.is_string() ? id.get<std::string>() : py_str(id); }

}  // namespace

std::string url_path(std::string_view url) { return split_url(url).path; }
std::string url_query(std::string_view url) { return split_url(url).query; }

std::string percent_unquote(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  // ASCII runs are unquoted to bytes and decoded as UTF-8 with replacement;
  // other characters stay as they are.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      size_t j = i;
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) ++j;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    std::string bytes;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
      if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
          hex_value(text[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
        i += 3;
      } else {
        bytes.push_back(text[i++]);
      }
    }
    out += encode_utf8(decode_utf8(bytes));
  }
  return out;
}

MediaFilterParser::MediaFilterParser(const std::vector<std::string>& filtered_mime_types,
                                     const std::vector<std::string>& filtered_extensions)
    : logger_(vorn_core::LoggerManager().get_logger("MediaFilterParser")) {
  normalize_errors(component_name(), [&] {
    if (filtered_mime_types.empty() && filtered_extensions.empty()) {
      throw InvalidConfigError(
          "No media type or file extension was selected for filtering. Please provide at least "
          "one MIME type or file extension.",
          "MediaFilterParser");
    }
    for (const std::string& m : filtered_mime_types) filtered_mime_types_.push_back(to_lower(m));
    for (const std::string& e : filtered_extensions) filtered_extensions_.push_back(to_lower(e));
  });
}

bool MediaFilterParser::matches_mime_type(std::string_view mime_string) const {
  std::string_view s = mime_string.substr(0, mime_string.find(';'));
  s = strip(s.substr(0, s.find(',')));
  if (s.starts_with("data:")) s = strip(s.substr(5));
  const std::string mime = to_lower(s);
  return std::find(filtered_mime_types_.begin(), filtered_mime_types_.end(), mime) !=
         filtered_mime_types_.end();
}

bool MediaFilterParser::matches_extension(std::string_view path) const {
  const std::string lower = to_lower(path);
  return std::any_of(filtered_extensions_.begin(), filtered_extensions_.end(),
                     [&](const std::string& ext) { return std::string_view(lower).ends_with(ext); });
}

bool MediaFilterParser::file_extension_in_url(std::string_view url) const {
  const SplitUrl split = split_url(url);
  if (!split.path.empty() && matches_extension(split.path)) return true;
  if (split.query.empty()) return false;
  for (const std::string& pair : vorn_tessary::split(split.query, "&")) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq + 1 == pair.size()) continue;
    const std::string name = percent_unquote(replace_all(pair.substr(0, eq), "+", " "));
    if (name != "url") continue;
    const std::string value = percent_unquote(replace_all(pair.substr(eq + 1), "+", " "));
    const std::string nested = split_url(percent_unquote(value)).path;
    if (!nested.empty() && matches_extension(nested)) return true;
  }
  return false;
}

bool MediaFilterParser::should_filter_media(const std::string& src, const Json& media_content_type,
                                            const Json& media_id) const {
  if (src.empty()) return false;
  const std::string test(strip(to_lower(src)));
  if (test.starts_with("data:") && matches_mime_type(test)) return true;
  if (!(media_content_type.is_string() && media_content_type.get_ref<const std::string&>() == "url")) {
    return false;
  }
  try {
    return file_extension_in_url(src);
  } catch (const ValueError& e) {
    logger_.warning("Error parsing URL (media_id=%s): %s: %s",
                    Json::array({id_text(media_id), src, e.what()}));
    return false;
  }
}

std::string MediaFilterParser::remove_media_references(const std::string& text,
                                                       const std::vector<std::string>& ids) {
  if (ids.empty()) return text;
  static const re::Pattern kNewline(R"(\n\s*\n)");
  static const re::Pattern kSpace(" +");
  std::string out = text;
  for (const std::string& id : ids) out = replace_all(std::move(out), "[" + id + "]", "");
  out = kNewline.sub("\n", out);
  out = kSpace.sub(" ", out);
  return std::string(strip(out));
}

Json MediaFilterParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json MediaFilterParser::parse_with(Json elements, const Json& options,
                                   const OptionFunctions& functions) {
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

void MediaFilterParser::parse_records(std::vector<model::Element>& elements, const Json&,
                                      const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    const Json first_source = elements.empty() ? Json("") : elements[0].metadata->get("source");
    int64_t media_count = 0;
    std::vector<std::string> all_removed;
    size_t kept_elements = 0;
    for (size_t index = 0; index < elements.size(); ++index) {
      model::Element& e = elements[index];
      model::ElementMetadata& md = *e.metadata;
      const std::string source = md.get("source").get<std::string>();
      // Changed in place: the kept items are set back below.
      Json* media = const_cast<Json*>(md.find("media"));
      if (media && media->is_array() && !media->empty()) {
        media_count += static_cast<int64_t>(media->size());
        Json kept = Json::array();
        std::vector<std::string> removed;
        for (Json& item : *media) {
          const Json& content = item.at("media_content");
          const Json& type = item.at("media_content_type");
          const Json& id = item.at("media_id");
          if (model::py_truthy(content)) {
            if (!content.is_string()) {
              throw AttributeError(std::string("'") + py_type_name(content) +
                                   "' object has no attribute 'lower'");
            }
            const std::string& src = content.get_ref<const std::string&>();
            if (should_filter_media(src, type, id)) {
              removed.push_back(id_text(id));
              const std::string preview =
                  code_point_length(src) <= MAX_MEDIA_CONTENT_LOG_LENGTH
                      ? src
                      : py_slice(src, 0, static_cast<long>(MAX_MEDIA_CONTENT_LOG_LENGTH)) + "...";
              logger_.debug("Filtering out media (media_id=%s, source=%s): %s",
                            Json::array({removed.back(), source, preview}));
              continue;
            }
          }
          kept.push_back(std::move(item));
        }
        all_removed.insert(all_removed.end(), removed.begin(), removed.end());
        if (kept.empty()) {
          md.erase("media");
        } else {
          *media = std::move(kept);
        }
        std::string& text = e.text;
        if (!text.empty()) text = remove_media_references(text, removed);
      }
      const Json* left = md.find("media");
      const bool has_media = left && left->is_array() && !left->empty();
      const std::string& structure = e.structure;
      if (!has_media && (structure == model::IMAGE || structure == model::VIDEO ||
                         structure == model::AUDIO)) {
        logger_.debug(
            "Removing element with structure in media types that has no media (source=%s, "
            "structure=%s)",
            Json::array({source, structure}));
        continue;
      }
      if (kept_elements != index) elements[kept_elements] = std::move(e);
      ++kept_elements;
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept_elements), elements.end());
    if (media_count > 0) {
      std::vector<std::string> unique;
      for (const std::string& id : all_removed) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
      }
      std::string joined;
      for (const std::string& id : unique) joined += (joined.empty() ? "" : ", ") + id;
      const int64_t removed = static_cast<int64_t>(all_removed.size());
      logger_.info(
          "MediaFilterParser filtered %d out of %d media items (%d remaining) from source=%s. "
          "Filtered media IDs: %s",
          Json::array({removed, media_count, media_count - removed,
                       first_source,
                       unique.empty() ? std::string("none") : joined}));
    }
  });
}

}  // namespace vorn_tessary::parser
