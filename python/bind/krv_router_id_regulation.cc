// vorn_tessary.krv_router.id_regulation: the regulation routers.
#include <deque>

#include "python/bind/krv_router.h"
#include "python/bind/utils_id_regulation.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_chunker_router.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_corruption_checker.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_loader_router.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_route_assessor.h"
#include "vorn_tessary/krv_router/id_regulation/route_decision.h"
#include "vorn_tessary/krv_router/loader_router.h"

namespace vorn_tessary::py_bind {
namespace {

// A caller's Python assessor (a subclass of IDRegulationRouteAssessor that
// redefines `assess`, or any object with an `assess`): its `assess` runs
// with the GIL held. What it raises reaches the router as a native failure
// would: a regulation error as the native error it stands for (its
// reference id and recorded flag kept), any other error with the facts of
// its Python class, an interrupt unchanged. Its answer is a RouteAssessment,
// or anything with a RouteDecision under `decision`.
class PyRouteAssessor : public PyAdapter<krv_router::id_regulation::IDRegulationRouteAssessor> {
 public:
  using PyAdapter::PyAdapter;

  krv_router::id_regulation::RouteAssessment assess(const std::string& source) const override {
    using namespace krv_router::id_regulation;
    return with_object([&](const py::object& assessor) -> RouteAssessment {
      py::object answer;
      try {
        answer = assessor.attr("assess")(source);
      } catch (py::error_already_set& e) {
        static const py::object& errors = imported("vorn_tessary.utils.id_regulation.errors");
        py::object value = e.value();
        if (!py::isinstance(value, imported("builtins").attr("Exception"))) throw;
        if (py::isinstance(value, errors.attr("IDRegulationBaseError"))) {
          // The router records the failure it falls back on: the caller's own
          // error object is marked recorded with it.
          auto native = native_error(value);
          auto origin = std::make_shared<PyRef>(value);
          native->set_on_recorded([origin] {
            with_python(origin->get(), [](const py::object& error) {
              try {
                error.attr("with_recorded")(true);
              } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                // An object that refuses the flag keeps its own.
              }
            });
          });
          native->raise();
        }
        std::optional<::vorn_tessary::id_regulation::CaughtError> facts = caught_exception(value);
        throw ForeignAssessorFailure(std::move(*facts));
      }
      if (py::isinstance<RouteAssessment>(answer)) return answer.cast<RouteAssessment>();
      return RouteAssessment{answer.attr("decision").cast<RouteDecision>(), Json::array()};
    });
  }
};

namespace krv_router_id_regulation_family {
using namespace krv_router;
using namespace krv_router::id_regulation;
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "route" || (operation == "__init__" && (component == "IDRegulationLoaderRouter" ||
                                                              component == "IDRegulationRouteAssessor"));
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  using T = typename Cls::type;
  if constexpr (std::is_base_of_v<BaseKRVRouter, T>) {
    if (operation == "route") {
      bind_route<T>(
          cls, name,
          std::is_same_v<T, IDRegulationChunkerRouter> ? RouterSource::kElements : RouterSource::kText);
      return;
    }
  }
  if constexpr (std::is_same_v<T, IDRegulationRouteAssessor>) {
    // A host's subclass that overrides load is called through it.
    def_init(cls, name, py::init([](py::handle mupdf_loader, std::optional<RouteAssessorConfig> config) {
               std::shared_ptr<loader::BaseLoader> loader;
               if (!mupdf_loader.is_none()) loader = as_loader(mupdf_loader);
               return std::make_shared<IDRegulationRouteAssessor>(std::move(loader), config);
             }),
             py::arg("mupdf_loader") = py::none(), py::arg("config") = py::none());
  } else if constexpr (std::is_same_v<T, IDRegulationLoaderRouter>) {
    // A native assessor is used as it is; a caller's own (one whose class
    // redefines `assess`) through PyRouteAssessor. One that tests false
    // means none; the thresholds are a config record.
    def_init(cls, "IDRegulationLoaderRouter",
             py::init([](py::object assessor, std::optional<RouteAssessorConfig> config) {
               std::shared_ptr<IDRegulationRouteAssessor> chosen;
               const int given = assessor ? PyObject_IsTrue(assessor.ptr()) : 0;
               if (given < 0) throw py::error_already_set();
               if (given == 1) {
                 const py::object native = py::type::of<IDRegulationRouteAssessor>();
                 const bool redefined =
                     !py::isinstance(assessor, native) ||
                     !py::type::handle_of(assessor).attr("assess").is(native.attr("assess"));
                 chosen = redefined ? std::make_shared<PyRouteAssessor>(assessor)
                                    : assessor.cast<std::shared_ptr<IDRegulationRouteAssessor>>();
               }
               return std::make_shared<IDRegulationLoaderRouter>(std::move(chosen), config);
             }),
             py::arg("assessor") = py::none(), py::arg("config") = py::none());
  }
}
#include "python/bind/declaration_family.inc"
// A route or reason given as an enumeration member, or as any other
// object, is kept as its text.
template <>
struct field_access<RouteDecision, "route"> {
  static void init(RouteDecision& d, const py::object& route) {
    d.route = py::str(route).cast<std::string>();
  }
};
template <>
struct field_access<RouteDecision, "reasons"> {
  static void init(RouteDecision& d, const py::object& reasons) {
    if (reasons.is_none()) return;
    for (py::handle r : reasons) d.reasons.push_back(py::str(r).cast<std::string>());
  }
};
// The decision is handed out as a record of its own.
template <>
struct field_access<RouteAssessment, "decision"> {
  static std::shared_ptr<RouteDecision> get(const RouteAssessment& a) {
    return std::make_shared<RouteDecision>(a.decision);
  }
};
// `assess` takes the path as text or as os.PathLike.
RouteAssessment assess_source(const IDRegulationRouteAssessor& assessor, const PathText& source) {
  return assessor.assess(source);
}
template <>
struct native_member_of<IDRegulationRouteAssessor, "assess"> {
  static constexpr auto member = &assess_source;
};
}  // namespace krv_router_id_regulation_family

// The element dictionaries as the corruption checks read them: of each only
// "text" and the three metadata values the checks use, with the fault a
// check would meet reading them. Texts are viewed in the caller's str
// objects, held here until the checks are done; anything but a list
// crosses whole.
class ElementViews {
 public:
  explicit ElementViews(py::handle elements) {
    using krv_router::id_regulation::CheckedElement;
    using Fault = CheckedElement::Fault;
    if (!PyList_Check(elements.ptr())) {
      list_ = krv_router::id_regulation::checked_elements(owned(to_json(elements)));
      return;
    }
    // Interned once, for the life of the process.
    static PyObject* const text_key = interned("text");
    static PyObject* const metadata_key = interned("metadata");
    static PyObject* const page_key = interned("page_number");
    static PyObject* const structure_key = interned("regulation_structure");
    static PyObject* const chapter_key = interned("regulation_chapter_number");
    const Py_ssize_t n = PyList_GET_SIZE(elements.ptr());
    list_.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* element = PyList_GET_ITEM(elements.ptr(), i);
      if (!PyDict_Check(element)) {
        list_.push_back(CheckedElement::from_json(owned(to_json(element))));
        continue;
      }
      CheckedElement view;
      PyObject* text = item(element, text_key);
      if (text == nullptr) {
        view.text_fault = Fault::missing("text");
      } else if (!PyUnicode_Check(text)) {
        view.text_fault =
            Fault::wrong_type(std::string("element text must be str, not ") + Py_TYPE(text)->tp_name);
      } else {
        view.text = strip(held(text));
      }
      PyObject* metadata = item(element, metadata_key);
      if (metadata == nullptr) {
        view.metadata_fault = Fault::missing("metadata");
      } else if (!PyDict_Check(metadata)) {
        view.metadata_fault = Fault::wrong_type(std::string("element metadata must be a mapping, not ") +
                                                Py_TYPE(metadata)->tp_name);
      } else {
        auto field = [&](PyObject* key) {
          PyObject* value = item(metadata, key);
          return value == nullptr ? Json(nullptr) : to_json(value);
        };
        view.page_number = field(page_key);
        view.chapter_number = field(chapter_key);
        PyObject* structure = item(metadata, structure_key);
        if (structure != nullptr && PyUnicode_Check(structure)) {
          view.structure_text = held(structure);
        } else {
          view.structure = structure == nullptr ? Json(nullptr) : to_json(structure);
        }
      }
      list_.push_back(std::move(view));
    }
  }
  const std::vector<krv_router::id_regulation::CheckedElement>& list() const { return list_; }

 private:
  static PyObject* interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (s == nullptr) throw py::error_already_set();
    return s;
  }
  static PyObject* item(PyObject* dict, PyObject* key) {
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return value;
  }
  // The UTF-8 text of `s`, which stays alive while this object does.
  std::string_view held(PyObject* s) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s, &size);
    if (utf8 == nullptr) throw py::error_already_set();
    held_.push_back(py::reinterpret_borrow<py::object>(s));
    return {utf8, static_cast<size_t>(size)};
  }
  const Json& owned(Json value) { return owned_.emplace_back(std::move(value)); }

  std::vector<py::object> held_;
  std::deque<Json> owned_;
  std::vector<krv_router::id_regulation::CheckedElement> list_;
};

}  // namespace

void bind_krv_router_id_regulation(py::module_& m) {
  using namespace krv_router::id_regulation;

  krv_router_id_regulation_family::bind_family<"krv_router_id_regulation">(m);
  // The gates' inner steps, which the tests run on synthetic element lists.
  bound_class<IDRegulationRouteAssessor>()
      .def(
          "_evaluate",
          [](const IDRegulationRouteAssessor& a, const Json& parsed) {
            return std::make_shared<RouteDecision>(run_native([&] { return a.evaluate(parsed); }));
          },
          py::arg("parsed"))
      .def(
          "_get_first_resolved_element_metadata",
          [](const IDRegulationRouteAssessor&, const Json& parsed) {
            return IDRegulationRouteAssessor::get_first_resolved_element_metadata(parsed);
          },
          py::arg("parsed"))
      .def(
          "_get_article_number_gaps",
          [](const IDRegulationRouteAssessor& a, const Json& parsed) {
            return a.get_article_number_gaps(parsed);
          },
          py::arg("parsed"))
      .def(
          "_evaluate_corruption_checks",
          [](const IDRegulationRouteAssessor& a, const Json& parsed, const Json& first_resolved_element,
             int64_t structural_signal_count, const Json& legislation_type, bool is_amendment) {
            return std::make_shared<RouteDecision>(run_native([&] {
              return a.evaluate_corruption_checks(parsed, first_resolved_element, structural_signal_count,
                                                  legislation_type, is_amendment);
            }));
          },
          py::arg("parsed"), py::arg("first_resolved_element"), py::arg("structural_signal_count"),
          py::arg("legislation_type"), py::arg("is_amendment"))
      .def_property_readonly("_config", [](const IDRegulationRouteAssessor& a) { return a.config(); });

  m.attr("ROUTE_DECISION_KEY") = std::string(ROUTE_DECISION_KEY);
  bound_class<IDRegulationChunkerRouter>().def_static(
      "_build_route_decision",
      [](py::object chunker_type, py::list reasons, py::object error) {
        const std::string text = py::str(chunker_type).cast<std::string>();
        std::optional<model::ChunkerType> type = from_text<model::ChunkerType>(text);
        if (!type) throw ValueError(py::repr(chunker_type).cast<std::string>() + " is not a ChunkerType");
        std::optional<Json> public_error;
        if (!error.is_none()) public_error = to_json(error);
        py::dict record = from_json(IDRegulationChunkerRouter::build_route_decision(
                                        *type, reasons.cast<std::vector<std::string>>(), public_error))
                              .cast<py::dict>();
        // The record holds the caller's own member and list.
        record["chunker_type"] = chunker_type;
        record["reasons"] = reasons;
        if (!error.is_none()) record["error"] = error;
        return record;
      },
      py::arg("chunker_type"), py::arg("reasons"), py::kw_only(), py::arg("error") = py::none(),
      "The route-decision record: {\"chunker_type\", \"reasons\", \"codes\"} and \"error\" when given.");
  // The fail-closed answer for a caller's regulation error, recorded once
  // as the router records its own; the error's recorded flag follows.
  bound_class<IDRegulationLoaderRouter>().def(
      "_fail_closed_to_azure",
      [](IDRegulationLoaderRouter& router, py::handle error, py::object detail, bool already_logged,
         py::handle exc_info) {
        auto native = native_error(error);
        namespace reg = ::vorn_tessary::id_regulation;
        reg::ExcInfo info;
        if (py::isinstance(exc_info, imported("builtins").attr("BaseException"))) {
          info = reg::ExcInfo::of(*caught_exception(exc_info));
        } else if (exc_info.is(py::bool_(true))) {
          info.kind = reg::ExcInfo::Kind::kCurrent;
          info.error = caught_exception(imported("sys").attr("exc_info")()[py::int_(1)]);
        }
        const std::optional<std::string> text =
            detail.is_none() ? std::nullopt : std::optional<std::string>(py::str(detail).cast<std::string>());
        Json answer = router.fail_closed_to_azure(*native, text, already_logged, info);
        error.attr("recorded") = native->recorded();
        return from_json(answer);
      },
      py::arg("error"), py::kw_only(), py::arg("detail") = py::none(), py::arg("already_logged") = false,
      py::arg("exc_info") = false, "Records `error` and answers the cloud route with a decision naming it.");

  // The corruption checks: the caller's element dictionaries cross once,
  // the checks run without the interpreter lock.
  m.def(
      "find_corruption",
      [](py::handle elements, std::optional<std::string> title, std::optional<std::string> about,
         py::handle include_text) {
        const ElementViews views(elements);
        const bool with_text = PyObject_IsTrue(include_text.ptr()) == 1;
        return run_native([&] { return find_corruption(views.list(), title, about, with_text); });
      },
      py::arg("elements"), py::arg("title"), py::arg("about"), py::kw_only(),
      py::arg("include_text") = false);
  m.def(
      "classify_glued_pasal", [](const std::string& text) { return classify_glued_pasal(text); },
      py::arg("text"));
  m.def(
      "match_scan_error_keyword", [](const std::string& word) { return match_scan_error_keyword(word); },
      py::arg("word"));

  // The checks' patterns and thresholds; the tag sets as texts, which the
  // Python modules hold as structure tags.
  const py::object impossible = python_pattern(impossible_title_chars_re());
  const py::object midword = python_pattern(midword_punct_re());
  def_constant(m, "_IMPOSSIBLE_TITLE_CHARS_RE", impossible);
  def_constant(m, "_MIDWORD_PUNCT_RE", midword);
  py::list title_patterns;
  for (const auto& [kind, pattern] : title_char_corruption_patterns()) {
    py::object compiled = pattern == &impossible_title_chars_re() ? impossible
                          : pattern == &midword_punct_re()        ? midword
                                                                  : python_pattern(*pattern);
    title_patterns.append(py::make_tuple(py::str(kind.data(), kind.size()), compiled));
  }
  def_constant(m, "_TITLE_CHAR_CORRUPTION_PATTERNS", py::tuple(title_patterns));
  def_constant(m, "_YEAR_LIKE_RE", python_pattern(year_like_re()));
  def_constant(m, "_TITLE_CHAR_CONTEXT_CHARS", py::int_(TITLE_CHAR_CONTEXT_CHARS));
  def_constant(m, "_FINDING_TEXT_KEYS", text_set(FINDING_TEXT_KEYS));
  def_constant(m, "_LOOSE_CHAPTER_RE", python_pattern(loose_chapter_re()));
  def_constant(m, "_ARABIC_CHAPTER_RE", python_pattern(arabic_chapter_re()));
  def_constant(m, "_INSERTED_CHAPTER_SUFFIX_RE", python_pattern(inserted_chapter_suffix_re()));
  def_constant(m, "_LOOSE_PASAL_RE", python_pattern(loose_pasal_re()));
  def_constant(m, "_ROMAN_TOKEN_RE", python_pattern(roman_token_re()));
  def_constant(m, "_HAS_DIGIT_RE", python_pattern(has_digit_re()));
  def_constant(m, "_SCAN_ERROR_KEYWORDS", py::list(text_tuple(SCAN_ERROR_KEYWORDS)));
  def_constant(m, "_SCAN_ERROR_SIMILARITY_THRESHOLD", py::float_(SCAN_ERROR_SIMILARITY_THRESHOLD));
  def_constant(m, "_SCAN_ERROR_MAX_LEN_DIFF", py::int_(SCAN_ERROR_MAX_LEN_DIFF));
  py::list explanation;
  for (auto tag : EXPLANATION_STRUCTURES) explanation.append(std::string(to_string(tag)));
  m.attr("EXPLANATION_STRUCTURES") = explanation;
  def_constant(m, "_LEADING_INT_RE", python_pattern(leading_int_re()));
  py::list signals;
  for (auto tag : structural_signal_structures()) signals.append(std::string(to_string(tag)));
  m.attr("STRUCTURAL_SIGNAL_STRUCTURES") = signals;

  py::list reasons;
  for (const auto& row : members<RouteReason>())
    reasons.append(py::make_tuple(std::string(row.name), std::string(row.text)));
  m.attr("ROUTE_REASONS") = reasons;
}

}  // namespace vorn_tessary::py_bind
