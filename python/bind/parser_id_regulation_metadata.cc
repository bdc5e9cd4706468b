// vorn_tessary.parser.id_regulation.metadata_extractor and
// .amending_article_resolver: the document metadata of a regulation read from
// its text, and the owners of the elements of an omnibus law's amending
// articles. Dates cross as ISO texts; the Python modules make them dates.
#include <optional>
#include <string>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/parser/id_regulation/amending_article_resolver.h"
#include "vorn_tessary/parser/id_regulation/metadata_extractor.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::py_bind {
namespace {

namespace pir = vorn_tessary::parser::id_regulation;

// An empty date goes out as None, never as an empty text. Dates come back in through date_arg,
// which takes an object and not this text.
py::object iso(const std::optional<pir::CalendarDate>& d) {
  return d ? py::object(py::str(d->iso())) : py::object(py::none());
}

// Reads the year, month and day attributes, so a datetime works as well as a date, and an ISO text
// fails with AttributeError. Only None gives an empty date.
std::optional<pir::CalendarDate> date_arg(py::handle d) {
  if (d.is_none()) return std::nullopt;
  return pir::CalendarDate{d.attr("year").cast<int>(), d.attr("month").cast<int>(),
                           d.attr("day").cast<int>()};
}

// Offsets go out unconverted and spans_arg takes them back unconverted, so the list from
// find_amendment_item_body_spans can be handed straight to is_within.
py::list span_list(const std::vector<pir::TextSpan>& spans) {
  py::list out;
  for (const auto& s : spans) out.append(py::make_tuple(s.start, s.end));
  return out;
}

std::vector<pir::TextSpan> spans_arg(py::handle spans) {
  std::vector<pir::TextSpan> out;
  for (py::handle s : spans) {
    // The borrow checks no type: an item that cannot be indexed raises only when t[0] is read.
    // Entries after the second are ignored.
    auto t = py::reinterpret_borrow<py::sequence>(s);
    out.push_back({t[0].cast<long>(), t[1].cast<long>()});
  }
  return out;
}

// None stays absent and anything else goes through str(), so the number 2012 arrives as "2012" and
// an empty text stays present.
std::optional<std::string> opt_str(py::handle v) {
  return v.is_none() ? std::nullopt : std::optional<std::string>(py::str(v).cast<std::string>());
}

// A citation from anything with group("type"), group("number"), group("year").
pir::Citation citation_arg(py::handle match) {
  auto group = [&match](const char* name) { return opt_str(match.attr("group")(name)); };
  // A type or number group that took no part in the match becomes an empty text, while a missing
  // year stays absent, so the resolver can tell "no year" from a year that was read.
  return {group("type").value_or(""), group("number").value_or(""), group("year")};
}

}  // namespace

// Functions whose arguments and results convert as they are get bound by address. The lambdas
// adapt the rest: dates, spans, enums, JSON trees and citations.
void bind_parser_id_regulation_metadata(py::module_& m) {
  m.attr("PREAMBLE_BOUNDARY_RE") = python_pattern(pir::preamble_boundary_re());
  m.attr("REVOCATION_ARTICLE_BOUND_RE") = python_pattern(pir::revocation_article_bound_re());
  def_function<[](std::string_view full_text, std::string_view pdf_path, Json overrides) {
    // The overrides are already a JSON tree here, so the extraction can run without the GIL. The
    // Python result is built only after without_gil has returned and the lock is held again.
    const pir::IDRegulationParserMetadata r = without_gil(
        [](std::string_view full_text, std::string_view pdf_path, const Json& overrides) {
          return pir::extract_regulation_metadata(full_text, pdf_path, overrides);
        },
        full_text, pdf_path, overrides);
    return from_json(pir::build_document_metadata(r));
  }>(m, "extract_regulation_metadata");
  def_function<&pir::resolve_regulation_reference>(m, "resolve_regulation_reference");
  def_function<[](Json overrides) { return from_json(pir::coerce_overrides(overrides)); }>(
      m, "coerce_overrides");
  def_function<&pir::truncate_at_first_lowercase_line>(m, "truncate_at_first_lowercase_line");
  def_function<&pir::extract_regulation_number_candidates>(m, "extract_regulation_number_candidates");
  def_function<&pir::synthesize_number_year>(m, "synthesize_number_year");
  def_function<&pir::resolve_regulation_number>(m, "resolve_regulation_number");
  def_function<[](std::string_view type, std::optional<std::string> sub_type) {
    return pir::regulation_id_prefix(type, sub_type);
  }>(m, "regulation_id_prefix");
  def_function<[](std::string_view type, std::string_view number, long long year,
                  std::optional<std::string> sub_type) {
    return pir::build_regulation_id(type, number, year, sub_type);
  }>(m, "build_regulation_id");
  def_function<[] {
    // A list of pairs keeps the order of the rule table and would keep a repeated keyword, both of
    // which a dict keyed by keyword could lose or hide.
    py::list rows;
    for (const auto& [keyword, type] : pir::legislation_type_keyword_rules())
      rows.append(py::make_tuple(keyword, std::string(to_string(type))));
    return rows;
  }>(m, "keyword_rules");
  // Gives the smallest of the keywords' earliest positions, but only if the header holds every one
  // of them. Keywords found at 12 and 5 give 5; if either is missing the answer is None.
  def_function<[](std::vector<std::string> keywords, std::string_view header) -> py::object {
    std::optional<size_t> best;
    for (const std::string& k : keywords) {
      auto at = pir::find_earliest_keyword_position(k, header);
      if (!at) return py::none();
      if (!best || *at < *best) best = at;
    }
    // Reached without a position only for an empty keyword list, which gives None and not 0, since
    // 0 means a match at the very start.
    if (!best) return py::none();
    // The native position counts bytes, while Python indexes a str by code point. With one
    // two-byte letter before the keyword, byte offset 2 becomes 1.
    return py::int_(code_point_length(header.substr(0, *best)));
  }>(m, "find_earliest_keyword_position");
  def_function<[](std::string_view number, std::string_view text) {
    // The enum crosses as its text from to_string, as it does in keyword_rules and
    // resolve_citation_legislation_type, so the Python side sees no native enum type.
    return std::string(to_string(pir::extract_legislation_type(number, text)));
  }>(m, "extract_legislation_type");
  def_function<&pir::extract_legislation_sub_type>(m, "extract_legislation_sub_type");
  def_function<[](std::string_view d, std::string_view month, std::string_view y) {
    return iso(pir::parse_id_date(d, month, y));
  }>(m, "parse_id_date");
  def_function<[](std::string_view full_text, std::string_view tail) {
    auto [s, e, f] = pir::extract_dates(full_text, tail);
    // Each date is converted on its own, so the tuple has three entries even when some dates are
    // missing, and callers can unpack it without checking its length.
    return py::make_tuple(iso(s), iso(e), iso(f));
  }>(m, "extract_dates");
  def_function<[](py::handle effective, py::handle enacted, py::handle signing, long long year) {
    // The three dates share one type, so a swapped pair would still compile; keep the order
    // effective, enacted, signing. Each may be None.
    return pir::build_version_tag(date_arg(effective), date_arg(enacted), date_arg(signing), year);
  }>(m, "build_version_tag");
  def_function<[](std::string_view item) {
    return std::string(to_string(pir::resolve_citation_legislation_type(item)));
  }>(m, "resolve_citation_legislation_type");
  def_function<[](py::handle match) {
    // The match is read completely into a Citation first, so the resolver works on native texts
    // and never calls back into Python.
    return pir::resolve_regulation_id_from_citation(citation_arg(match));
  }>(m, "resolve_regulation_id_from_citation");
  def_function<&pir::get_citation_year>(m, "get_citation_year");
  def_function<&pir::extract_legal_bases>(m, "extract_legal_bases");
  def_function<[](std::string_view text, bool is_amendment) {
    return span_list(pir::find_amendment_item_body_spans(text, is_amendment));
  }>(m, "find_amendment_item_body_spans");
  def_function<[](std::string_view text, bool is_amendment) {
    return span_list(pir::find_amendment_quoted_payload_spans(text, is_amendment));
  }>(m, "find_amendment_quoted_payload_spans");
  def_function<&pir::strip_amendment_item_body>(m, "strip_amendment_item_body");
  // The spans are converted again on every call, so testing many offsets against a long list costs
  // the whole list each time.
  def_function<[](long offset, py::handle spans) { return pir::is_within(offset, spans_arg(spans)); }>(
      m, "is_within");
  def_function<&pir::extract_amended_regulations>(m, "extract_amended_regulations");
  def_function<&pir::resolve_amended_id>(m, "resolve_amended_id");
  def_function<&pir::derive_amends_regulation>(m, "derive_amends_regulation");
  def_function<[](std::optional<std::string> number, std::string_view type,
                  std::optional<std::string> sub_type) {
    return pir::qualify_amends_regulation(number, type, sub_type);
  }>(m, "qualify_amends_regulation");
  def_function<&pir::extract_revoked_regulations>(m, "extract_revoked_regulations");
  def_function<&pir::build_unstructured_revocation_window>(m, "build_unstructured_revocation_window");
  def_function<&pir::revoked_ids_in_window>(m, "revoked_ids_in_window");
  def_function<&pir::is_provision_scoped>(m, "is_provision_scoped");
  def_function<&pir::is_provision_scoped_after>(m, "is_provision_scoped_after");

  def_function<[](std::vector<std::string> texts) {
    // The texts are already native strings, so resolving the whole list needs no Python object and
    // runs without the GIL.
    const std::map<size_t, pir::AmendingArticle> owners = without_gil(
        [](const std::vector<std::string>& texts) { return pir::resolve_amending_articles(texts); }, texts);
    // Holds just the indexes the resolver returned, each with its host article and regulation id.
    // Nothing here fills in the others, so a caller must allow for a missing key.
    py::dict out;
    for (const auto& [index, a] : owners)
      out[py::int_(index)] = py::make_tuple(a.host_article, a.regulation_id);
    return out;
  }>(m, "resolve_amending_articles");
  def_function<&pir::build_next_article_numbers>(m, "build_next_article_numbers");
}

}  // namespace vorn_tessary::py_bind
