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

#include "vorn_datastore/rest_answers.h"
#include "vorn_datastore/rest_requests.h"
#include "vorn_datastore/store_http.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

// Records read per page by deletes and patches.
constexpr int64_t kWalkPage = 1000;
// How often a patch reads again the records that changed under it.
constexpr int kPatchRounds = 5;

class RestStore : public HttpStore<RestStore> {
 public:
  static constexpr bool kTakesConflicts = true;

  RestStore(std::string engine, const Json& options) : HttpStore(std::move(engine)) {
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
      transport_.headers.emplace_back("Authorization", "ApiKey " + api_key);
    } else if (!user.empty()) {
      transport_.headers.emplace_back("Authorization", vorn_tessary::basic_authorization(user, pass));
    }
    auto verify = options.find("verify_certs");
    if (verify != options.end() && !verify->is_null()) {
      if (!verify->is_boolean()) throw TypeError("verify_certs must be a boolean");
      transport_.verify = verify->get<bool>();
    }
    transport_.ca_file = text("ca_certs");
    auto timeout = options.find("request_timeout");
    if (timeout != options.end() && timeout->is_number()) transport_.timeout = timeout->get<double>();
  }

  void with_vector(const Json& options, std::shared_ptr<vorn_inference::BaseEMInvoker> em) override {
    auto d = options.is_object() ? options.find("vector_dimension") : options.end();
    if (d != options.end() && !d->is_null()) {
      if (!d->is_number_integer() || d->get<int64_t>() <= 0) {
        throw ValueError("vector_dimension must be a positive integer");
      }
      dims_ = d->get<int64_t>();
    }
    HttpStore::with_vector(options, std::move(em));
  }

  int64_t get_size(const std::optional<Filter>& filters) override {
    refresh_if_dirty();
    const std::string key = rest::query_of(filters).dump();
    {
      // A page just read counted its matches: a page walk asks for that count
      // right after each page, and needs no request of its own for it.
      std::lock_guard<std::mutex> lock(mu_);
      auto t = totals_.find(key);
      if (t != totals_.end() && std::chrono::steady_clock::now() - t->second.when < std::chrono::seconds(1)) {
        return t->second.total;
      }
    }
    Json r = call("POST", "/" + index_ + "/_count", Json{{"query", rest::query_of(filters)}}.dump());
    return r.value("count", int64_t{0});
  }

  DeleteResult replace(const Filter& scope, const std::function<void()>& write, int64_t attempts) override {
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
    Json query = {{"bool",
                   {{"filter", Json::array({rest::query_of(scope)})},
                    {"must_not", Json::array({{{"term", {{rest::kMarkField, mark}}}}})}}}};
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

  void write_records(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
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
    std::string body;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Vector* vector = i < vectors.size() ? vectors[i] : nullptr;
      rest::append_index_record(chunks[i], vector, mark, engine_, body);
    }
    // The engine leaves out of its reply all but the errors and their ids.
    // A replace's writes carry its mark as their opaque id, which names
    // their tasks on the server (see undo). Every item is checked: one
    // refused record fails the write.
    rest::check_bulk_reply(
        engine_,
        call_text("POST", "/" + index_ + "/_bulk?filter_path=errors,items.*._id,items.*.error", body,
                  "application/x-ndjson", mark),
        chunks.size());
    mark_written();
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
      sort.push_back({{rest::es_field(*options.order_by),
                       {{"order", options.descending ? "desc" : "asc"}, {"missing", "_last"}}}});
    }
    sort.push_back({{"id", {{"order", options.descending ? "desc" : "asc"}}}});
    Json base = {
        {"query", rest::query_of(filters)}, {"sort", sort}, {"_source", rest::source_filter(engine_)}};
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
      continues = c != cursors_.end() && c->second.next_offset == options.offset && options.offset > 0;
    }
    if (!continues && limit > 0 && options.offset + limit <= rest::kResultWindow) {
      Json body = base;
      body["from"] = options.offset;
      body["size"] = limit;
      std::string_view last_sort;
      const std::string reply = search_text(body);
      rest::scan_hits(engine_, reply, &total,
                      [&](std::string_view id, std::string_view source, std::string_view sort) {
                        out.push_back(rest::stored_of(engine_, id, source));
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
      int64_t want = rest::kResultWindow;
      if (skipped >= options.offset && limit > 0) {
        want = std::min<int64_t>(rest::kResultWindow, limit - static_cast<int64_t>(out.size()));
      }
      body["size"] = want;
      if (!after.is_null()) body["search_after"] = after;
      std::string_view last_sort;
      int64_t count = 0;
      const std::string reply = search_text(body);
      rest::scan_hits(engine_, reply, total < 0 ? &total : nullptr,
                      [&](std::string_view id, std::string_view source, std::string_view sort) {
                        ++count;
                        last_sort = sort;
                        if (skipped < options.offset) {
                          ++skipped;
                        } else if (limit < 0 || static_cast<int64_t>(out.size()) < limit) {
                          out.push_back(rest::stored_of(engine_, id, source));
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
    Json query = rest::query_of(filters);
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
          src.erase(rest::kFlatField);
          rest::append_versioned(index_, "index", hit, body);
          body += vorn_tessary::dump_compact(src);
          body.pop_back();  // the closing brace: the copy follows
          rest::append_flat_copy(metadata, body);
          body += "}\n";
        }
        for (const auto& [id, status] : bulk_statuses(body)) {
          if (status == 409) changed.push_back(id);
        }
      });
      if (changed.empty()) break;
      // Records that changed under the patch: read them again.
      call("POST", "/" + index_ + "/_refresh", "");
      query = {
          {"bool", {{"filter", Json::array({rest::query_of(filters), {{"ids", {{"values", changed}}}}})}}}};
    }
    mark_written();
    if (!changed.empty()) {
      throw StoreError(engine_,
                       std::to_string(changed.size()) +
                           " records kept changing while they were patched; first '" + changed.front() + "'",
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

  // Sends a _bulk body and answers each item's id and HTTP status; an item
  // refused for another reason than a version conflict or a missing record
  // fails the call.
  std::vector<std::pair<std::string, int>> bulk_statuses(const std::string& body) {
    // The engine leaves out of its reply what is not read here.
    return rest::bulk_statuses(
        engine_, call_text("POST", "/_bulk?filter_path=items.*._id,items.*.status,items.*.error", body,
                           "application/x-ndjson"));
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
    Json got =
        call("POST", "/" + index_ + "/_mget?filter_path=docs._id,docs._source", Json{{"ids", ids}}.dump());
    for (const Json& doc : got.value("docs", Json::array())) {
      if (doc.contains("_source")) {
        r.earlier.emplace_back(doc.value("_id", std::string()), vorn_tessary::dump_compact(doc["_source"]));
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
      const std::string restore = rest::restore_body(r.earlier);
      const Json mine = {{"term", {{rest::kMarkField, r.mark}}}};
      for (int round = 0; round < 5; ++round) {
        wait_for_tasks(r.mark);
        if (!restore.empty()) {
          call_text("POST", "/" + index_ + "/_bulk?filter_path=errors", restore, "application/x-ndjson");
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
        r = call("GET",
                 "/_tasks?actions=indices:data/write/*&detailed=false"
                 "&filter_path=nodes.*.tasks.*.headers",
                 "");
      } catch (const StoreConnectionError&) {
        throw;
      } catch (const StoreError&) {
        return;
      }
      if (!rest::tasks_running(r, opaque_id)) return;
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
      for (const Json& hit : hits) rest::append_versioned(index_, "delete", hit, body);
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

  DeleteResult remove(const Filter& filters, const std::string& conflicts) {
    return delete_query(rest::query_of(filters), conflicts);
  }

  std::vector<Chunk> text_search(const std::string& query, const std::optional<Filter>& filters,
                                 int64_t limit) {
    if (limit <= 0) return {};
    refresh_if_dirty();
    std::vector<Chunk> out;
    for (Json& hit : search(rest::text_search_body(query, filters, limit, engine_))) {
      out.push_back(rest::chunk_of(hit));
    }
    return out;
  }

  std::vector<std::pair<Chunk, double>> vector_search(const Vector& q, int64_t k,
                                                      const std::optional<Filter>& filters) {
    if (q.empty() || k <= 0) return {};
    refresh_if_dirty();
    const rest::VectorField vf = vector_field();
    std::vector<std::pair<Chunk, double>> out;
    if (vf.dense) {
      // knn over unit vectors (or zero ones) under the inner product: a
      // zero query vector or record vector scores 0, as in the embedded
      // store. Records whose vectors have another dimension than the
      // query's are none of its neighbours.
      if (vf.dims != static_cast<int64_t>(q.size())) return {};
      for (Json& hit : search(rest::knn_body(q, k, filters, engine_))) {
        const double score = hit.value("_score", 1.0);
        out.emplace_back(rest::chunk_of(hit), rest::knn_cosine(score));
      }
      return out;
    }
    for (Json& hit : search(rest::script_score_body(q, k, filters, engine_))) {
      const double score = hit.value("_score", 0.0);
      if (score < 0.5) continue;  // no vector of the query's dimension
      out.emplace_back(rest::chunk_of(hit), std::clamp(score - 2.0, -1.0, 1.0));
    }
    return out;
  }

 private:
  // A search's reply text, trimmed by the engine to what scan_hits reads.
  std::string search_text(const Json& body) {
    return call_text("POST",
                     "/" + index_ +
                         "/_search?filter_path=hits.total,hits.hits._id,"
                         "hits.hits._source,hits.hits.sort",
                     body.dump());
  }

  // The hits of a search; `total`, when given, gets the number of matches
  // the engine counted (-1 when it did not say).
  Json search(const Json& body, int64_t* total = nullptr) {
    // Only what is read here comes back.
    Json r = call("POST",
                  "/" + index_ +
                      "/_search?filter_path=hits.total,hits.hits._id,hits.hits._source,"
                      "hits.hits._seq_no,hits.hits._primary_term,hits.hits._score,hits.hits.sort",
                  body.dump());
    return rest::take_hits(r, total);
  }

  void remember_total(const std::optional<Filter>& filters, int64_t total) {
    if (total < 0) return;
    std::string key = rest::query_of(filters).dump();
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

  void ensure_index() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (index_ready_) return;
    }
    Json mapping = {
        {"mappings", {{"dynamic", false}, {"properties", rest::mapping_properties(engine_, dims_)}}}};
    HttpResponse r = send("PUT", "/" + index_, mapping.dump());
    if (r.status >= 400 && r.body.find("resource_already_exists_exception") == std::string::npos) {
      rest::raise_error_answer(engine_, r);
    }
    if (r.status >= 400) {
      // An index made elsewhere or by an earlier version: the generation
      // mark and the metadata copy are added to its mapping. Its records
      // written before are found by filters on other keys than the ids and
      // the order once written again. Its vectors stay as they were (see
      // vector_field).
      call("PUT", "/" + index_ + "/_mapping",
           Json{{"properties",
                 {{rest::kMarkField, {{"type", "keyword"}}},
                  {rest::kFlatField, rest::mapping_properties(engine_, dims_)[rest::kFlatField]}}}}
               .dump());
    }
    std::lock_guard<std::mutex> lock(mu_);
    index_ready_ = true;
  }

  rest::VectorField vector_field() {
    if (engine_ != "elasticsearch") return {};
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (vector_field_ && (!vector_field_->dense || vector_field_->dims > 0)) return *vector_field_;
    }
    const rest::VectorField vf =
        rest::vector_field_of(call("GET", "/" + index_ + "/_mapping/field/embedding", ""));
    std::lock_guard<std::mutex> lock(mu_);
    vector_field_ = vf;
    return vf;
  }

  HttpResponse send(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& type = "application/json", const std::string& opaque_id = {}) {
    HttpRequest req;
    req.method = method;
    req.url = url_ + path;
    req.body = body;
    req.headers = {{"Content-Type", type}, {"Accept", "application/json"}};
    if (!opaque_id.empty()) req.headers.emplace_back("X-Opaque-Id", opaque_id);
    return transport_.send(std::move(req));
  }

  // The body of a successful answer.
  std::string call_text(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& type = "application/json", const std::string& opaque_id = {}) {
    HttpResponse r = send(method, path, body, type, opaque_id);
    if (r.status >= 400) rest::raise_error_answer(engine_, r);
    return std::move(r.body);
  }

  Json call(const std::string& method, const std::string& path, const std::string& body,
            const std::string& type = "application/json") {
    HttpResponse r = send(method, path, body, type);
    if (r.status >= 400) rest::raise_error_answer(engine_, r);
    return rest::parse_reply(engine_, r.body, r.status);
  }

  std::string index_, url_;
  std::mutex mu_;
  bool dirty_ = false;
  bool index_ready_ = false;
  int64_t dims_ = 0;  // vector_dimension, when given
  std::optional<rest::VectorField> vector_field_;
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
};

}  // namespace

std::shared_ptr<BaseDataStore> make_rest_store(const std::string& engine, const Json& options) {
  return std::make_shared<RestStore>(engine, options);
}

}  // namespace vorn_datastore
