// PDFFacts: what PDFParser's passes read of an element list, decoded once
// from records or partial records; the passes work on the facts and the
// structures they give are written back.
//   PDFFacts facts = PDFFacts::from_records(elements);
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/partial_record.h"

namespace vorn_tessary::parser::document {

// What the passes read of a list, each value decoded once: per element its
// structure (the passes change it), text length, font style, line
// position, page, page height and layout labels; per distinct font style
// (equal as Python compares them) its values. A value of a kind the passes
// cannot use (a text font size, coordinates that are no list of numbers,
// a list as label) is kept as kOther, and the pass that reaches it raises
// as that value does: the element's `source` record says what it was, so
// only facts made from records (from_records) carry one. Facts made from
// partial records (from_partial) carry none: a list with such a value is
// left to the records.
struct PDFFacts {
  enum class Kind : uint8_t { kAbsent, kNull, kValue, kOther };
  struct Element {
    std::string_view structure;     // static text or held by the facts
    size_t text_length = 0;         // code points
    uint32_t style = 0;             // into styles
    bool null_style = false;        // font family and size both absent or null
    Kind position = Kind::kAbsent;  // kAbsent too for a false value (null, [])
    struct {
      double bottom = 0, top = 0;  // coordinates [2] and [3]
    } pair;
    Kind page = Kind::kAbsent;    // page_number
    double page_value = 0;        // a number or bool as a number
    Kind height = Kind::kAbsent;  // layout_height
    double height_value = 0;
    // A label (role, class_name) as the structure its map gives ("" for
    // none, a value that is no text included); kOther for a list or dict.
    Kind role = Kind::kAbsent, class_name = Kind::kAbsent;
    std::string_view role_structure, class_structure;
    const model::Element* source = nullptr;
  };
  struct Style {
    Json family, size;              // as first met
    Kind bold = Kind::kOther;       // kValue: "Bold" in a text family, kNull: a text without it
    Kind size_kind = Kind::kOther;  // kValue: a number or bool
    double size_value = 0;
    bool non_finite = false;  // NaN or infinity
  };

  PDFFacts();
  ~PDFFacts();
  PDFFacts(PDFFacts&&) noexcept;
  PDFFacts& operator=(PDFFacts&&) noexcept;

  // The facts of records, which must outlive them.
  static PDFFacts from_records(const std::vector<model::Element>& elements);
  // The facts of partial records (which must outlive them) read for the
  // parser's key set; nullopt where a value is of a kind the passes leave
  // to whole records.
  static std::optional<PDFFacts> from_partial(const model::PartialList& list);
  // The id of a font style, added when new; the values are copied.
  uint32_t style_id(const Json& family, const Json& size);
  // `text` as a view that lives as long as the facts.
  std::string_view keep(std::string_view text);
  // The structure a role or class name maps to ("" for none).
  static std::string_view role_structure(std::string_view role);
  static std::string_view class_structure(std::string_view class_name);

  std::vector<Element> elements;
  std::deque<Style> styles;

 private:
  struct Index;
  std::unique_ptr<Index> index_;
  std::deque<std::string> texts_;
};

}  // namespace vorn_tessary::parser::document
