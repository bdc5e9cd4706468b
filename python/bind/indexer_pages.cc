// Pages of stored records as Python element dicts: each stored row read into
// an element record without the GIL (its metadata text through the fast
// parser where it can), the page written by the element codec with it.
#include <simdjson.h>

#include "python/bind/indexer_operations.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {

// Named, not anonymous: the binding files are compiled in batches.
namespace stored_page {

constexpr size_t kNoStoredField = static_cast<size_t>(-1);
constexpr const char* kRequiredKeys[] = {"source", "source_type", "loaded_datetime"};

// Thrown where only the exact reader decides (nesting past the limit).
struct Fallback {};

// Where a stored metadata object keeps what the record needs: the required
// fields, the structure, and the other keys in stored order.
struct Plan {
  size_t required[model::ElementMetadata::kFields] = {kNoStoredField, kNoStoredField, kNoStoredField};
  size_t structure = kNoStoredField;
  std::vector<size_t> rest;
};

// Plans a record, or answers false where only the exact reader decides
// (anything but an object of text-valued required keys, a structure that is
// no text, a key given twice).
bool plan_fast(const std::vector<simdjson::dom::key_value_pair>& fields, Plan& plan) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view key = fields[i].key;
    for (size_t j = 0; j < i; ++j) {
      if (fields[j].key == key) return false;
    }
    if (key == model::STRUCTURE_METADATA_KEY) {
      if (!fields[i].value.is_string()) return false;
      plan.structure = i;
      continue;
    }
    bool required = false;
    for (size_t r = 0; r < model::ElementMetadata::kFields; ++r) {
      if (key == kRequiredKeys[r]) {
        if (!fields[i].value.is_string()) return false;
        plan.required[r] = i;
        required = true;
      }
    }
    if (!required) plan.rest.push_back(i);
  }
  for (size_t r : plan.required) {
    if (r == kNoStoredField) return false;
  }
  return true;
}

// A parsed value as Json, as Python's json reads it; `depth` counts from the
// metadata object. A repeated key keeps its first place and last value.
Json json_of(simdjson::dom::element e, int depth) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      if (depth >= kMaxJsonDepth) throw Fallback{};
      simdjson::dom::array items = e.get_array().value_unsafe();
      Json out = Json::array();
      auto& list = out.get_ref<Json::array_t&>();
      list.reserve(items.size());
      for (simdjson::dom::element item : items) list.push_back(json_of(item, depth + 1));
      return out;
    }
    case simdjson::dom::element_type::OBJECT: {
      if (depth >= kMaxJsonDepth) throw Fallback{};
      simdjson::dom::object fields = e.get_object().value_unsafe();
      Json out = Json::object();
      for (simdjson::dom::key_value_pair field : fields) {
        out[std::string(field.key)] = json_of(field.value, depth + 1);
      }
      return out;
    }
    case simdjson::dom::element_type::INT64:
      return e.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case simdjson::dom::element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case simdjson::dom::element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case simdjson::dom::element_type::BOOL:
      return e.get_bool().value_unsafe();
    case simdjson::dom::element_type::NULL_VALUE:
      return nullptr;
  }
  throw Fallback{};
}

// Reads the records of a page, sharing a required field's value with the
// record before when it is the same text (the rows of one file repeat them).
class RecordReader {
 public:
  model::Element read(vorn_datastore::StoredChunk& r) {
    if (!r.metadata_json.empty()) {
      if (std::optional<model::Element> e = read_fast(r)) return std::move(*e);
    }
    return model::Element::from_dict(indexer::stored_element_map(std::move(r)));
  }

 private:
  std::optional<model::Element> read_fast(vorn_datastore::StoredChunk& r) {
    padded_.assign(r.metadata_json);
    padded_.append(simdjson::SIMDJSON_PADDING, ' ');
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (parser_.parse(padded_.data(), r.metadata_json.size(), false).get(root) != simdjson::SUCCESS ||
        root.get_object().get(object) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    std::vector<simdjson::dom::key_value_pair> fields(object.begin(), object.end());
    Plan plan;
    if (!plan_fast(fields, plan)) return std::nullopt;
    try {
      model::ElementMetadata::Fields values;
      for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
        values[f] = field(f, fields[plan.required[f]].value.get_string().value_unsafe());
      }
      std::vector<model::ElementMetadata::Entry> extras;
      extras.reserve(plan.rest.size());
      for (size_t k : plan.rest) {
        extras.push_back({model::MetadataKey(fields[k].key), json_of(fields[k].value, 1)});
      }
      std::string structure(plan.structure == kNoStoredField
                                ? model::UNCATEGORIZED_TEXT
                                : fields[plan.structure].value.get_string().value_unsafe());
      return model::Element(std::move(r.content), std::move(structure),
                            std::make_shared<model::ElementMetadata>(
                                model::ElementMetadata::from_entries(std::move(values), std::move(extras))));
    } catch (const Fallback&) {
      return std::nullopt;
    }
  }

  const model::SharedValue& field(size_t f, std::string_view text) {
    auto& [last, value] = fields_[f];
    if (!value.id() || last != text) {
      last.assign(text);
      value = model::SharedValue(Json(last));
    }
    return value;
  }

  simdjson::dom::parser parser_;
  std::string padded_;
  std::array<std::pair<std::string, model::SharedValue>, model::ElementMetadata::kFields> fields_;
};

}  // namespace stored_page

struct PyPage::Impl {
  std::vector<model::Element> records;
  Json pagination;
};

PyPage::PyPage(indexer::StoredPage page) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  p.pagination = indexer::pagination_map(page);
  p.records.reserve(page.records.size());
  stored_page::RecordReader reader;
  for (vorn_datastore::StoredChunk& r : page.records) p.records.push_back(reader.read(r));
}

PyPage::~PyPage() = default;

py::object PyPage::build() {
  py::dict out;
  out["chunks"] = elements();
  out["pagination"] = from_json(impl_->pagination);
  return out;
}

py::object PyPage::elements() { return write_elements(impl_->records); }

}  // namespace vorn_tessary::py_bind
