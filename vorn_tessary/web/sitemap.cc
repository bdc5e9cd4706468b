#include "vorn_tessary/web/sitemap.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <zlib.h>

#include "vorn_tessary/base/text.h"

namespace vorn_tessary::web {
namespace {}  // namespace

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

namespace {

// The state of one streamed read. libxml2 builds no tree: these handlers
// see the same events lxml's tree builder sees and keep only the entry being
// read.
struct SitemapStream {
  xmlParserCtxt* ctxt = nullptr;
  const SitemapEntrySink* on_entry = nullptr;
  std::string type;
  int depth = 0;  // of the element now open; the root is 1
  std::optional<SitemapEntry> entry;
  bool has_loc = false;
  std::optional<std::string> field;  // the open field's name
  std::string text;
  bool collecting = false;  // still in the field's leading text
  bool stopped = false;

  void close_field() {
    if (!field) return;
    std::string value(strip(text));
    has_loc = has_loc || *field == "loc";
    auto it = std::find_if(entry->fields.begin(), entry->fields.end(),
                           [&](const auto& f) { return f.first == *field; });
    if (it == entry->fields.end()) {
      entry->fields.emplace_back(*field, std::move(value));
    } else {
      it->second = std::move(value);
    }
    field.reset();
    collecting = false;
  }
  void close_entry() {
    close_field();
    if (entry && has_loc && !stopped && !(*on_entry)(type, std::move(*entry))) {
      stopped = true;
      xmlStopParser(ctxt);
    }
    entry.reset();
    has_loc = false;
  }
};

// Events of the parse of an entity's replacement text (libxml2 checks each
// entity once in a parser context of its own) are not the document's.
SitemapStream* stream_of(void* ctx) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  auto* stream = static_cast<SitemapStream*>(ctxt->_private);
  return stream && stream->ctxt == ctxt ? stream : nullptr;
}

void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
              int nb_attributes, int, const xmlChar** attributes) {
  SitemapStream* s = stream_of(ctx);
  if (!s) return;
  ++s->depth;
  const std::string name(reinterpret_cast<const char*>(localname));
  if (s->depth == 1) {
    if (s->type.empty()) s->type = name;
  } else if (s->depth == 2) {
    s->close_entry();
    s->entry.emplace();
  } else if (s->depth == 3 && s->entry) {
    s->close_field();
    if (name == "link") {
      // attributes: (localname, prefix, URI, value, end) for each; only an
      // href without a namespace counts.
      for (int i = 0; i < nb_attributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (a[2] == nullptr && xmlStrEqual(a[0], BAD_CAST "href")) {
          std::string value(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
          // Attribute values come with "&#38;" for a literal ampersand.
          size_t at = 0;
          while ((at = value.find("&#38;", at)) != std::string::npos) value.replace(at++, 5, "&");
          s->entry->alternates.push_back(std::move(value));
          break;
        }
      }
    } else {
      s->field = name;
      s->text.clear();
      s->collecting = true;
    }
  } else if (s->depth == 4) {
    s->collecting = false;
  }
}

void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  SitemapStream* s = stream_of(ctx);
  if (!s) return;
  if (s->depth == 3 && s->entry) s->close_field();
  if (s->depth == 2) s->close_entry();
  --s->depth;
}

void on_text(void* ctx, const xmlChar* chars, int len) {
  SitemapStream* s = stream_of(ctx);
  if (s && s->depth == 3 && s->collecting)
    s->text.append(reinterpret_cast<const char*>(chars), static_cast<size_t>(len));
}

// An entity reference or processing instruction ends a field's leading text.
void on_reference(void* ctx, const xmlChar*) {
  SitemapStream* s = stream_of(ctx);
  if (s && s->depth == 3) s->collecting = false;
}
void on_instruction(void* ctx, const xmlChar*, const xmlChar*) { on_reference(ctx, nullptr); }
void on_comment(void*, const xmlChar*) {}

}  // namespace

std::string read_sitemap(std::string_view xml, const SitemapEntrySink& on_entry) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });  // before threads share the parser
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(
      xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(std::min<size_t>(xml.size(), INT32_MAX))),
      xmlFreeParserCtxt);
  if (!ctxt) return "";
  // RECOVER reads broken documents as lxml's recover=True does; NONET and
  // the absence of NOENT and DTDLOAD keep entities unexpanded and the
  // network untouched; NOCDATA hands CDATA over as text, as lxml merges it.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
                                    XML_PARSE_NOWARNING);
  xmlSAXHandler* sax = ctxt->sax;
  sax->startElement = nullptr;
  sax->endElement = nullptr;
  sax->startElementNs = on_start;
  sax->endElementNs = on_end;
  sax->characters = on_text;
  sax->ignorableWhitespace = on_text;
  sax->reference = on_reference;
  sax->processingInstruction = on_instruction;
  sax->comment = on_comment;
  SitemapStream stream;
  stream.ctxt = ctxt.get();
  stream.on_entry = &on_entry;
  ctxt->_private = &stream;
  xmlParseDocument(ctxt.get());
  if (!stream.stopped) {
    while (stream.depth > 2) on_end(ctxt.get(), nullptr, nullptr, nullptr);  // a cut-off document
    if (stream.depth == 2) stream.close_entry();
  }
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  return stream.type;
}

Sitemap::Sitemap(std::string_view xml) {
  type_ = read_sitemap(xml, [this](std::string_view, SitemapEntry&& entry) {
    entries_.push_back(std::move(entry));
    return true;
  });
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

std::optional<std::string> get_sitemap_body(ResponseType type, std::string_view url, std::string_view body,
                                            size_t max_size) {
  if (type == ResponseType::kXml) return std::string(body);
  if (body.substr(0, 3) == std::string_view("\x1f\x8b\x08", 3)) return gunzip(body, max_size);
  if (url.ends_with(".xml") || url.ends_with(".xml.gz")) return std::string(body);
  return std::nullopt;
}

}  // namespace vorn_tessary::web
