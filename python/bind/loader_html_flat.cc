// vorn_tessary.loader.html.flat: HTMLFlatLoader with its page walk, the
// walk's steps (the leaf handlers and the merger) over a caller's page
// nodes, and the names of its leaf module that tell whether SVG drawings
// can be rendered.
#include <pybind11/stl.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/html_selector.h"
#include "python/bind/loader_html_load.h"
#include "vorn_tessary/loader/html/flat/flat_page.h"
#include "vorn_tessary/loader/html/flat/html_flat_base_handler.h"
#include "vorn_tessary/loader/html/flat/html_flat_loader.h"
#include "vorn_tessary/loader/html/flat/html_flat_merger.h"
#include "vorn_tessary/loader/html/flat/html_flat_walk.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_html_flat_family {
using namespace loader;
using namespace loader::html;
// Only load is bound by hand, through def_html_load with element dictionaries as the result.
constexpr HandBound by_hand{"load"};
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  def_html_load(cls, component);
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_html_flat_family

using loader::html::FlatPage;
using loader::html::RemovedComponents;

// The walk's page: the caller's head metadata (copied) and filter (none:
// nothing is removed).
FlatPage flat_page(const std::shared_ptr<model::ElementMetadata>& html_head, py::handle removed_components) {
  // None from Python arrives as a null pointer, which the copy below would dereference.
  if (!html_head) throw TypeError("html_head must be an ElementMetadata");
  model::ElementMetadata head = *html_head;
  std::shared_ptr<RemovedComponents> filter;
  if (!removed_components.is_none()) filter = removed_components.cast<std::shared_ptr<RemovedComponents>>();
  // The predicate captures the shared_ptr by value, so the filter lives as long as the page that
  // consults it. A null filter is passed on as a null pointer.
  return FlatPage(std::move(head), [filter](const std::string& tag, const std::optional<std::string>& cls) {
    return RemovedComponents::is_removed_component(tag, cls, filter.get());
  });
}

// The elements of a walk step, each with its whole metadata of its own.
std::vector<model::Element> finished(std::vector<model::Element> elements, const FlatPage& page) {
  // Each element is moved out, completed and put back in its own slot, so order and count stay the
  // same.
  for (model::Element& e : elements) e = page.finish(std::move(e));
  return elements;
}

// Shared by handle_base_element and the functions that get_handler returns. The Python arguments
// are resolved first, with the GIL held, and only the native walk runs inside run_native.
std::vector<model::Element> handle_base(py::handle content_selector,
                                        const std::shared_ptr<model::ElementMetadata>& html_head,
                                        py::handle removed_components) {
  vorn_tessary::html::Node node = selected_node(content_selector);
  FlatPage page = flat_page(html_head, removed_components);
  // Checked after flat_page, so a missing html_head raises TypeError even when there is no node.
  // With a valid head and no node the result is an empty list.
  if (!node.valid()) return {};
  return run_native([&] { return finished(loader::html::handle_base_element(node, page), page); });
}

}  // namespace

void bind_loader_html_flat(py::module_& m) {
  loader_html_flat_family::bind_family<"loader_html_flat">(m);
  bound_class<loader::html::HTMLFlatLoader>().def_static(
      "extract_html_element",
      [](py::handle content_selector, const std::shared_ptr<model::ElementMetadata>& html_head,
         py::handle removed_components) {
        FlatPage page = flat_page(html_head, removed_components);
        // A list or tuple is a selection and takes the overload for several nodes. Anything else
        // is read as a single selector.
        if (py::isinstance<py::list>(content_selector) || py::isinstance<py::tuple>(content_selector)) {
          std::vector<vorn_tessary::html::Node> nodes = selected_nodes(content_selector);
          return run_native([&] { return finished(loader::html::extract_html_element(nodes, page), page); });
        }
        vorn_tessary::html::Node node = selected_node(content_selector);
        return run_native([&] { return finished(loader::html::extract_html_element(node, page), page); });
      },
      py::arg("content_selector"), py::arg("html_head"), py::arg("removed_components") = py::none(),
      "The Elements of one page node (or of a selection's nodes, merged as its first), in document order.");
  m.def(
      "is_base_element",
      [](py::handle content_selector, py::handle removed_components) {
        vorn_tessary::html::Node node = selected_node(content_selector);
        const bool leaf = !node.is_element();
        // No node and a text node are settled here, so the filter is neither converted nor
        // consulted for them.
        if (leaf) return true;
        std::shared_ptr<RemovedComponents> filter;
        if (!removed_components.is_none())
          filter = removed_components.cast<std::shared_ptr<RemovedComponents>>();
        // The metadata is blank because the test yields only a yes or no. The page is there to
        // carry the filter, so that a removed element counts as a leaf.
        FlatPage page(model::ElementMetadata("", "", ""),
                      [filter](const std::string& tag, const std::optional<std::string>& cls) {
                        return RemovedComponents::is_removed_component(tag, cls, filter.get());
                      });
        return loader::html::is_base_element(node, page);
      },
      py::arg("content_selector"), py::arg("removed_components") = py::none(),
      "Whether the flat walk takes the node as a leaf: none, text, removed, or a br, img, input, svg, "
      "audio, video, iframe or embed element.");
  m.def("handle_base_element", &handle_base, py::arg("content_selector"), py::arg("html_head"),
        py::arg("removed_components") = py::none(), "The Elements of a leaf node, in document order.");
  m.def(
      "get_handler",
      [](py::object tag) -> py::object {
        static constexpr std::string_view kTags[] = {"img",   "input", "svg",   "iframe",
                                                     "audio", "video", "embed", "br"};
        // Something other than a string gets None instead of an error, the same answer as an
        // unknown tag.
        if (!py::isinstance<py::str>(tag)) return py::none();
        const std::string name = tag.cast<std::string>();
        for (std::string_view known : kTags) {
          // The comparison is exact and case-sensitive: "img" finds a handler, "IMG" does not.
          if (name != known) continue;
          // The function does not capture the tag: the eight names get the same behaviour, and
          // handle_base works from the node it is given. A new function object is made on each
          // call, so two lookups of "img" are equal in effect but not identical.
          return py::cpp_function(
              [](py::handle content_selector, const std::shared_ptr<model::ElementMetadata>& metadata) {
                // Without a filter nothing counts as removed, so the handler treats the node by
                // its content alone.
                return handle_base(content_selector, metadata, py::none());
              },
              py::arg("content_selector"), py::arg("metadata"),
              "The Elements of one node of the handler's tag, each with its own copy of the metadata.");
        }
        return py::none();
      },
      py::arg("tag"),
      "The leaf handler of a tag name (one of img, input, svg, iframe, audio, video, embed, br), or None.");
  m.def(
      "merge_html_elements",
      [](py::handle content_selector, std::vector<model::Element> contents,
         const std::shared_ptr<model::ElementMetadata>& html_head) {
        vorn_tessary::html::Node node = selected_node(content_selector);
        // Merging depends on the element's tag, so a missing node or a text node is refused before
        // any work starts.
        if (!node.is_element()) throw ValueError("merge_html_elements needs the selector of an element");
        FlatPage page = flat_page(html_head, py::none());
        // contents is this call's own vector, so it can be moved into the merge. The lambda
        // captures by reference, which holds because run_native returns its result before the
        // locals end.
        return run_native([&] {
          return finished(loader::html::merge_html_elements(node, std::move(contents), page), page);
        });
      },
      py::arg("content_selector"), py::arg("contents"), py::arg("html_head"),
      "A non-leaf node's collected content merged as its tag merges it, the tag added to the tag chains.");
  // Placed after the definitions, since m.attr raises AttributeError for a name not yet bound. The
  // functions are published under the path of their leaf module, the merger under its own.
  for (const char* name : {"is_base_element", "handle_base_element", "get_handler"}) {
    publish(m.attr(name), "vorn_tessary.loader.html.flat.html_flat_base_handler");
  }
  publish(m.attr("merge_html_elements"), "vorn_tessary.loader.html.flat.html_flat_merger");
  m.def(
      "svg_renderer_available", [] { return loader::html::svg_renderer_available(); },
      "Whether the html-svg extra can be loaded (loads it on the first call).");
  m.def(
      "svg2png",
      [](py::bytes bytestring) {
        // The bytes are copied into a std::string while the GIL is held, so the rendering touches
        // no Python object. The Python result is built only after run_native has returned.
        std::string svg = bytestring;
        std::string png = run_native([&] { return loader::html::svg_to_png(svg); });
        return py::bytes(png);
      },
      py::arg("bytestring"),
      "SVG markup to PNG bytes under the image pixel budget, nothing loaded from outside.");
}

}  // namespace vorn_tessary::py_bind
