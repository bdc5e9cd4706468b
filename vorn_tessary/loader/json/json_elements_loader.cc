#include "vorn_tessary/loader/json/json_elements_loader.h"

#include <array>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/payload_view.h"
#include "vorn_tessary/loader/loader_utils.h"

namespace vorn_tessary::loader::json {
namespace {

// The link keys in the order they are rewritten.
const std::array<model::MetadataKey, 5>& link_keys() {
  static const std::array<model::MetadataKey, 5> keys = {
      model::MetadataKey("chunk_id"), model::MetadataKey("next_chunk"), model::MetadataKey("previous_chunk"),
      model::MetadataKey("parent_chunk"), model::MetadataKey("children_chunk")};
  return keys;
}

const model::MetadataKey& file_id_key() {
  static const model::MetadataKey key("file_id");
  return key;
}

const std::string& text_of(const Json& v, const char* what) {
  if (!v.is_string()) throw TypeError(std::string(what) + " must be text to rebuild a chunk link");
  return v.get_ref<const std::string&>();
}

constexpr size_t kInterruptEvery = 4096;

}  // namespace

namespace {

// Thrown by the fast reading of an element list where the exact reading
// must answer (it raises the error the element conversion raises).
struct ReadExactly {};

// Whether every item of `items` is an element dictionary in the form
// Element's dump writes: its keys exactly "text", "structure" and
// "metadata" in that order, text and structure strings, the metadata an
// object whose first keys are the required fields in their order, each a
// string, and no later key of it repeats a field's name (a repeated name
// elsewhere reads as Python's json reads it: the last value where the
// first stood).
bool in_written_form(simdjson::dom::array items) {
  for (simdjson::dom::element item : items) {
    simdjson::dom::object e;
    if (item.get_object().get(e) != simdjson::SUCCESS || e.size() != 3) return false;
    auto field = e.begin();
    std::string_view s;
    if ((*field).key != "text" || (*field).value.get_string().get(s) != simdjson::SUCCESS) return false;
    ++field;
    if ((*field).key != "structure" || (*field).value.get_string().get(s) != simdjson::SUCCESS) return false;
    ++field;
    simdjson::dom::object md;
    if ((*field).key != "metadata" || (*field).value.get_object().get(md) != simdjson::SUCCESS) return false;
    auto entry = md.begin();
    for (size_t f = 0; f < model::ElementMetadata::kFields; ++f, ++entry) {
      if (entry == md.end() || !(model::ElementMetadata::field_key(f) == (*entry).key) ||
          (*entry).value.get_string().get(s) != simdjson::SUCCESS) {
        return false;
      }
    }
    for (; entry != md.end(); ++entry) {
      for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
        if (model::ElementMetadata::field_key(f) == (*entry).key) return false;
      }
    }
  }
  return true;
}

// The text of `v`, or ReadExactly.
std::string_view text_of_view(simdjson::dom::element v) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) throw ReadExactly{};
  return s;
}

// The elements of the fast parser's document, as Element::from_list_dict
// makes them from the same value; ReadExactly for anything it would refuse.
// Equal consecutive required fields share one value, as loaders make them.
std::vector<model::Element> elements_of(simdjson::dom::array items) {
  std::vector<model::Element> out;
  out.reserve(items.size());
  std::array<std::pair<std::string, model::SharedValue>, model::ElementMetadata::kFields> last;
  for (simdjson::dom::element item : items) {
    simdjson::dom::object e;
    if (item.get_object().get(e) != simdjson::SUCCESS) throw ReadExactly{};
    std::string_view text, structure = model::UNCATEGORIZED_TEXT;
    simdjson::dom::object md;
    bool has_text = false, has_md = false;
    for (simdjson::dom::key_value_pair field : e) {
      if (field.key == "text") {
        text = text_of_view(field.value);
        has_text = true;
      } else if (field.key == "structure") {
        structure = text_of_view(field.value);
      } else if (field.key == "metadata") {
        if (field.value.get_object().get(md) != simdjson::SUCCESS) throw ReadExactly{};
        has_md = true;
      }
    }
    if (!has_text || !has_md) throw ReadExactly{};
    model::ElementMetadata::Fields fields;
    std::array<bool, model::ElementMetadata::kFields> seen{};
    std::vector<model::ElementMetadata::Entry> extras;
    for (simdjson::dom::key_value_pair field : md) {
      size_t f = 0;
      while (f < model::ElementMetadata::kFields && !(model::ElementMetadata::field_key(f) == field.key)) ++f;
      if (f == model::ElementMetadata::kFields) {
        extras.push_back({model::MetadataKey(field.key), SimdView(field.value).to_json()});
        continue;
      }
      const std::string_view value = text_of_view(field.value);
      if (last[f].first != value || !last[f].second.id()) {
        last[f] = {std::string(value), model::SharedValue(Json(std::string(value)))};
      }
      fields[f] = last[f].second;
      seen[f] = true;
    }
    if (!seen[0] || !seen[1] || !seen[2]) throw ReadExactly{};
    out.emplace_back(std::string(text), std::string(structure),
                     std::make_shared<model::ElementMetadata>(
                         model::ElementMetadata::from_entries(std::move(fields), std::move(extras))));
  }
  return out;
}

}  // namespace

std::vector<model::Element>& JSONElementsLoader::_update_elements_file_id(
    std::vector<model::Element>& elements, const Json& new_file_id) {
  size_t n = 0;
  for (model::Element& e : elements) {
    if (++n % kInterruptEvery == 0) check_interrupt();
    // A record shared with other elements gets a copy of its own first.
    if (e.metadata.use_count() > 1) e.metadata = std::make_shared<model::ElementMetadata>(*e.metadata);
    model::ElementMetadata& md = *e.metadata;
    const Json* found = md.find(file_id_key());
    Json old_id = found ? *found : Json();
    md.set(file_id_key().str(), new_file_id);
    if (!py_truthy(old_id)) continue;
    for (const model::MetadataKey& key : link_keys()) {
      const Json* value = md.find(key);
      if (!value || !py_truthy(*value)) continue;
      const std::string& v = text_of(*value, key.str().c_str());
      const std::string& old = text_of(old_id, "the old file_id");
      // Only a value of this file's own ids: the id itself, or the id and
      // "-". Another file's id that merely starts with the same text (A10-…
      // for A1) is left alone.
      if (v.size() < old.size() || v.compare(0, old.size(), old) != 0) continue;
      if (v.size() > old.size() && v[old.size()] != '-') continue;
      md.set(key.str(), text_of(new_file_id, "the new file_id") + v.substr(old.size()));
    }
  }
  return elements;
}

model::ElementList JSONElementsLoader::load(const std::string& source, const LoadedElements& loaded_elements,
                                            const Json& options) {
  return read(source, loaded_elements, options, false).records;
}

ElementsOrJsonText JSONElementsLoader::load_as_written(const std::string& source,
                                                       const LoadedElements& loaded_elements,
                                                       const Json& options) {
  return read(source, loaded_elements, options, true);
}

ElementsOrJsonText JSONElementsLoader::read(const std::string& source, const LoadedElements&,
                                            const Json& options, bool text_will_do) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> ElementsOrJsonText {
    check_file_extension(source, {std::string(JSON)}, component);
    const auto opts = Options(options, component).read<JSONElementsLoaderOptions>();
    auto not_a_list = [&] {
      return InvalidFileError("The file '" + std::filesystem::path(source).filename().string() +
                                  "' does not hold a list of elements.",
                              component);
    };
    // The fast parser's document read straight into records; whatever it
    // cannot answer exactly is read again the exact way.
    FileBytes bytes = read_payload_file(source, opts.max_file_size);
    const bool moved = opts.file_id && py_truthy(*opts.file_id);
    std::optional<std::vector<model::Element>> fast;
    {
      auto parser = std::make_shared<simdjson::dom::parser>();
      simdjson::dom::element root;
      if (parse_fast_padded(*parser, bytes.view(), root)) {
        simdjson::dom::array items;
        if (root.get_array().get(items) != simdjson::SUCCESS) throw not_a_list();
        if (text_will_do && !moved && in_written_form(items)) {
          return {{}, std::make_shared<FileBytes>(std::move(bytes)), std::move(parser)};
        }
        try {
          if (plain_names(root)) fast = elements_of(items);
        } catch (const ReadExactly&) {
        }
      }
    }
    std::vector<model::Element> elements;
    if (fast) {
      elements = std::move(*fast);
    } else {
      Json value =
          refuse_json_too_deep("JSON", component, [&] { return parse_exact(std::string(bytes.view())); });
      if (!value.is_array()) throw not_a_list();
      elements = model::Element::from_list_dict(std::move(value));
    }
    if (moved) _update_elements_file_id(elements, *opts.file_id);
    return {model::ElementList(std::move(elements)), nullptr, nullptr};
  });
}

}  // namespace vorn_tessary::loader::json
