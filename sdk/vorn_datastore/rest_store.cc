#include "vorn_datastore/rest_store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "vorn_datastore/json_spans.h"
#include "vorn_datastore/store_http.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"

namespace vorn_datastore {
namespace {

using vorn_tessary::HttpRequest;
using vorn_tessary::HttpResponse;
using vorn_tessary::HttpTransportError;
using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

// Pages deeper than this are walked with search_after, as the engines refuse
// from + size beyond their result window.
constexpr int64_t kResultWindow = 10000;
// The field that marks the records of one replace (never read back).
constexpr const char* kMarkField = "vt_replace_mark";
// Records read per page by deletes and patches.
constexpr int64_t kWalkPage = 1000;
// Idle connections a store keeps for later requests.
constexpr size_t kIdleClients = 16;
// How often a patch reads again the records that changed under it.
constexpr int kPatchRounds = 5;

// Every metadata value is also written to one keyword field, as a term of
// its key path and its value, so that a filter on any metadata key finds it
// without a mapping per key (a flattened copy, as the engines' flattened
// field types hold one, in one term per value and without doc values).
// Equal values share one term: "s:" and the text for a string; "n:" and
// one spelling for a number or boolean (1, 1.0 and true are equal, as in the
// embedded store); "j:" and the JSON text for a list; "o:" marks an object,
// whose keys get terms of their own. Keys that no filter path can name
// (empty, or holding a dot or NUL) and null values are left out: a filter
// on null finds a record without the key.
constexpr const char* kFlatField = "vt_metadata";
// Between a term's key path and its value.
constexpr char kPathEnd = '\0';
// Longer values are held as their digest: engines refuse terms beyond
// 32,766 bytes.
constexpr size_t kMaxKeyword = 1024;
// Longer key paths are left out of the copy.
constexpr size_t kMaxFlatPath = 4096;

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
  return key.empty() || key.find_first_of(std::string_view(".\0", 2)) != std::string::npos ||
         is_null || at + key.size() + 1 > kMaxFlatPath ||
         (at == 0 && !mapped_field(key).empty() && fits);
}

// Appends the term of `key` under `path` with `keyword`, after a comma
// unless `first`; `below` appends the terms of an object's keys.
template <class Below>
void append_term(std::string& path, const std::string& key, std::string_view keyword,
                 bool& first, std::string& out, Below&& below) {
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
        return f.value.is_null()
                   ? Json{{"bool", {{"must_not", {{"exists", {{"field", field}}}}}}}}
                   : Json{{"term", {{field, f.value}}}};
      }
      return flat_query(keys, f.value, false);
    }
    Json own = Json::array(), other = Json::array();
    for (const Json& v : f.value) (fits_mapped(key, v) ? own : other).push_back(v);
    if (other.empty()) return {{"terms", {{field, own}}}};
    if (own.empty()) return flat_query(keys, other, true);
    return {{"bool", {{"should", Json::array({Json{{"terms", {{field, own}}}},
                                              flat_query(keys, other, true)})},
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

// append_flat_copy for metadata held as compact JSON text of an object.
void append_flat_copy_text(std::string_view metadata_json, std::string& out) {
  out += std::string(",\"") + kFlatField + "\":[";
  std::string path;
  bool first = true;
  JsonSpans in(metadata_json);
  append_terms(in, path, first, out);
  out += ']';
}

class RestStore;

class RestFulltext : public BaseFulltextCapability {
 public:
  explicit RestFulltext(RestStore& s) : s_(s) {}
  void create(const std::vector<Chunk>& chunks) override;
  std::vector<Chunk> retrieve(const std::optional<Filter>& filters,
                              const QueryOptions& options) override;
  std::vector<StoredChunk> retrieve_stored(const std::optional<Filter>& filters,
                                           const QueryOptions& options) override;
  void update(const Json& update_values, const Filter& filters) override;
  DeleteResult delete_(const Filter& filters, const std::string& conflicts) override;
  std::vector<Chunk> search(const std::string& query, const std::optional<Filter>& filters,
                            int64_t limit) override;

 private:
  RestStore& s_;
};

class RestVector : public BaseVectorCapability {
 public:
  RestVector(RestStore& s, std::shared_ptr<vorn_inference::BaseEMInvoker> em)
      : s_(s), em_(std::move(em)) {}
  void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& records) override;
  void update(const Json& update_values, const Filter& filters) override;
  DeleteResult delete_(const Filter& filters, const std::string& conflicts) override;
  std::vector<std::pair<Chunk, double>> search_by_vector(
      const Vector& query, int64_t k, const std::optional<Filter>& filters) override;
  std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker() const override { return em_; }
  bool takes_conflicts_option() const override { return true; }

 private:
  RestStore& s_;
  std::shared_ptr<vorn_inference::BaseEMInvoker> em_;
};

class RestStore : public BaseDataStore {
 public:
  // How the index holds vectors: on Elasticsearch as a dense_vector field
  // (an index made by this store), whose dimension is known once a vector
  // was written; elsewhere, or in an index made before, only in the
  // records' source.
  struct VectorField {
    bool dense = false;
    int64_t dims = 0;
  };
  RestStore(std::string engine, const Json& options) : engine_(std::move(engine)) {
    auto text = [&](const char* key) -> std::string {
      auto it = options.find(key);
      if (it == options.end() || it->is_null()) return "";
      if (!it->is_string()) throw TypeError(std::string(key) + " must be a string");
      return it->get<std::string>();
    };
    index_ = text("index_name");
    validate_store_name(engine_, index_);
    url_ = text("url");
    if (url_.empty()) throw ValueError("url is required for the " + engine_ + " store");
    while (!url_.empty() && url_.back() == '/') url_.pop_back();
    const std::string api_key = text("api_key"), user = text("username"), pass = text("password");
    if (!api_key.empty()) {
      auth_ = "ApiKey " + api_key;
    } else if (!user.empty()) {
      auth_ = vorn_tessary::basic_authorization(user, pass);
    }
    auto verify = options.find("verify_certs");
    if (verify != options.end() && !verify->is_null()) {
      if (!verify->is_boolean()) throw TypeError("verify_certs must be a boolean");
      verify_ = verify->get<bool>();
    }
    ca_ = text("ca_certs");
    auto timeout = options.find("request_timeout");
    if (timeout != options.end() && timeout->is_number()) timeout_ = timeout->get<double>();
  }

  std::string engine() const override { return engine_; }
  void with_vector(const Json& options, std::shared_ptr<vorn_inference::BaseEMInvoker> em) override {
    auto d = options.is_object() ? options.find("vector_dimension") : options.end();
    if (d != options.end() && !d->is_null()) {
      if (!d->is_number_integer() || d->get<int64_t>() <= 0) {
        throw ValueError("vector_dimension must be a positive integer");
      }
      dims_ = d->get<int64_t>();
    }
    vector_ = std::make_unique<RestVector>(*this, std::move(em));
  }
  void with_fulltext(const Json&) override { fulltext_ = std::make_unique<RestFulltext>(*this); }
  BaseVectorCapability& vector() override {
    if (!vector_) throw vorn_tessary::RuntimeError("the store's vector capability was not set up");
    return *vector_;
  }
  BaseFulltextCapability& fulltext() override {
    if (!fulltext_) throw vorn_tessary::RuntimeError("the store's full-text capability was not set up");
    return *fulltext_;
  }

  int64_t get_size(const std::optional<Filter>& filters) override {
    refresh_if_dirty();
    const std::string key = query_of(filters).dump();
    {
      // A page just read counted its matches: a page walk asks for that count
      // right after each page, and needs no request of its own for it.
      std::lock_guard<std::mutex> lock(mu_);
      auto t = totals_.find(key);
      if (t != totals_.end() &&
          std::chrono::steady_clock::now() - t->second.when < std::chrono::seconds(1)) {
        return t->second.total;
      }
    }
    Json r = call("POST", "/" + index_ + "/_count", Json{{"query", query_of(filters)}}.dump());
    return r.value("count", int64_t{0});
  }

  DeleteResult replace(const Filter& scope, const std::function<void()>& write,
                       int64_t attempts) override {
    // Every record this thread writes inside `write` carries a fresh
    // generation mark (other threads may write through the same store at the
    // same time); afterwards the scope's records without it are stale.
    std::random_device rd;
    char mark[33];
    std::snprintf(mark, sizeof mark, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    const auto me = std::this_thread::get_id();
    auto replacing = std::make_shared<Replacing>();
    replacing->mark = mark;
    {
      std::lock_guard<std::mutex> lock(mu_);
      replacing_[me] = replacing;
    }
    try {
      ensure_index();
      write();
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        replacing_.erase(me);
      }
      // Whatever stopped the write (Ctrl-C, a refused batch), the scope
      // holds its earlier records again, not a part of the new ones.
      undo(*replacing);
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      replacing_.erase(me);
    }
    Json query = {{"bool", {{"filter", Json::array({query_of(scope)})},
                            {"must_not", Json::array({{{"term", {{kMarkField, mark}}}}})}}}};
    DeleteResult result = {{"deleted", 0}, {"version_conflicts", 0}};
    for (int64_t attempt = 0; attempt < std::max<int64_t>(attempts, 1); ++attempt) {
      try {
        result = delete_query(query, "proceed");
      } catch (const StoreNotFoundError&) {
        return {{"deleted", 0}, {"version_conflicts", 0}};
      } catch (...) {
        // Cut off while the stale records go (Ctrl-C): the new ones are all
        // in, so the delete is finished before the error goes on.
        run_apart([&] { delete_query(query, "proceed"); });
        throw;
      }
      if (result.value("version_conflicts", int64_t{0}) == 0) break;
    }
    return result;
  }

  // ---- operations of the capabilities ----

  void bulk_index(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
    if (chunks.empty()) return;
    ensure_index();
    std::shared_ptr<Replacing> replacing;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = replacing_.find(std::this_thread::get_id());
      if (it != replacing_.end()) replacing = it->second;
    }
    const std::string mark = replacing ? replacing->mark : std::string();
    if (replacing) keep_earlier(*replacing, chunks);
    std::string body, id;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& c = chunks[i];
      if (c.id.empty()) throw ValueError("a record needs a non-empty id");
      // Metadata made as stored text was checked by its maker.
      if (!c.has_stored_metadata()) check_storable(c.metadata);
      // Written straight into the body: the record is not copied first.
      id.clear();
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
      if (i < vectors.size() && vectors[i]) append_vector(*vectors[i], body);
      if (!mark.empty()) body += std::string(",\"") + kMarkField + "\":\"" + mark + "\"";
      body += "}\n";
    }
    // The engine leaves out of its reply all but the errors and their ids.
    // A replace's writes carry its mark as their opaque id, which names
    // their tasks on the server (see undo).
    const std::string reply =
        call_text("POST", "/" + index_ + "/_bulk?filter_path=errors,items.*._id,items.*.error",
                  body, "application/x-ndjson", mark);
    // Every item is checked: one refused record fails the write. A clean
    // reply says so before its items, which then need no reading.
    Json r;
    if (!bulk_reply_clean(reply) && (r = parse_reply(reply, 200)).value("errors", false)) {
      int failed = 0;
      std::string first;
      for (const Json& item : r.value("items", Json::array())) {
        for (auto it = item.begin(); it != item.end(); ++it) {
          if (it->contains("error")) {
            ++failed;
            if (first.empty()) {
              const Json& e = (*it)["error"];
              first.append("'").append(it->value("_id", std::string())).append("': ");
              if (e.is_object()) {
                first.append(e.value("type", std::string()))
                    .append(": ")
                    .append(e.value("reason", std::string()));
              } else {
                first.append(e.dump());
              }
            }
          }
        }
      }
      throw StoreError(engine_, std::to_string(failed) + " of " + std::to_string(chunks.size()) +
                                    " records were not written; first " + first);
    }
    mark_written();
  }

  // Appends the record's vector field. Elasticsearch indexes it for knn
  // under the inner product, so it gets the vector scaled to unit length
  // (cosine similarity keeps its value; a zero vector stays zero).
  void append_vector(const Vector& v, std::string& body) const {
    double scale = 1;
    if (engine_ == "elasticsearch") {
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

  std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) {
    std::vector<StoredChunk> stored = retrieve_stored(filters, options);
    std::vector<Chunk> out;
    out.reserve(stored.size());
    for (StoredChunk& r : stored) {
      Chunk& c = out.emplace_back();
      c.id = std::move(r.id);
      c.content = std::move(r.content);
      c.metadata = r.metadata_json.empty() ? std::move(r.metadata) : vorn_tessary::loads(r.metadata_json);
      if (!c.metadata.is_object()) c.metadata = Json::object();
    }
    return out;
  }

  // The records of a page with their metadata as the engine's text.
  std::vector<StoredChunk> retrieve_stored(const std::optional<Filter>& filters,
                                           const QueryOptions& options) {
    refresh_if_dirty();
    Json sort = Json::array();
    if (options.order_by) {
      sort.push_back({{es_field(*options.order_by),
                       {{"order", options.descending ? "desc" : "asc"}, {"missing", "_last"}}}});
    }
    sort.push_back({{"id", {{"order", options.descending ? "desc" : "asc"}}}});
    Json base = {{"query", query_of(filters)},
                 {"sort", sort},
                 {"_source", source_filter()}};
    std::vector<StoredChunk> out;
    const int64_t limit = options.limit.value_or(-1);
    if (limit == 0) return out;
    const std::string walk_key = base.dump();
    base["track_total_hits"] = true;
    int64_t total = -1;
    bool continues = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto c = cursors_.find(walk_key);
      continues = c != cursors_.end() && c->second.next_offset == options.offset &&
                  options.offset > 0;
    }
    if (!continues && limit > 0 && options.offset + limit <= kResultWindow) {
      Json body = base;
      body["from"] = options.offset;
      body["size"] = limit;
      std::string_view last_sort;
      const std::string reply = search_text(body);
      scan_hits(reply, &total, [&](std::string_view id, std::string_view source,
                                   std::string_view sort) {
        out.push_back(stored_of(id, source));
        last_sort = sort;
      });
      if (!last_sort.empty()) {
        remember(walk_key, options.offset + out.size(), vorn_tessary::loads(last_sort));
      }
      remember_total(filters, total);
      return out;
    }
    // Deep or unbounded pages: walk the sort order with search_after. A
    // walk page by page goes on from where the last page ended, as the sort
    // keys (order, then id) are unique.
    int64_t skipped = 0;
    Json after;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto c = cursors_.find(walk_key);
      if (c != cursors_.end() && c->second.next_offset == options.offset && options.offset > 0) {
        skipped = c->second.next_offset;
        after = c->second.after;
      }
    }
    while (true) {
      Json body = base;
      int64_t want = kResultWindow;
      if (skipped >= options.offset && limit > 0) {
        want = std::min<int64_t>(kResultWindow, limit - static_cast<int64_t>(out.size()));
      }
      body["size"] = want;
      if (!after.is_null()) body["search_after"] = after;
      std::string_view last_sort;
      int64_t count = 0;
      const std::string reply = search_text(body);
      scan_hits(reply, total < 0 ? &total : nullptr,
                [&](std::string_view id, std::string_view source, std::string_view sort) {
                  ++count;
                  last_sort = sort;
                  if (skipped < options.offset) {
                    ++skipped;
                  } else if (limit < 0 || static_cast<int64_t>(out.size()) < limit) {
                    out.push_back(stored_of(id, source));
                  }
                });
      if (!last_sort.empty()) after = vorn_tessary::loads(last_sort);
      if (count == 0 || count < want) break;
      if (limit > 0 && static_cast<int64_t>(out.size()) >= limit) break;
    }
    if (limit > 0 && !after.is_null()) remember(walk_key, options.offset + out.size(), after);
    remember_total(filters, total);
    return out;
  }

  // A metadata patch: each matching record is read and written back whole
  // with its keys set, under the engine's optimistic concurrency control
  // (if_seq_no/if_primary_term), so no script runs and a record changed in
  // between is read again rather than overwritten.
  void update(const Json& update_values, const Filter& filters) {
    // Named references, not a structured binding: the lambda below uses
    // them, which clang before 16 does not allow for bindings.
    const UpdateValues parsed = parse_update_values(update_values);
    const Json& patch = parsed.patch;
    const Json& content = parsed.content;
    if (patch.empty() && content.is_null()) return;
    refresh_if_dirty();
    Json query = query_of(filters);
    std::vector<std::string> changed;
    for (int round = 0; round < kPatchRounds; ++round) {
      changed.clear();
      walk_versions(query, true, [&](const Json& hits) {
        std::string body;
        for (const Json& hit : hits) {
          Json src = hit.value("_source", Json::object());
          Json& metadata = src["metadata"];
          if (!metadata.is_object()) metadata = Json::object();
          for (auto it = patch.begin(); it != patch.end(); ++it) metadata[it.key()] = it.value();
          if (!content.is_null()) src["content"] = content;
          src.erase(kFlatField);
          append_versioned(body, "index", hit);
          body += vorn_tessary::dump_compact(src);
          body.pop_back();  // the closing brace: the copy follows
          append_flat_copy(metadata, body);
          body += "}\n";
        }
        for (const auto& [id, status] : bulk_statuses(body)) {
          if (status == 409) changed.push_back(id);
        }
      });
      if (changed.empty()) break;
      // Records that changed under the patch: read them again.
      call("POST", "/" + index_ + "/_refresh", "");
      query = {{"bool", {{"filter", Json::array({query_of(filters),
                                                 {{"ids", {{"values", changed}}}}})}}}};
    }
    mark_written();
    if (!changed.empty()) {
      throw StoreError(engine_, std::to_string(changed.size()) +
                                    " records kept changing while they were patched; first '" +
                                    changed.front() + "'",
                       409);
    }
  }

  // Walks the records matching `query` in pages, in id order, each hit with
  // its _seq_no and _primary_term (and _source when `with_source`).
  template <class Page>
  void walk_versions(const Json& query, bool with_source, Page&& page) {
    Json after;
    while (true) {
      Json body = {{"query", query},
                   {"sort", Json::array({{{"id", {{"order", "asc"}}}}})},
                   {"size", kWalkPage},
                   {"seq_no_primary_term", true},
                   {"_source", with_source}};
      if (!after.is_null()) body["search_after"] = after;
      Json hits = search(body);
      if (hits.empty()) return;
      page(hits);
      if (static_cast<int64_t>(hits.size()) < kWalkPage) return;
      after = hits.back()["sort"];
    }
  }

  void append_versioned(std::string& body, const char* action, const Json& hit) {
    body += Json{{action,
                  {{"_index", index_},
                   {"_id", hit.at("_id")},
                   {"if_seq_no", hit.at("_seq_no")},
                   {"if_primary_term", hit.at("_primary_term")}}}}
                .dump();
    body += '\n';
  }

  // Sends a _bulk body and answers each item's id and HTTP status; an item
  // refused for another reason than a version conflict or a missing record
  // fails the call.
  std::vector<std::pair<std::string, int>> bulk_statuses(const std::string& body) {
    // The engine leaves out of its reply what is not read here, and the
    // reply is read item by item: no tree is built of it.
    const std::string reply = call_text(
        "POST", "/_bulk?filter_path=items.*._id,items.*.status,items.*.error", body,
        "application/x-ndjson");
    std::vector<std::pair<std::string, int>> out;
    if (reply.empty()) return out;
    try {
      JsonSpans r(reply);
      r.each_member([&](std::string_view key) {
        if (key != "\"items\"") return r.skip();
        r.each_item([&] {
          r.each_member([&](std::string_view) {  // the item's action
            std::string id;
            int status = 0;
            std::string_view error;
            r.each_member([&](std::string_view field) {
              if (field == "\"_id\"") {
                id = JsonSpans::text_of(r.value());
              } else if (field == "\"status\"") {
                const std::string_view v = r.value();
                std::from_chars(v.data(), v.data() + v.size(), status);
              } else if (field == "\"error\"") {
                error = r.value();
              } else {
                r.skip();
              }
            });
            if (status >= 400 && status != 404 && status != 409) {
              const Json e = error.empty() ? Json() : vorn_tessary::loads(error);
              throw StoreError(engine_, "'" + id + "' was refused: " +
                                            (e.is_object() ? e.value("type", std::string()) + ": " +
                                                                 e.value("reason", std::string())
                                                           : e.dump()),
                               status);
            }
            out.emplace_back(std::move(id), status);
          });
        });
      });
    } catch (const StoreError&) {
      throw;
    } catch (const std::exception&) {
      throw StoreError(engine_, "the " + engine_ + " server answered something that is not JSON");
    }
    return out;
  }

  // One replace under way on a thread: its generation mark, and the records
  // its writes overwrite as they were before (id and source), read before
  // each write.
  struct Replacing {
    std::string mark;
    std::set<std::string> seen;  // ids written by this replace so far
    std::vector<std::pair<std::string, std::string>> earlier;
  };

  // Reads the records that `chunks` will overwrite, the first time this
  // replace writes each id.
  void keep_earlier(Replacing& r, const std::vector<Chunk>& chunks) {
    Json ids = Json::array();
    for (const Chunk& c : chunks) {
      if (r.seen.insert(c.id).second) ids.push_back(c.id);
    }
    if (ids.empty()) return;
    Json got = call("POST", "/" + index_ + "/_mget?filter_path=docs._id,docs._source",
                    Json{{"ids", ids}}.dump());
    for (const Json& doc : got.value("docs", Json::array())) {
      if (doc.contains("_source")) {
        r.earlier.emplace_back(doc.value("_id", std::string()),
                               vorn_tessary::dump_compact(doc["_source"]));
      }
    }
  }

  // Runs `clean_up` after a failure, as an operation of its own (the
  // interrupted one would stop every request at once), bounded in time; a
  // second Ctrl-C ends it. Never throws: the failure's own error is the one
  // the caller gets. When the server cannot be reached in time, what the
  // failed operation left stays.
  template <typename CleanUp>
  void run_apart(CleanUp&& clean_up) noexcept {
    try {
      auto op = std::make_shared<vorn_tessary::Interruption>();
      op->set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
      // The Ctrl-C that cut the write short must not also cut its clean-up
      // on a worker thread, where it stops all work until the host's own
      // thread has taken it.
      op->outlast_host_interrupts(vorn_tessary::host_interrupts());
      vorn_tessary::InterruptionScope scope(op);
      clean_up();
    } catch (...) {
    }
  }

  // Takes back what a failed replace wrote: the records it overwrote are
  // written again as they were, those it added (its mark) are deleted. A
  // write cut off mid-request may still be applied by the server after the
  // client gave up on it, so its tasks are waited for first, and the whole
  // is repeated until no record of the mark is left.
  void undo(const Replacing& r) noexcept {
    run_apart([&] {
      std::string restore;
      for (const auto& [id, source] : r.earlier) {
        restore += "{\"index\":{\"_id\":";
        vorn_tessary::append_json_string(id, false, restore);
        restore += "}}\n" + source + "\n";
      }
      const Json mine = {{"term", {{kMarkField, r.mark}}}};
      for (int round = 0; round < 5; ++round) {
        wait_for_tasks(r.mark);
        if (!restore.empty()) {
          call_text("POST", "/" + index_ + "/_bulk?filter_path=errors", restore,
                    "application/x-ndjson");
        }
        mark_written();
        delete_query(mine, "proceed");
        mark_written();
        refresh_if_dirty();
        Json left = call("POST", "/" + index_ + "/_count", Json{{"query", mine}}.dump());
        if (left.value("count", int64_t{0}) == 0) {
          wait_for_tasks(r.mark);
          // Nothing arrived after the last look: done.
          if (call("POST", "/" + index_ + "/_count", Json{{"query", mine}}.dump())
                  .value("count", int64_t{0}) == 0) {
            return;
          }
        }
      }
    });
  }

  // Waits while the server runs write tasks opened under `opaque_id`. A
  // user who may not list tasks does not wait (the rounds of undo remain).
  void wait_for_tasks(const std::string& opaque_id) {
    for (;;) {
      Json r;
      try {
        r = call("GET", "/_tasks?actions=indices:data/write/*&detailed=false"
                 "&filter_path=nodes.*.tasks.*.headers", "");
      } catch (const StoreConnectionError&) {
        throw;
      } catch (const StoreError&) {
        return;
      }
      bool running = false;
      const Json nodes = r.value("nodes", Json::object());
      for (const auto& node : nodes) {
        const Json tasks = node.is_object() ? node.value("tasks", Json::object()) : Json::object();
        for (const auto& task : tasks) {
          const Json headers = task.is_object() ? task.value("headers", Json::object()) : Json();
          if (headers.is_object() && headers.value("X-Opaque-Id", std::string()) == opaque_id) {
            running = true;
          }
        }
      }
      if (!running) return;
      vorn_tessary::sleep_observing(0.02);
    }
  }

  void mark_written() {
    std::lock_guard<std::mutex> lock(mu_);
    dirty_ = true;
    cursors_.clear();
    totals_.clear();
  }

  void remember(const std::string& key, size_t next_offset, const Json& after) {
    std::lock_guard<std::mutex> lock(mu_);
    if (cursors_.size() >= 64 && !cursors_.count(key)) cursors_.clear();
    cursors_[key] = {static_cast<int64_t>(next_offset), after};
  }

  // Deletes the records matching `query` as delete-by-query does: each page
  // of matches is deleted in one _bulk under optimistic concurrency control.
  // A record changed since it was read is a version conflict: counted and
  // left in place with conflicts "proceed", an error otherwise. Needs neither
  // the engine's reindex module nor scripting.
  DeleteResult delete_query(const Json& query, const std::string& conflicts) {
    refresh_if_dirty();
    const bool proceed = conflicts == "proceed";
    int64_t deleted = 0, conflicted = 0;
    walk_versions(query, false, [&](const Json& hits) {
      std::string body;
      for (const Json& hit : hits) append_versioned(body, "delete", hit);
      for (const auto& [id, status] : bulk_statuses(body)) {
        if (status == 409) {
          if (!proceed) {
            mark_written();
            throw StoreError(engine_, "'" + id + "' changed while it was being deleted (version conflict)",
                             409);
          }
          ++conflicted;
        } else if (status < 300) {
          ++deleted;
        }
      }
    });
    mark_written();
    return {{"deleted", deleted}, {"version_conflicts", conflicted}};
  }

  std::vector<Chunk> text_search(const std::string& query, const std::optional<Filter>& filters,
                                 int64_t limit) {
    if (limit <= 0) return {};
    refresh_if_dirty();
    Json must = {{"match", {{"content", query}}}};
    Json q = {{"bool", {{"must", Json::array({must})}}}};
    if (filters) q["bool"]["filter"] = Json::array({query_of(*filters)});
    Json body = {{"query", q}, {"size", limit}, {"_source", source_filter()}};
    std::vector<Chunk> out;
    for (Json& hit : search(body)) out.push_back(chunk_of(hit));
    return out;
  }

  std::vector<std::pair<Chunk, double>> vector_search(const Vector& q, int64_t k,
                                                      const std::optional<Filter>& filters) {
    if (q.empty() || k <= 0) return {};
    refresh_if_dirty();
    const VectorField vf = vector_field();
    if (vf.dense) return knn_search(q, k, filters, vf);
    // Cosine similarity over the vectors in the records' source, as a
    // script (scores must not be negative): 2 + cosine for a record with a
    // vector of the query's dimension (a zero vector, or a zero query,
    // scores cosine 0 as in the embedded store), 0 for the others, which
    // min_score leaves out.
    Json body = {
        {"size", k},
        {"min_score", 0.5},
        {"_source", source_filter()},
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
    std::vector<std::pair<Chunk, double>> out;
    for (Json& hit : search(body)) {
      const double score = hit.value("_score", 0.0);
      if (score < 0.5) continue;
      out.emplace_back(chunk_of(hit), std::clamp(score - 2.0, -1.0, 1.0));
    }
    return out;
  }

  // knn over the dense_vector field, which holds unit vectors (or zero
  // ones) under the inner product: the engine's score s is 1 + dot for a
  // dot product of 0 or more and 1 / (1 - dot) below, so the cosine comes
  // back from it. A zero query vector or record vector scores 0, as in the
  // embedded store. Records whose vectors have another dimension than the
  // query's are none of its neighbours.
  std::vector<std::pair<Chunk, double>> knn_search(const Vector& q, int64_t k,
                                                   const std::optional<Filter>& filters,
                                                   const VectorField& vf) {
    if (vf.dims != static_cast<int64_t>(q.size())) return {};
    // The engine's bound on k and on the candidates per shard.
    constexpr int64_t kMaxK = 10000;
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
    Json body = {{"knn", knn},
                 {"size", k},
                 {"_source", source_filter()}};
    std::vector<std::pair<Chunk, double>> out;
    for (Json& hit : search(body)) {
      const double s = hit.value("_score", 1.0);
      const double cosine = s >= 1 ? s - 1 : 1 - 1 / s;
      out.emplace_back(chunk_of(hit), std::clamp(cosine, -1.0, 1.0));
    }
    return out;
  }

 private:
  // The record of a hit, moved out of it (the hit keeps its other keys).
  static Chunk chunk_of(Json& hit) {
    Json& src = hit.at("_source");
    Chunk c;
    auto take_text = [&](const char* key, std::string fallback) {
      auto it = src.find(key);
      return it != src.end() && it->is_string() ? std::move(it->get_ref<std::string&>())
                                                : fallback;
    };
    c.id = take_text("id", hit.value("_id", std::string()));
    c.content = take_text("content", "");
    auto md = src.find("metadata");
    c.metadata = md != src.end() && md->is_object() ? std::move(*md) : Json::object();
    return c;
  }

  // What reads ask of the records' source. Elasticsearch leaves the vector
  // and the metadata copy out; OpenSearch sends the source whole (what is
  // not read is skipped here), as it rebuilds a filtered source from an
  // unordered map and so would change the order of the metadata's keys.
  Json source_filter() const {
    if (engine_ == "opensearch") return true;
    return {{"excludes", Json::array({"embedding", kFlatField})}};
  }

  // A search's reply text, trimmed by the engine to what scan_hits reads.
  std::string search_text(const Json& body) {
    return call_text("POST",
                     "/" + index_ + "/_search?filter_path=hits.total,hits.hits._id,"
                     "hits.hits._source,hits.hits.sort",
                     body.dump());
  }

  // Calls f(_id, _source, sort) with the text of each hit of a search reply;
  // `total`, when given, gets the number of matches the engine counted (-1
  // when it did not say).
  template <class F>
  void scan_hits(std::string_view reply, int64_t* total, F&& f) {
    if (total) *total = -1;
    try {
      JsonSpans r(reply);
      r.each_member([&](std::string_view key) {
        if (key != "\"hits\"") return r.skip();
        r.each_member([&](std::string_view key) {
          if (key == "\"total\"" && total) {
            Json t = vorn_tessary::loads(r.value());
            *total = t.is_object() ? (t.value("relation", "eq") == "eq" ? t.value("value", int64_t{-1}) : -1)
                     : t.is_number_integer() ? t.get<int64_t>()
                                             : -1;
          } else if (key == "\"hits\"") {
            r.each_item([&] {
              std::string_view id, source, sort;
              r.each_member([&](std::string_view key) {
                if (key == "\"_id\"") {
                  id = r.value();
                } else if (key == "\"_source\"") {
                  source = r.value();
                } else if (key == "\"sort\"") {
                  sort = r.value();
                } else {
                  r.skip();
                }
              });
              f(id, source, sort);
            });
          } else {
            r.skip();
          }
        });
      });
    } catch (const StoreError&) {
      throw;
    } catch (const std::exception&) {
      throw StoreError(engine_, "the " + engine_ + " server answered something that is not JSON");
    }
  }

  // A record of a hit: its id, text and metadata text.
  StoredChunk stored_of(std::string_view hit_id, std::string_view source) {
    StoredChunk c;
    try {
      JsonSpans r(source);
      r.each_member([&](std::string_view key) {
        if (key == "\"id\"") {
          std::string_view v = r.value();
          if (!v.empty() && v.front() == '"') c.id = JsonSpans::text_of(v);
        } else if (key == "\"content\"") {
          std::string_view v = r.value();
          if (!v.empty() && v.front() == '"') c.content = JsonSpans::text_of(v);
        } else if (key == "\"metadata\"") {
          std::string_view v = r.value();
          if (!v.empty() && v.front() == '{') c.metadata_json = std::string(v);
        } else {
          r.skip();
        }
      });
      if (c.id.empty() && !hit_id.empty()) c.id = JsonSpans::text_of(hit_id);
    } catch (const StoreError&) {
      throw;
    } catch (const std::exception&) {
      throw StoreError(engine_, "the " + engine_ + " server answered something that is not JSON");
    }
    if (c.metadata_json.empty()) c.metadata = Json::object();
    return c;
  }

  // The hits of a search; `total`, when given, gets the number of matches
  // the engine counted (-1 when it did not say).
  Json search(const Json& body, int64_t* total = nullptr) {
    // Only what is read here comes back.
    Json r = call("POST",
                  "/" + index_ + "/_search?filter_path=hits.total,hits.hits._id,hits.hits._source,"
                  "hits.hits._seq_no,hits.hits._primary_term,hits.hits._score,hits.hits.sort",
                  body.dump());
    if (!r.contains("hits")) return Json::array();
    Json& hits = r["hits"];
    if (total) {
      auto t = hits.find("total");
      *total = t == hits.end()        ? -1
               : t->is_object()       ? (t->value("relation", "eq") == "eq" ? t->value("value", int64_t{-1}) : -1)
               : t->is_number_integer() ? t->get<int64_t>()
                                        : -1;
    }
    auto h = hits.find("hits");
    return h == hits.end() ? Json::array() : std::move(*h);
  }

  void remember_total(const std::optional<Filter>& filters, int64_t total) {
    if (total < 0) return;
    std::string key = query_of(filters).dump();
    std::lock_guard<std::mutex> lock(mu_);
    if (totals_.size() >= 64 && !totals_.count(key)) totals_.clear();
    totals_[key] = {total, std::chrono::steady_clock::now()};
  }

  void refresh_if_dirty() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!dirty_) return;
      dirty_ = false;
    }
    call("POST", "/" + index_ + "/_refresh", "");
  }

  // The index's mapping: keyword ids, text content, the order as a number,
  // the generation mark, the terms of the metadata copy (kept in _source
  // too, as leaving a field out of it costs the engine a rewrite of every
  // record; reads leave it out) and, on Elasticsearch,
  // the vector as a dense_vector for knn search. Its dimension is fixed by
  // vector_dimension or else by the first vector written.
  Json mapping_properties() const {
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
    if (engine_ == "elasticsearch") {
      Json vec = {{"type", "dense_vector"},
                  {"index", true},
                  {"similarity", "max_inner_product"},
                  {"index_options", {{"type", "hnsw"}}}};
      if (dims_ > 0) vec["dims"] = dims_;
      props["embedding"] = vec;
    }
    return props;
  }

  void ensure_index() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (index_ready_) return;
    }
    Json mapping = {{"mappings", {{"dynamic", false}, {"properties", mapping_properties()}}}};
    HttpResponse r = send("PUT", "/" + index_, mapping.dump());
    if (r.status >= 400 && r.body.find("resource_already_exists_exception") == std::string::npos) {
      fail(r);
    }
    if (r.status >= 400) {
      // An index made elsewhere or by an earlier version: the generation
      // mark and the metadata copy are added to its mapping. Its records
      // written before are found by filters on other keys than the ids and
      // the order once written again. Its vectors stay as they were (see
      // vector_field).
      call("PUT", "/" + index_ + "/_mapping",
           Json{{"properties",
                 {{kMarkField, {{"type", "keyword"}}},
                  {kFlatField, mapping_properties()[kFlatField]}}}}
               .dump());
    }
    std::lock_guard<std::mutex> lock(mu_);
    index_ready_ = true;
  }

  VectorField vector_field() {
    if (engine_ != "elasticsearch") return {};
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (vector_field_ && (!vector_field_->dense || vector_field_->dims > 0)) return *vector_field_;
    }
    Json m = call("GET", "/" + index_ + "/_mapping/field/embedding", "");
    VectorField vf;
    for (auto& [name, index] : m.items()) {
      const Json* f = &index;
      for (const char* key : {"mappings", "embedding", "mapping", "embedding"}) {
        auto it = f->find(key);
        if (it == f->end()) {
          f = nullptr;
          break;
        }
        f = &*it;
      }
      if (f && f->value("type", std::string()) == "dense_vector") {
        vf.dense = true;
        vf.dims = f->value("dims", int64_t{0});
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    vector_field_ = vf;
    return vf;
  }

  // Whether a _bulk reply says "errors":false before its items (the
  // engines write took, errors and other counts first).
  static bool bulk_reply_clean(std::string_view reply) {
    const size_t items = reply.find("\"items\"");
    return reply.substr(0, items).find("\"errors\":false") != std::string_view::npos;
  }

  HttpResponse send(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& type = "application/json",
                    const std::string& opaque_id = {}) {
    HttpRequest req;
    req.method = method;
    req.url = url_ + path;
    req.body = body;
    req.timeout_seconds = timeout_;
    req.verify_tls = verify_;
    req.ca_file = ca_;
    req.headers = {{"Content-Type", type}, {"Accept", "application/json"}};
    if (!auth_.empty()) req.headers.emplace_back("Authorization", auth_);
    if (!opaque_id.empty()) req.headers.emplace_back("X-Opaque-Id", opaque_id);
    std::unique_ptr<vorn_tessary::HttpClient> client = take_client();
    HttpResponse r;
    try {
      r = client->send(req);
    } catch (const HttpTransportError& e) {
      throw connection_error(engine_, e);  // the client and its connection are dropped
    }
    give_back(std::move(client));
    return r;
  }

  std::unique_ptr<vorn_tessary::HttpClient> take_client() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!clients_.empty()) {
        auto c = std::move(clients_.back());
        clients_.pop_back();
        return c;
      }
    }
    return std::make_unique<vorn_tessary::HttpClient>();
  }

  void give_back(std::unique_ptr<vorn_tessary::HttpClient> client) {
    std::lock_guard<std::mutex> lock(mu_);
    if (clients_.size() < kIdleClients) clients_.push_back(std::move(client));
  }

  [[noreturn]] void fail(const HttpResponse& r) {
    std::string type, reason;
    try {
      Json e = Json::parse(r.body);
      if (e.contains("error") && e["error"].is_object()) {
        type = e["error"].value("type", std::string());
        reason = e["error"].value("reason", std::string());
      }
    } catch (...) {
    }
    std::string message = "the " + engine_ + " server answered HTTP " + std::to_string(r.status) +
                          (type.empty() ? "" : ": " + type) + (reason.empty() ? "" : ": " + reason);
    if (r.status == 404 && type == "index_not_found_exception") {
      throw StoreNotFoundError(engine_, message, r.status);
    }
    throw StoreError(engine_, message, r.status);
  }

  // The body of a successful answer.
  std::string call_text(const std::string& method, const std::string& path,
                        const std::string& body, const std::string& type = "application/json",
                        const std::string& opaque_id = {}) {
    HttpResponse r = send(method, path, body, type, opaque_id);
    if (r.status >= 400) fail(r);
    return std::move(r.body);
  }

  Json parse_reply(const std::string& text, long status) const {
    try {
      return text.empty() ? Json::object() : vorn_tessary::loads(text);
    } catch (const std::exception&) {
      throw StoreError(engine_, "the " + engine_ + " server answered something that is not JSON",
                       status);
    }
  }

  Json call(const std::string& method, const std::string& path, const std::string& body,
            const std::string& type = "application/json") {
    HttpResponse r = send(method, path, body, type);
    if (r.status >= 400) fail(r);
    return parse_reply(r.body, r.status);
  }

  std::string engine_, index_, url_, auth_, ca_;
  bool verify_ = true;
  double timeout_ = 60;
  // Idle clients, each keeping its connection alive: threads sharing the
  // store send side by side, each on a connection of its own.
  std::vector<std::unique_ptr<vorn_tessary::HttpClient>> clients_;
  std::mutex mu_;
  bool dirty_ = false;
  bool index_ready_ = false;
  int64_t dims_ = 0;  // vector_dimension, when given
  std::optional<VectorField> vector_field_;
  std::map<std::thread::id, std::shared_ptr<Replacing>> replacing_;
  // Where the last page of each walk ended (keyed by query and sort): the
  // offset after it and the sort values of its last hit.
  struct Cursor {
    int64_t next_offset = -1;
    Json after;
  };
  std::map<std::string, Cursor> cursors_;
  // Match counts of recent reads, by query (cleared by every write).
  struct Total {
    int64_t total;
    std::chrono::steady_clock::time_point when;
  };
  std::map<std::string, Total> totals_;
  std::unique_ptr<RestVector> vector_;
  std::unique_ptr<RestFulltext> fulltext_;

  friend class RestFulltext;
  friend class RestVector;
};

void RestFulltext::create(const std::vector<Chunk>& chunks) { s_.bulk_index(chunks, {}); }
std::vector<Chunk> RestFulltext::retrieve(const std::optional<Filter>& f, const QueryOptions& o) {
  return s_.retrieve(f, o);
}
std::vector<StoredChunk> RestFulltext::retrieve_stored(const std::optional<Filter>& f,
                                                       const QueryOptions& o) {
  return s_.retrieve_stored(f, o);
}
void RestFulltext::update(const Json& v, const Filter& f) { s_.update(v, f); }
DeleteResult RestFulltext::delete_(const Filter& f, const std::string& conflicts) {
  return s_.delete_query(query_of(f), conflicts);
}
std::vector<Chunk> RestFulltext::search(const std::string& q, const std::optional<Filter>& f,
                                        int64_t limit) {
  return s_.text_search(q, f, limit);
}

void RestVector::create_from_vector(const std::vector<std::pair<Chunk, Vector>>& records) {
  std::vector<Chunk> chunks;
  std::vector<const Vector*> vectors;
  chunks.reserve(records.size());
  for (const auto& [c, v] : records) {
    chunks.push_back(c);
    vectors.push_back(&v);
  }
  s_.bulk_index(chunks, vectors);
}
void RestVector::update(const Json& v, const Filter& f) { s_.update(v, f); }
DeleteResult RestVector::delete_(const Filter& f, const std::string& conflicts) {
  return s_.delete_query(query_of(f), conflicts);
}
std::vector<std::pair<Chunk, double>> RestVector::search_by_vector(
    const Vector& q, int64_t k, const std::optional<Filter>& f) {
  return s_.vector_search(q, k, f);
}

}  // namespace

std::shared_ptr<BaseDataStore> make_rest_store(const std::string& engine, const Json& options) {
  return std::make_shared<RestStore>(engine, options);
}

}  // namespace vorn_datastore
