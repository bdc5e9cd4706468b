// Pages of stored records as Python element dicts, built straight from the
// stored metadata text: read without the GIL, built with it.
#include <simdjson.h>

#include "python/bind/indexer_operations.h"
#include "python/bind/json_builder.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {

constexpr size_t kNoStoredField = static_cast<size_t>(-1);

// How one record becomes an element dict.
struct PageRecordPlan {
  // Parsed text, with every check the element record makes passed: its
  // fields in stored order, "structure" lifted out of the metadata and the
  // required keys put first where they do not lead already.
  bool fast = false;
  std::vector<size_t> order;          // metadata fields to build, in output order
  size_t structure = kNoStoredField;  // the "structure" field
  Json element;                       // !fast: the element map, read exactly
};

namespace {

constexpr const char* kStoredRequiredKeys[] = {"source", "source_type", "loaded_datetime"};

// Plans `doc`'s record, or answers false where only the exact reader
// decides (anything but an object of text-valued required keys, a
// structure that is no text, a key given twice).
bool plan_fast(simdjson::dom::element root, PageRecordPlan& plan) {
  simdjson::dom::object fields;
  if (root.get_object().get(fields) != simdjson::SUCCESS) return false;
  std::vector<std::string_view> keys;
  keys.reserve(fields.size());
  size_t required[3] = {kNoStoredField, kNoStoredField, kNoStoredField};
  size_t i = 0;
  for (simdjson::dom::key_value_pair f : fields) {
    for (std::string_view seen : keys) {
      if (seen == f.key) return false;
    }
    keys.push_back(f.key);
    if (f.key == "structure") {
      if (!f.value.is_string()) return false;
      plan.structure = i;
    }
    for (size_t r = 0; r < 3; ++r) {
      if (f.key == kStoredRequiredKeys[r]) {
        if (!f.value.is_string()) return false;
        required[r] = i;
      }
    }
    ++i;
  }
  for (size_t r : required) {
    if (r == kNoStoredField) return false;
  }
  // The required keys lead the metadata (structure aside) or are moved first.
  std::vector<size_t> rest;
  rest.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k != plan.structure) rest.push_back(k);
  }
  const bool leading = rest.size() >= 3 && rest[0] == required[0] && rest[1] == required[1] &&
                       rest[2] == required[2];
  if (leading) {
    plan.order = std::move(rest);
  } else {
    plan.order.assign(std::begin(required), std::end(required));
    for (size_t k : rest) {
      if (k != required[0] && k != required[1] && k != required[2]) plan.order.push_back(k);
    }
  }
  plan.fast = true;
  return true;
}

PyObject* text_object(const std::string& s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
}

}  // namespace

struct PyPage::Impl {
  indexer::StoredPage page;
  std::string arena;  // the metadata texts, each followed by the parser's padding
  std::vector<simdjson::dom::document> docs;
  std::vector<PageRecordPlan> plans;
};

PyPage::PyPage(indexer::StoredPage page) : impl_(std::make_unique<Impl>()) {
  Impl& p = *impl_;
  p.page = std::move(page);
  const size_t n = p.page.records.size();
  size_t bytes = 0;
  for (const auto& r : p.page.records) bytes += r.metadata_json.size() + simdjson::SIMDJSON_PADDING;
  p.arena.reserve(bytes);
  std::vector<size_t> at(n);
  for (size_t i = 0; i < n; ++i) {
    at[i] = p.arena.size();
    p.arena += p.page.records[i].metadata_json;
    p.arena.append(simdjson::SIMDJSON_PADDING, ' ');
  }
  p.docs.resize(n);
  p.plans.resize(n);
  simdjson::dom::parser parser;
  for (size_t i = 0; i < n; ++i) {
    auto& r = p.page.records[i];
    if (!r.metadata_json.empty()) {
      simdjson::dom::element root;
      const auto* text = reinterpret_cast<const uint8_t*>(p.arena.data() + at[i]);
      if (parser.parse_into_document(p.docs[i], text, r.metadata_json.size(), false).get(root) ==
              simdjson::SUCCESS &&
          plan_fast(root, p.plans[i])) {
        continue;
      }
    }
    p.plans[i] = PageRecordPlan{};
    p.plans[i].element = indexer::stored_element_map(r);
  }
}

PyPage::~PyPage() = default;

py::object PyPage::build() {
  py::dict out;
  out["chunks"] = elements();
  PyValueBuilder shared;
  out["pagination"] = shared.build(indexer::pagination_map(impl_->page));
  return out;
}

py::list PyPage::elements() {
  Impl& p = *impl_;
  GcPause pause;
  PyValueBuilder shared;
  json_fast::DomBuilder values;
  const size_t n = p.page.records.size();
  py::list chunks(static_cast<py::ssize_t>(n));
  for (size_t i = 0; i < n; ++i) {
    PageRecordPlan& plan = p.plans[i];
    const auto& r = p.page.records[i];
    py::object element;
    if (plan.fast) {
      try {
        simdjson::dom::object fields = p.docs[i].root().get_object().value_unsafe();
        std::vector<simdjson::dom::key_value_pair> all;
        all.reserve(fields.size());
        for (simdjson::dom::key_value_pair f : fields) all.push_back(f);
        py::object md = py::reinterpret_steal<py::object>(
            _PyDict_NewPresized(static_cast<Py_ssize_t>(plan.order.size())));
        if (!md) throw py::error_already_set();
        for (size_t k : plan.order) {
          if (!shared.set_item(md.ptr(), all[k].key, values.build(all[k].value, 1))) {
            throw py::error_already_set();
          }
        }
        py::object structure = py::reinterpret_steal<py::object>(
            plan.structure == kNoStoredField
                ? shared.shared(model::UNCATEGORIZED_TEXT)
                : shared.shared(all[plan.structure].value.get_string().value_unsafe()));
        py::object text = py::reinterpret_steal<py::object>(text_object(r.content));
        if (!structure || !text) throw py::error_already_set();
        element = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
        if (!element || !shared.set_item(element.ptr(), "text", text.release().ptr()) ||
            !shared.set_item(element.ptr(), "structure", structure.release().ptr()) ||
            !shared.set_item(element.ptr(), "metadata", md.release().ptr())) {
          throw py::error_already_set();
        }
      } catch (const py::error_already_set&) {
        PyErr_Clear();
        element = py::object();
      } catch (const json_fast::Fallback&) {
        element = py::object();
      }
      // Anything the fast build met (a text that is no UTF-8, nesting past
      // the limit) goes the exact way, which says what is wrong.
      if (!element) plan.element = indexer::stored_element_map(r);
    }
    if (!element) element = shared.build(plan.element);
    PyList_SET_ITEM(chunks.ptr(), static_cast<py::ssize_t>(i), element.release().ptr());
  }
  return chunks;
}

}  // namespace vorn_tessary::py_bind
