#include "vorn_datastore/rest_requests.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "vorn_datastore/json_spans.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"

namespace vorn_datastore::rest {

using vorn_tessary::ValueError;

namespace {

void append_number_keyword(double d, std::string& out) {
  char buf[400];
  if (std::isfinite(d) && d == std::floor(d)) {
    if (std::fabs(d) < 9.2e18) {
      out += std::to_string(static_cast<int64_t>(d));
    } else {
      std::snprintf(buf, sizeof buf, "%.0f", d);  // every digit of the integer
      out += buf;
    }
    return;
  }
  auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  out.append(buf, end);
}

}  // namespace

// The keyword that stands for `v` in the flattened copy and in filters on
// it; "" for null.
std::string flat_keyword(const Json& v) {
  std::string k;
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return k;
    case Json::value_t::string:
      k = "s:" + v.get_ref<const std::string&>();
      break;
    case Json::value_t::boolean:
      k = v.get<bool>() ? "n:1" : "n:0";
      break;
    case Json::value_t::number_integer:
      k = "n:" + std::to_string(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      k = "n:";
      if (v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        k += std::to_string(v.get<uint64_t>());
      } else {
        append_number_keyword(static_cast<double>(v.get<uint64_t>()), k);
      }
      break;
    case Json::value_t::number_float:
      k = "n:";
      append_number_keyword(v.get<double>(), k);
      break;
    case Json::value_t::binary:
      if (vorn_tessary::is_big_integer(v)) {
        k = "n:";
        k += vorn_tessary::big_integer_digits(v);
        break;
      }
      [[fallthrough]];
    case Json::value_t::array:
    case Json::value_t::object:
      k = "j:" + vorn_tessary::dump_compact(v);
      break;
  }
  if (k.size() > kMaxKeyword) k = "h:" + vorn_tessary::sha256_hex(k);
  return k;
}

namespace {

// The mapped field of metadata `key` ("" for none): the file and chunk ids
// are keywords and the order a number. They hold values of their own kind
// only; the copy holds those keys only for values of another kind.
std::string mapped_field(const std::string& key) {
  if (key == "file_id" || key == "chunk_id" || key == "order") return "metadata." + key;
  return "";
}
bool fits_mapped(const std::string& key, const Json& v) {
  return key == "order" ? v.is_number() : v.is_string();
}

// Whether the copy leaves out metadata `key` under a path of `at` bytes: a
// key no filter path can name, a null value (`is_null`), a path too long,
// or a mapped key holding a value of its field's kind (`fits`).
bool left_out_of_copy(size_t at, const std::string& key, bool is_null, bool fits) {
  return key.empty() || key.find_first_of(std::string_view(".\0", 2)) != std::string::npos || is_null ||
         at + key.size() + 1 > kMaxFlatPath || (at == 0 && !mapped_field(key).empty() && fits);
}

// Appends the term of `key` under `path` with `keyword`, after a comma
// unless `first`; `below` appends the terms of an object's keys.
template <class Below>
void append_term(std::string& path, const std::string& key, std::string_view keyword, bool& first,
                 std::string& out, Below&& below) {
  const size_t at = path.size();
  if (at) path += '.';
  path += key;
  if (!first) out += ',';
  first = false;
  std::string term = path;
  term += kPathEnd;
  term += keyword;
  vorn_tessary::append_json_string(term, false, out);
  below();
  path.resize(at);
}

// Appends the copy's terms of the metadata object `md` whose key path so
// far is `path` ("" at the top), each after a comma unless `first`.
void append_terms(const Json& md, std::string& path, bool& first, std::string& out) {
  for (auto it = md.begin(); it != md.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (left_out_of_copy(path.size(), key, v.is_null(), fits_mapped(key, v))) continue;
    append_term(path, key, v.is_object() ? std::string("o:") : flat_keyword(v), first, out, [&] {
      if (v.is_object()) append_terms(v, path, first, out);
    });
  }
}

}  // namespace

// Appends the copy field of a record with `metadata`.
void append_flat_copy(const Json& metadata, std::string& out) {
  out += std::string(",\"") + kFlatField + "\":[";
  if (metadata.is_object()) {
    std::string path;
    bool first = true;
    append_terms(metadata, path, first, out);
  }
  out += ']';
}

namespace {

// The query on the copy for the metadata key path `keys` (after
// "metadata") equal to `values` (one of them when `many`).
Json flat_query(const std::vector<std::string>& keys, const Json& values, bool many) {
  std::string path;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (i > 1) path += '.';
    path += keys[i];
  }
  path += kPathEnd;
  auto term = [&](const Json& v) {
    if (v.is_object()) throw ValueError("a filter value cannot be an object for this engine");
    return path + flat_keyword(v);
  };
  if (!many) {
    if (values.is_null()) {
      return {{"bool", {{"must_not", {{"prefix", {{kFlatField, path}}}}}}}};
    }
    return {{"term", {{kFlatField, term(values)}}}};
  }
  Json words = Json::array();
  for (const Json& v : values) {
    if (!v.is_null()) words.push_back(term(v));
  }
  return {{"terms", {{kFlatField, words}}}};
}

}  // namespace

Json query_of(const Filter& f) {
  if (f.op == Filter::Op::kAnd) {
    Json clauses = Json::array();
    for (const Filter& o : f.operands) clauses.push_back(query_of(o));
    return {{"bool", {{"filter", clauses}}}};
  }
  const bool many = f.op == Filter::Op::kIn;
  std::vector<std::string> keys = field_path(f.field);
  if (keys.size() == 1 && keys[0] == "id") {
    if (f.value.is_null()) return {{"bool", {{"must_not", {{"match_all", Json::object()}}}}}};
    return {{"ids", {{"values", many ? f.value : Json::array({f.value})}}}};
  }
  std::string field;
  if (keys.size() == 1 && keys[0] == "content") {
    field = "content";
  } else if (keys[0] != "metadata" || keys.size() < 2) {
    throw ValueError("a filter field is 'id', 'content' or 'metadata.<key>': " + f.field);
  } else if (keys.size() == 2) {
    field = mapped_field(keys[1]);
  }
  if (field.empty()) return flat_query(keys, f.value, many);
  if (keys[0] == "metadata") {
    // A mapped key: values of its kind are looked up in its field, others
    // in the copy.
    const std::string& key = keys[1];
    if (!many) {
      if (f.value.is_null() || fits_mapped(key, f.value)) {
        return f.value.is_null() ? Json{{"bool", {{"must_not", {{"exists", {{"field", field}}}}}}}}
                                 : Json{{"term", {{field, f.value}}}};
      }
      return flat_query(keys, f.value, false);
    }
    Json own = Json::array(), other = Json::array();
    for (const Json& v : f.value) (fits_mapped(key, v) ? own : other).push_back(v);
    if (other.empty()) return {{"terms", {{field, own}}}};
    if (own.empty()) return flat_query(keys, other, true);
    return {{"bool",
             {{"should", Json::array({Json{{"terms", {{field, own}}}}, flat_query(keys, other, true)})},
              {"minimum_should_match", 1}}}};
  }
  if (many) return {{"terms", {{field, f.value}}}};
  if (f.value.is_null()) return {{"bool", {{"must_not", {{"exists", {{"field", field}}}}}}}};
  if (f.value.is_structured()) throw ValueError("a filter value must be a scalar for this engine");
  return {{"term", {{field, f.value}}}};
}

Json query_of(const std::optional<Filter>& f) {
  if (!f) return {{"match_all", Json::object()}};
  return query_of(*f);
}

// A store field as the engines name it (an order_by field).
std::string es_field(const std::string& field) {
  field_path(field);  // checks the path
  return field;
}

namespace {

// append_terms for metadata held as JSON text: the same terms in the same
// order, each value read from its own text, no tree built.
void append_terms(JsonSpans& in, std::string& path, bool& first, std::string& out) {
  in.each_member([&](std::string_view raw_key) {
    const std::string key = JsonSpans::text_of(raw_key);
    const std::string_view raw = in.value();
    const char kind = raw.front();  // a value is never empty
    const bool number = kind == '-' || (kind >= '0' && kind <= '9');
    if (left_out_of_copy(path.size(), key, kind == 'n', key == "order" ? number : kind == '"')) {
      return;
    }
    std::string keyword;
    if (kind == '{') {
      keyword = "o:";
    } else if (kind == '"') {
      keyword = "s:" + JsonSpans::text_of(raw);
      if (keyword.size() > kMaxKeyword) keyword = "h:" + vorn_tessary::sha256_hex(keyword);
    } else {
      keyword = flat_keyword(vorn_tessary::loads(raw));
    }
    append_term(path, key, keyword, first, out, [&] {
      if (kind != '{') return;
      JsonSpans nested(raw);
      append_terms(nested, path, first, out);
    });
  });
}

}  // namespace

// append_flat_copy for metadata held as compact JSON text of an object.
void append_flat_copy_text(std::string_view metadata_json, std::string& out) {
  out += std::string(",\"") + kFlatField + "\":[";
  std::string path;
  bool first = true;
  JsonSpans in(metadata_json);
  append_terms(in, path, first, out);
  out += ']';
}

void append_vector(const Vector& v, const std::string& engine, std::string& body) {
  double scale = 1;
  if (engine == "elasticsearch") {
    double n = 0;
    for (float x : v) n += double(x) * x;
    if (n > 0 && std::isfinite(n)) scale = 1 / std::sqrt(n);
  }
  body += ",\"embedding\":[";
  char number[32];
  for (size_t k = 0; k < v.size(); ++k) {
    if (k) body += ',';
    const float x = static_cast<float>(v[k] * scale);
    if (!std::isfinite(x)) {
      body += "null";
      continue;
    }
    auto end = std::to_chars(number, number + sizeof number, x).ptr;
    body.append(number, end);
  }
  body += ']';
}

void append_index_record(const Chunk& c, const Vector* vector, const std::string& mark,
                         const std::string& engine, std::string& body) {
  if (c.id.empty()) throw ValueError("a record needs a non-empty id");
  // Metadata made as stored text was checked by its maker.
  if (!c.has_stored_metadata()) check_storable(c.metadata);
  // Written straight into the body: the record is not copied first.
  std::string id;
  vorn_tessary::append_json_string(c.id, false, id);
  body += "{\"index\":{\"_id\":";
  body += id;
  body += "}}\n{\"id\":";
  body += id;
  body += ",\"content\":";
  vorn_tessary::append_json_string(c.content, false, body);
  body += ",\"metadata\":";
  if (c.has_stored_metadata()) {
    body += c.metadata_json;
    append_flat_copy_text(c.metadata_json, body);
  } else {
    body += c.metadata.is_null() ? std::string("{}") : vorn_tessary::dump_compact(c.metadata);
    append_flat_copy(c.metadata, body);
  }
  if (vector) append_vector(*vector, engine, body);
  if (!mark.empty()) body += std::string(",\"") + kMarkField + "\":\"" + mark + "\"";
  body += "}\n";
}

void append_versioned(const std::string& index, const char* action, const Json& hit, std::string& body) {
  body += Json{{action,
                {{"_index", index},
                 {"_id", hit.at("_id")},
                 {"if_seq_no", hit.at("_seq_no")},
                 {"if_primary_term", hit.at("_primary_term")}}}}
              .dump();
  body += '\n';
}

std::string restore_body(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string restore;
  for (const auto& [id, source] : records) {
    restore += "{\"index\":{\"_id\":";
    vorn_tessary::append_json_string(id, false, restore);
    restore += "}}\n" + source + "\n";
  }
  return restore;
}

Json mapping_properties(const std::string& engine, int64_t dims) {
  Json props = {{"id", {{"type", "keyword"}}},
                {"content", {{"type", "text"}}},
                {kMarkField, {{"type", "keyword"}}},
                {kFlatField, {{"type", "keyword"}, {"doc_values", false}}},
                {"metadata",
                 {{"type", "object"},
                  {"dynamic", false},
                  {"properties",
                   {{"file_id", {{"type", "keyword"}}},
                    {"chunk_id", {{"type", "keyword"}}},
                    {"order", {{"type", "double"}}}}}}}};
  if (engine == "elasticsearch") {
    Json vec = {{"type", "dense_vector"},
                {"index", true},
                {"similarity", "max_inner_product"},
                {"index_options", {{"type", "hnsw"}}}};
    if (dims > 0) vec["dims"] = dims;
    props["embedding"] = vec;
  }
  return props;
}

Json source_filter(const std::string& engine) {
  if (engine == "opensearch") return true;
  return {{"excludes", Json::array({"embedding", kFlatField})}};
}

Json text_search_body(const std::string& query, const std::optional<Filter>& filters, int64_t limit,
                      const std::string& engine) {
  Json must = {{"match", {{"content", query}}}};
  Json q = {{"bool", {{"must", Json::array({must})}}}};
  if (filters) q["bool"]["filter"] = Json::array({query_of(*filters)});
  return {{"query", q}, {"size", limit}, {"_source", source_filter(engine)}};
}

Json script_score_body(const Vector& q, int64_t k, const std::optional<Filter>& filters,
                       const std::string& engine) {
  return {{"size", k},
          {"min_score", 0.5},
          {"_source", source_filter(engine)},
          {"query",
           {{"script_score",
             {{"query", query_of(filters)},
              {"script",
               {{"lang", "painless"},
                {"source",
                 "def v = params._source.embedding; if (v == null || v.size() != params.q.size()) "
                 "{ return 0.0; } double dot = 0, a = 0, b = 0; for (int i = 0; i < v.size(); ++i) "
                 "{ double x = v[i] == null ? 0 : v[i]; double y = params.q[i]; dot += x * y; "
                 "a += x * x; b += y * y; } "
                 "if (a == 0 || b == 0) { return 2.0; } return 2.0 + dot / Math.sqrt(a * b);"},
                {"params", {{"q", q}}}}}}}}}};
}

Json knn_body(const Vector& q, int64_t k, const std::optional<Filter>& filters, const std::string& engine) {
  k = std::min(k, kMaxK);
  double n = 0;
  for (float x : q) n += double(x) * x;
  const double scale = n > 0 && std::isfinite(n) ? 1 / std::sqrt(n) : 1;
  Json unit = Json::array();
  for (float x : q) unit.push_back(static_cast<float>(x * scale));
  Json knn = {{"field", "embedding"},
              {"query_vector", unit},
              {"k", k},
              {"num_candidates", std::min(kMaxK, std::max<int64_t>(100, 2 * k))}};
  if (filters) knn["filter"] = query_of(*filters);
  return {{"knn", knn}, {"size", k}, {"_source", source_filter(engine)}};
}

}  // namespace vorn_datastore::rest
