// vorn_tessary.loader.html.utils: the HTML loaders' page utilities, text
// utilities, removal filter and table grid builder over the HTML layer, and
// the sink that sends their printed lines to Python's sys.stdout.
#include <pybind11/stl.h>

#include "python/bind/binding.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/stdout.h"
#include "vorn_tessary/loader/html/utils/html_utils.h"
#include "vorn_tessary/loader/html/utils/removed_components.h"
#include "vorn_tessary/loader/html/utils/string_utils.h"
#include "vorn_tessary/loader/html/utils/table_utils.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {
namespace {

using loader::html::RemovedComponents;
using loader::html::StringUtils;
using loader::html::TableUtils;
using Strings = std::vector<std::string>;

// A Python subclass's list getters answer for the native walks (with the
// GIL, taken by the override).
class PyRemovedComponents : public RemovedComponents {
 public:
  Strings get_partial_class() const override {
    PYBIND11_OVERRIDE(Strings, RemovedComponents, get_partial_class, );
  }
  Strings get_full_class() const override {
    PYBIND11_OVERRIDE(Strings, RemovedComponents, get_full_class, );
  }
  Strings get_html_tags() const override {
    PYBIND11_OVERRIDE(Strings, RemovedComponents, get_html_tags, );
  }
};

// The page behind a response: ours as it is, or any other object with `url`
// and `text` (Scrapy's HtmlResponse) parsed by the HTML layer.
html::HtmlResponse response_of(py::handle response) {
  if (py::isinstance<html::HtmlResponse>(response)) return response.cast<const html::HtmlResponse&>();
  std::string url = py::str(response.attr("url")).cast<std::string>();
  std::string text = py::str(response.attr("text")).cast<std::string>();
  return run_native([&] { return html::HtmlResponse(std::move(url), std::move(text)); });
}

// The table element a selector stands for, from its markup (Selector.get()).
html::Node table_node(py::handle selector) {
  const std::string markup = py::str(selector.attr("get")()).cast<std::string>();
  std::shared_ptr<const html::Document> doc = html::Document::parse(markup);
  std::vector<html::Node> tables = doc->root().select("table");
  if (tables.empty()) throw ValueError("the selector holds no table element");
  return tables.front();
}

}  // namespace

void bind_utils_html(py::module_& m) {
  set_print_sink([](std::string_view text) {
    py::gil_scoped_acquire gil;
    imported("sys").attr("stdout").attr("write")(py::str(text.data(), text.size()));
  });
  imported("atexit").attr("register")(py::cpp_function([] { set_print_sink({}); }));

  py::class_<html::HtmlResponse>(m, "HtmlResponse",
                                 "A downloaded page: its URL, its text and the parsed page.")
      .def(py::init([](std::string url, py::object body, std::string encoding) {
             if (encoding != "utf-8" && encoding != "utf8") {
               throw ValueError("only utf-8 pages are read, not " + encoding);
             }
             std::string text = py::isinstance<py::bytes>(body)
                                    ? body.cast<std::string>()
                                    : py::str(body).cast<std::string>();
             return run_native([&] { return html::HtmlResponse(std::move(url), std::move(text)); });
           }),
           py::arg("url"), py::arg("body") = "", py::arg("encoding") = "utf-8")
      .def_property_readonly("url", &html::HtmlResponse::url)
      .def_property_readonly("text", &html::HtmlResponse::text);

  m.def("is_html_content", [](const std::string& content) {
    return loader::html::is_html_content(content);
  }, py::arg("content"), "Whether the text holds both \"<html\" and \"</html>\", in any case.");
  m.def("is_html_json", [](py::handle data) {
    if (!py::isinstance<py::dict>(data)) return false;
    py::dict d = py::reinterpret_borrow<py::dict>(data);
    py::object content = d.attr("get")("content");
    py::object metadata = d.attr("get")("element_metadata");
    if (!py::isinstance<py::str>(content) || !py::isinstance<py::dict>(metadata)) return false;
    py::object type = metadata.attr("get")("source_type");
    return py::isinstance<py::str>(type) && type.cast<std::string>() == "html";
  }, py::arg("data"), "Whether a parsed JSON value is a downloaded-page record.");
  m.def("read_html_json", [](const std::string& file_path) -> py::object {
    auto record = run_native([&] { return loader::html::read_html_json(file_path); });
    if (!record) return py::none();
    return py::make_tuple(py::str(record->first), from_json(record->second));
  }, py::arg("file_path"), "(HTML, element metadata) of a downloaded-page record, or None.");
  m.def("extract_html_head", [](py::handle response, py::object element_metadata) {
    Json given = element_metadata.is_none() ? Json() : to_json(element_metadata);
    const html::HtmlResponse page = response_of(response);
    return py_metadata(std::make_shared<model::ElementMetadata>(
        run_native([&] { return loader::html::extract_html_head(page, given); })));
  }, py::arg("response"), py::arg("element_metadata"),
        "The page metadata from the head's meta elements, the title and the caller's metadata.");
  m.def("extract_html_title_tag", [](py::handle metadata) {
    py::list out;
    try {
      for (model::Element& e : loader::html::extract_html_title_tag(*native_metadata(metadata))) {
        out.append(py_element(std::move(e)));
      }
    } catch (const py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
    } catch (const std::exception&) {
    }
    return out;
  }, py::arg("metadata"), "The title element of the page metadata, or an empty list.");
  m.def("resolve_relative_url", [](const std::string& url, const std::optional<std::string>& base_url) {
    return loader::html::resolve_relative_url(url, base_url.value_or(""));
  }, py::arg("url"), py::arg("base_url"),
        "The link made absolute against a base with scheme and host; otherwise unchanged.");

  py::class_<StringUtils>(m, "StringUtils", "Text operations of the HTML loaders.")
      .def(py::init<>())
      .def_static("clean_text", [](std::optional<std::string> text) {
        return text ? StringUtils::clean_text(*text) : std::string();
      }, py::arg("text"), "White space runs folded into one space, ends stripped; None gives \"\".")
      .def_static("remove_extension", [](const std::string& name) {
        return StringUtils::remove_extension(name);
      }, py::arg("file_name"), "The name up to its last \".\".")
      .def_static("append_character", [](const std::string& text, const std::string& c) {
        return StringUtils::append_character(text, c);
      }, py::arg("text"), py::arg("new_char"), "text + \" \" + new_char, before a closing newline.");

  py::class_<RemovedComponents, PyRemovedComponents, std::shared_ptr<RemovedComponents>>(
      m, "RemovedComponents", "The tags and classes whose elements the HTML loaders drop.")
      .def(py::init<>())
      .def("get_partial_class", &RemovedComponents::get_partial_class,
           "Class names matched against each name of a class attribute.")
      .def("get_full_class", &RemovedComponents::get_full_class, "Whole class-attribute values.")
      .def("get_html_tags", &RemovedComponents::get_html_tags, "Tag names.")
      .def_static("is_removed_component",
                  [](std::optional<std::string> tag, std::optional<std::string> class_,
                     std::shared_ptr<RemovedComponents> removed_components) {
                    return RemovedComponents::is_removed_component(tag, class_, removed_components.get());
                  },
                  py::arg("tag"), py::arg("class_"), py::arg("removed_components"),
                  "Whether an element with this tag and class attribute is dropped.")
      .def_static("check_list_in_substring",
                  [](const std::string& message, const Strings& check_list) {
                    return RemovedComponents::check_list_in_substring(message, check_list);
                  },
                  py::arg("message"), py::arg("check_list"),
                  "Whether an entry equals one of the message's white-space separated words.");

  py::class_<TableUtils>(m, "TableUtils", "One HTML table as a grid of cell texts with row types.")
      .def(py::init([](py::handle table_selector) { return TableUtils(table_node(table_selector)); }),
           py::arg("table_selector"))
      .def_readonly("colcount", &TableUtils::colcount)
      .def("get_table", [](TableUtils& self) {
        return from_json(run_native([&] { return self.get_table(); }));
      }, "{\"table_meta\": {...}, \"table_content\": grid}; empty parts after a failure.")
      .def_static("extract_max_char_count", &TableUtils::extract_max_char_count, py::arg("table"),
           "The widest cell of each column, in characters.")
      .def_static("print_row", &TableUtils::print_row, py::arg("row"), py::arg("col_size") = py::none(),
                  "One row line: cells padded to their widths between bars.")
      .def_static("print_table_separator", &TableUtils::print_table_separator, py::arg("row"),
                  "One rule line of dashes.")
      .def_static("convert_to_texts", [](py::dict table) {
        Json native = to_json(table);
        std::vector<std::string> texts = TableUtils::convert_to_texts(native);
        // The widths list of the mapping itself is widened.
        py::list widths = table["table_meta"]["max_char_count_per_column"];
        const Json& wide = native["table_meta"]["max_char_count_per_column"];
        for (size_t i = 0; i < wide.size() && i < widths.size(); ++i) widths[i] = from_json(wide[i]);
        return texts;
      }, py::arg("table"), "The fixed-width text tables of a get_table result.");
}

}  // namespace vorn_tessary::py_bind
