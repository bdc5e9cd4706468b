// PresentationML over the OOXML package layer: the slides of a PPTX package
// in presentation order, their top-level shapes, and what the loader reads
// of each shape (text frames with runs and hyperlinks, placeholder types,
// tables with merge values, charts with their first plot, pictures' stored
// bytes and click links).
//   Presentation deck = Presentation::open("deck.pptx");
//   for (size_t i = 0; i < deck.slide_count(); ++i) {
//     Slide s = deck.slide(i);
//     for (pugi::xml_node shape : s.shapes()) if (shape_kind(shape) == ShapeKind::kPicture) ...
//   }
// Failures: a PackageError for anything the package cannot give (not a ZIP,
// a missing presentation or slide part, malformed XML, over the caps), and
// Python-kind errors (KeyError, ValueError, IndexError) where a shape's own
// markup is inconsistent; the loader decides which of those it survives.
// A Presentation is read-only; a Slide belongs to one thread.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "vorn_tessary/loader/ooxml/package.h"

namespace vorn_tessary::loader::pptx::internal {

class Slide;

class Presentation {
 public:
  static Presentation open(const std::string& path);

  size_t slide_count() const { return slide_parts_.size(); }
  // Reads the i-th slide part.
  Slide slide(size_t i) const;
  const ooxml::Package& package() const { return pkg_; }

 private:
  explicit Presentation(ooxml::Package pkg) : pkg_(std::move(pkg)) {}
  ooxml::Package pkg_;
  std::vector<std::string> slide_parts_;
};

class Slide {
 public:
  Slide(const ooxml::Package& pkg, std::string part);

  // The raw text of the root's "show" attribute, or nullopt when absent.
  std::optional<std::string> show() const;
  // The top-level shapes of the shape tree in stored order (a group is one
  // shape; alternate content is not a shape).
  std::vector<pugi::xml_node> shapes() const;

  // The address a relationship id of this slide names: an external target
  // as written, an internal one as its reference from this slide. KeyError
  // ("no relationship with key '<id>'") for an unknown id.
  std::string target_ref(const char* rid) const;
  // The bytes of the image a picture embeds through `rid`, or nullopt with
  // the reason in `why` when the id names no relationship of this slide, an
  // external one (an image linked, not embedded) or a part the package
  // lacks. Other failures to read the part raise PackageError.
  std::optional<std::string> embedded_image(const char* rid, std::string& why) const;
  ooxml::XmlPart related_xml(const char* rid) const;

 private:
  const ooxml::Package* pkg_;
  std::string part_;
  ooxml::XmlPart xml_;
};

enum class ShapeKind { kAutoShape, kPicture, kTable, kChart, kOther };
ShapeKind shape_kind(pugi::xml_node shape);

// Text frames (an auto shape's p:txBody, a cell's a:txBody, a chart
// title's c:rich).
struct Run {
  std::string text;
  pugi::xml_node hlink_click;  // a:rPr/a:hlinkClick, empty when none
};
struct Paragraph {
  std::string text;  // runs, fields and line breaks ("\v")
  std::vector<Run> runs;
};
std::vector<Paragraph> paragraphs(pugi::xml_node text_body);
// The paragraphs' texts joined with "\n".
std::string frame_text(pugi::xml_node text_body);

// The placeholder type name of a shape ("TITLE", "OBJECT" when the type is
// not written), or nullopt for a shape that is not a placeholder.
// ValueError for a type the vocabulary lacks.
std::optional<std::string> placeholder_name(pugi::xml_node shape);

// A picture's embedded image relationship id, or nullptr when it has none.
const char* picture_embed_id(pugi::xml_node pic);
// A shape's click-action relationship id, or nullptr when there is none.
const char* click_link_id(pugi::xml_node shape);

// A table's cell grid before merging.
struct Cell {
  std::string text;  // the whole text, not stripped
  bool merge_origin = false;
  bool spanned = false;
  long span_height = 1;
  long span_width = 1;
};
struct Table {
  size_t row_count = 0;
  size_t col_count = 0;
  std::vector<std::vector<Cell>> rows;  // as stored: a row may hold fewer cells
  // The cell at (r, c); IndexError when the row stores fewer cells.
  const Cell& cell(size_t r, size_t c) const;
};
Table read_table(pugi::xml_node graphic_frame);

// A chart as its first plot gives it. read_chart throws a Python-kind error
// for what the loader takes its fallback on: a chart kind without a name,
// a malformed plot, a non-number value.
struct Series {
  std::string name;
  std::vector<std::optional<double>> values;
};
struct Chart {
  std::optional<std::string> title;  // stripped title text when has_title
  std::string type_name;             // "COLUMN_CLUSTERED"
  bool has_data = false;
  std::vector<std::string> categories;
  std::vector<Series> series;
};
pugi::xml_node chart_root(const ooxml::XmlPart& chart_part);
// The title text when the chart has a title (whole, not stripped).
std::optional<std::string> chart_title(pugi::xml_node chart_space);
Chart read_chart(pugi::xml_node chart_space);
// The relationship id of a graphic frame's chart.
const char* chart_rel_id(pugi::xml_node graphic_frame);

}  // namespace vorn_tessary::loader::pptx::internal
