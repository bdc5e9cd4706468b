#include "vorn_tessary/loader/docx/internal/word_document.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::docx {

namespace {

using ooxml::Package;
using ooxml::PackageError;
using ooxml::XmlPart;
using pugi::xml_node;

constexpr const char* kUnreadable =
    "The DOCX file could not be read. Please check that it is a valid, unencrypted DOCX file.";

// Word's tables have at most 63 columns; a span far beyond that is damage,
// and repeating a cell that often would only exhaust memory.
constexpr int kMaxGridSpan = 1024;

// Interrupts are checked every this many block items.
constexpr size_t kInterruptEvery = 256;

bool is(xml_node n, const char* name) { return std::strcmp(n.name(), name) == 0; }

// A non-negative decimal attribute value, or nullopt.
std::optional<int> decimal(const char* text) {
  std::string_view s = text;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// w:tcPr/w:gridSpan/@w:val (1 without one), nullopt when unreadable.
std::optional<int> grid_span(xml_node tc) {
  xml_node span = tc.child("w:tcPr").child("w:gridSpan");
  if (!span) return 1;
  std::optional<int> v = decimal(span.attribute("w:val").value());
  if (!v || *v > kMaxGridSpan) return std::nullopt;
  return v;
}

// w:trPr/w:gridBefore/@w:val, 0 without one.
int grid_before(xml_node tr) {
  xml_node before = tr.child("w:trPr").child("w:gridBefore");
  if (!before) return 0;
  return decimal(before.attribute("w:val").value()).value_or(0);
}

// Whether the cell continues a vertical merge (w:vMerge without a value
// continues it too).
bool continues_merge(xml_node tc) {
  xml_node v = tc.child("w:tcPr").child("w:vMerge");
  if (!v) return false;
  pugi::xml_attribute val = v.attribute("w:val");
  return !val || std::string_view(val.value()) == "continue";
}

std::string_view base_name(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? part : part.substr(slash + 1);
}

// Real notes (not separators) of a footnotes or endnotes part, in order.
std::vector<xml_node> real_notes(const XmlPart& part, const char* tag) {
  std::vector<xml_node> out;
  for (xml_node n : part.root().children(tag)) {
    std::string_view type = n.attribute("w:type").value();
    if (type.empty() || type == "normal") out.push_back(n);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Styles: the paragraph styles of styles.xml, looked up by id as the object
// model looks them up (the default paragraph style for an unknown id).

struct Styles {
  struct Style {
    std::string id;
    bool paragraph = false;  // w:type="paragraph"
    std::optional<std::string> name;
  };
  std::vector<Style> all;          // in stored order
  std::optional<size_t> fallback;  // the last default paragraph style
  bool has_part = false;

  // The UI name of a stored style name ("heading 1" is shown "Heading 1").
  static std::string ui_name(std::string name) {
    static const std::pair<std::string_view, std::string_view> kAliases[] = {
        {"caption", "Caption"},     {"footer", "Footer"},       {"header", "Header"},
        {"heading 1", "Heading 1"}, {"heading 2", "Heading 2"}, {"heading 3", "Heading 3"},
        {"heading 4", "Heading 4"}, {"heading 5", "Heading 5"}, {"heading 6", "Heading 6"},
        {"heading 7", "Heading 7"}, {"heading 8", "Heading 8"}, {"heading 9", "Heading 9"},
    };
    for (const auto& [internal, ui] : kAliases) {
      if (name == internal) return std::string(ui);
    }
    return name;
  }

  void load(const XmlPart& part) {
    has_part = true;
    for (xml_node s : part.root().children("w:style")) {
      Style style;
      style.id = s.attribute("w:styleId").value();
      style.paragraph = std::string_view(s.attribute("w:type").value()) == "paragraph";
      if (xml_node n = s.child("w:name")) {
        if (pugi::xml_attribute v = n.attribute("w:val")) style.name = ui_name(v.value());
      }
      std::string_view is_default = s.attribute("w:default").value();
      if (style.paragraph && (is_default == "1" || is_default == "true" || is_default == "on")) {
        fallback = all.size();
      }
      all.push_back(std::move(style));
    }
  }

  // The name of the paragraph style `id`: the first style of that id when
  // it is a paragraph style, else (and without an id) the default one.
  // Without a styles part, the default style a new document has.
  std::optional<std::string> name_of(const char* id) const {
    if (!has_part) return std::string("Normal");
    if (id != nullptr && *id != '\0') {
      for (const Style& s : all) {
        if (s.id == id) {
          if (s.paragraph) return s.name;
          break;
        }
      }
    }
    if (fallback) return all[*fallback].name;
    return std::nullopt;
  }
};

}  // namespace

struct WordDocument::Impl {
  Package package;
  std::string main;
  XmlPart document;

  xml_node body() const { return document.root().child("w:body"); }

  std::optional<XmlPart> related_xml(std::string_view type) const {
    const ooxml::Relationship* r = package.relationship_of_type(main, type);
    if (r == nullptr || r->external) return std::nullopt;
    std::string name = package.resolve_target(main, r->target);
    if (!package.has_part(name)) return std::nullopt;
    return package.read_xml(name);
  }
};

WordDocument::WordDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WordDocument::WordDocument(WordDocument&&) noexcept = default;
WordDocument& WordDocument::operator=(WordDocument&&) noexcept = default;
WordDocument::~WordDocument() = default;

WordDocument WordDocument::open(const std::string& path) {
  Package package = Package::open_file(path);
  std::string main = package.main_part();
  XmlPart document = package.read_xml(main);
  if (!is(document.root(), "w:document") || !document.root().child("w:body")) {
    throw PackageError(PackageError::Kind::kMissingPart,
                       fmt::format("'{}' is not a WordprocessingML document", main));
  }
  return WordDocument(std::make_unique<Impl>(Impl{std::move(package), std::move(main), std::move(document)}));
}

// ===========================================================================
// The text tree.

namespace {

class TextTreeReader {
 public:
  TextTreeReader(const Package& package, bool duplicate, TextTree& tree)
      : package_(package), duplicate_(duplicate), tree_(tree) {}

  void set_notes(const std::vector<xml_node>& footnotes, const std::vector<xml_node>& endnotes) {
    for (size_t i = 0; i < footnotes.size(); ++i) footnote_k_[footnotes[i].attribute("w:id").value()] = i + 1;
    for (size_t i = 0; i < endnotes.size(); ++i) endnote_k_[endnotes[i].attribute("w:id").value()] = i + 1;
  }

  // The block content of a story (body, header, footer) as sections:
  // consecutive paragraphs form one section of one row and one cell, each
  // table its own section. `styled`: each paragraph string starts with its
  // style id.
  TextSections story(xml_node container, const std::string& part, bool styled) {
    part_ = part;
    styled_ = styled;
    open_text_ = false;
    TextSections out;
    blocks(container, out);
    return out;
  }

  // A note's paragraphs (nested tables' paragraphs in line), in order.
  TextCell note(xml_node note, const std::string& part) {
    part_ = part;
    styled_ = false;
    TextCell cell;
    cell_content(note, cell);
    return cell;
  }

 private:
  void blocks(xml_node container, TextSections& out) {
    for (xml_node n : container.children()) {
      if (is(n, "w:p")) {
        if (out.empty() || !open_text_) {
          out.push_back({TextRow{TextCell{}}});
          open_text_ = true;
        }
        out.back()[0][0].push_back(paragraph(n));
      } else if (is(n, "w:tbl")) {
        out.push_back(table(n));
        open_text_ = false;
      } else if (is(n, "w:sdt")) {
        blocks(n.child("w:sdtContent"), out);
      } else if (is(n, "w:customXml") || is(n, "w:ins") || is(n, "w:moveTo")) {
        blocks(n, out);
      }
      if (++items_ % kInterruptEvery == 0) check_interrupt();
    }
  }

  TextSection table(xml_node tbl) {
    TextSection rows;
    // With duplicates: the cell at each grid column of the row above, for
    // the cells that continue its vertical merges.
    std::vector<TextCell> above;
    for (xml_node tr : tbl.children("w:tr")) {
      TextRow row;
      std::vector<TextCell> grid(static_cast<size_t>(grid_before(tr)));
      for (xml_node tc : tr.children("w:tc")) {
        TextCell cell;
        cell_content(tc, cell);
        if (!duplicate_) {
          row.push_back(std::move(cell));
          continue;
        }
        if (continues_merge(tc) && grid.size() < above.size()) cell = above[grid.size()];
        const int span = grid_span(tc).value_or(1);
        for (int i = 0; i < span; ++i) {
          row.push_back(cell);
          grid.push_back(cell);
        }
      }
      above = std::move(grid);
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // A cell's (or note's) paragraphs; a nested table's paragraphs follow in
  // its order (rows, then cells).
  void cell_content(xml_node container, TextCell& cell) {
    // Depth-first over nested tables, in document order, without recursion.
    struct Frame {
      xml_node next;
    };
    std::vector<Frame> frames{{container.first_child()}};
    while (!frames.empty()) {
      xml_node n = frames.back().next;
      if (!n) {
        frames.pop_back();
        continue;
      }
      frames.back().next = n.next_sibling();
      if (is(n, "w:p")) {
        cell.push_back(paragraph(n));
      } else if (is(n, "w:tbl") || is(n, "w:tr") || is(n, "w:tc") || is(n, "w:customXml") || is(n, "w:ins")) {
        frames.push_back({n.first_child()});
      } else if (is(n, "w:sdt")) {
        frames.push_back({n.child("w:sdtContent").first_child()});
      }
    }
  }

  std::string paragraph(xml_node p) {
    std::string out;
    if (styled_) out = p.child("w:pPr").child("w:pStyle").attribute("w:val").value();
    inline_content(p, out);
    return out;
  }

  void inline_content(xml_node parent, std::string& out) {
    for (xml_node n : parent.children()) {
      if (is(n, "w:r")) {
        run(n, out);
      } else if (is(n, "w:hyperlink")) {
        const ooxml::Relationship* r = nullptr;
        if (pugi::xml_attribute id = n.attribute("r:id")) r = package_.relationship_by_id(part_, id.value());
        if (r != nullptr) {
          out += "<a href=\"";
          out += r->target;
          out += "\">";
          inline_content(n, out);
          out += "</a>";
        } else {
          inline_content(n, out);
        }
      } else if (is(n, "w:ins") || is(n, "w:moveTo") || is(n, "w:smartTag") || is(n, "w:customXml") ||
                 is(n, "w:fldSimple") || is(n, "w:dir") || is(n, "w:bdo")) {
        inline_content(n, out);
      } else if (is(n, "w:sdt")) {
        inline_content(n.child("w:sdtContent"), out);
      } else if (is(n, "mc:AlternateContent")) {
        inline_content(alternate(n), out);
      }
    }
  }

  // The branch of mc:AlternateContent a reader takes: the first choice,
  // else the fallback.
  static xml_node alternate(xml_node n) {
    if (xml_node c = n.child("mc:Choice")) return c;
    return n.child("mc:Fallback");
  }

  void run(xml_node r, std::string& out) {
    for (xml_node c : r.children()) {
      const char* name = c.name();
      if (std::strcmp(name, "w:t") == 0) {
        out += c.text().get();
      } else if (std::strcmp(name, "w:tab") == 0 || std::strcmp(name, "w:ptab") == 0) {
        out += '\t';
      } else if (std::strcmp(name, "w:br") == 0) {
        std::string_view type = c.attribute("w:type").value();
        if (type.empty() || type == "textWrapping") out += '\n';
      } else if (std::strcmp(name, "w:cr") == 0) {
        out += '\n';
      } else if (std::strcmp(name, "w:noBreakHyphen") == 0) {
        out += '-';
      } else if (std::strcmp(name, "w:drawing") == 0) {
        pictures(c, "a:blip", "r:embed", out);
      } else if (std::strcmp(name, "w:pict") == 0 || std::strcmp(name, "w:object") == 0) {
        pictures(c, "v:imagedata", "r:id", out);
      } else if (std::strcmp(name, "mc:AlternateContent") == 0) {
        run(alternate(c), out);
      } else if (std::strcmp(name, "w:footnoteReference") == 0) {
        note_marker(footnote_k_, "footnote", c, out);
      } else if (std::strcmp(name, "w:endnoteReference") == 0) {
        note_marker(endnote_k_, "endnote", c, out);
      }
    }
  }

  void note_marker(const std::unordered_map<std::string, size_t>& ks, const char* kind, xml_node ref,
                   std::string& out) {
    auto it = ks.find(ref.attribute("w:id").value());
    if (it != ks.end()) out += fmt::format("----{}{}----", kind, it->second);
  }

  // A marker for each embedded picture under `n`, in document order.
  void pictures(xml_node n, const char* tag, const char* attr, std::string& out) {
    struct Walker : pugi::xml_tree_walker {
      const char* tag;
      std::vector<xml_node> found;
      bool for_each(xml_node& node) override {
        if (std::strcmp(node.name(), tag) == 0) found.push_back(node);
        return true;
      }
    } walker;
    walker.tag = tag;
    n.traverse(walker);
    for (xml_node blip : walker.found) {
      pugi::xml_attribute id = blip.attribute(attr);
      if (!id) continue;
      const ooxml::Relationship* r = package_.relationship_by_id(part_, id.value());
      if (r == nullptr || r->external) continue;
      std::string target = package_.resolve_target(part_, r->target);
      if (!package_.has_part(target)) continue;
      std::string name(base_name(target));
      if (!image_index_.count(name)) {
        image_index_.emplace(name, tree_.images.size());
        tree_.images.emplace_back(name, package_.read_part(target));
      }
      out += "----media/";
      out += name;
      out += "----";
    }
  }

  const Package& package_;
  bool duplicate_;
  TextTree& tree_;
  std::string part_;
  bool styled_ = false;
  bool open_text_ = false;
  size_t items_ = 0;
  std::unordered_map<std::string, size_t> footnote_k_, endnote_k_;
  std::unordered_map<std::string, size_t> image_index_;
};

}  // namespace

TextTree WordDocument::text_tree(bool duplicate_merged_cells) const {
  const Impl& d = *impl_;
  TextTree tree;
  TextTreeReader reader(d.package, duplicate_merged_cells, tree);
  std::optional<XmlPart> footnotes = d.related_xml(ooxml::reltype::kFootnotes);
  std::optional<XmlPart> endnotes = d.related_xml(ooxml::reltype::kEndnotes);
  std::vector<xml_node> fn = footnotes ? real_notes(*footnotes, "w:footnote") : std::vector<xml_node>();
  std::vector<xml_node> en = endnotes ? real_notes(*endnotes, "w:endnote") : std::vector<xml_node>();
  reader.set_notes(fn, en);
  check_interrupt();
  tree.body = reader.story(d.body(), d.main, false);
  tree.body_styled = reader.story(d.body(), d.main, true);
  // Headers and footers: each part the document relates, in its
  // relationships' order.
  for (const ooxml::Relationship& r : d.package.relationships(d.main)) {
    const bool header = r.type == ooxml::reltype::kHeader;
    if ((!header && r.type != ooxml::reltype::kFooter) || r.external) continue;
    check_interrupt();
    std::string name = d.package.resolve_target(d.main, r.target);
    XmlPart part = d.package.read_xml(name);
    TextSections s = reader.story(part.root(), name, false);
    TextSections& into = header ? tree.header : tree.footer;
    for (TextSection& section : s) into.push_back(std::move(section));
  }
  auto notes = [&](const std::optional<XmlPart>& part, const std::vector<xml_node>& list,
                   TextSections& into) {
    if (!part) return;
    check_interrupt();
    for (xml_node n : list) into.push_back({TextRow{reader.note(n, part->name())}});
  };
  notes(footnotes, fn, tree.footnotes);
  notes(endnotes, en, tree.endnotes);
  return tree;
}

// ===========================================================================
// The object model.

namespace {

std::string om_run_text(xml_node r) {
  std::string out;
  for (xml_node c : r.children()) {
    const char* name = c.name();
    if (std::strcmp(name, "w:t") == 0) {
      // The text before the element's first child element.
      for (xml_node t = c.first_child(); t && t.type() != pugi::node_element; t = t.next_sibling()) {
        if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
      }
    } else if (std::strcmp(name, "w:tab") == 0 || std::strcmp(name, "w:ptab") == 0) {
      out += '\t';
    } else if (std::strcmp(name, "w:br") == 0) {
      std::string_view type = c.attribute("w:type").value();
      if (!c.attribute("w:type") || type == "textWrapping") out += '\n';
    } else if (std::strcmp(name, "w:cr") == 0) {
      out += '\n';
    } else if (std::strcmp(name, "w:noBreakHyphen") == 0) {
      out += '-';
    }
  }
  return out;
}

// A paragraph's text: its own runs and the runs of its hyperlinks.
std::string om_text(xml_node p) {
  std::string out;
  for (xml_node c : p.children()) {
    if (is(c, "w:r")) {
      out += om_run_text(c);
    } else if (is(c, "w:hyperlink")) {
      for (xml_node r : c.children("w:r")) out += om_run_text(r);
    }
  }
  return out;
}

ObjectParagraph om_paragraph(xml_node p, const Styles& styles) {
  const char* id = nullptr;
  if (xml_node ps = p.child("w:pPr").child("w:pStyle")) {
    if (pugi::xml_attribute v = ps.attribute("w:val")) id = v.value();
  }
  return ObjectParagraph{om_text(p), styles.name_of(id)};
}

std::string om_cell_text(xml_node tc) {
  std::string out;
  bool first = true;
  for (xml_node p : tc.children("w:p")) {
    if (!first) out += '\n';
    first = false;
    out += om_text(p);
  }
  return out;
}

// The w:tc of `tr` that starts exactly at `offset` in the table grid.
std::optional<xml_node> tc_at_grid_offset(xml_node tr, int offset) {
  int remaining = offset - grid_before(tr);
  for (xml_node tc : tr.children("w:tc")) {
    if (remaining < 0) break;
    if (remaining == 0) return tc;
    std::optional<int> span = grid_span(tc);
    if (!span) return std::nullopt;
    remaining -= *span;
  }
  return std::nullopt;
}

// The row's cells, a cell repeated for each grid column it spans and a
// cell that continues a vertical merge read from the merge's first cell;
// nullopt when the merge cannot be followed (no row above, no cell at
// that grid offset) or a span is unreadable.
std::optional<std::vector<std::string>> resolved_cells(xml_node tr) {
  std::vector<std::string> out;
  int offset = grid_before(tr);
  for (xml_node tc : tr.children("w:tc")) {
    std::optional<int> own_span = grid_span(tc);
    if (!own_span) return std::nullopt;
    const int cell_offset = offset;
    offset += *own_span;
    xml_node source = tc;
    xml_node row = tr;
    while (continues_merge(source)) {
      row = row.previous_sibling("w:tr");
      if (!row) return std::nullopt;
      std::optional<xml_node> above = tc_at_grid_offset(row, cell_offset);
      if (!above) return std::nullopt;
      source = *above;
    }
    std::optional<int> span = grid_span(source);
    if (!span) return std::nullopt;
    std::string text = om_cell_text(source);
    for (int i = 0; i < *span; ++i) out.push_back(text);
  }
  return out;
}

ObjectTable om_table(xml_node tbl) {
  ObjectTable table;
  for (xml_node tr : tbl.children("w:tr")) {
    std::optional<std::vector<std::string>> cells = resolved_cells(tr);
    if (!cells) {
      // One cell per w:tc of the row, as stored.
      cells.emplace();
      for (xml_node tc : tr.children("w:tc")) cells->push_back(om_cell_text(tc));
    }
    table.rows.push_back(std::move(*cells));
  }
  return table;
}

}  // namespace

std::vector<ObjectSection> WordDocument::object_model() const {
  const Impl& d = *impl_;
  Styles styles;
  if (std::optional<XmlPart> part = d.related_xml(ooxml::reltype::kStyles)) styles.load(*part);

  // Sections: each w:sectPr of a body paragraph ends its section with that
  // paragraph; the body's own w:sectPr, or the body's end, ends the last one.
  struct Span {
    xml_node sect_pr;
    std::vector<xml_node> blocks;
  };
  std::vector<Span> spans;
  std::vector<xml_node> pending;
  size_t items = 0;
  for (xml_node n : d.body().children()) {
    if (is(n, "w:p") || is(n, "w:tbl")) {
      pending.push_back(n);
      if (xml_node s = n.child("w:pPr").child("w:sectPr"); s && is(n, "w:p")) {
        spans.push_back({s, std::move(pending)});
        pending.clear();
      }
    } else if (is(n, "w:sectPr")) {
      spans.push_back({n, std::move(pending)});
      pending.clear();
    }
    if (++items % kInterruptEvery == 0) check_interrupt();
  }
  // Blocks after the last w:sectPr (a body without one, as some writers
  // make) are the document's last section, served by the headers and
  // footers before them.
  if (!pending.empty()) spans.push_back({xml_node(), std::move(pending)});

  // Header and footer paragraphs, each part parsed once.
  std::unordered_map<std::string, std::vector<ObjectParagraph>> parsed;
  auto story = [&](const std::string& rid) -> const std::vector<ObjectParagraph>& {
    auto it = parsed.find(rid);
    if (it != parsed.end()) return it->second;
    const ooxml::Relationship* r = d.package.relationship_by_id(d.main, rid);
    if (r == nullptr || r->external) {
      throw PackageError(PackageError::Kind::kMissingPart,
                         fmt::format("There is no relationship '{}' of '{}'", rid, d.main));
    }
    XmlPart part = d.package.read_xml(d.package.resolve_target(d.main, r->target));
    std::vector<ObjectParagraph> paragraphs;
    for (xml_node p : part.root().children("w:p")) paragraphs.push_back(om_paragraph(p, styles));
    return parsed.emplace(rid, std::move(paragraphs)).first->second;
  };
  // The default reference of `kind` of section i, or of the nearest earlier
  // section that has one; a first section without any gets a new empty
  // definition: one empty paragraph in the header or footer style.
  auto served = [&](size_t i, const char* kind, const char* style) -> std::vector<ObjectParagraph> {
    for (size_t k = i + 1; k-- > 0;) {
      for (xml_node ref : spans[k].sect_pr.children(kind)) {
        if (std::string_view(ref.attribute("w:type").value()) == "default") {
          return story(ref.attribute("r:id").value());
        }
      }
    }
    return {ObjectParagraph{"", styles.name_of(style)}};
  };

  std::vector<ObjectSection> out;
  out.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    check_interrupt();
    ObjectSection section;
    section.header = served(i, "w:headerReference", "Header");
    for (xml_node b : spans[i].blocks) {
      if (is(b, "w:p"))
        section.body.emplace_back(om_paragraph(b, styles));
      else
        section.body.emplace_back(om_table(b));
    }
    section.footer = served(i, "w:footerReference", "Footer");
    out.push_back(std::move(section));
  }
  return out;
}

// ===========================================================================

void throw_unreadable_docx(const std::string& source, const std::string& component,
                           const vorn_core::Logger& logger) {
  std::exception_ptr error = std::current_exception();
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  }
  logger.warning("Failed to read %s: %s", Json::array({source, what}), error);
  throw InvalidFileError(ooxml::invalid_file_message("DOCX", kUnreadable, error), component, error);
}

}  // namespace vorn_tessary::loader::docx
