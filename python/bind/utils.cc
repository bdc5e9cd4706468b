// vorn_tessary.utils.file_utils and the shared helpers Python code reaches.
#include "python/bind/common.h"
#include "python/bind/json_builder.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::py_bind {

VT_BINDING(30, utils) {
  auto m = native.def_submodule("utils", "File helpers.");
  m.def("create_folder", [](const std::string& folder_path) {
    py::gil_scoped_release nogil;
    create_folder(folder_path);
  }, py::arg("folder_path"));
  m.def("create_full_path", &create_full_path, py::arg("dir_path"), py::arg("filename"),
        py::arg("file_extension"));
  m.def("save_to_json", [](Json elements, const std::string& folder_path,
                           const std::string& file_name) {
    py::gil_scoped_release nogil;
    return save_to_json(elements, folder_path, file_name);
  }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
  m.def("save_to_csv", [](Json elements, const std::string& folder_path,
                          const std::string& file_name) {
    py::gil_scoped_release nogil;
    save_to_csv(elements, folder_path, file_name);
  }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
  m.def("save_file", [](const std::string& content, const std::string& filename) {
    py::gil_scoped_release nogil;
    save_file(content, filename);
  }, py::arg("content"), py::arg("filename"));
  m.def("read_json_file", [](const std::string& file_path) {
    std::string text;
    {
      py::gil_scoped_release nogil;
      text = read_utf8_file(file_path);
    }
    return parse_json_to_python(text);
  }, py::arg("file_path"));
}

}  // namespace vorn_tessary::py_bind
