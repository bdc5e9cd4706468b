#include "vorn_tessary/web/sitemap.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <memory>

#include "vorn_tessary/base/text.h"

namespace vorn_tessary::web {
namespace {

std::string local_name(const xmlNode* node) {
  return node->name ? reinterpret_cast<const char*>(node->name) : "";
}

// lxml's .text: the text before the first child that is not text; comments
// were dropped by the parser, so text on both sides of one joins up.
std::string leading_text(const xmlNode* element) {
  std::string text;
  for (const xmlNode* c = element->children; c; c = c->next) {
    if (c->type == XML_COMMENT_NODE) continue;
    if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) break;
    if (c->content) text += reinterpret_cast<const char*>(c->content);
  }
  return text;
}

}  // namespace

const std::string& SitemapEntry::loc() const {
  for (const auto& [name, value] : fields) {
    if (name == "loc") return value;
  }
  static const std::string kNone;
  return kNone;
}

std::optional<std::string> SitemapEntry::get(std::string_view name) const {
  for (const auto& [n, value] : fields) {
    if (n == name) return value;
  }
  return std::nullopt;
}

Sitemap::Sitemap(std::string_view xml) {
  // RECOVER reads broken documents as lxml's recover=True does; NONET and
  // the absence of NOENT and DTDLOAD keep entities unexpanded and the
  // network untouched; NOCDATA merges CDATA into text as lxml does.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(std::min<size_t>(xml.size(), INT32_MAX)), nullptr,
                    nullptr,
                    XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING),
      xmlFreeDoc);
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) return;
  type_ = local_name(root);
  for (const xmlNode* item = root->children; item; item = item->next) {
    if (item->type != XML_ELEMENT_NODE) continue;
    SitemapEntry entry;
    bool has_loc = false;
    for (const xmlNode* field = item->children; field; field = field->next) {
      if (field->type != XML_ELEMENT_NODE) continue;
      const std::string name = local_name(field);
      if (name == "link") {
        if (xmlChar* href = xmlGetNoNsProp(field, BAD_CAST "href")) {
          entry.alternates.emplace_back(reinterpret_cast<const char*>(href));
          xmlFree(href);
        }
        continue;
      }
      std::string value(strip(leading_text(field)));
      has_loc = has_loc || name == "loc";
      auto it = std::find_if(entry.fields.begin(), entry.fields.end(),
                             [&](const auto& f) { return f.first == name; });
      if (it == entry.fields.end()) {
        entry.fields.emplace_back(name, std::move(value));
      } else {
        it->second = std::move(value);
      }
    }
    if (has_loc) entries_.push_back(std::move(entry));
  }
}

std::vector<std::string> iterloc(const std::vector<SitemapEntry>& entries, bool alternates) {
  std::vector<std::string> locs;
  locs.reserve(entries.size());
  for (const SitemapEntry& e : entries) {
    locs.push_back(e.loc());
    if (alternates) locs.insert(locs.end(), e.alternates.begin(), e.alternates.end());
  }
  return locs;
}

std::optional<std::string> gunzip(std::string_view data, size_t max_size) {
  std::string out;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  char buffer[64 * 1024];
  bool failed = false;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof buffer - zs.avail_out;
    if (out.size() + produced > max_size) {
      inflateEnd(&zs);
      return std::nullopt;
    }
    out.append(buffer, produced);
    if (rc == Z_STREAM_END) {
      // Another member may follow; anything else after a member ends it.
      if (zs.avail_in < 3 || std::string_view(reinterpret_cast<const char*>(zs.next_in), 3) !=
                                 std::string_view("\x1f\x8b\x08", 3)) {
        break;
      }
      inflateReset(&zs);
      continue;
    }
    if (rc != Z_OK) {
      failed = rc != Z_BUF_ERROR || zs.avail_in == 0;
      break;
    }
  }
  inflateEnd(&zs);
  if (failed && out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> get_sitemap_body(ResponseType type, std::string_view url,
                                            std::string_view body, size_t max_size) {
  if (type == ResponseType::kXml) return std::string(body);
  if (body.substr(0, 3) == std::string_view("\x1f\x8b\x08", 3)) return gunzip(body, max_size);
  if (url.ends_with(".xml") || url.ends_with(".xml.gz")) return std::string(body);
  return std::nullopt;
}

}  // namespace vorn_tessary::web
