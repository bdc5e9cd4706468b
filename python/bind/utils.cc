// vorn_tessary.utils.file_utils and the shared helpers Python code reaches.
#include "python/bind/binding.h"
#include "python/bind/json_builder.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::py_bind {
namespace {

// A path argument as open() takes it: str (non-UTF-8 names arrive
// surrogate-escaped), bytes or os.PathLike, in the file system's encoding.
// Raises TypeError for anything else and ValueError for an embedded NUL.
std::string fs_path(py::handle path) {
  PyObject* out = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &out)) throw py::error_already_set();
  return std::string(py::reinterpret_steal<py::bytes>(out));
}

// A path back to Python as os.fsdecode gives it.
py::object fs_str(const std::string& path) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

}  // namespace

void bind_utils(py::module_& m) {
  m.def("create_folder", [](py::handle folder_path) {
    const std::string folder = fs_path(folder_path);
    run_native([&] { create_folder(folder); });
  }, py::arg("folder_path"));
  m.def("create_full_path", &create_full_path, py::arg("dir_path"), py::arg("filename"),
        py::arg("file_extension"));
  m.def("save_to_json", [](Json elements, py::handle folder_path, py::handle file_name) {
    const std::string folder = fs_path(folder_path), name = fs_path(file_name);
    return fs_str(run_native([&] { return save_to_json(elements, folder, name); }));
  }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
  m.def("save_to_csv", [](Json elements, py::handle folder_path, py::handle file_name) {
    const std::string folder = fs_path(folder_path), name = fs_path(file_name);
    run_native([&] { save_to_csv(elements, folder, name); });
  }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
  m.def("save_file", [](const std::string& content, py::handle filename) {
    const std::string path = fs_path(filename);
    run_native([&] { save_file(content, path); });
  }, py::arg("content"), py::arg("filename"));
  m.def("read_json_file", [](py::handle file_path) {
    const std::string path = fs_path(file_path);
    std::string text = run_native([&] { return read_utf8_file(path); });
    return parse_json_to_python(text);
  }, py::arg("file_path"));
}

}  // namespace vorn_tessary::py_bind
