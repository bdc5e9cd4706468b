// _native._testing: the regex toolkit for bench/text_regex.py, which times it
// against Python's re on the same text. Each call compiles its pattern once
// and does all of its work without the GIL; results come back in the shapes
// Python's re gives (findall lists, (text, count) from subn, split lists).
#include "python/bind/common.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::py_bind {
namespace {

py::object findall_result(const re::Pattern& p, const std::string& text) {
  if (p.groups() <= 1) {
    std::vector<std::string> found;
    {
      py::gil_scoped_release nogil;
      found = p.findall(text);
    }
    return py::cast(found);
  }
  std::vector<std::vector<std::string>> rows;
  {
    py::gil_scoped_release nogil;
    rows = p.findall_tuples(text);
  }
  py::list out;
  for (const auto& row : rows) out.append(py::tuple(py::cast(row)));
  return out;
}

// The span of group 0 for each line that matches in `mode` ("match",
// "search" or "fullmatch"), None for the others.
py::list match_lines(const re::Pattern& p, const py::list& line_list,
                     const std::string& mode) {
  // Views of the strings' own UTF-8 forms, alive while the list is.
  std::vector<std::string_view> lines;
  lines.reserve(line_list.size());
  for (py::handle h : line_list) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
    if (!data) throw py::error_already_set();
    lines.emplace_back(data, static_cast<size_t>(size));
  }
  std::vector<std::optional<std::pair<long, long>>> spans(lines.size());
  {
    py::gil_scoped_release nogil;
    for (size_t k = 0; k < lines.size(); ++k) {
      std::optional<re::Match> m = mode == "search"      ? p.search(lines[k])
                                   : mode == "fullmatch" ? p.fullmatch(lines[k])
                                                         : p.match(lines[k]);
      if (m) spans[k] = m->span();
    }
  }
  py::list out;
  for (const auto& s : spans) {
    if (s) {
      out.append(py::make_tuple(s->first, s->second));
    } else {
      out.append(py::none());
    }
  }
  return out;
}

}  // namespace

VT_BINDING(95, utils_text) {
  auto m = native.def_submodule("_testing", "Hooks for the boundary tests.");
  m.def("regex_findall", [](const std::string& pattern, int flags, const std::string& text) {
    return findall_result(re::Pattern(pattern, flags), text);
  }, py::arg("pattern"), py::arg("flags"), py::arg("text"));
  m.def("regex_subn", [](const std::string& pattern, int flags, const std::string& repl,
                         const std::string& text) {
    re::Pattern p(pattern, flags);
    py::gil_scoped_release nogil;
    return p.subn(repl, text);
  }, py::arg("pattern"), py::arg("flags"), py::arg("repl"), py::arg("text"));
  m.def("regex_split", [](const std::string& pattern, int flags, const std::string& text) {
    re::Pattern p(pattern, flags);
    py::gil_scoped_release nogil;
    return p.split(text);
  }, py::arg("pattern"), py::arg("flags"), py::arg("text"));
  m.def("regex_match_lines", [](const std::string& pattern, int flags,
                                const py::list& lines, const std::string& mode) {
    return match_lines(re::Pattern(pattern, flags), lines, mode);
  }, py::arg("pattern"), py::arg("flags"), py::arg("lines"), py::arg("mode"));
}

}  // namespace vorn_tessary::py_bind
