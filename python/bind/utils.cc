// vorn_tessary.utils.file_utils and the shared helpers Python code reaches.
#include "python/bind/binding.h"
#include "python/bind/json_builder.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::py_bind {

void bind_utils(py::module_& m) {
  m.def("create_folder", [](const std::string& folder_path) {
    run_native([&] { create_folder(folder_path); });
  }, py::arg("folder_path"));
  m.def("create_full_path", &create_full_path, py::arg("dir_path"), py::arg("filename"),
        py::arg("file_extension"));
  m.def("save_to_json", [](Json elements, const std::string& folder_path,
                           const std::string& file_name) {
    return run_native([&] { return save_to_json(elements, folder_path, file_name); });
  }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
  m.def("save_to_csv", [](Json elements, const std::string& folder_path,
                          const std::string& file_name) {
    run_native([&] { save_to_csv(elements, folder_path, file_name); });
  }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
  m.def("save_file", [](const std::string& content, const std::string& filename) {
    run_native([&] { save_file(content, filename); });
  }, py::arg("content"), py::arg("filename"));
  m.def("read_json_file", [](const std::string& file_path) {
    std::string text = run_native([&] { return read_utf8_file(file_path); });
    return parse_json_to_python(text);
  }, py::arg("file_path"));
}

}  // namespace vorn_tessary::py_bind
