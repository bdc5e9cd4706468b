// vorn_tessary.loader.html.utils: the HTML loaders' page utilities, text
// utilities, removal filter and table grid builder over the HTML layer, and
// the sink that sends their printed lines to Python's sys.stdout.
#include <utility>

#include <pybind11/stl.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/html_selector.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/stdout.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/loader/html/utils/flat_table_utils.h"
#include "vorn_tessary/loader/html/utils/html_utils.h"
#include "vorn_tessary/loader/html/utils/removed_components.h"
#include "vorn_tessary/loader/html/utils/string_utils.h"
#include "vorn_tessary/loader/html/utils/table_utils.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {
namespace {

using loader::html::FlatTableUtils;
using loader::html::RemovedComponents;
using loader::html::StringUtils;
using loader::html::TableUtils;
using Strings = std::vector<std::string>;

// The removal filter, from its declaration: a Python subclass's list
// getters answer for the native walks (its VT_OVERRIDE rows).
namespace removed_components_family {
#include "python/bind/declaration_family.inc"
}  // namespace removed_components_family

// The page behind a response: ours as it is, or any other object with `url`
// and `text` (Scrapy's HtmlResponse) parsed by the HTML layer.
html::HtmlResponse response_of(py::handle response) {
  // A page of ours already holds its parsed form, so it is copied out as it is instead of being
  // built again from its text.
  if (py::isinstance<html::HtmlResponse>(response)) return response.cast<const html::HtmlResponse&>();
  // str() is applied to both attributes, so a url that is an object with a string form works too.
  // Both are copied into native strings here, before run_native, so that the parsing step touches
  // no Python object.
  std::string url = py::str(response.attr("url")).cast<std::string>();
  std::string text = py::str(response.attr("text")).cast<std::string>();
  return run_native([&] { return html::HtmlResponse(std::move(url), std::move(text)); });
}

// The node of a selector's markup: the first element of the tag the
// markup starts with, or, for text, the text node the parser makes of it.
html::Node node_of_markup(std::string_view markup) {
  // Leading white space is skipped only to decide between text and element; the parser still gets
  // the markup unchanged.
  const std::string_view text = lstrip(markup);
  std::shared_ptr<const html::Document> doc = html::Document::parse(markup);
  // The parser puts bare text inside elements of its own making, so the search goes through the
  // elements and returns the first text node found among their direct contents.
  if (!text.starts_with('<')) {
    for (const html::Node& node : doc->root().select("*")) {
      for (const html::Node& child : node.contents()) {
        if (child.is_text()) return child;
      }
    }
    // Markup without a text node, such as an empty string, gives an empty node, which callers
    // detect with valid().
    return {};
  }
  // Reads the tag name from just after the "<" up to a ">", a "/" or white space. For <td
  // class="x"> the scan stops at index 3, and substr(1, 2) gives "td"; <BR/> also stops at 3 and
  // gives "br" once lowered.
  size_t end = 1;
  while (end < text.size() && text[end] != '>' && text[end] != '/' && !is_space(text.substr(end, 1))) ++end;
  const std::string tag = to_lower(text.substr(1, end - 1));
  // Markup that opens with the html tag is a whole page, so the document root stands for it and no
  // search is needed.
  if (tag == "html") return doc->root();
  // The parsed document can hold more than the markup's own element, so the element is looked up
  // by tag. Nested elements of the same tag match as well; taking the first gives the outer table
  // when a table holds another one. A tag that did not survive parsing is reported as a ValueError
  // rather than replaced by some other node.
  std::vector<html::Node> nodes = doc->root().select(tag);
  if (nodes.empty()) throw ValueError("the selector's markup holds no <" + tag + "> element");
  return nodes.front();
}

// A table selector with the caller's object kept as given.
struct BoundTableUtils : TableUtils {
  // In the initialiser list the inner name is the parameter and the outer one the member. The base
  // class works on the parsed node, while the member keeps the Python object that table_selector
  // returns.
  BoundTableUtils(html::Node table, py::object selector)
      : TableUtils(std::move(table)), selector(std::move(selector)) {}
  // Holds a Python reference, so instances must be copied and destroyed with the GIL held.
  py::object selector;
};

}  // namespace

// Turns a Python selector into a native node. None gives an empty node and a page of ours gives
// its own selector; other objects must have a get() method that returns their markup, which is
// then parsed by node_of_markup. In that last case the node belongs to a new document made from
// the markup alone, not to the page the selector came from.
html::Node selected_node(py::handle selector) {
  if (selector.is_none()) return {};
  if (py::isinstance<html::HtmlResponse>(selector))
    return selector.cast<const html::HtmlResponse&>().selector();
  py::object markup = selector.attr("get")();
  // get() may answer None when nothing was selected; without this test str() would turn it into
  // the text "None".
  if (markup.is_none()) return {};
  const std::string text = py::str(markup).cast<std::string>();
  return run_native([&] { return node_of_markup(text); });
}

// Collects the nodes of a selection in order, leaving out empty ones, so the result can be shorter
// than the input and positions need not line up.
std::vector<html::Node> selected_nodes(py::handle selection) {
  std::vector<html::Node> out;
  // The test accepts subclasses of list too. A selector list of that kind is therefore walked item
  // by item instead of being asked for a single markup through get().
  if (py::isinstance<py::list>(selection) || py::isinstance<py::tuple>(selection)) {
    for (py::handle item : selection) {
      html::Node node = selected_node(item);
      if (node.valid()) out.push_back(std::move(node));
    }
    return out;
  }
  // Anything else counts as one selector and yields one node, or none when it is empty.
  html::Node node = selected_node(selection);
  if (node.valid()) out.push_back(std::move(node));
  return out;
}

namespace {
// The table element a selector stands for.
html::Node table_node(py::handle selector) {
  // A selector of a table is used directly; one of another element, such as a div around the
  // table, gives the first table inside it.
  html::Node node = selected_node(selector);
  if (!node.valid() || node.tag() != "table") {
    // An empty node is not searched; it goes straight to the same ValueError as an element without
    // a table.
    std::vector<html::Node> tables = node.valid() ? node.select("table") : std::vector<html::Node>{};
    if (tables.empty()) throw ValueError("the selector holds no table element");
    return tables.front();
  }
  return node;
}
}  // namespace

void bind_utils_html(py::module_& m) {
  // Native code may print at a moment when its thread does not hold the GIL, so the sink takes it
  // for each write. sys.stdout is looked up on each call too, which lets a stream that Python code
  // has put in its place receive the text.
  set_print_sink([](std::string_view text) {
    with_gil([text] { imported("sys").attr("stdout").attr("write")(py::str(text.data(), text.size())); });
  });
  // Exit handlers run while the interpreter still works. Clearing the sink there keeps later
  // native output from calling into an interpreter that is shutting down.
  imported("atexit").attr("register")(py::cpp_function([] { set_print_sink({}); }));

  // Bound by hand: a data record (a page and its address), no component contract.
  py::class_<html::HtmlResponse>(m, "HtmlResponse",
                                 "A downloaded page: its URL, its text and the parsed page.")
      .def(py::init([](std::string url, py::object body, std::string encoding) {
             // The comparison is exact: these two lower-case spellings pass, and another name
             // raises ValueError before the body is looked at.
             if (encoding != "utf-8" && encoding != "utf8") {
               throw ValueError("only utf-8 pages are read, not " + encoding);
             }
             // bytes are taken over unchanged, since str() on them would give their repr, as in
             // "b'<p>'". Other values go through str().
             std::string text = py::isinstance<py::bytes>(body) ? body.cast<std::string>()
                                                                : py::str(body).cast<std::string>();
             return run_native([&] { return html::HtmlResponse(std::move(url), std::move(text)); });
           }),
           py::arg("url"), py::arg("body") = "", py::arg("encoding") = "utf-8")
      .def_property_readonly("url", &html::HtmlResponse::url)
      .def_property_readonly("text", &html::HtmlResponse::text);

  // Bound by hand: a namespace of static helpers, no instances.
  py::class_<FlatTableUtils>(
      m, "FlatTableUtils",
      "The tables of one HTML table as the flat HTML loader delivers it: its row elements.")
      .def(py::init<>())
      .def_readwrite("colcount", &FlatTableUtils::colcount, "The width of the grid built last.")
      .def_readwrite("rowspans", &FlatTableUtils::rowspans,
                     "Column -> rows the cell last placed there still covers (from the last fill).")
      .def(
          "generate_tables",
          [](FlatTableUtils& self, const std::vector<model::Element>& content) {
            // The row elements were converted to a native vector before this body runs, so the
            // work inside run_native reads no Python list.
            return run_native([&] { return self.generate_tables(content); });
          },
          py::arg("content"),
          "The row elements' tables: each one header row, its body rows, its footer rows; [] after a "
          "failure.")
      .def_static(
          "filter_table",
          [](const std::vector<model::Element>& table_content) {
            return run_native([&] { return FlatTableUtils::filter_table(table_content); });
          },
          py::arg("table_content"), "(the row elements, the other elements), both in order.")
      .def_static(
          "find_and_update_table_media",
          [](const model::Element& table_element, const std::vector<model::Element>& elements) {
            return run_native(
                [&] { return FlatTableUtils::find_and_update_table_media(table_element, elements); });
          },
          py::arg("table_element"), py::arg("elements"),
          "(a copy of the table element with the media of the elements whose text it holds, "
          "those elements).");

  m.def(
      "is_html_content", [](const std::string& content) { return loader::html::is_html_content(content); },
      py::arg("content"), "Whether the text holds both \"<html\" and a closing html tag, in any case.");
  m.def(
      "is_html_json",
      [](py::handle data) {
        // Malformed records answer False instead of raising, so a caller can pass whatever
        // json.loads gave it.
        if (!py::isinstance<py::dict>(data)) return false;
        py::dict d = py::reinterpret_borrow<py::dict>(data);
        // dict.get gives None for a missing key, and None then fails the type tests below, so
        // absent and wrongly typed values take the same path.
        py::object content = d.attr("get")("content");
        py::object metadata = d.attr("get")("element_metadata");
        if (!py::isinstance<py::str>(content) || !py::isinstance<py::dict>(metadata)) return false;
        py::object type = metadata.attr("get")("source_type");
        // The type is tested before the cast, which would raise for a number or None. A record
        // whose source_type is "html" passes; one with "pdf" does not.
        return py::isinstance<py::str>(type) && type.cast<std::string>() == "html";
      },
      py::arg("data"), "Whether a parsed JSON value is a downloaded-page record.");
  m.def(
      "read_html_json",
      [](const std::string& file_path) -> py::object {
        // The file is read inside run_native, but the tuple is built after it, because making
        // Python objects needs the GIL.
        auto record = run_native([&] { return loader::html::read_html_json(file_path); });
        if (!record) return py::none();
        return py::make_tuple(py::str(record->first), from_json(record->second));
      },
      py::arg("file_path"), "(HTML, element metadata) of a downloaded-page record, or None.");
  m.def(
      "extract_html_head",
      [](py::handle response, py::object element_metadata) {
        // None becomes a null Json, which stands for no metadata from the caller. The conversion
        // reads Python objects, so it comes before run_native.
        Json given = element_metadata.is_none() ? Json() : to_json(element_metadata);
        const html::HtmlResponse page = response_of(response);
        return py_metadata(std::make_shared<model::ElementMetadata>(
            run_native([&] { return loader::html::extract_html_head(page, given); })));
      },
      py::arg("response"), py::arg("element_metadata"),
      "The page metadata from the head's meta elements, the title and the caller's metadata.");
  m.def(
      "extract_html_title_tag",
      [](py::handle metadata) {
        py::list out;
        // A failure ends the loop without an error and returns what was appended so far. The order
        // of the handlers matters: error_already_set is itself a std::exception, so the general
        // handler placed first would also swallow Python's exit and interrupt exceptions.
        try {
          for (model::Element& e : loader::html::extract_html_title_tag(*native_metadata(metadata))) {
            out.append(py_element(std::move(e)));
          }
        } catch (const py::error_already_set& e) {
          // KeyboardInterrupt and SystemExit do not derive from Exception, so they are passed on
          // to the caller.
          if (!e.matches(PyExc_Exception)) throw;
        } catch (const std::exception&) {
        }
        return out;
      },
      py::arg("metadata"), "The title element of the page metadata, or an empty list.");
  m.def(
      "resolve_relative_url",
      [](const std::string& url, const std::optional<std::string>& base_url) {
        // A base of None becomes an empty string, which has neither scheme nor host, so the link
        // comes back unchanged.
        return loader::html::resolve_relative_url(url, base_url.value_or(""));
      },
      py::arg("url"), py::arg("base_url"),
      "The link made absolute against a base with scheme and host; otherwise unchanged.");

  // Bound by hand: a namespace of static helpers, no instances.
  py::class_<StringUtils>(m, "StringUtils", "Text operations of the HTML loaders.")
      .def(py::init<>())
      .def_static(
          "clean_text",
          [](std::optional<std::string> text) {
            return text ? StringUtils::clean_text(*text) : std::string();
          },
          py::arg("text"), "White space runs folded into one space, ends stripped; None gives \"\".")
      .def_static(
          "remove_extension", [](const std::string& name) { return StringUtils::remove_extension(name); },
          py::arg("file_name"), "The name up to its last \".\".")
      .def_static(
          "append_character",
          [](const std::string& text, const std::string& c) {
            return StringUtils::append_character(text, c);
          },
          py::arg("text"), py::arg("new_char"), "text + \" \" + new_char, before a closing newline.");

  // Registers the RemovedComponents class. It has to run before bound_class, which picks up that
  // registered class to add the static helpers.
  removed_components_family::bind_family<"removed_components">(m);
  // Static helpers, which no row says.
  bound_class<RemovedComponents>()
      .def_static(
          "is_removed_component",
          [](std::optional<std::string> tag, std::optional<std::string> class_,
             std::shared_ptr<RemovedComponents> removed_components) {
            // The shared pointer keeps the filter alive during the call, and None arrives as a
            // null pointer. The call is made with the GIL held, as a Python subclass's list
            // getters may have to answer it.
            return RemovedComponents::is_removed_component(tag, class_, removed_components.get());
          },
          py::arg("tag"), py::arg("class_"), py::arg("removed_components"),
          "Whether an element with this tag and class attribute is dropped.")
      .def_static(
          "check_list_in_substring",
          [](const std::string& message, const Strings& check_list) {
            return RemovedComponents::check_list_in_substring(message, check_list);
          },
          py::arg("message"), py::arg("check_list"),
          "Whether an entry equals one of the message's white-space separated words.");

  // Bound by hand: a page-walk helper over one table, made by the walk, no component contract.
  py::class_<BoundTableUtils>(m, "TableUtils", "One HTML table as a grid of cell texts with row types.")
      .def(py::init([](py::object table_selector) {
             // The selector is used twice: table_node finds the native table, and the object
             // itself is stored. If it holds no table, the ValueError leaves the constructor and
             // no instance is made.
             return BoundTableUtils(table_node(table_selector), table_selector);
           }),
           py::arg("table_selector"))
      .def_readwrite("colcount", &TableUtils::colcount)
      .def_property_readonly(
          "table_selector", [](const BoundTableUtils& self) { return self.selector; },
          "The selector of the table, as given.")
      .def_readwrite("rowspans", &TableUtils::rowspans,
                     "Column -> rows the cell last placed there still covers (from the last fill).")
      .def(
          "get_table",
          [](BoundTableUtils& self) { return from_json(run_native([&] { return self.get_table(); })); },
          "{\"table_meta\": {...}, \"table_content\": grid}; empty parts after a failure.")
      .def(
          "extract_table",
          [](BoundTableUtils& self) { return run_native([&] { return self.extract_table(); }); },
          "The grid: one row per table row, colcount cells each, spanned cells copied into every position.")
      .def(
          "extract_table_row_type",
          [](const BoundTableUtils& self) {
            return run_native([&] { return self.extract_table_row_type(); });
          },
          "The row type (\"header\", \"body\", \"footer\") of each grid row.")
      .def_static(
          "get_row_type",
          [](py::handle row) {
            html::Node node = selected_node(row);
            // Reached for None, or for a selector whose get() gives None; the row type is read
            // from the node, so there must be one.
            if (!node.valid()) throw ValueError("get_row_type needs the selector of a tr element");
            return TableUtils::get_row_type(node);
          },
          py::arg("row"),
          "A tr element's row type: by its thead or tfoot parent, else header when it has no td.")
      .def(
          "update_col_count",
          [](BoundTableUtils& self, py::iterable row_cells, std::vector<int64_t> prev_rowspans) {
            std::vector<html::Node> cells;
            // Empty nodes are kept here, unlike in selected_nodes, so that the check below can
            // refuse them. Dropping them would make the row look narrower than the caller meant.
            for (py::handle cell : row_cells) cells.push_back(selected_node(cell));
            for (const html::Node& cell : cells) {
              // Refuses text nodes and empty nodes. The whole row is checked before
              // update_col_count runs, so a bad cell leaves colcount as it was.
              if (!cell.is_element())
                throw ValueError("update_col_count needs the selectors of td or th elements");
            }
            self.update_col_count(cells, prev_rowspans);
          },
          py::arg("row_cells"), py::arg("prev_rowspans"),
          "Raises colcount to the width of a row of these cells below the cells still spanning into it.")
      .def_static("extract_max_char_count", &TableUtils::extract_max_char_count, py::arg("table"),
                  "The widest cell of each column, in characters.")
      .def_static("print_row", &TableUtils::print_row, py::arg("row"), py::arg("col_size") = py::none(),
                  "One row line: cells padded to their widths between bars.")
      .def_static("print_table_separator", &TableUtils::print_table_separator, py::arg("row"),
                  "One rule line of dashes.")
      .def_static(
          "convert_to_texts",
          [](py::dict table) {
            // This is a native copy of the table, so whatever convert_to_texts changes in it does
            // not reach the Python mapping by itself.
            Json native = to_json(table);
            std::vector<std::string> texts = TableUtils::convert_to_texts(native);
            // The widths list of the mapping itself is widened.
            py::list widths = table["table_meta"]["max_char_count_per_column"];
            // Copies the widened widths back into the caller's list. When the mapping holds a real
            // list, widths refers to that same object, so the assignments show up in table.
            const Json& wide = native["table_meta"]["max_char_count_per_column"];
            // Both lengths bound the loop: with three native widths and a Python list of two, two
            // entries are written and the list keeps its size.
            for (size_t i = 0; i < wide.size() && i < widths.size(); ++i) widths[i] = from_json(wide[i]);
            return texts;
          },
          py::arg("table"), "The fixed-width text tables of a get_table result.");
  // Each class names the module that publishes it.
  const std::pair<const char*, const char*> homes[] = {{"HtmlResponse", "html_utils"},
                                                       {"StringUtils", "string_utils"},
                                                       {"TableUtils", "table_utils"},
                                                       {"FlatTableUtils", "flat_table_utils"}};
  // Runs after the classes are bound, since m.attr(name) fails for a name not yet in the module.
  // The pair for HtmlResponse gives vorn_tessary.loader.html.utils.html_utils. A class bound by
  // hand above needs its own entry in homes to be published this way.
  for (const auto& [name, module] : homes) {
    publish(m.attr(name), ("vorn_tessary.loader.html.utils." + std::string(module)).c_str());
  }
}

}  // namespace vorn_tessary::py_bind
