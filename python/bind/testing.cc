// _native._testing: hooks for the boundary tests only (throw a native
// error, emit a native log record, run a callable under the native
// error normaliser), and the regex toolkit for bench/text_regex.py, which
// times it against Python's re on the same text: each call compiles its
// pattern once and does all of its work without the GIL; results come back
// in the shapes Python's re gives. The test-only components
// (vorn_tessary._testing) are bound from their declarations.
#include <functional>

#include <pybind11/functional.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_core/logging.h"
#include "vorn_inference/wordpiece_tokenizer.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/worker_pool.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/tabula_loader.h"
#include "vorn_tessary/utils/extra_demo/demo_api.h"
#include "vorn_tessary/utils/extras.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::py_bind {
namespace {

[[noreturn]] void throw_coded(const std::string& code, std::optional<std::string> message) {
#define VT_ERROR(Name, Parent, Code, Builtin, Module, Message) \
  if (code == Code) throw Name(message, "TestComponent");
#include "vorn_tessary/exceptions.inc"
#undef VT_ERROR
  throw ValueError("no coded error " + code);
}

py::object findall_result(const re::Pattern& p, const std::string& text) {
  if (p.groups() <= 1) {
    return py::cast(
        without_gil([](const re::Pattern& p, const std::string& t) { return p.findall(t); }, p, text));
  }
  const auto rows =
      without_gil([](const re::Pattern& p, const std::string& t) { return p.findall_tuples(t); }, p, text);
  py::list out;
  for (const auto& row : rows) out.append(py::tuple(py::cast(row)));
  return out;
}

// The span of group 0 for each line that matches in `mode` ("match",
// "search" or "fullmatch"), None for the others.
py::list match_lines(const re::Pattern& p, const py::list& line_list, const std::string& mode) {
  // Views of the strings' own UTF-8 forms, alive while the list is.
  std::vector<std::string_view> lines;
  lines.reserve(line_list.size());
  for (py::handle h : line_list) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
    if (!data) throw py::error_already_set();
    lines.emplace_back(data, static_cast<size_t>(size));
  }
  const auto spans = without_gil(
      [](const re::Pattern& p, const std::vector<std::string_view>& lines, const std::string& mode) {
        std::vector<std::optional<std::pair<long, long>>> spans(lines.size());
        for (size_t k = 0; k < lines.size(); ++k) {
          spans[k] = mode == "search"      ? p.search_span(lines[k])
                     : mode == "fullmatch" ? p.fullmatch_span(lines[k])
                                           : p.match_span(lines[k]);
        }
        return spans;
      },
      p, lines, mode);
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

namespace testing_family {
#include "python/bind/declaration_family.inc"
}  // namespace testing_family

// The scripted chat-completions server (python/bind/testing_lm_server.cc).
void bind_testing_lm_server(py::module_& m);
// The example family (python/bind/testing_example.cc).
void bind_testing_example(py::module_& m);

void bind_testing(py::module_& m) {
  bind_testing_lm_server(m);
  testing_family::bind_family<"testing">(m);
  bind_testing_example(m);
  // TabulaLoader's workers: a command to run instead of tabula's (a script
  // that hangs, crashes or answers garbage), a page's time bound, and the
  // live workers' process ids.
  m.def(
      "set_tabula_worker",
      [](const std::vector<std::string>& command, double page_seconds) {
        loader::pdf::set_tabula_worker_for_testing(command, page_seconds);
      },
      py::arg("command") = std::vector<std::string>{}, py::arg("page_seconds") = 0.0);
  m.def("tabula_worker_pids", [] { return loader::pdf::tabula_worker_pids_for_testing(); });
  m.def("throw_coded", &throw_coded, py::arg("code"), py::arg("message") = py::none());
  m.def("throw_wrapped", [](const std::string& type, const std::string& message) {
    // A coded error whose cause is a native stand-in for a Python built-in.
    try {
      if (type == "KeyError") throw KeyError(message);
      if (type == "ValidationError") throw ValidationError(message);
      throw ValueError(message);
    } catch (...) {
      throw InvalidFileError(std::nullopt, "TestComponent", std::current_exception());
    }
  });
  m.def("throw_builtin", [](const std::string& type, const std::string& message) {
    if (type == "KeyError") throw KeyError(message);
    if (type == "TypeError") throw TypeError(message);
    if (type == "ValidationError") throw ValidationError(message);
    if (type == "FileNotFoundError") throw FileNotFoundError(message);
    if (type == "RecursionError") throw RecursionError(message);
    throw ValueError(message);
  });
  m.def(
      "log",
      [](const std::string& logger, int level, const std::string& format, Json args, Json extra,
         bool with_error) {
        std::exception_ptr error;
        if (with_error) error = std::make_exception_ptr(InvalidFileError("attached"));
        without_gil(
            [](const std::string& logger, int level, const std::string& format, const Json& args,
               const std::exception_ptr& error, const Json& extra) {
              vorn_core::LoggerManager().get_logger(logger).log(level, format, args, error, extra);
            },
            logger, level, format, args, error, extra);
      },
      py::arg("logger"), py::arg("level"), py::arg("format"), py::arg("args") = Json::array(),
      py::arg("extra") = Json::object(), py::arg("with_error") = false);
  m.def(
      "normalized_call",
      [](const std::string& component, py::function fn) {
        // Runs a Python callable as native code would run a host's component.
        return normalize_errors(component, [&] { return fn(); });
      },
      py::arg("component"), py::arg("fn"));

  m.def(
      "regex_findall",
      [](const std::string& pattern, int flags, const std::string& text) {
        return findall_result(re::Pattern(pattern, flags), text);
      },
      py::arg("pattern"), py::arg("flags"), py::arg("text"));
  m.def(
      "regex_subn",
      [](const std::string& pattern, int flags, const std::string& repl, const std::string& text) {
        return without_gil([](const re::Pattern& p, const std::string& repl,
                              const std::string& text) { return p.subn(repl, text); },
                           re::Pattern(pattern, flags), repl, text);
      },
      py::arg("pattern"), py::arg("flags"), py::arg("repl"), py::arg("text"));
  m.def(
      "regex_split",
      [](const std::string& pattern, int flags, const std::string& text) {
        return without_gil([](const re::Pattern& p, const std::string& t) { return p.split(t); },
                           re::Pattern(pattern, flags), text);
      },
      py::arg("pattern"), py::arg("flags"), py::arg("text"));
  m.def(
      "regex_match_lines",
      [](const std::string& pattern, int flags, const py::list& lines, const std::string& mode) {
        return match_lines(re::Pattern(pattern, flags), lines, mode);
      },
      py::arg("pattern"), py::arg("flags"), py::arg("lines"), py::arg("mode"));
  m.def(
      "wait_until_interrupted",
      [](unsigned workers) {
        // An operation that only an interrupt ends: the caller and its pool
        // helpers wait, observing it, until Ctrl-C.
        run_native([workers] {
          run_parallel(workers, [](unsigned) {
            for (;;) sleep_observing(3600);
          });
        });
      },
      py::arg("workers") = 1);
  m.def(
      "pool_stats",
      [] {
        PoolStats s = pool_stats();
        return py::make_tuple(s.threads, s.busy);
      },
      "(threads, busy) of the shared worker pool.");
  // A component of the test-only extra "demo", loaded on first use.
  m.def("demo_extra_answer", [] { return extra_api<extra_demo::DemoApi>("demo", "DemoComponent").answer(); });
  m.def(
      "extra_loaded", [](const std::string& extra) { return extra_loaded(extra); }, py::arg("extra"));
  // The local embedder's tokeniser over `texts`: each one's ids with special
  // tokens, cut at `max_length` (0: as tokenizer.json says).
  m.def(
      "wordpiece_ids",
      [](const std::string& tokenizer_json, const std::vector<std::string>& texts, size_t max_length) {
        return run_native([&] {
          const auto t = vorn_inference::WordPieceTokenizer::from_file(tokenizer_json);
          std::vector<std::vector<int32_t>> out;
          out.reserve(texts.size());
          for (const std::string& text : texts) out.push_back(t.encode(text, max_length));
          return out;
        });
      },
      py::arg("tokenizer_json"), py::arg("texts"), py::arg("max_length") = 0);
}

}  // namespace vorn_tessary::py_bind
