/*
 * Turns the XML of one worksheet into a rectangular grid of strings in a single forward pass. The
 * scanner hands out start, end and text events, and the reading loop tracks the open cell by
 * element depth, gathers its text and converts it when the cell closes. Cells, merged ranges and
 * bare references each widen the sheet's extent, which is checked against the limit as it grows.
 * Only after the last event is the grid allocated, filled from the collected cells and completed
 * with the values of merged ranges. Malformed XML and exceeded limits end the read with a
 * PackageError.
 */
#include "vorn_tessary/loader/xlsx/internal/sheet_reader.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/loader/ooxml/package_error.h"

namespace vorn_tessary::loader::xlsx::internal {
namespace {

using ooxml::PackageError;

// A pull reader of the XML subset a worksheet part uses: elements,
// attributes, text with the predefined entities and character references,
// CDATA, comments and processing instructions. Names are matched by their
// local part. A document type declaration is refused.
class Scanner {
 public:
  // One run of character data can arrive as several kText events, since a comment or CDATA section
  // splits it; a caller has to append them.
  enum class Event { kStart, kEnd, kText, kDone };

  Scanner(std::string_view xml, std::string_view part, int max_depth)
      : xml_(xml), part_(part), max_depth_(max_depth) {
    // A UTF-8 byte order mark is three bytes long and is stepped over, so that it is not reported
    // as text before the root.
    if (xml_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // Advances to the next event. Names and attributes describe the latest tag: an end tag replaces
  // the name but leaves the attributes of the last start tag in place.
  Event next() {
    // A self-closing tag such as <v/> was reported as a start; this supplies the matching end, so
    // callers see the same pair of events as for <v></v>.
    if (pending_end_) {
      pending_end_ = false;
      name_ = stack_.back();
      stack_.pop_back();
      return Event::kEnd;
    }
    if (pos_ >= xml_.size()) {
      // Input without any element is refused here as well, because no root was seen.
      if (!stack_.empty() || !seen_root_) bad("the part ends inside an element");
      return Event::kDone;
    }
    if (xml_[pos_] != '<') {
      const size_t end = xml_.find('<', pos_);
      const std::string_view raw = xml_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
      pos_ = end == std::string_view::npos ? xml_.size() : end;
      text_.clear();
      decode(raw, text_);
      return Event::kText;
    }
    if (xml_.compare(pos_, 4, "<!--") == 0) {
      skip_past("-->");
      return next();
    }
    if (xml_.compare(pos_, 9, "<![CDATA[") == 0) {
      const size_t end = xml_.find("]]>", pos_ + 9);
      if (end == std::string_view::npos) bad("an unterminated CDATA section");
      // CDATA content is copied as it stands, without decoding: "&lt;" stays four characters.
      text_.assign(xml_.substr(pos_ + 9, end - pos_ - 9));
      pos_ = end + 3;
      return Event::kText;
    }
    if (xml_.compare(pos_, 2, "<?") == 0) {
      skip_past("?>");
      return next();
    }
    // Comments and CDATA sections also begin with "<!", so this test has to come after theirs.
    // With no declarations accepted, the five predefined entities are the only named ones decode()
    // needs to know.
    if (xml_.compare(pos_, 2, "<!") == 0) bad("a document type declaration");
    if (xml_.compare(pos_, 2, "</") == 0) {
      pos_ += 2;
      const std::string_view qname = read_name();
      skip_space();
      expect('>');
      if (stack_.empty() || stack_.back() != local(qname)) bad("a closing tag that does not match");
      name_ = stack_.back();
      stack_.pop_back();
      return Event::kEnd;
    }
    ++pos_;
    const std::string_view qname = read_name();
    if (stack_.empty() && seen_root_) bad("a second document element");
    seen_root_ = true;
    name_ = local(qname);
    attrs_.clear();
    for (;;) {
      skip_space();
      if (pos_ >= xml_.size()) bad("the part ends inside a tag");
      if (xml_[pos_] == '/') {
        ++pos_;
        expect('>');
        pending_end_ = true;
        break;
      }
      if (xml_[pos_] == '>') {
        ++pos_;
        break;
      }
      const std::string_view attr = read_name();
      skip_space();
      expect('=');
      skip_space();
      if (pos_ >= xml_.size() || (xml_[pos_] != '"' && xml_[pos_] != '\'')) bad("an unquoted attribute");
      const char quote = xml_[pos_++];
      const size_t end = xml_.find(quote, pos_);
      if (end == std::string_view::npos) bad("an unterminated attribute");
      std::string value;
      decode(xml_.substr(pos_, end - pos_), value);
      pos_ = end + 1;
      // Attributes are kept by local name in document order, and attr() returns the first match,
      // so "r:id" is found as "id".
      attrs_.emplace_back(local(attr), std::move(value));
    }
    // The element is pushed before the check and so counts towards its own depth: with a limit of
    // 3, a third nested level passes and a fourth throws. Self-closing elements are pushed too,
    // and the pending end pops them.
    stack_.push_back(name_);
    if (static_cast<int>(stack_.size()) > max_depth_) {
      throw PackageError::named(
          PackageError::Kind::kTooDeep,
          fmt::format("its XML part '{}' nests elements deeper than the depth limit of {} "
                      "levels",
                      part_, max_depth_),
          "PackageLimits.max_xml_depth");
    }
    return Event::kStart;
  }

  std::string_view name() const { return name_; }
  const std::string& text() const { return text_; }
  // The pointer holds until the next start tag, which clears the attributes; null means the
  // attribute is absent, as opposed to present but empty.
  const std::string* attr(std::string_view local_name) const {
    for (const auto& [k, v] : attrs_) {
      if (k == local_name) return &v;
    }
    return nullptr;
  }
  // On a start event this includes the element just opened; on an end event the element is already
  // popped. An element that starts at depth 4 therefore ends at depth 3, which is why the end-tag
  // tests compare depth() + 1.
  size_t depth() const { return stack_.size(); }

  [[noreturn]] void bad(std::string_view what) const {
    throw PackageError(PackageError::Kind::kBadXml,
                       fmt::format("{} is not well-formed XML: {} at byte {}", part_, what, pos_));
  }

 private:
  static std::string_view local(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  }
  static bool name_char(char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/' || c == '=' ||
             c == '<' || c == '"' || c == '\'');
  }
  std::string_view read_name() {
    const size_t start = pos_;
    while (pos_ < xml_.size() && name_char(xml_[pos_])) ++pos_;
    if (pos_ == start) bad("a missing name");
    return xml_.substr(start, pos_ - start);
  }
  void skip_space() {
    while (pos_ < xml_.size() &&
           (xml_[pos_] == ' ' || xml_[pos_] == '\t' || xml_[pos_] == '\n' || xml_[pos_] == '\r')) {
      ++pos_;
    }
  }
  void expect(char c) {
    if (pos_ >= xml_.size() || xml_[pos_] != c) bad(fmt::format("'{}' expected", c));
    ++pos_;
  }
  void skip_past(std::string_view end) {
    const size_t at = xml_.find(end, pos_);
    if (at == std::string_view::npos) bad("an unterminated comment or instruction");
    pos_ = at + end.size();
  }
  // Appends to the output without clearing it, so the caller supplies an empty string. Plain
  // stretches are copied whole, and each "&...;" is replaced by its character.
  void decode(std::string_view raw, std::string& out) const {
    for (size_t i = 0; i < raw.size();) {
      const size_t amp = raw.find('&', i);
      if (amp == std::string_view::npos) {
        out.append(raw.substr(i));
        return;
      }
      out.append(raw.substr(i, amp - i));
      const size_t semi = raw.find(';', amp);
      if (semi == std::string_view::npos) bad("an unterminated entity");
      const std::string_view entity = raw.substr(amp + 1, semi - amp - 1);
      if (entity == "lt")
        out += '<';
      else if (entity == "gt")
        out += '>';
      else if (entity == "amp")
        out += '&';
      else if (entity == "quot")
        out += '"';
      else if (entity == "apos")
        out += '\'';
      else if (entity.starts_with("#")) {
        // "&#x41;" leaves the digits "41", read in base 16 as 65, the letter A; "&#65;" gives the
        // same in base 10. An upper-case "X" is not taken as the hex mark, and the reference then
        // fails on the leftover character.
        const bool hex = entity.size() > 1 && (entity[1] == 'x');
        const std::string digits(entity.substr(hex ? 2 : 1));
        char* end = nullptr;
        const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (digits.empty() || *end || cp == 0 || cp > 0x10FFFF) bad("a bad character reference");
        append_utf8(static_cast<char32_t>(cp), out);
      } else {
        bad("an undeclared entity");
      }
      i = semi + 1;
    }
  }

  // This view, and the names cut from it, point into the caller's buffer, which must outlive the
  // scanner. Decoded text and attribute values are owned copies.
  std::string_view xml_;
  std::string_view part_;
  int max_depth_;
  size_t pos_ = 0;
  bool pending_end_ = false;
  bool seen_root_ = false;
  std::vector<std::string_view> stack_;
  std::string_view name_;
  std::string text_;
  std::vector<std::pair<std::string_view, std::string>> attrs_;
};

// "B12" -> (12, 2), as openpyxl's coordinate_to_tuple.
std::optional<std::pair<int64_t, int64_t>> parse_coordinate(std::string_view ref) {
  size_t i = 0;
  int64_t col = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    // Letters are base-26 digits running from 1 to 26, with no zero: "AB" gives 1 * 26 + 2 = 28.
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    ++i;
  }
  // 18278 is column "ZZZ" (26 + 676 + 17576), the last that three letters can name.
  if (i == 0 || i > 3 || col > 18278) return std::nullopt;
  while (i < ref.size() && ref[i] == '$') ++i;
  if (i >= ref.size()) return std::nullopt;
  int64_t row = 0;
  for (; i < ref.size(); ++i) {
    // The bound is tested before the multiplication, so the row stays near 10^12 at most and
    // cannot overflow 64 bits.
    if (!std::isdigit(static_cast<unsigned char>(ref[i])) || row > 100'000'000'000) return std::nullopt;
    row = row * 10 + (ref[i] - '0');
  }
  // Rows count from 1; a row 0 would turn into index -1 when the grid is filled.
  if (row < 1) return std::nullopt;
  return std::make_pair(row, col);
}

// Row and column count from 1; a missing value means the cell exists and widens the sheet but has
// no text.
struct Cell {
  int64_t row, col;
  std::optional<std::string> value;
};

// Both corners are inclusive and count from 1, with r0 <= r1 and c0 <= c1 as corners() orders
// them.
struct Range {
  int64_t r0, c0, r1, c1;
};

}  // namespace

// Every row of the result has the same width, and cells without a value hold an empty string. A
// sheet with no cells, merges or bare references gives an empty grid.
Grid read_sheet_grid(std::string_view xml, std::string_view part_name, const std::vector<NumberKind>& kinds,
                     const std::vector<std::string>& shared_strings, Epoch epoch, const SheetLimits& limits,
                     const std::vector<std::string>& bare_refs) {
  Scanner sc(xml, part_name, limits.max_depth);
  std::vector<Cell> cells;
  std::vector<Range> merges;
  int64_t max_row = 0, max_col = 0;
  // The limit applies to the bounding rectangle, not to the cells stored: a lone cell at row 1000,
  // column 50 spans 50,000. The product is taken in double because a row number read from the file
  // can be large enough to overflow a 64-bit product.
  const auto grow = [&](int64_t row, int64_t col) {
    max_row = std::max(max_row, row);
    max_col = std::max(max_col, col);
    if (static_cast<double>(max_row) * static_cast<double>(max_col) > static_cast<double>(limits.max_cells)) {
      throw PackageError::named(
          PackageError::Kind::kTooLarge,
          fmt::format("its sheet '{}' reaches row {} and column {}, past the limit of {} "
                      "cells a sheet may span",
                      part_name, max_row, max_col, limits.max_cells),
          "set_max_sheet_cells");
    }
  };
  const auto coordinate = [&](const std::string& ref) {
    auto rc = parse_coordinate(ref);
    if (!rc) sc.bad("a bad cell reference '" + ref + "'");
    return *rc;
  };
  // A cell or range reference ("B2", "A1:C3") as its corners, in order.
  const auto corners = [&](const std::string& ref) {
    // Without a colon the first substr takes the whole reference, and both corners are the same
    // cell. "C3:A1" comes out as rows 1 to 3 and columns 1 to 3.
    const size_t colon = ref.find(':');
    const auto a = coordinate(ref.substr(0, colon));
    const auto b = colon == std::string::npos ? a : coordinate(ref.substr(colon + 1));
    return Range{std::min(a.first, b.first), std::min(a.second, b.second), std::max(a.first, b.first),
                 std::max(a.second, b.second)};
  };
  // openpyxl makes the cell of each comment it binds, with or without a
  // value: those cells count in the sheet's extent.
  for (const std::string& ref : bare_refs) {
    const Range r = corners(ref);
    grow(r.r1, r.c1);
  }

  bool in_data = false;
  int64_t row_counter = 0, col_counter = 0;
  // The cell being read.
  bool in_cell = false;
  // Depth of the open cell element; its direct children start one level deeper, which keeps deeper
  // elements of the same name from being taken for its value.
  size_t cell_depth = 0;
  Cell cell{};
  std::string type;
  size_t style = 0;
  std::optional<std::string> v;            // first <v>
  std::optional<std::string> inline_text;  // <is> content
  // What the text events now feed. Under kNone text is dropped, which is how formula source and
  // whitespace between tags are passed over.
  enum class Capture { kNone, kValue, kInline } capture = Capture::kNone;
  size_t capture_depth = 0;
  size_t phonetic_depth = 0;  // inside <rPh> (not part of the text)
  size_t is_depth = 0;
  std::string captured;

  for (Scanner::Event e; (e = sc.next()) != Scanner::Event::kDone;) {
    if (e == Scanner::Event::kText) {
      // Appended, not assigned, since the text of one element may come in pieces.
      if (capture != Capture::kNone && phonetic_depth == 0) captured += sc.text();
      continue;
    }
    const std::string_view name = sc.name();
    if (e == Scanner::Event::kStart) {
      if (name == "mergeCell") {
        const std::string* ref = sc.attr("ref");
        if (!ref) continue;
        merges.push_back(corners(*ref));
        // Growing the extent to the far corner guarantees that the merge pass below stays inside
        // the grid, even where the range reaches past the last stored cell.
        grow(merges.back().r1, merges.back().c1);
      } else if (name == "sheetData") {
        in_data = true;
      } else if (in_data && !in_cell && name == "row") {
        const std::string* r = sc.attr("r");
        // A row without a number follows the one before it: after row 5 comes 6.
        row_counter = r ? std::strtoll(r->c_str(), nullptr, 10) : row_counter + 1;
        col_counter = 0;
      } else if (in_data && !in_cell && name == "c") {
        in_cell = true;
        cell_depth = sc.depth();
        const std::string* r = sc.attr("r");
        if (r && !r->empty()) {
          // An explicit reference decides both row and column, whatever the enclosing row says.
          // Cells without one continue from it, so a bare cell after "C1" lands in column 4.
          std::tie(cell.row, cell.col) = coordinate(*r);
          col_counter = cell.col;
        } else {
          cell.row = row_counter;
          cell.col = ++col_counter;
        }
        const std::string* t = sc.attr("t");
        type = t ? *t : "n";
        const std::string* s = sc.attr("s");
        style = s && !s->empty() ? static_cast<size_t>(std::strtoull(s->c_str(), nullptr, 10)) : 0;
        // These carry over between cells, so they are cleared here; otherwise a cell without a
        // value would repeat its predecessor's.
        v.reset();
        inline_text.reset();
      } else if (in_cell && sc.depth() == cell_depth + 1 && name == "v" && !v) {
        capture = Capture::kValue;
        capture_depth = sc.depth();
        captured.clear();
      } else if (in_cell && sc.depth() == cell_depth + 1 && name == "is" && !inline_text) {
        is_depth = sc.depth();
        // Set to an empty string at once, so that <is/> yields empty text rather than no value,
        // and so the text parts that follow have something to append to.
        inline_text.emplace();
      } else if (is_depth && name == "rPh") {
        // Only the outermost phonetic element is remembered, so a nested one cannot end the
        // skipping early.
        if (!phonetic_depth) phonetic_depth = sc.depth();
      } else if (is_depth && name == "t" && phonetic_depth == 0 &&
                 (sc.depth() == is_depth + 1 || sc.depth() == is_depth + 2)) {
        capture = Capture::kInline;
        capture_depth = sc.depth();
        captured.clear();
      }
      continue;
    }
    // An end tag.
    if (capture != Capture::kNone && sc.depth() + 1 == capture_depth) {
      // An empty <v/> stores an empty string, which cell_text() treats as no value, yet it still
      // counts as the first <v>.
      if (capture == Capture::kValue) {
        v = std::move(captured);
      } else {
        *inline_text += captured;
      }
      captured.clear();
      capture = Capture::kNone;
    } else if (phonetic_depth && sc.depth() + 1 == phonetic_depth) {
      phonetic_depth = 0;
    } else if (is_depth && sc.depth() + 1 == is_depth) {
      is_depth = 0;
    } else if (in_cell && sc.depth() + 1 == cell_depth) {
      in_cell = false;
      std::optional<std::string> value;
      // Inline text is used as it stands; number format and epoch play no part.
      if (type == "inlineStr") {
        value = std::move(inline_text);
      } else {
        // A style index past the table is read as a plain number rather than refused.
        const NumberKind kind = style < kinds.size() ? kinds[style] : NumberKind::kPlain;
        try {
          value = cell_text(type, v ? std::optional<std::string_view>(*v) : std::nullopt, kind, epoch,
                            shared_strings);
        } catch (const IndexError&) {
          throw PackageError::named(
              PackageError::Kind::kBadXml,
              fmt::format("the cell at row {}, column {} of its sheet '{}' names shared "
                          "string {}, but the workbook has {} shared strings",
                          cell.row, cell.col, part_name, v ? *v : "", shared_strings.size()));
        }
      }
      // Checked before the cell is stored, so a far-off reference fails here and not in the grid's
      // allocation.
      grow(cell.row, cell.col);
      cells.push_back({cell.row, cell.col, std::move(value)});
      // The mask is zero once every 4096 cells, which keeps long reads interruptible at little
      // cost.
      if ((cells.size() & 0xFFF) == 0) check_interrupt();
    } else if (name == "sheetData") {
      in_data = false;
    }
  }

  Grid grid(static_cast<size_t>(max_row), std::vector<std::string>(static_cast<size_t>(max_col)));
  const auto at = [&](int64_t r, int64_t c) -> std::string& {
    return grid[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
  };
  // Cells are written in document order, so when a position occurs twice the later one wins, even
  // if it has no value.
  for (Cell& c : cells) at(c.row, c.col) = c.value ? std::move(*c.value) : std::string();
  if (!merges.empty()) {
    // Covered cells hold no value of their own: each takes the top-left
    // value of the first range (in stored order) that covers it, or
    // nothing when that top-left cell is itself covered by a range.
    std::vector<std::vector<int>> owner(grid.size(), std::vector<int>(static_cast<size_t>(max_col), -1));
    // Each covered position records the index of its range, with -1 for uncovered. The top-left
    // cell is left out of its own range, so it counts as covered only if another range reaches it.
    for (size_t k = 0; k < merges.size(); ++k) {
      const Range& m = merges[k];
      for (int64_t r = m.r0; r <= m.r1; ++r) {
        for (int64_t c = m.c0; c <= m.c1; ++c) {
          if (r == m.r0 && c == m.c0) continue;
          int& o = owner[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
          // Only an unclaimed position is taken, which makes the first stored range win where two
          // overlap.
          if (o < 0) o = static_cast<int>(k);
        }
      }
    }
    // Top-left values are copied before any covered cell is overwritten, so the fill cannot pick
    // up a value it has just written. With A1:B2 and then B2:C3, B2 belongs to the first range and
    // takes A1's value, while the second range's top is empty and C3 becomes empty.
    std::vector<std::string> tops(merges.size());
    for (size_t k = 0; k < merges.size(); ++k) {
      const Range& m = merges[k];
      tops[k] = owner[static_cast<size_t>(m.r0 - 1)][static_cast<size_t>(m.c0 - 1)] < 0 ? at(m.r0, m.c0) : "";
    }
    for (size_t r = 0; r < owner.size(); ++r) {
      for (size_t c = 0; c < owner[r].size(); ++c) {
        if (owner[r][c] >= 0) grid[r][c] = tops[static_cast<size_t>(owner[r][c])];
      }
    }
  }
  return grid;
}

}  // namespace vorn_tessary::loader::xlsx::internal
