// vorn_tessary.loader.html.nested: HTMLNestedLoader, whose load answers the
// nested page record, and the walk's steps over a caller's page nodes.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/html_selector.h"
#include "python/bind/loader_html_load.h"
#include "python/bind/page_record_codec.h"
#include "vorn_tessary/loader/html/nested/html_nested_base_handler.h"
#include "vorn_tessary/loader/html/nested/html_nested_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_html_nested_family {
using namespace loader;
using namespace loader::html;
// Only load is bound by hand, because its result is a page record and needs a writer other than
// the one for element dictionaries.
constexpr HandBound by_hand{"load"};
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  // The page record is written straight from the loader's records.
  def_html_load<HTMLNestedLoader>(
      cls, component,
      [](HTMLNestedLoader& self, const std::string& source, const Json& options,
         std::shared_ptr<const RemovedComponents> filter) {
        // Calls load_page_record instead of load_html, so the nested records reach
        // write_page_record without passing through LoadedElements.
        return self.load_page_record(source, options, std::move(filter));
      },
      [](const model::PageRecord& record) { return write_page_record(record); });
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_html_nested_family

// Nodes as the page record writes them: a list of dicts.
py::list write_nodes(std::vector<model::PageNode> nodes) {
  // Wrapping the nodes as the roots of a temporary record lets the steps below share the writer
  // used by load, so both give dicts of the same shape. No nodes give an empty list.
  model::PageRecord record;
  record.roots = std::move(nodes);
  return write_page_record(record).cast<py::list>();
}

}  // namespace

void bind_loader_html_nested(py::module_& m) {
  loader_html_nested_family::bind_family<"loader_html_nested">(m);
  m.def(
      "get_element_content",
      [](py::handle content_selector, py::handle removed_components) {
        // Null means no filter. The local shared_ptr owns the filter throughout the native calls
        // below, which receive only a raw pointer.
        std::shared_ptr<loader::html::RemovedComponents> filter;
        if (!removed_components.is_none()) {
          filter = removed_components.cast<std::shared_ptr<loader::html::RemovedComponents>>();
        }
        std::vector<model::PageNode> nodes;
        // A list or tuple is walked as one selection, and any other value as a single selector.
        if (py::isinstance<py::list>(content_selector) || py::isinstance<py::tuple>(content_selector)) {
          std::vector<vorn_tessary::html::Node> selection = selected_nodes(content_selector);
          nodes = run_native([&] { return loader::html::get_element_content(selection, filter.get()); });
        } else {
          vorn_tessary::html::Node node = selected_node(content_selector);
          // A selector without a node gives an empty list, with no native walk.
          if (!node.valid()) return py::list();
          nodes = run_native([&] { return loader::html::get_element_content(node, filter.get()); });
        }
        return write_nodes(std::move(nodes));
      },
      py::arg("content_selector"), py::arg("removed_components") = py::none(),
      "The nested records of a node (or of a selection: the first node's record over all their children).");
  // Captured by copy in the two functions below, because they are called long after
  // bind_loader_html_nested has returned.
  auto filter_of = [](py::handle removed_components) {
    std::shared_ptr<loader::html::RemovedComponents> filter;
    if (!removed_components.is_none()) {
      filter = removed_components.cast<std::shared_ptr<loader::html::RemovedComponents>>();
    }
    return filter;
  };
  m.def(
      "is_base_element",
      [filter_of](py::handle content_selector, py::handle removed_components) {
        vorn_tessary::html::Node node = selected_node(content_selector);
        // A missing node counts as a leaf and ends the test before the filter is converted. The
        // temporary shared_ptr lives until the end of the full expression, so the raw pointer
        // stays valid during the call.
        return !node.valid() || loader::html::is_base_element(node, filter_of(removed_components).get());
      },
      py::arg("content_selector"), py::arg("removed_components") = py::none(),
      "Whether the nested walk takes the node as a leaf: none, text, removed, or a table, br, img, input, "
      "svg, audio, video, iframe or embed element.");
  m.def(
      "handle_base_element",
      [filter_of](py::handle content_selector, py::handle removed_components) {
        vorn_tessary::html::Node node = selected_node(content_selector);
        std::vector<model::PageNode> out;
        if (node.valid()) {
          // Kept in a named local so that the filter outlives the native call, which sees just the
          // raw pointer. The call adds its record to out, and without a node out stays empty and
          // the answer is [].
          auto filter = filter_of(removed_components);
          run_native([&] { loader::html::handle_base_element(node, filter.get(), out); });
        }
        return write_nodes(std::move(out));
      },
      py::arg("content_selector"), py::arg("removed_components") = py::none(),
      "The records of a leaf node: none or one.");
  m.def(
      "get_handler",
      [](py::object tag) -> py::object {
        // "table" is among the tags here because the nested walk treats a table as a leaf. The
        // flat module's list does not have it.
        static constexpr std::string_view kTags[] = {"table", "img",    "input", "svg", "audio",
                                                     "video", "iframe", "embed", "br"};
        if (!py::isinstance<py::str>(tag)) return py::none();
        const std::string name = tag.cast<std::string>();
        for (std::string_view known : kTags) {
          if (name != known) continue;
          // The name is captured by value and handed to leaf_record together with the node, so the
          // handler keeps the tag it was looked up with. Matching is exact, and an unknown tag
          // falls through to None.
          return py::cpp_function(
              [name](py::handle content_selector) -> py::object {
                vorn_tessary::html::Node node = selected_node(content_selector);
                // Text nodes and missing nodes have no element to describe, so the handler answers
                // None.
                if (!node.is_element()) return py::none();
                std::optional<model::PageNode> record =
                    run_native([&] { return loader::html::leaf_record(node, name); });
                if (!record) return py::none();
                // The writer works on lists, so the single record is wrapped in one and its only
                // dict taken out again.
                return write_nodes({std::move(*record)})[0];
              },
              py::arg("content_selector"), "The record of one element of the handler's tag, or None.");
        }
        return py::none();
      },
      py::arg("tag"),
      "The leaf handler of a tag name (table, img, input, svg, audio, video, iframe, embed, br), or None.");
  m.def(
      "get_element",
      [](py::handle content_selector) -> py::object {
        vorn_tessary::html::Node node = selected_node(content_selector);
        // A missing node is passed as a null pointer, leaving get_element to supply a record for
        // it. One node goes in, so index 0 exists.
        py::list nodes = write_nodes({loader::html::get_element(node.valid() ? &node : nullptr)});
        return nodes[0];
      },
      py::arg("content_selector"),
      "The record of an ordinary element without its content: {\"tag\", [\"href\",] \"class\"}.");
  m.def(
      "create_text_dict",
      [](std::string message) { return from_json(loader::html::create_text_dict(message)); },
      py::arg("message"), "{\"tag\": \"text\", \"content\": message}.");
  // The record helpers work on the caller's own dict (its values kept as
  // the objects they are), as the walk's do on its records.
  struct DictionaryUtils {};
  // Serves only as a holder for static helpers: no constructor is bound, so Python code cannot
  // create an instance. Each helper changes the caller's dict in place and returns that same dict.
  py::class_<DictionaryUtils>(m, "DictionaryUtils", "Optional keys of the nested page records.")
      .def_static(
          "add_or_skip_value",
          [](py::dict dictionary, py::object key, py::object value) {
            // A None value leaves the dict untouched, including a value already there: {"a": 1}
            // with key "a" and None stays {"a": 1}.
            if (!value.is_none()) dictionary[key] = value;
            return dictionary;
          },
          py::arg("dictionary"), py::arg("key"), py::arg("value"),
          "Stores the value under the key unless it is None.")
      .def_static(
          "append_value",
          [](py::dict dictionary, py::object key, py::object value) {
            // A missing key and a key holding None are treated alike. Starting from {}, appending
            // 1 under "k" gives {"k": [1]}, and appending 2 then extends that same list to {"k":
            // [1, 2]}.
            py::object held = dictionary.contains(key) ? py::object(dictionary[key]) : py::object(py::none());
            if (held.is_none()) {
              py::list fresh;
              fresh.append(value);
              dictionary[key] = fresh;
            } else {
              // Appends through the Python method, so the list already in the dict is changed and
              // other references to it see the new item. A held value without an append method
              // raises AttributeError.
              held.attr("append")(value);
            }
            return dictionary;
          },
          py::arg("dictionary"), py::arg("key"), py::arg("value"),
          "Appends to the list under the key, starting one when the key is missing or None.")
      .def_static(
          "put_key_to_bottom",
          [](py::dict dictionary, py::object key) {
            // A dict keeps a key's position when its value is overwritten, so the key has to be
            // popped before it is stored again. With key "a", {"a": 1, "b": 2} becomes {"b": 2,
            // "a": 1}. The check first avoids the KeyError that pop raises for a missing key.
            if (dictionary.contains(key)) dictionary[key] = dictionary.attr("pop")(key);
            return dictionary;
          },
          py::arg("dictionary"), py::arg("key"), "Moves the key to the end, when present.");
  constexpr const char* kNested = "vorn_tessary.loader.html.nested.";
  for (const char* name :
       {"get_element_content", "is_base_element", "handle_base_element", "get_handler", "create_text_dict"}) {
    // The joined path is a temporary string that lives until the call ends, so publish must be
    // done with the pointer by then or have copied the text.
    publish(m.attr(name), (std::string(kNested) + "html_nested_base_handler").c_str());
  }
  // get_element and DictionaryUtils are published under leaf modules of their own, so they stay
  // out of the loop above.
  publish(m.attr("get_element"), (std::string(kNested) + "html_nested_element_handler").c_str());
  publish(m.attr("DictionaryUtils"), (std::string(kNested) + "dictionary_utils").c_str());
}

}  // namespace vorn_tessary::py_bind
