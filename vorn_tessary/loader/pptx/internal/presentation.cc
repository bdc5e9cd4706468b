/*
 * Opens a PPTX package, resolves its slide list to part names, and turns pugixml nodes into plain
 * structs for text, placeholders, tables and charts. Opening a deck reads the main part, while
 * slide markup is parsed when slide() builds a Slide. From there shape_kind tells the caller which
 * reader fits a node, and relationship ids taken from shapes go back to the same Slide to be
 * turned into addresses, bytes or XML. Chart data takes one hop more: chart_rel_id, then
 * related_xml, then chart_root and read_chart. Nodes and id pointers are views into a parsed
 * document, so the XmlPart behind them has to stay alive while they are used.
 */
#include "vorn_tessary/loader/pptx/internal/presentation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::loader::pptx::internal {
namespace {

using ooxml::PackageError;

constexpr std::string_view kTableUri = "http://schemas.openxmlformats.org/drawingml/2006/table";
constexpr std::string_view kChartUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// pugixml gives a null node the empty name, so a failed lookup can be passed here and matches no
// real tag.
bool named(pugi::xml_node n, std::string_view name) { return name == n.name(); }

// All character data directly inside an element.
std::string node_text(pugi::xml_node n) {
  // Text may be split over several PCDATA and CDATA children, so the pieces are joined. A null
  // node has no children and gives an empty string.
  std::string out;
  for (pugi::xml_node c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

pugi::xml_node required_child(pugi::xml_node parent, const char* name) {
  pugi::xml_node c = parent.child(name);
  // A null parent ends here too, because looking up a child of a null node gives null. Nested
  // calls therefore report the first missing level.
  if (!c) throw ValueError(std::string("required ") + name + " child element not present");
  return c;
}

// Python's int() of an attribute's text.
long long parse_int(std::string_view text) {
  std::string s(strip(text));
  // Underscores go before conversion because strtoll stops at them: "1_000" becomes "1000" and
  // gives 1000.
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // Empty text needs its own test, since strtoll leaves end on the terminator there and would pass
  // as 0. Trailing characters, as in "12a", leave end on the "a" and are refused.
  if (s.empty() || *end != '\0' || errno == ERANGE) {
    throw ValueError("invalid literal for int() with base 10: '" + std::string(text) + "'");
  }
  return v;
}

long long int_attribute(pugi::xml_node n, const char* name, long long fallback) {
  pugi::xml_attribute a = n.attribute(name);
  // The fallback stands in for an absent attribute. One that is present but blank goes to
  // parse_int and raises ValueError.
  return a ? parse_int(a.value()) : fallback;
}

// xsd:boolean.
bool bool_attribute(pugi::xml_node n, const char* name, bool fallback) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return fallback;
  const std::string_view v = a.value();
  if (v == "1" || v == "true") return true;
  if (v == "0" || v == "false") return false;
  throw ValueError("value must be one of '1', '0', 'true' or 'false', got '" + std::string(v) + "'");
}

// Python's float() of a value's text.
double parse_float(pugi::xml_node v) {
  if (!v) throw ValueError("required c:v child element not present");
  std::string s(strip(node_text(v)));
  // Blank text is caught before strtod, which would stop at the terminator at once and yield 0.
  // The TypeError is what Python raises for float(None).
  if (s.empty()) throw TypeError("float() argument must be a string or a real number, not 'NoneType'");
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // strtod also reads hexadecimal such as "0x1A", which Python's float() refuses, hence the search
  // for an x.
  if (*end != '\0' || s.find_first_of("xX") != std::string::npos) {
    throw ValueError("could not convert string to float: '" + node_text(v) + "'");
  }
  return d;
}

// The first descendant named `name` in document order.
pugi::xml_node first_descendant(pugi::xml_node n, const char* name) {
  return n.find_node([name](pugi::xml_node d) { return std::string_view(d.name()) == name; });
}

// Appends matching elements in document order, a parent before its own descendants. The start node
// itself is not tested, and out is not cleared, so a caller can gather from several nodes into one
// list.
void descendants(pugi::xml_node n, const char* name, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    if (named(c, name)) out.push_back(c);
    descendants(c, name, out);
  }
}

// Keeps an absent attribute (nullptr) apart from an empty one (""), which pugixml's value() would
// merge. The pointer refers to text held by the document.
const char* attr_or_null(pugi::xml_node n, const char* name) {
  pugi::xml_attribute a = n.attribute(name);
  return a ? a.value() : nullptr;
}

}  // namespace

Presentation Presentation::open(const std::string& path) {
  Presentation deck(ooxml::Package::open_file(path));
  const std::string main = deck.pkg_.main_part();
  const ooxml::XmlPart prs = deck.pkg_.read_xml(main);
  if (!named(prs.root(), "p:presentation")) {
    throw PackageError(PackageError::Kind::kMissingPart, "the package holds no presentation part");
  }
  // Slide order is the order of the p:sldId entries, not that of part names. A missing p:sldIdLst
  // gives null nodes with no children, so the deck simply has zero slides.
  for (pugi::xml_node id : prs.root().child("p:sldIdLst").children("p:sldId")) {
    const char* rid = id.attribute("r:id").value();
    const ooxml::Relationship* rel = deck.pkg_.relationship_by_id(main, rid);
    // A slide has to be a part inside the package, so an external relationship fails the same way
    // as an unknown id.
    if (!rel || rel->external) {
      throw PackageError(PackageError::Kind::kMissingPart, std::string("no slide part for ") + rid);
    }
    // Targets are written relative to the part that owns the relationship, so main is the base for
    // resolving them.
    deck.slide_parts_.push_back(deck.pkg_.resolve_target(main, rel->target));
  }
  return deck;
}

// The Slide gets a pointer to pkg_, so this Presentation must outlive it and stay where it is. An
// index past the end throws std::out_of_range from at().
Slide Presentation::slide(size_t i) const { return Slide(pkg_, slide_parts_.at(i)); }

// xml_ is read through the member part_, as the parameter has been moved from by then. This relies
// on part_ being declared before xml_ in the class; swapping them would read an unset name.
Slide::Slide(const ooxml::Package& pkg, std::string part)
    : pkg_(&pkg), part_(std::move(part)), xml_(pkg.read_xml(part_)) {}

std::optional<std::string> Slide::show() const {
  pugi::xml_attribute a = xml_.root().attribute("show");
  if (!a) return std::nullopt;
  return std::string(a.value());
}

// Matches tags by name, which also skips the tree's own property elements. Groups are not entered.
// The returned nodes point into xml_ and must not be used after the Slide is gone.
std::vector<pugi::xml_node> Slide::shapes() const {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : xml_.root().child("p:cSld").child("p:spTree").children()) {
    const std::string_view n = c.name();
    if (n == "p:sp" || n == "p:grpSp" || n == "p:graphicFrame" || n == "p:cxnSp" || n == "p:pic" ||
        n == "p:contentPart") {
      out.push_back(c);
    }
  }
  return out;
}

// Returns the target unresolved and does not look at whether it is external, so links to web
// addresses and to other slides both work. A null rid is accepted and reported as "None".
std::string Slide::target_ref(const char* rid) const {
  const ooxml::Relationship* rel = rid ? pkg_->relationship_by_id(part_, rid) : nullptr;
  if (!rel) throw KeyError(std::string("no relationship with key '") + (rid ? rid : "None") + "'");
  return rel->target;
}

// Expects a non-null rid, unlike target_ref and related_xml: the messages below append it
// directly. Since picture_embed_id can return nullptr, the caller has to branch on that first.
std::optional<std::string> Slide::embedded_image(const char* rid, std::string& why) const {
  const ooxml::Relationship* rel = pkg_->relationship_by_id(part_, rid);
  if (!rel) {
    why = std::string("no relationship with key '") + rid + "'";
    return std::nullopt;
  }
  // Tested before resolve_target, because an external target is an address and not a part name.
  if (rel->external) {
    why = std::string("the relationship '") + rid + "' links an external image";
    return std::nullopt;
  }
  const std::string name = pkg_->resolve_target(part_, rel->target);
  if (!pkg_->has_part(name)) {
    why = "the package has no part '" + name + "'";
    return std::nullopt;
  }
  return pkg_->read_part(name);
}

// Parses the target into a new XmlPart that the caller must keep while using its nodes. An
// external relationship counts as no relationship, since there is no part to read.
ooxml::XmlPart Slide::related_xml(const char* rid) const {
  const ooxml::Relationship* rel = rid ? pkg_->relationship_by_id(part_, rid) : nullptr;
  if (!rel || rel->external) {
    throw KeyError(std::string("no relationship with key '") + (rid ? rid : "None") + "'");
  }
  return pkg_->read_xml(pkg_->resolve_target(part_, rel->target));
}

ShapeKind shape_kind(pugi::xml_node shape) {
  const std::string_view n = shape.name();
  if (n == "p:sp") return ShapeKind::kAutoShape;
  if (n == "p:pic") {
    // A movie is a picture element with a video file; it is not a picture.
    if (shape.child("p:nvPicPr").child("p:nvPr").child("a:videoFile")) return ShapeKind::kOther;
    return ShapeKind::kPicture;
  }
  if (n == "p:graphicFrame") {
    // A graphic frame is classified by the uri of its a:graphicData. A frame lacking a:graphic or
    // a:graphicData raises ValueError, while an unrecognised uri falls through to kOther.
    const std::string_view uri =
        required_child(required_child(shape, "a:graphic"), "a:graphicData").attribute("uri").value();
    if (uri == kTableUri) return ShapeKind::kTable;
    if (uri == kChartUri) return ShapeKind::kChart;
  }
  return ShapeKind::kOther;
}

// Walks the direct children of each a:p in order. A field adds to the paragraph text but makes no
// Run, so joined runs can be shorter than the text: a run "Page " followed by a field "3" gives
// text "Page 3" and the single run "Page ". A null body gives an empty list.
std::vector<Paragraph> paragraphs(pugi::xml_node text_body) {
  std::vector<Paragraph> out;
  for (pugi::xml_node p : text_body.children("a:p")) {
    Paragraph para;
    int breaks = 0;
    for (pugi::xml_node c : p.children()) {
      const std::string_view n = c.name();
      if (n == "a:r") {
        Run run{node_text(c.child("a:t")), c.child("a:rPr").child("a:hlinkClick")};
        // Copied into the paragraph before the run is moved into the list on the next line.
        para.text += run.text;
        para.runs.push_back(std::move(run));
        para.breaks_before.push_back(breaks);
        breaks = 0;
      } else if (n == "a:br") {
        para.text += '\v';
        ++breaks;
      } else if (n == "a:fld") {
        para.text += node_text(c.child("a:t"));
      }
    }
    out.push_back(std::move(para));
  }
  return out;
}

std::string frame_text(pugi::xml_node text_body) {
  std::string out;
  // A flag is used rather than a test for empty output, so leading empty paragraphs keep their
  // newline: "" and "A" give "\nA".
  bool first = true;
  for (const Paragraph& p : paragraphs(text_body)) {
    if (!first) out += '\n';
    first = false;
    out += p.text;
  }
  return out;
}

std::optional<std::string> placeholder_name(pugi::xml_node shape) {
  // The non-visual properties element has a different tag for each shape kind (p:nvSpPr, p:nvPicPr
  // and so on), so it is taken by position as the first child.
  pugi::xml_node ph = shape.first_child().child("p:nvPr").child("p:ph");
  if (!ph) return std::nullopt;
  pugi::xml_attribute type = ph.attribute("type");
  if (!type) return "OBJECT";
  struct Name {
    std::string_view xml;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {"clipArt", "BITMAP"},      {"body", "BODY"},         {"ctrTitle", "CENTER_TITLE"},
      {"chart", "CHART"},         {"dt", "DATE"},           {"ftr", "FOOTER"},
      {"hdr", "HEADER"},          {"media", "MEDIA_CLIP"},  {"obj", "OBJECT"},
      {"dgm", "ORG_CHART"},       {"pic", "PICTURE"},       {"sldImg", "SLIDE_IMAGE"},
      {"sldNum", "SLIDE_NUMBER"}, {"subTitle", "SUBTITLE"}, {"tbl", "TABLE"},
      {"title", "TITLE"},         {"", "VERTICAL_BODY"},
  };
  for (const Name& n : kNames) {
    if (n.xml == type.value()) return n.name;
  }
  throw ValueError(std::string("PP_PLACEHOLDER_TYPE has no XML mapping for '") + type.value() + "'");
}

// A picture without p:blipFill raises ValueError, whereas a missing a:blip or r:embed gives
// nullptr.
const char* picture_embed_id(pugi::xml_node pic) {
  return attr_or_null(required_child(pic, "p:blipFill").child("a:blip"), "r:embed");
}

const char* click_link_id(pugi::xml_node shape) {
  pugi::xml_node link = shape.first_child().child("p:cNvPr").child("a:hlinkClick");
  const char* rid = attr_or_null(link, "r:id");
  // An empty r:id names no relationship, so it is treated like an absent one.
  return rid && *rid ? rid : nullptr;
}

const Cell& Table::cell(size_t r, size_t c) const {
  // Bounds come from the cells the row stores, not from col_count, which is counted from the grid
  // and may be larger.
  if (r >= rows.size() || c >= rows[r].size()) throw IndexError("tuple index out of range");
  return rows[r][c];
}

Table read_table(pugi::xml_node graphic_frame) {
  // The chain of child() calls tolerates missing levels. A frame without a table then fails at
  // required_child below with ValueError.
  pugi::xml_node tbl = graphic_frame.child("a:graphic").child("a:graphicData").child("a:tbl");
  Table t;
  for (pugi::xml_node col : required_child(tbl, "a:tblGrid").children("a:gridCol")) {
    (void)col;
    ++t.col_count;
  }
  for (pugi::xml_node tr : tbl.children("a:tr")) {
    // The reference stays valid because no row is added to t.rows until this one is filled.
    std::vector<Cell>& row = t.rows.emplace_back();
    for (pugi::xml_node tc : tr.children("a:tc")) {
      Cell cell;
      cell.text = frame_text(tc.child("a:txBody"));
      // A span below one cell covers the cell itself.
      cell.span_width = std::max(int_attribute(tc, "gridSpan", 1), 1LL);
      cell.span_height = std::max(int_attribute(tc, "rowSpan", 1), 1LL);
      const bool h_merge = bool_attribute(tc, "hMerge", false);
      const bool v_merge = bool_attribute(tc, "vMerge", false);
      // A cell with a span is an origin unless another cell covers it. In a 2x2 merge the top left
      // has gridSpan 2 and rowSpan 2 and is the origin. The top right has rowSpan 2 with hMerge,
      // and the bottom left gridSpan 2 with vMerge, so both tests fail for them and they are just
      // spanned.
      cell.merge_origin = (cell.span_width > 1 && !v_merge) || (cell.span_height > 1 && !h_merge);
      cell.spanned = h_merge || v_merge;
      row.push_back(std::move(cell));
    }
  }
  t.row_count = t.rows.size();
  return t;
}

// Gives nullptr when the frame has no c:chart or no r:id; related_xml turns that into a KeyError.
const char* chart_rel_id(pugi::xml_node graphic_frame) {
  return attr_or_null(graphic_frame.child("a:graphic").child("a:graphicData").child("c:chart"), "r:id");
}

pugi::xml_node chart_root(const ooxml::XmlPart& chart_part) { return chart_part.root(); }

std::optional<std::string> chart_title(pugi::xml_node chart_space) {
  pugi::xml_node title = required_child(chart_space, "c:chart").child("c:title");
  if (!title) return std::nullopt;
  // A title element without rich text yields an empty string, not nullopt, so the caller can tell
  // it from a chart with no title.
  return frame_text(title.child("c:tx").child("c:rich"));
}

namespace {

// This list is wider than what chart_type_name can name. A plot such as c:bar3DChart is still
// found as the first plot and then raises ValueError, instead of being skipped in favour of a
// later one.
const char* const kPlotTags[] = {"c:area3DChart",  "c:areaChart",     "c:bar3DChart",     "c:barChart",
                                 "c:bubbleChart",  "c:doughnutChart", "c:line3DChart",    "c:lineChart",
                                 "c:ofPieChart",   "c:pie3DChart",    "c:pieChart",       "c:radarChart",
                                 "c:scatterChart", "c:stockChart",    "c:surface3DChart", "c:surfaceChart"};

std::vector<pugi::xml_node> plots(pugi::xml_node plot_area) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : plot_area.children()) {
    for (const char* tag : kPlotTags) {
      if (named(c, tag)) out.push_back(c);
    }
  }
  return out;
}

// The fallback applies when either c:grouping or its val is missing, and callers pass the plain
// grouping of their chart kind.
std::string grouping(pugi::xml_node x_chart, const char* fallback) {
  pugi::xml_attribute val = x_chart.child("c:grouping").attribute("val");
  const std::string v = val ? val.value() : fallback;
  if (v != "standard" && v != "stacked" && v != "percentStacked" && v != "clustered") {
    throw ValueError("'" + v + "' is not a valid ST_Grouping value");
  }
  return v;
}

// The name for a grouping: `base` + `plain_suffix` for the kind's plain
// grouping, "_STACKED", "_STACKED_100"; KeyError for a grouping the kind
// does not have.
std::string grouped(const std::string& base, const std::string& g, const char* plain,
                    const char* plain_suffix = "") {
  if (g == plain) return base + plain_suffix;
  if (g == "stacked") return base + "_STACKED";
  if (g == "percentStacked") return base + "_STACKED_100";
  throw KeyError(g);
}

// The first c:symbol of any series' marker is "none".
bool first_symbol_none(pugi::xml_node x_chart) {
  for (pugi::xml_node ser : x_chart.children("c:ser")) {
    for (pugi::xml_node sym : ser.child("c:marker").children("c:symbol")) {
      return std::string_view(sym.attribute("val").value()) == "none" && sym.attribute("val");
    }
  }
  return false;
}

std::string chart_type_name(pugi::xml_node x_chart) {
  const std::string_view tag = x_chart.name();
  if (tag == "c:areaChart") return grouped("AREA", grouping(x_chart, "standard"), "standard");
  if (tag == "c:area3DChart") return grouped("THREE_D_AREA", grouping(x_chart, "standard"), "standard");
  if (tag == "c:barChart") {
    pugi::xml_node dir = required_child(x_chart, "c:barDir");
    const std::string d = dir.attribute("val") ? dir.attribute("val").value() : "col";
    if (d != "bar" && d != "col") throw ValueError("'" + d + "' is not a valid ST_BarDir value");
    // With barDir "bar", grouping "stacked" gives BAR_STACKED and a missing grouping gives
    // BAR_CLUSTERED. A "standard" grouping is valid to grouping() but raises KeyError in
    // grouped().
    return grouped(d == "bar" ? "BAR" : "COLUMN", grouping(x_chart, "clustered"), "clustered", "_CLUSTERED");
  }
  if (tag == "c:bubbleChart") {
    for (pugi::xml_node ser : x_chart.children("c:ser")) {
      // The first series holding c:bubble3D decides for the whole chart, and the element without a
      // val counts as true.
      if (pugi::xml_node b = ser.child("c:bubble3D")) {
        return bool_attribute(b, "val", true) ? "BUBBLE_THREE_D_EFFECT" : "BUBBLE";
      }
    }
    return "BUBBLE";
  }
  if (tag == "c:doughnutChart" || tag == "c:pieChart") {
    bool exploded = false;
    for (pugi::xml_node ser : x_chart.children("c:ser")) exploded = exploded || ser.child("c:explosion");
    const std::string base = tag == "c:pieChart" ? "PIE" : "DOUGHNUT";
    return exploded ? base + "_EXPLODED" : base;
  }
  if (tag == "c:lineChart") {
    // One series with symbol "none" is enough to make the chart LINE. This differs from
    // first_symbol_none, which stops at the first symbol it meets.
    bool markers = true;
    for (pugi::xml_node ser : x_chart.children("c:ser")) {
      for (pugi::xml_node sym : ser.child("c:marker").children("c:symbol")) {
        if (std::string_view(sym.attribute("val").value()) == "none" && sym.attribute("val")) markers = false;
      }
    }
    return grouped(markers ? "LINE_MARKERS" : "LINE", grouping(x_chart, "standard"), "standard");
  }
  if (tag == "c:radarChart") {
    pugi::xml_node style = x_chart.child("c:radarStyle");
    if (!style) throw IndexError("list index out of range");
    pugi::xml_attribute v = style.attribute("val");
    // Without a val the answer is RADAR whatever the markers are.
    if (!v) return "RADAR";
    if (std::string_view(v.value()) == "filled") return "RADAR_FILLED";
    return first_symbol_none(x_chart) ? "RADAR" : "RADAR_MARKERS";
  }
  if (tag == "c:scatterChart") {
    pugi::xml_node style = x_chart.child("c:scatterStyle");
    if (!style) throw IndexError("list index out of range");
    const std::string_view s = style.attribute("val").value();
    if (s == "lineMarker") {
      for (pugi::xml_node ser : x_chart.children("c:ser")) {
        // A single series whose line has no fill makes the whole chart a plain point scatter.
        if (ser.child("c:spPr").child("a:ln").child("a:noFill")) return "XY_SCATTER";
      }
      return first_symbol_none(x_chart) ? "XY_SCATTER_LINES_NO_MARKERS" : "XY_SCATTER_LINES";
    }
    if (s == "smoothMarker") {
      return first_symbol_none(x_chart) ? "XY_SCATTER_SMOOTH_NO_MARKERS" : "XY_SCATTER_SMOOTH";
    }
    return "XY_SCATTER";
  }
  throw ValueError("unsupported plot type " + std::string(tag));
}

// The category labels of the first series, by index, up to the count the
// first category point count gives.
std::vector<std::string> category_labels(pugi::xml_node x_chart, size_t& count) {
  count = 0;
  std::vector<pugi::xml_node> counts;
  for (pugi::xml_node ser : x_chart.children("c:ser")) {
    if (pugi::xml_node cat = ser.child("c:cat")) descendants(cat, "c:ptCount", counts);
    // The count comes from the first series that has a c:ptCount under c:cat, which need not be
    // the first series. The labels below are read from the first c:ser alone, so if that one has
    // no c:cat they are all empty strings.
    if (!counts.empty()) break;
  }
  if (counts.empty()) return {};
  pugi::xml_attribute val = counts.front().attribute("val");
  if (!val) throw ValueError("required 'val' attribute not present");
  const long long n = parse_int(val.value());
  if (n < 0) throw ValueError("value must be greater than or equal to 0");
  count = static_cast<size_t>(n);
  std::vector<pugi::xml_node> pts;
  pugi::xml_node cat = x_chart.child("c:ser").child("c:cat");
  if (cat) {
    std::vector<pugi::xml_node> lvls;
    descendants(cat, "c:lvl", lvls);
    for (pugi::xml_node lvl : lvls) {
      // Multi-level categories hold several c:lvl siblings with overlapping idx values. Keeping
      // the first under each parent yields one level of labels.
      if (lvl.parent().child("c:lvl") != lvl) continue;
      for (pugi::xml_node pt : lvl.children("c:pt")) pts.push_back(pt);
    }
    // Flat categories have no c:lvl, so their points are collected directly.
    if (pts.empty()) descendants(cat, "c:pt", pts);
  }
  std::vector<std::optional<std::string>> by_index(count);
  for (pugi::xml_node pt : pts) {
    pugi::xml_attribute idx = pt.attribute("idx");
    if (!idx) throw ValueError("required 'idx' attribute not present");
    const long long i = parse_int(idx.value());
    if (i < 0) throw ValueError("value must be greater than or equal to 0");
    // Points beyond the declared count are dropped, which also keeps the index below inside
    // by_index.
    if (static_cast<unsigned long long>(i) >= count) continue;
    pugi::xml_node v = pt.child("c:v");
    if (!v) throw ValueError("required c:v child element not present");
    const std::string text = node_text(v);
    // A c:v with no content becomes the text "None". On a repeated idx the later point wins.
    by_index[static_cast<size_t>(i)] = v.first_child() ? text : std::string("None");
  }
  std::vector<std::string> out;
  out.reserve(count);
  // Indexes without a point become empty strings: a count of 3 with points 0 "Q1" and 2 "Q3" gives
  // "Q1", "", "Q3".
  for (auto& label : by_index) out.push_back(label ? std::move(*label) : std::string());
  return out;
}

// Scatter and bubble series take their numbers from c:yVal, the listed category kinds from c:val.
// Other tags raise NotImplementedError, including c:area3DChart, although chart_type_name has a
// name for it.
Series read_series(pugi::xml_node ser, std::string_view tag) {
  static constexpr std::string_view kCategorySeries[] = {"c:areaChart", "c:barChart", "c:doughnutChart",
                                                         "c:lineChart", "c:pieChart", "c:radarChart"};
  const bool xy = tag == "c:scatterChart" || tag == "c:bubbleChart";
  if (!xy &&
      std::find(std::begin(kCategorySeries), std::end(kCategorySeries), tag) == std::end(kCategorySeries)) {
    throw NotImplementedError("series class for " + std::string(tag) + " not yet implemented");
  }
  Series s;
  std::vector<pugi::xml_node> pts;
  descendants(ser.child("c:tx"), "c:pt", pts);
  for (pugi::xml_node pt : pts) {
    pugi::xml_node v = pt.child("c:v");
    if (v && v.first_child()) {
      s.name = node_text(v);
      break;
    }
  }
  pugi::xml_node source = ser.child(xy ? "c:yVal" : "c:val");
  // A series without a value source is still returned, with its name and no values.
  if (!source) return s;
  pugi::xml_node count = first_descendant(source, "c:ptCount");
  const long long n = count && count.attribute("val") ? parse_int(count.attribute("val").value()) : 0;
  std::vector<pugi::xml_node> points;
  descendants(source, "c:pt", points);
  // The length of values follows the series' own point count, not the number of categories.
  // Missing points stay nullopt: a count of 3 with points 0 "4.5" and 2 "7" gives 4.5, nullopt, 7.
  for (long long i = 0; i < n; ++i) {
    std::optional<double> value;
    for (pugi::xml_node pt : points) {
      const char* idx = pt.attribute("idx").value();
      char* end = nullptr;
      const double d = std::strtod(idx, &end);
      // The idx is compared as a number, so "2.0" matches 2. Without the test on *idx an empty idx
      // would convert to 0 and claim the first slot. The first matching point wins, and a bad
      // number in it throws out of read_chart.
      if (*idx && *end == '\0' && d == static_cast<double>(i)) {
        value = parse_float(pt.child("c:v"));
        break;
      }
    }
    s.values.push_back(value);
  }
  return s;
}

}  // namespace

Chart read_chart(pugi::xml_node chart_space) {
  Chart chart;
  chart.title = chart_title(chart_space);
  pugi::xml_node plot_area = required_child(required_child(chart_space, "c:chart"), "c:plotArea");
  const std::vector<pugi::xml_node> all = plots(plot_area);
  if (all.empty()) throw IndexError("list index out of range");
  const pugi::xml_node first = all.front();
  // The type is named before the data check, so an unsupported plot raises an error even if it is
  // empty.
  chart.type_name = chart_type_name(first);
  size_t count = 0;
  std::vector<std::string> labels = category_labels(first, count);
  chart.has_data = count > 0;
  // The point count is looked for under c:cat, so a plot whose series have none there returns here
  // with title and type name but no series.
  if (!chart.has_data) return chart;
  chart.categories = std::move(labels);
  std::vector<std::pair<long long, pugi::xml_node>> sers;
  for (pugi::xml_node ser : first.children("c:ser")) {
    pugi::xml_node order = required_child(ser, "c:order");
    if (!order.attribute("val")) throw ValueError("required 'val' attribute not present");
    sers.emplace_back(parse_int(order.attribute("val").value()), ser);
  }
  // Series are reported by c:order, not by position: stored orders 2, 0, 1 come out as 0, 1, 2.
  // The sort is stable, so equal orders keep their document order.
  std::stable_sort(sers.begin(), sers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, ser] : sers) chart.series.push_back(read_series(ser, first.name()));
  return chart;
}

}  // namespace vorn_tessary::loader::pptx::internal
