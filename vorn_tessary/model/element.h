// Element: one piece of a document (text, structure label, metadata) and its
// conversions to and from element dictionaries and chunk records.
//   std::vector<Element> els = Element::from_list_dict(elements_json);
//   Json back = Element::to_list_dict(els);
// Elements built from one metadata record share it (a shared_ptr), as the
// components expect; take a copy before changing a shared record.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_core/schema.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/element_metadata.h"

namespace vorn_tessary::model {

// Structure vocabulary.
inline constexpr std::string_view PAGE = "page";
inline constexpr std::string_view HEADER = "header";
inline constexpr std::string_view TITLE = "title";
inline constexpr std::array<std::string_view, 7> HEADING = {
    "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"};
inline constexpr int MAX_HEADING_LEVEL = 6;
inline constexpr std::string_view PARAGRAPH = "paragraph";
inline constexpr std::string_view FOOTER = "footer";
inline constexpr std::string_view FOOTNOTE = "footnote";
inline constexpr std::string_view TABLE = "table";
inline constexpr std::string_view IMAGE = "image";
inline constexpr std::string_view AUDIO = "audio";
inline constexpr std::string_view VIDEO = "video";
inline constexpr std::string_view UNCATEGORIZED_TEXT = "uncategorized";
// The chunk metadata key that carries an element's structure.
inline constexpr std::string_view STRUCTURE_METADATA_KEY = "structure";

struct Element {
  std::string text;
  std::string structure{UNCATEGORIZED_TEXT};
  std::shared_ptr<ElementMetadata> metadata;

  Element(std::string text, std::string structure, std::shared_ptr<ElementMetadata> metadata)
      : text(std::move(text)), structure(std::move(structure)), metadata(std::move(metadata)) {}

  // {"text", "structure", "metadata"} in this order.
  Json to_dict() const;

  // Raises TypeError for a non-mapping, KeyError for a missing "text" or
  // "metadata", ValidationError for non-text text/structure or bad metadata.
  static Element from_dict(const Json& element);
  static std::vector<Element> from_list_dict(const Json& elements);
  // The same, taking the values over instead of copying them.
  static Element from_dict(Json&& element);
  static std::vector<Element> from_list_dict(Json&& elements);
  // Validates text and structure as text (ValidationError otherwise).
  static Element from_fields(const Json& text, const Json& structure,
                             std::shared_ptr<ElementMetadata> metadata);
  static Json to_list_dict(const std::vector<Element>& elements);

  // The chunk record: content = text, metadata = the dump with "structure",
  // id = metadata chunk_id. Raises AttributeError ("Missing required metadata
  // field: 'chunk_id'") when the chunk id is falsy, TypeError when it is not
  // text.
  vorn_core::Chunk to_chunk() const;
  static Element from_chunk(const vorn_core::Chunk& chunk);
  static std::vector<vorn_core::Chunk> to_list_chunk(const std::vector<Element>& elements);
  static std::vector<Element> from_list_chunk(const std::vector<vorn_core::Chunk>& chunks);
};

// An element list as components pass it to each other. At the Python edge
// it crosses as a list of element dictionaries (read and written by the one
// codec, python/bind/element_codec.h), where a plain std::vector<Element>
// crosses as Element objects.
struct ElementList : std::vector<Element> {
  using std::vector<Element>::vector;
  ElementList() = default;
  ElementList(std::vector<Element> elements) : std::vector<Element>(std::move(elements)) {}
};

// Python's truth value of a JSON value.
using vorn_tessary::py_truthy;

}  // namespace vorn_tessary::model
