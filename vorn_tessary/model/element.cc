/*
 * Converts elements to and from dictionaries and chunk records. On the way in, the metadata is
 * validated by ElementMetadata::from_json, then text and structure by from_fields; the moving
 * from_dict skips from_fields when both are already strings. On the way out the metadata is dumped
 * beside the text and structure. The list forms apply the single forms in order, so the first bad
 * item throws and no partial list is returned.
 */
#include "vorn_tessary/model/element.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/validation.h"

namespace vorn_tessary::model {

Element Element::from_fields(const Json& text, const Json& structure,
                             std::shared_ptr<ElementMetadata> metadata) {
  // Both values are checked before anything is thrown, so one error reports both faults. The
  // metadata pointer is taken as it is, null included.
  std::vector<FieldError> errors;
  if (!text.is_string()) errors.push_back({"text", FieldError::kNotText, text});
  if (!structure.is_string()) {
    errors.push_back({"structure", FieldError::kNotText, structure});
  }
  if (!errors.empty()) throw_validation_error("Element", errors);
  return Element(text.get<std::string>(), structure.get<std::string>(), std::move(metadata));
}

Json Element::to_dict() const {
  Json d = Json::object();
  d["text"] = text;
  d["structure"] = structure;
  // An element without metadata writes an empty object, which from_dict refuses because the
  // required metadata fields are missing.
  d["metadata"] = metadata ? metadata->dump() : Json::object();
  return d;
}

Element Element::from_dict(const Json& element) {
  if (!element.is_object()) {
    throw TypeError(std::string("element must be a mapping, not ") + py_type_name(element));
  }
  auto text = element.find("text");
  if (text == element.end()) throw KeyError("text");
  auto structure = element.find("structure");
  static const Json kDefaultStructure = std::string(UNCATEGORIZED_TEXT);
  // The default applies to an absent key alone; a null "structure" goes on to from_fields and is
  // refused there. The reference avoids a copy in either case.
  const Json& s = structure == element.end() ? kDefaultStructure : *structure;
  auto metadata = element.find("metadata");
  if (metadata == element.end()) throw KeyError("metadata");
  auto md = std::make_shared<ElementMetadata>(ElementMetadata::from_json(*metadata));
  return from_fields(*text, s, std::move(md));
}

Element Element::from_dict(Json&& element) {
  // Hands over to the copying overload, which raises the TypeError for a value that is not a
  // mapping.
  if (!element.is_object()) return from_dict(static_cast<const Json&>(element));
  auto text = element.find("text");
  if (text == element.end()) throw KeyError("text");
  auto metadata = element.find("metadata");
  if (metadata == element.end()) throw KeyError("metadata");
  // Moves the metadata's values out of `element`. The object's own members stay in place, so
  // `text` remains valid, but the caller must not use the element again, even after a throw.
  auto md = std::make_shared<ElementMetadata>(ElementMetadata::from_json(std::move(*metadata)));
  auto structure = element.find("structure");
  if (structure == element.end()) {
    return from_fields(*text, Json(std::string(UNCATEGORIZED_TEXT)), std::move(md));
  }
  if (text->is_string() && structure->is_string()) {
    return Element(std::move(text->get_ref<std::string&>()), std::move(structure->get_ref<std::string&>()),
                   std::move(md));
  }
  // Reached when text or structure is not a string, so this call raises the ValidationError.
  return from_fields(*text, *structure, std::move(md));
}

std::vector<Element> Element::from_list_dict(Json&& elements) {
  if (!elements.is_array()) return from_list_dict(static_cast<const Json&>(elements));
  std::vector<Element> out;
  out.reserve(elements.size());
  for (Json& e : elements) out.push_back(from_dict(std::move(e)));
  return out;
}

std::vector<Element> Element::from_list_dict(const Json& elements) {
  if (!elements.is_array()) {
    throw TypeError(std::string("elements must be a list, not ") + py_type_name(elements));
  }
  std::vector<Element> out;
  out.reserve(elements.size());
  for (const Json& e : elements) out.push_back(from_dict(e));
  return out;
}

Json Element::to_list_dict(const std::vector<Element>& elements) {
  Json out = Json::array();
  for (const Element& e : elements) out.push_back(e.to_dict());
  return out;
}

vorn_core::Chunk Element::to_chunk() const {
  static const Json kNone;
  // An element without metadata is treated as one whose chunk id is missing.
  const Json* id = metadata ? metadata->find("chunk_id") : nullptr;
  // Truth is tested before type: an id of 0 raises AttributeError, while an id of 5 passes here
  // and raises TypeError below.
  if (!id || !py_truthy(*id)) {
    throw AttributeError("Missing required metadata field: 'chunk_id'");
  }
  if (!id->is_string()) {
    throw TypeError(std::string("metadata field 'chunk_id' must be str, not ") + py_type_name(*id));
  }
  vorn_core::Chunk chunk;
  chunk.content = text;
  chunk.metadata = metadata->dump();
  // Written after the dump, so the element's structure replaces a metadata entry of the same name.
  // The chunk id stays in the metadata as well as in `id`.
  chunk.metadata[std::string(STRUCTURE_METADATA_KEY)] = structure;
  chunk.id = id->get<std::string>();
  return chunk;
}

Element Element::from_chunk(const vorn_core::Chunk& chunk) {
  Json md = chunk.metadata_tree();
  if (!md.is_object()) {
    throw TypeError(std::string("chunk metadata must be a mapping, not ") + py_type_name(md));
  }
  Json structure = std::string(UNCATEGORIZED_TEXT);
  auto it = md.find(std::string(STRUCTURE_METADATA_KEY));
  if (it != md.end()) {
    // The value is copied out first, because the erase invalidates `it`. Without the erase the
    // structure would also become an extra of the metadata record. `md` is a local value, so the
    // chunk is not changed.
    structure = *it;
    md.erase(std::string(STRUCTURE_METADATA_KEY));
  }
  auto record = std::make_shared<ElementMetadata>(ElementMetadata::from_json(md));
  // The chunk's own `id` is not read; an id comes back through "chunk_id" in the metadata.
  return from_fields(Json(chunk.content), structure, std::move(record));
}

std::vector<vorn_core::Chunk> Element::to_list_chunk(const std::vector<Element>& elements) {
  std::vector<vorn_core::Chunk> out;
  out.reserve(elements.size());
  for (const Element& e : elements) out.push_back(e.to_chunk());
  return out;
}

std::vector<Element> Element::from_list_chunk(const std::vector<vorn_core::Chunk>& chunks) {
  std::vector<Element> out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) out.push_back(from_chunk(c));
  return out;
}

}  // namespace vorn_tessary::model
