// vorn_tessary.parser.id_regulation (models, parser_utils) and the pattern
// texts of vorn_tessary.utils.id_regulation.constants: the document metadata
// record, legislation types, the stateless parsing primitives, and the
// pattern catalogue the Python constants compile with `re`.
#include <array>
#include <optional>
#include <string>

#include "python/bind/binding.h"
#include "vorn_tessary/parser/id_regulation/models.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/py_errors.h"

namespace vorn_tessary::py_bind {
namespace {

namespace reg = vorn_tessary::id_regulation;
namespace pir = vorn_tessary::parser::id_regulation;

// A regulation pattern match as Python code reads it.
struct PyMatch {
  re::Match m;
  static py::object text(std::string_view s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
  }
  py::object group(py::handle g) const {
    if (PyLong_CheckExact(g.ptr())) {
      const int n = static_cast<int>(PyLong_AsLong(g.ptr()));
      return m.matched(n) ? text(m.group(n)) : py::object(py::none());
    }
    if (py::isinstance<py::str>(g)) {
      const std::string name = g.cast<std::string>();
      return m.matched(name) ? text(m.group(name)) : py::object(py::none());
    }
    const int n = g.cast<int>();
    return m.matched(n) ? text(m.group(n)) : py::object(py::none());
  }
};

// The match moves into the Python object; nothing is copied.
py::object wrap(std::optional<re::Match> m) {
  return m ? py::cast(PyMatch{std::move(*m)}) : py::object(py::none());
}

std::optional<re::Match> unwrap(py::handle m) {
  if (m.is_none()) return std::nullopt;
  return m.cast<const PyMatch&>().m;
}

py::object optional_int(std::optional<long long> v) { return v ? py::object(py::int_(*v)) : py::object(py::none()); }

// Python dates and byte texts -> Json the native reader understands (ISO and
// decoded text); other values as they are.
Json metadata_json(py::handle meta) {
  const py::object& datetime = imported("datetime");
  if (!py::isinstance<py::dict>(meta)) return to_json(meta);
  py::dict copy;
  for (auto [key, value] : meta.cast<py::dict>()) {
    if (py::isinstance<py::bytes>(value)) {
      copy[key] = value.attr("decode")("utf-8");
    } else if (py::isinstance(value, datetime.attr("date"))) {
      py::object day = py::isinstance(value, datetime.attr("datetime")) ? value.attr("date")() : py::reinterpret_borrow<py::object>(value);
      copy[key] = day.attr("isoformat")();
    } else {
      copy[key] = value;
    }
  }
  return to_json(copy);
}

py::object date_or_none(const std::optional<pir::CalendarDate>& d) {
  if (!d) return py::none();
  return imported("datetime").attr("date")(d->year, d->month, d->day);
}

std::optional<pir::CalendarDate> date_from(py::handle value) {
  if (value.is_none()) return std::nullopt;
  return pir::CalendarDate{value.attr("year").cast<int>(), value.attr("month").cast<int>(),
                           value.attr("day").cast<int>()};
}

pir::MarkerReader marker_reader(py::handle reader) {
  if (py::isinstance<py::str>(reader)) {
    const std::string kind = reader.cast<std::string>();
    if (kind == reg::POINT_MARKER_KIND) return &pir::read_point_marker;
    if (kind == reg::ORDINAL_MARKER_KIND) return &pir::read_ordinal_marker;
    throw ValueError("unknown marker kind " + kind);
  }
  auto fn = std::make_shared<PyRef>(reader);
  return [fn](std::string_view text) -> std::optional<long long> {
    py::object v = fn->get()(std::string(text));
    return v.is_none() ? std::nullopt : std::optional<long long>(v.cast<long long>());
  };
}

// An element dict's "text" ("" when missing or empty) and non-empty
// "metadata" dict (None otherwise).
std::string element_text(py::handle element) {
  PyObject* text = PyDict_Check(element.ptr()) ? PyDict_GetItemString(element.ptr(), "text") : nullptr;
  if (!text || !PyUnicode_Check(text)) return {};
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<size_t>(size));
}

py::object element_metadata(py::handle element) {
  PyObject* meta = PyDict_Check(element.ptr()) ? PyDict_GetItemString(element.ptr(), "metadata") : nullptr;
  if (!meta || !PyDict_Check(meta) || PyDict_Size(meta) == 0) return py::none();
  return py::reinterpret_borrow<py::object>(meta);
}

// A metadata entry as Json, null when missing.
Json metadata_value(const py::object& meta, const char* key) {
  if (meta.is_none()) return nullptr;
  PyObject* value = PyDict_GetItemString(meta.ptr(), key);
  return value ? to_json(value) : Json(nullptr);
}

// A new dict with the entries of `d` (py::dict(d) would be `d` itself).
py::dict copy_dict(py::handle d) {
  PyObject* copy = PyDict_Copy(d.ptr());
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(copy);
}

// An element dict as the list walks read it: its text and the named
// metadata entries only, so a long list crosses without its metadata.
// Anything but a dict with a dict for metadata converts whole.
using WalkKeys = std::array<std::string_view, 2>;

// The metadata entries the content walk reads: the furniture flag and the
// structure tag.
WalkKeys walk_keys() {
  return {reg::PAGE_FURNITURE_METADATA_KEY, reg::to_string(reg::RegulationParserMetadataKey::STRUCTURE)};
}

Json slim_element(py::handle element, const WalkKeys& keys) {
  PyObject* e = element.ptr();
  if (!PyDict_Check(e)) return to_json(element);
  PyObject* meta = PyDict_GetItemString(e, "metadata");
  if (meta && !PyDict_Check(meta)) return to_json(element);
  Json out = Json::object();
  if (PyObject* text = PyDict_GetItemString(e, "text"); text && PyUnicode_Check(text)) {
    out["text"] = to_json(text);
  }
  if (meta) {
    Json m = Json::object();
    for (std::string_view key : keys) {
      const std::string k(key);
      if (PyObject* v = PyDict_GetItemString(meta, k.c_str())) m[k] = to_json(v);
    }
    out["metadata"] = std::move(m);
  }
  return out;
}

Json slim_elements(py::handle elements) {
  const WalkKeys keys = walk_keys();
  Json out = Json::array();
  for (py::handle e : elements) out.push_back(slim_element(e, keys));
  return out;
}

std::vector<std::string> texts(py::handle seq) {
  std::vector<std::string> out;
  for (py::handle item : seq) out.push_back(item.is_none() ? std::string() : item.cast<std::string>());
  return out;
}

}  // namespace

void bind_parser_id_regulation(py::module_& m) {

  py::class_<PyMatch>(m, "RegulationMatch", py::module_local())
      .def("group", [](const PyMatch& self, py::args groups) -> py::object {
        if (groups.empty()) return self.group(py::int_(0));
        if (groups.size() == 1) return self.group(groups[0]);
        py::list out;
        for (py::handle g : groups) out.append(self.group(g));
        return py::tuple(out);
      })
      .def("groups", [](const PyMatch& self) {
        py::list out;
        for (int g = 1; g <= self.m.group_count(); ++g) out.append(self.group(py::int_(g)));
        return py::tuple(out);
      })
      .def("groupdict", [](const PyMatch& self) {
        py::dict out;
        for (const auto& [name, value] : self.m.groupdict())
          out[py::str(name)] = value ? py::object(py::str(std::string(*value))) : py::object(py::none());
        return out;
      })
      .def("start", [](const PyMatch& self, int g) { return self.m.start(g); }, py::arg("group") = 0)
      .def("end", [](const PyMatch& self, int g) { return self.m.end(g); }, py::arg("group") = 0)
      .def("span", [](const PyMatch& self, int g) { return self.m.span(g); }, py::arg("group") = 0)
      .def("__getitem__", [](const PyMatch& self, py::handle g) { return self.group(g); });

  // Pattern catalogue: (name, text, flags) rows and the plain pieces.
  m.def("pattern_sources", [] {
    py::list rows;
    for (const reg::PatternSource& s : reg::pattern_sources())
      rows.append(py::make_tuple(std::string(s.name), s.text, s.flags));
    return rows;
  });
  m.def("pattern_pieces", [] {
    py::list rows;
    for (const auto& [name, text] : reg::pattern_pieces()) rows.append(py::make_tuple(std::string(name), text));
    return rows;
  });
  m.def("legislation_types", [] {
    py::list rows;
    for (const auto& row : pir::members<pir::LegislationType>()) rows.append(py::make_tuple(row.name, row.text));
    return rows;
  });

  // Document metadata record.
  m.def("read_document_metadata", [](py::handle meta) {
    pir::IDRegulationParserMetadata r = pir::IDRegulationParserMetadata::from_element_metadata(metadata_json(meta));
    py::dict out;
    out["title"] = from_json(r.title);
    out["regulation_number"] = from_json(r.regulation_number);
    out["year"] = from_json(r.year);
    out["is_amendment"] = from_json(r.is_amendment);
    out["legislation_type"] = from_json(r.legislation_type);
    out["legislation_sub_type"] = from_json(r.legislation_sub_type);
    out["about"] = from_json(r.about);
    out["date"] = date_or_none(r.date);
    out["enacted_on"] = date_or_none(r.enacted_on);
    out["effective_date"] = date_or_none(r.effective_date);
    out["amends_regulations"] = py::cast(r.amends_regulations);
    out["revokes_regulations"] = py::cast(r.revokes_regulations);
    out["legal_bases"] = py::cast(r.legal_bases);
    out["regulation_id"] = from_json(r.regulation_id);
    out["version_tag"] = from_json(r.version_tag);
    return out;
  });
  m.def("build_document_metadata", [](py::handle record) {
    pir::IDRegulationParserMetadata r;
    auto field = [&record](const char* name) { return to_json(py::object(record.attr(name))); };
    r.title = field("title");
    r.regulation_number = field("regulation_number");
    r.year = field("year");
    r.is_amendment = field("is_amendment");
    r.legislation_type = to_json(py::str(record.attr("legislation_type")));
    r.legislation_sub_type = field("legislation_sub_type");
    r.about = field("about");
    r.date = date_from(record.attr("date"));
    r.enacted_on = date_from(record.attr("enacted_on"));
    r.effective_date = date_from(record.attr("effective_date"));
    r.amends_regulations = record.attr("amends_regulations").cast<std::vector<std::string>>();
    r.revokes_regulations = record.attr("revokes_regulations").cast<std::vector<std::string>>();
    r.legal_bases = record.attr("legal_bases").cast<std::vector<std::string>>();
    r.regulation_id = field("regulation_id");
    r.version_tag = field("version_tag");
    return from_json(pir::build_document_metadata(r));
  });
  m.def("parse_iso_date", [](py::handle value) {
    return date_or_none(pir::parse_iso_date(metadata_json(py::dict(py::arg("v") = value))["v"]));
  });
  m.def("port_legacy_legislation_type", [](Json type, Json sub_type) {
    auto [t, s] = pir::port_legacy_legislation_type(type, sub_type);
    return py::make_tuple(from_json(t), from_json(s));
  });
  m.def("port_legacy_regulation_id", [](Json id) { return from_json(pir::port_legacy_regulation_id(id)); });

  // Page boilerplate, position and running furniture.
  def_text_function<[](std::string_view text) { return pir::is_page_boilerplate(text); }>(m, "is_page_boilerplate");
  m.def("is_page_boilerplate_element", [](py::handle element) {
    return pir::is_page_boilerplate_element(slim_element(element, walk_keys()));
  });
  m.def("page_boilerplate_flags", [](py::handle elements) {
    // The whole list in one crossing: one flag per element.
    const Json slim = slim_elements(elements);
    std::vector<bool> flags;
    flags.reserve(slim.size());
    for (const Json& e : slim) flags.push_back(pir::is_page_boilerplate_element(e));
    return flags;
  });
  m.def("build_page_boilerplate_element", [](Json element, Json document_metadata) {
    return from_json(pir::build_page_boilerplate_element(element, document_metadata));
  });
  m.def("is_page_foot_catchword", [](py::handle match) { return pir::is_page_foot_catchword(*unwrap(match)); });
  m.def("coerce_to_page_number", [](Json v) { return optional_int(pir::coerce_to_page_number(v)); });
  m.def("read_element_page_position", [](Json element) -> py::object {
    auto p = pir::read_element_page_position(element);
    return p ? py::object(py::make_tuple(p->page, p->top, p->bottom)) : py::object(py::none());
  });
  m.def("find_densest_page_band", [](const std::vector<std::tuple<long long, double, size_t>>& occurrences,
                                     double tolerance) {
    std::vector<pir::Occurrence> in;
    for (const auto& [page, top, index] : occurrences) in.push_back({page, top, index});
    py::list out;
    for (const pir::Occurrence& o : pir::find_densest_page_band(std::move(in), tolerance))
      out.append(py::make_tuple(o.page, o.top, o.index));
    return out;
  });
  m.def("build_page_furniture_key", [](Json element) { return pir::build_page_furniture_key(element); });
  m.def("mark_repeated_page_furniture", [](py::list elements) -> py::object {
    // Only the text, page number and coordinates cross; flagged elements are
    // copied on the Python side, every other element stays the same object.
    std::vector<std::string> texts_in;
    std::vector<pir::FurnitureFacts> facts;
    texts_in.reserve(elements.size());
    facts.reserve(elements.size());
    for (py::handle e : elements) {
      py::object meta = element_metadata(e);
      texts_in.push_back(element_text(e));
      facts.push_back({{}, metadata_value(meta, "page_number"), metadata_value(meta, "coordinates")});
    }
    for (size_t i = 0; i < facts.size(); ++i) facts[i].text = texts_in[i];
    std::set<size_t> flagged;
    {
      py::gil_scoped_release nogil;
      flagged = pir::find_repeated_page_furniture(facts);
    }
    if (flagged.empty()) return py::object(elements);
    py::list out(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) out[i] = elements[i];
    for (size_t i : flagged) {
      py::dict copy = copy_dict(elements[i]);
      py::object meta = element_metadata(elements[i]);
      py::dict new_meta = meta.is_none() ? py::dict() : copy_dict(meta);
      new_meta[py::str(std::string(reg::PAGE_FURNITURE_METADATA_KEY))] = py::bool_(true);
      copy["metadata"] = new_meta;
      out[i] = copy;
    }
    return py::object(out);
  });

  // Content walk and anchors.
  m.def("collect_content_texts", [](py::handle elements) {
    return pir::collect_content_texts(slim_elements(elements));
  });
  m.def("count_structural_anchors", [](py::handle elements) {
    return pir::count_structural_anchors(slim_elements(elements));
  });
  m.def("has_structure", [](py::handle elements, const std::string& structure) {
    return pir::has_structure(slim_elements(elements), structure);
  });

  // Pre-splitting: only texts cross; pieces are shallow copies with their own metadata.
  auto presplit = [](std::optional<std::vector<std::string>> (*pieces_of)(std::string_view)) {
    return [pieces_of](py::list elements) {
      std::vector<std::string> texts_in;
      texts_in.reserve(elements.size());
      for (py::handle e : elements) texts_in.push_back(element_text(e));
      std::vector<std::optional<std::vector<std::string>>> plans(texts_in.size());
      {
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < texts_in.size(); ++i) plans[i] = pieces_of(texts_in[i]);
      }
      py::list out;
      for (size_t i = 0; i < plans.size(); ++i) {
        if (!plans[i]) {
          out.append(elements[i]);
          continue;
        }
        py::object meta = element_metadata(elements[i]);
        for (const std::string& piece : *plans[i]) {
          py::dict copy = copy_dict(elements[i]);
          copy["metadata"] = meta.is_none() ? py::dict() : copy_dict(meta);
          copy["text"] = piece;
          out.append(copy);
        }
      }
      return out;
    };
  };
  m.def("presplit_at_article_boundaries", presplit(&pir::article_boundary_pieces));
  m.def("presplit_official_memorandum_inline_sub_points", presplit(&pir::memorandum_sub_point_pieces));
  m.def("presplit_at_annex_headings", presplit([](std::string_view text) {
    auto parts = pir::split_text_at_bare_annex_heading(text);
    return parts.size() < 2 ? std::nullopt : std::optional<std::vector<std::string>>(std::move(parts));
  }));
  m.def("split_text_at_bare_annex_heading", [](std::string_view text) {
    return pir::split_text_at_bare_annex_heading(text);
  });

  // Annex, article, elucidation and tail matchers.
  m.def("match_annex_heading", [](const std::string& text, bool allow_loose) {
    return wrap(pir::match_annex_heading(text, allow_loose));
  }, py::arg("text"), py::kw_only(), py::arg("allow_loose") = false);
  m.def("has_later_body_header", [](py::handle following, py::function is_body_header) {
    return pir::has_later_body_header(texts(following), [&](std::string_view t) {
      return is_body_header(std::string(t)).cast<bool>();
    });
  });
  m.def("should_allow_loose_annex_heading", [](bool annex_reached, bool past_body, py::handle following,
                                               py::function is_body_header) {
    return pir::should_allow_loose_annex_heading(annex_reached, past_body, texts(following), [&](std::string_view t) {
      return is_body_header(std::string(t)).cast<bool>();
    });
  }, py::kw_only(), py::arg("annex_reached"), py::arg("past_body"), py::arg("following_texts"),
     py::arg("is_body_header"));
  def_text_function<[](std::string_view text) { return wrap(pir::match_article_header(text)); }>(
      m, "match_article_header");
  def_text_function<[](std::string_view text) { return pir::is_regulation_article_header(text); }>(
      m, "is_regulation_article_header");
  m.def("match_explanation_article", [](std::string_view text) { return pir::match_explanation_article(text); });
  m.def("match_explanation_angka_number", [](std::string_view text) {
    return optional_int(pir::match_explanation_angka_number(text));
  });
  m.def("is_explanation_angka_catchword", [](long long n, py::handle following) {
    return pir::is_explanation_angka_catchword(n, texts(following));
  });
  m.def("is_amendment_explanation_item_boundary", [](std::string_view text) {
    return pir::is_amendment_explanation_item_boundary(text);
  });
  m.def("is_explanation_page_chrome", [](std::string_view text) { return pir::is_explanation_page_chrome(text); });
  def_text_function<[](std::string_view text) { return pir::is_enactment_tail_start(text); }>(
      m, "is_enactment_tail_start");

  // Amendment directives, containers and group headings.
  def_text_function<[](std::string_view text) { return wrap(pir::match_amendment_directive(text)); }>(
      m, "match_amendment_directive");
  m.def("resolve_amendment_operation", [](const std::string& text, py::handle verb_match) {
    auto [op, verb] = pir::resolve_amendment_operation(text, unwrap(verb_match));
    return py::make_tuple(op ? py::object(py::str(std::string(reg::to_string(*op)))) : py::object(py::none()),
                          wrap(std::move(verb)));
  }, py::arg("text"), py::arg("verb_match") = py::none());
  auto operation = [](py::handle op) -> std::optional<reg::AmendmentOperation> {
    if (op.is_none()) return std::nullopt;
    return reg::from_text<reg::AmendmentOperation>(py::str(op).cast<std::string>());
  };
  m.def("extract_amendment_target", [operation](const std::string& text, py::handle op, py::handle verb_match) {
    return pir::extract_amendment_target(text, operation(op), unwrap(verb_match));
  }, py::arg("directive_text"), py::arg("operation"), py::arg("verb_match") = py::none());
  m.def("read_directive_scope", [operation](const std::string& text, py::handle op, py::handle verb_match) {
    auto [articles, group] = pir::read_directive_scope(text, operation(op), unwrap(verb_match));
    return py::make_tuple(py::frozenset(py::cast(articles)), group);
  }, py::arg("directive_text"), py::arg("operation"), py::arg("verb_match") = py::none());
  m.def("is_tetap_only", [](std::string_view text) { return pir::is_tetap_only(text); });
  m.def("match_amendment_container", [](std::string_view text) { return pir::match_amendment_container(text); });
  m.def("match_amendment_group_header", [](std::string_view text) -> py::object {
    auto h = pir::match_amendment_group_header(text);
    if (!h) return py::none();
    return py::make_tuple(std::string(reg::to_string(std::get<0>(*h))), std::get<1>(*h), std::get<2>(*h));
  });
  m.def("extract_amendment_group_subject", [](std::string_view text) -> py::object {
    auto t = pir::extract_amendment_group_subject(text);
    if (!t) return py::none();
    return py::make_tuple(std::string(reg::to_string(t->level)), t->number, t->parent_chapter_number,
                          t->parent_part_number, t->parent_paragraph_number);
  });

  // List markers and runs.
  m.def("read_point_marker", [](std::string_view text) { return optional_int(pir::read_point_marker(text)); });
  m.def("read_ordinal_marker", [](std::string_view text) { return optional_int(pir::read_ordinal_marker(text)); });
  m.def("preferred_marker_kind", [](const std::string& legislation_type) -> std::optional<std::string> {
    auto kind = pir::preferred_marker_kind(legislation_type);
    return kind ? std::optional<std::string>(std::string(*kind)) : std::nullopt;
  });
  m.def("find_list_body_end", [](py::handle t) { return pir::find_list_body_end(texts(t)); });
  m.def("find_preamble_block_end", [](py::handle t) { return pir::find_preamble_block_end(texts(t)); });
  m.def("find_longest_marker_run", [](py::handle t, py::handle reader) {
    return pir::find_longest_marker_run(texts(t), marker_reader(reader));
  });
}

}  // namespace vorn_tessary::py_bind
