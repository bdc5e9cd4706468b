#include "vorn_tessary/loader/json/json_elements_loader.h"

#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/payload.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/utils/option_records.h"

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

std::vector<model::Element>& JSONElementsLoader::_update_elements_file_id(std::vector<model::Element>& elements,
                                                                          const Json& new_file_id) {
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

model::ElementList JSONElementsLoader::load(const std::string& source, const LoadedElements&,
                                            const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {std::string(JSON)}, component);
    const auto opts = Options(options, component).read<JSONElementsLoaderOptions>();
    Json value = read_json_source(source, opts.max_file_size);
    if (!value.is_array()) {
      throw InvalidFileError("The file '" + std::filesystem::path(source).filename().string() +
                                 "' does not hold a list of elements.",
                             component);
    }
    std::vector<model::Element> elements = model::Element::from_list_dict(std::move(value));
    if (opts.file_id && py_truthy(*opts.file_id)) _update_elements_file_id(elements, *opts.file_id);
    return model::ElementList(std::move(elements));
  });
}

}  // namespace vorn_tessary::loader::json
