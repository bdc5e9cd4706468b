/*
 * Keeps records in a Chroma collection reached over HTTP, turning store calls into JSON requests
 * and the answers back into chunks. A filter is first translated into a condition and a list of
 * ids, which go into the request body; replies are scanned as spans of text and copied into
 * records. The collection id is fetched on first use, kept, and dropped when the server answers
 * 404. One mutex guards that id and the per-thread lists of written ids, from which a replace
 * works out what to delete afterwards.
 */
#include "vorn_datastore/chroma_http_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "vorn_datastore/json_spans.h"
#include "vorn_datastore/store_http.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

// The whole metadata record travels as JSON text under this key; its scalar
// values are also stored under their own keys, where Chroma filters on them.
constexpr const char* kRecordKey = "_vt_metadata";
// Records written without a vector get this one, as Chroma needs a vector.
const Vector kNoVector = {1.0f};
// The most records one request asks for or deletes where the code pages. A page shorter than this
// ends a paging loop, so the limit sent and the number compared must stay the same.
constexpr int64_t kPage = 1000;

// Null, lists and objects are refused: only these kinds are copied next to the record text and
// accepted as the value of an equality filter.
bool chroma_scalar(const Json& v) { return v.is_string() || v.is_number() || v.is_boolean(); }

Json chroma_metadata(const Json& metadata) {
  // Adds the flat copies first and the full record last. From {"a":1,"b":[2]} the result holds a
  // as 1 and the whole object as text under the record key, while b can be read back only from
  // that text.
  Json out = Json::object();
  if (metadata.is_object()) {
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
      // Keys that are empty, start with '#' or equal the record key get no flat copy, nor does a
      // value that is not scalar. They stay in the record text, so reading the record back loses
      // nothing.
      if (chroma_scalar(*it) && it.key() != kRecordKey && !it.key().empty() && it.key()[0] != '#') {
        out[it.key()] = *it;
      }
    }
  }
  // Null metadata is written as an empty object, so it reads back as an object and not as null.
  out[kRecordKey] = metadata.is_null() ? "{}" : vorn_tessary::dump_compact(metadata);
  return out;
}

// chroma_metadata of metadata held as compact JSON text of an object,
// appended as JSON text: its scalar members as they are written there.
void append_chroma_metadata(std::string_view metadata_json, std::string& out) {
  out += '{';
  JsonSpans in(metadata_json);
  // Has to pick the same members as chroma_metadata, since write_records uses one or the other
  // depending on how a chunk holds its metadata. If they differed, a filter would find some
  // records and miss others like them.
  in.each_member([&](std::string_view raw_key) {
    const std::string_view v = in.value();
    // The first character tells the kind of a JSON value: n begins only null, [ a list and { an
    // object. An empty span counts as null.
    const char c = v.empty() ? 'n' : v.front();
    // Strings, numbers and booleans; not null, lists or objects.
    if (c == 'n' || c == '[' || c == '{') return;
    const std::string key = JsonSpans::text_of(raw_key);
    if (key.empty() || key[0] == '#' || key == kRecordKey) return;
    out.append(raw_key);
    out += ':';
    out.append(v);
    // A comma can follow each copied member because the record key is written after them all, so
    // the object never ends in one.
    out += ',';
  });
  out += '"';
  out += kRecordKey;
  out += "\":";
  // The object goes in as a JSON string with its quotes escaped, so {"a":1} is written as
  // "{\"a\":1}".
  vorn_tessary::append_json_string(metadata_json, false, out);
  out += '}';
}

Json record_metadata(const Json& stored) {
  // The record text wins over the flat copies, as only it holds nested values and the keys that
  // were not copied. Without it the stored object itself is taken, and anything that is not an
  // object gives an empty one.
  if (stored.is_object() && stored.contains(kRecordKey) && stored[kRecordKey].is_string()) {
    return vorn_tessary::loads(stored[kRecordKey].get<std::string>());
  }
  Json out = stored.is_object() ? stored : Json::object();
  return out;
}

// Whether a member's raw (quoted) key stands for `key`.
bool key_is(std::string_view raw_key, std::string_view key) {
  if (raw_key.find('\\') == std::string_view::npos) return raw_key.substr(1, raw_key.size() - 2) == key;
  return JsonSpans::text_of(raw_key) == key;
}

// The raw text of the record key's string in a stored metadata object's
// text, empty where it has none.
std::string_view record_text(std::string_view stored) {
  std::string_view found;
  if (stored.empty() || stored.front() != '{') return found;
  JsonSpans in(stored);
  in.each_member([&](std::string_view raw_key) {
    const std::string_view v = in.value();
    if (key_is(raw_key, kRecordKey) && !v.empty() && v.front() == '"') found = v;
  });
  return found;
}

// A record's metadata read from the text of its stored metadata object, as
// record_metadata reads it: the record key's text where it holds one, else
// the object itself read as a tree (written by someone else).
void read_record_metadata(std::string_view stored, std::string& text, Json& tree) {
  // Fills one of the two outputs: text when the record is a JSON object, which is then left
  // unparsed, and tree otherwise. Callers tell the cases apart by whether text is empty.
  const std::string_view raw = record_text(stored);
  if (!raw.empty()) {
    text = JsonSpans::text_of(raw);
    if (!text.empty() && text.front() == '{') return;
    tree = vorn_tessary::loads(text);
    // Text left here would make callers take it for the text of an object.
    text.clear();
    return;
  }
  tree = !stored.empty() && stored.front() == '{' ? vorn_tessary::loads(stored) : Json::object();
}

// The value of `key` in the metadata object whose text is `metadata`; null
// where it has none.
Json member_of(std::string_view metadata, std::string_view key) {
  // A key that occurs twice yields its last value, as each match overwrites the one before.
  Json out;
  JsonSpans in(metadata);
  in.each_member([&](std::string_view raw_key) {
    const std::string_view v = in.value();
    if (key_is(raw_key, key)) out = vorn_tessary::loads(v);
  });
  return out;
}

// A chunk of a stored record: its metadata kept as the stored text, with
// its indexed values read out of it.
Chunk chunk_of(StoredChunk&& r) {
  // Empty text means the metadata was read as a tree, which is handed over whole.
  if (r.metadata_json.empty()) return Chunk(std::move(r.content), std::move(r.metadata), std::move(r.id));
  vorn_core::ChunkKeys keys;
  // The scanner looks into metadata_json, so the string may be moved into the chunk only after the
  // three keys have been read out of it.
  JsonSpans in(r.metadata_json);
  in.each_member([&](std::string_view raw_key) {
    const std::string_view v = in.value();
    if (key_is(raw_key, "file_id")) {
      keys.file_id = vorn_tessary::loads(v);
    } else if (key_is(raw_key, "chunk_id")) {
      keys.chunk_id = vorn_tessary::loads(v);
    } else if (key_is(raw_key, "order")) {
      keys.order = vorn_tessary::loads(v);
    }
  });
  return Chunk::with_stored_metadata(std::move(r.content), std::move(r.id), std::move(r.metadata_json),
                                     std::move(keys));
}

// The columns of a get or query reply, as the text of each value. A query
// answers a list per query embedding: `nested` reads the first.
struct ReplyColumns {
  // These are views into the reply, whose text must outlive them. The columns run in parallel:
  // position i in each belongs to the same record.
  std::vector<std::string_view> ids, documents, metadatas, distances;
};

ReplyColumns read_columns(std::string_view reply, bool nested) {
  ReplyColumns out;
  JsonSpans in(reply);
  auto column = [&](std::vector<std::string_view>& into) {
    const std::string_view v = in.value();
    if (v.empty() || v.front() != '[') return;
    JsonSpans list(v);
    if (!nested) return list.each_item([&] { into.push_back(list.value()); });
    // From a nested column such as [["a","b"],["c"]] only a and b are taken. The later lists are
    // still stepped over, as the scan has to pass them to reach the next column.
    bool first = true;
    list.each_item([&] {
      if (!first) return list.skip();
      first = false;
      const std::string_view inner = list.value();
      if (inner.empty() || inner.front() != '[') return;
      JsonSpans items(inner);
      items.each_item([&] { into.push_back(items.value()); });
    });
  };
  in.each_member([&](std::string_view key) {
    // Keys are compared with their quotes on, since the scanner hands them over raw. The value of
    // a column that is not wanted still has to be consumed, which is what the skip at the end is
    // for.
    if (key == "\"ids\"") {
      column(out.ids);
    } else if (key == "\"documents\"") {
      column(out.documents);
    } else if (key == "\"metadatas\"") {
      column(out.metadatas);
    } else if (key == "\"distances\"") {
      column(out.distances);
    } else {
      in.skip();
    }
  });
  return out;
}

// The records of a get or query reply's columns.
std::vector<StoredChunk> stored_of(const ReplyColumns& r) {
  std::vector<StoredChunk> out;
  out.reserve(r.ids.size());
  // The id column sets the number of records. Where another column is shorter or absent, or a
  // document is null, the record gets empty content or empty metadata instead.
  for (size_t i = 0; i < r.ids.size(); ++i) {
    StoredChunk& c = out.emplace_back();
    c.id = JsonSpans::text_of(r.ids[i]);
    const std::string_view doc = i < r.documents.size() ? r.documents[i] : std::string_view();
    if (!doc.empty() && doc.front() == '"') c.content = JsonSpans::text_of(doc);
    read_record_metadata(i < r.metadatas.size() ? r.metadatas[i] : std::string_view(), c.metadata_json,
                         c.metadata);
  }
  return out;
}

// A filter as Chroma's `where` plus the ids it names.
struct ChromaQuery {
  Json where;               // null: no condition
  std::optional<Json> ids;  // none: any id
};

// Flattens nested ANDs into one list of conditions and at most one list of ids. Conditions on the
// id are kept apart because Chroma takes ids as their own field of a request, not inside where.
void collect(const Filter& f, std::vector<Json>& where, std::optional<Json>& ids) {
  if (f.op == Filter::Op::kAnd) {
    for (const Filter& o : f.operands) collect(o, where, ids);
    return;
  }
  std::vector<std::string> keys = field_path(f.field);
  if (keys.size() == 1 && keys[0] == "id") {
    Json values = f.op == Filter::Op::kIn ? f.value : Json::array({f.value});
    if (!ids) {
      ids = values;
    } else {
      Json both = Json::array();
      // Two conditions on the id must both hold, so their lists are intersected in the order of
      // the first: a, b met by b, c leaves b.
      for (const Json& v : *ids) {
        if (std::find(values.begin(), values.end(), v) != values.end()) both.push_back(v);
      }
      ids = both;
    }
    return;
  }
  // The copies that Chroma filters on are flat, so a path must be metadata and one key; a path of
  // three parts is refused.
  if (keys.size() != 2 || keys[0] != "metadata") {
    throw ValueError("the Chroma store filters on 'id' and 'metadata.<key>', not '" + f.field + "'");
  }
  if (f.op == Filter::Op::kIn) {
    where.push_back({{keys[1], {{"$in", f.value}}}});
  } else {
    if (!chroma_scalar(f.value)) {
      throw ValueError("the Chroma store filters on text, numbers and booleans only");
    }
    where.push_back({{keys[1], {{"$eq", f.value}}}});
  }
}

ChromaQuery translate(const std::optional<Filter>& f) {
  ChromaQuery q;
  if (!f) return q;
  std::vector<Json> where;
  collect(*f, where, q.ids);
  // A single condition is sent bare, as Chroma's $and takes two or more.
  if (where.size() == 1) q.where = where[0];
  if (where.size() > 1) q.where = {{"$and", where}};
  return q;
}

// An operation builds a JSON body, sends it through call or call_text and reads records out of the
// answer. Of the members declared here, collection_id_ and recorders_ change after construction,
// and both are touched only under mu_.
class ChromaHttpStore : public HttpStore<ChromaHttpStore> {
 public:
  static constexpr bool kTakesConflicts = false;

  ChromaHttpStore(std::string collection, const Json& options)
      : HttpStore("chroma"), collection_(std::move(collection)) {
    // Reads an optional string: an absent key and a null both give the fallback, and any other
    // kind raises TypeError.
    auto text = [&](const char* key, const std::string& fallback) -> std::string {
      auto it = options.find(key);
      if (it == options.end() || it->is_null()) return fallback;
      if (!it->is_string()) throw TypeError(std::string(key) + " must be a string");
      return it->get<std::string>();
    };
    const std::string host = text("host", "");
    // Any of these characters would let the value bring a path, user name, query or fragment into
    // the URL built below.
    if (host.find_first_of("/@?#") != std::string::npos) {
      throw ValueError("host must be a host name or address, not a URL");
    }
    int64_t port = 8000;
    auto p = options.find("port");
    if (p != options.end() && !p->is_null()) {
      if (p->is_string()) {
        port = std::stoll(p->get<std::string>());
      } else if (p->is_number_integer()) {
        port = p->get<int64_t>();
      } else {
        throw TypeError("port must be an integer");
      }
    }
    bool ssl = false;
    auto s = options.find("ssl");
    if (s != options.end() && s->is_boolean()) ssl = s->get<bool>();
    auto v = options.find("verify_certs");
    if (v != options.end() && v->is_boolean()) transport_.verify = v->get<bool>();
    auto t = options.find("request_timeout");
    if (t != options.end() && t->is_number()) transport_.timeout = t->get<double>();
    const std::string tenant = text("tenant", "default_tenant");
    const std::string database = text("database", "default_database");
    // Both names go into the URL path unescaped, so they are checked before it is built.
    validate_path_segment("tenant", tenant);
    validate_path_segment("database", database);
    // A host that contains a colon is taken as an IPv6 address and put in brackets, as its own
    // colons could not be told from the one before the port otherwise.
    base_ = std::string(ssl ? "https://" : "http://") +
            (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port) +
            "/api/v2/tenants/" + tenant + "/databases/" + database;
    auto h = options.find("headers");
    if (h != options.end() && h->is_object()) {
      for (auto it = h->begin(); it != h->end(); ++it) {
        if (!it->is_string()) throw TypeError("headers must map names to strings");
        transport_.headers.emplace_back(it.key(), it->get<std::string>());
      }
    }
  }

  int64_t get_size(const std::optional<Filter>& filters) override {
    ChromaQuery q = translate(filters);
    // Only an unfiltered count can use the server's counter. With a condition or ids, the matching
    // ids are paged through and counted.
    if (q.where.is_null() && !q.ids) return call("GET", "/count", "").get<int64_t>();
    return static_cast<int64_t>(matching_ids(q).size());
  }

  DeleteResult replace(const Filter& scope, const std::function<void()>& write, int64_t) override {
    // The ids this thread writes inside `write` (other threads may write
    // through the same store at the same time).
    std::vector<std::string> written;
    // write_records looks up its list by thread id, so only what the callback writes on the
    // calling thread is recorded.
    const auto me = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The map holds a pointer to a local vector, so the entry has to be erased on both ways out,
      // before this frame ends.
      recorders_[me] = &written;
    }
    try {
      // The new records go in before the old ones are deleted, so a write that throws leads to no
      // deletion at all.
      write();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu_);
      recorders_.erase(me);
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      recorders_.erase(me);
    }
    // Sorted for the binary search below. If the scope matches a, b, c and d after the callback
    // wrote b and d, then a and c are stale and get deleted.
    std::sort(written.begin(), written.end());
    std::vector<std::string> stale;
    for (const std::string& id : matching_ids(translate(scope))) {
      if (!std::binary_search(written.begin(), written.end(), id)) stale.push_back(id);
    }
    return delete_ids(stale);
  }

  void write_records(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
    if (chunks.empty()) return;
    // The body is written as text: metadata made as stored text goes in as
    // it is (checked by its maker), with its scalars copied out of it.
    std::string ids, docs, metas, embs;
    char number[32];
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& c = chunks[i];
      // Raised while the body is still being built, so one chunk without an id stops the whole
      // batch before anything is sent.
      if (c.id.empty()) throw ValueError("a record needs a non-empty id");
      const char* sep = i ? "," : "";
      ids += sep;
      vorn_tessary::append_json_string(c.id, false, ids);
      docs += sep;
      vorn_tessary::append_json_string(c.content, false, docs);
      metas += sep;
      if (c.has_stored_metadata()) {
        append_chroma_metadata(c.metadata_json, metas);
      } else {
        check_storable(c.metadata);
        metas += chroma_metadata(c.metadata).dump();
      }
      embs += sep;
      embs += '[';
      // A list of vectors that is too short, or a null entry in it, selects the stand-by vector.
      const Vector& v = i < vectors.size() && vectors[i] ? *vectors[i] : kNoVector;
      for (size_t k = 0; k < v.size(); ++k) {
        if (k) embs += ',';
        // As the value widened to double, the way a tree writes it.
        const double x = v[k];
        // JSON has no number for infinity or NaN, so null takes its place.
        if (!std::isfinite(x)) {
          embs += "null";
          continue;
        }
        // Writes the shortest digits that read back to the same double: 0.5f gives 0.5, while 0.1f
        // gives 0.10000000149011612. A double needs at most 24 characters this way, so the 32 of
        // the buffer are enough.
        char* end = std::to_chars(number, number + sizeof number, x).ptr;
        embs.append(number, end);
        // A whole value such as 1 comes out without a point and gets .0 added, which keeps it a
        // floating-point number. One with an exponent is left alone.
        if (std::find_if(number, end, [](char ch) { return ch == '.' || ch == 'e'; }) == end) {
          embs += ".0";
        }
      }
      embs += ']';
    }
    call("POST", "/upsert",
         "{\"ids\":[" + ids + "],\"documents\":[" + docs + "],\"metadatas\":[" + metas +
             "],\"embeddings\":[" + embs + "]}");
    // Ids are recorded only after the upsert has succeeded. A thread with no replace running finds
    // no entry and records nothing.
    std::lock_guard<std::mutex> lock(mu_);
    auto rec = recorders_.find(std::this_thread::get_id());
    if (rec != recorders_.end()) {
      for (const Chunk& c : chunks) rec->second->push_back(c.id);
    }
  }

  std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) {
    std::vector<StoredChunk> stored = retrieve_stored(filters, options);
    std::vector<Chunk> out;
    out.reserve(stored.size());
    for (StoredChunk& r : stored) out.push_back(chunk_of(std::move(r)));
    return out;
  }

  std::vector<StoredChunk> retrieve_stored(const std::optional<Filter>& filters,
                                           const QueryOptions& options) {
    ChromaQuery q = translate(filters);
    // Without an order the server can cut the page itself, so one request is enough.
    if (!options.order_by) {
      Json body = query_body(q);
      body["include"] = Json::array({"documents", "metadatas"});
      if (options.limit) body["limit"] = *options.limit;
      body["offset"] = options.offset;
      return records_of(call_text("POST", "/get", body.dump()));
    }
    // Chroma has no sort: order the matches here, then read the page.
    std::vector<std::string> keys = field_path(*options.order_by);
    // With any other order key, id included, the sort keys stay null and the comparison falls
    // through to the id.
    const bool on_metadata = keys.size() == 2 && keys[0] == "metadata";
    std::vector<std::pair<Json, std::string>> order;
    // All matches have to be read before the page is known, so only metadata is fetched here;
    // documents are fetched later for the chosen page alone.
    for (int64_t offset = 0;; offset += kPage) {
      Json body = query_body(q);
      body["include"] = Json::array({"metadatas"});
      body["limit"] = kPage;
      body["offset"] = offset;
      std::vector<StoredChunk> page = records_of(call_text("POST", "/get", body.dump()));
      for (StoredChunk& r : page) {
        Json key;
        if (on_metadata) {
          key = !r.metadata_json.empty() ? member_of(r.metadata_json, keys[1])
                : r.metadata.is_object() ? r.metadata.value(keys[1], Json())
                                         : Json();
        }
        order.emplace_back(std::move(key), std::move(r.id));
      }
      if (static_cast<int64_t>(page.size()) < kPage) break;
    }
    // Records without the key come last in both directions, and equal keys are settled by id so
    // that the order is the same from one call to the next. Values 2, missing, 1 sort to 1, 2,
    // missing, and descending to 2, 1, missing.
    auto less = [&](const std::pair<Json, std::string>& a, const std::pair<Json, std::string>& b) {
      if (a.first.is_null() != b.first.is_null()) return b.first.is_null();  // missing last
      if (a.first != b.first) return options.descending ? b.first < a.first : a.first < b.first;
      return options.descending ? b.second < a.second : a.second < b.second;
    };
    std::sort(order.begin(), order.end(), less);
    // Both bounds are cut to the number of matches. With 12 matches, offset 10 and limit 5 select
    // positions 10 and 11, and an offset past the end selects nothing.
    const size_t from = std::min(order.size(), static_cast<size_t>(options.offset));
    const size_t to =
        options.limit ? std::min(order.size(), from + static_cast<size_t>(*options.limit)) : order.size();
    std::vector<StoredChunk> out;
    for (size_t at = from; at < to; at += static_cast<size_t>(kPage)) {
      Json ids = Json::array();
      for (size_t i = at; i < std::min(to, at + static_cast<size_t>(kPage)); ++i) {
        ids.push_back(order[i].second);
      }
      std::vector<StoredChunk> got = records_of(call_text(
          "POST", "/get", Json{{"ids", ids}, {"include", Json::array({"documents", "metadatas"})}}.dump()));
      // Chroma answers in its own order; put the page back in ours.
      std::unordered_map<std::string, StoredChunk*> by_id;
      // The pointers lead into got, which must not grow or shrink while they are used. An id that
      // has gone since the first pass is not found and is left out, so a page can come back
      // shorter than asked.
      for (StoredChunk& c : got) by_id[c.id] = &c;
      for (const Json& id : ids) {
        auto it = by_id.find(id.get<std::string>());
        if (it != by_id.end()) out.push_back(std::move(*it->second));
      }
    }
    return out;
  }

  void update(const Json& update_values, const Filter& filters) {
    auto [patch, content] = parse_update_values(update_values);
    // A call that changes neither metadata nor content sends no request.
    if (patch.empty() && content.is_null()) return;
    // Read, patch and write back: the patch sets keys and never removes one.
    ChromaQuery q = translate(filters);
    for (int64_t offset = 0;; offset += kPage) {
      Json body = query_body(q);
      body["include"] = Json::array({"metadatas"});
      body["limit"] = kPage;
      body["offset"] = offset;
      Json r = call("POST", "/get", body.dump());
      const Json& ids = r["ids"];
      if (ids.empty()) break;
      Json metas = Json::array(), docs = Json::array();
      for (size_t i = 0; i < ids.size(); ++i) {
        // The patch is applied to the full record and the flat copies are made again from the
        // result, so filters and the record text keep agreeing.
        Json md = record_metadata(r["metadatas"][i]);
        for (auto p = patch.begin(); p != patch.end(); ++p) md[p.key()] = *p;
        Json stored = chroma_metadata(md);
        // A key whose new value Chroma cannot hold loses its filter copy.
        for (auto p = patch.begin(); p != patch.end(); ++p) {
          if (!chroma_scalar(*p)) stored[p.key()] = nullptr;
        }
        metas.push_back(stored);
        docs.push_back(content);
      }
      Json up = {{"ids", ids}, {"metadatas", metas}};
      // Documents are sent only when there is new content, so a patch of metadata alone does not
      // touch them.
      if (!content.is_null()) up["documents"] = docs;
      call("POST", "/update", up.dump());
      if (static_cast<int64_t>(ids.size()) < kPage) break;
    }
  }

  // Chroma deletes ids, which no version conflict holds back.
  DeleteResult remove(const Filter& filters, const std::string&) {
    // The ids are gathered in full before the first delete, as deleting between pages would shift
    // the offsets and pass over records.
    return delete_ids(matching_ids(translate(filters)));
  }

  std::vector<Chunk> text_search(const std::string& query, const std::optional<Filter>& filters,
                                 int64_t limit) {
    std::vector<std::string> words;
    std::string w;
    // The added space closes the last word, so nothing is left over after the loop.
    for (char ch : query + " ") {
      if (std::isspace(static_cast<unsigned char>(ch))) {
        if (!w.empty()) words.push_back(w);
        w.clear();
      } else {
        w += ch;
      }
    }
    if (words.empty() || limit <= 0) return {};
    ChromaQuery q = translate(filters);
    Json body = query_body(q);
    Json any = Json::array();
    // One of the words is enough for a record to match; how many of them it holds decides its rank
    // below.
    for (const std::string& word : words) any.push_back({{"$contains", word}});
    body["where_document"] = any.size() == 1 ? any[0] : Json{{"$or", any}};
    body["include"] = Json::array({"documents", "metadatas"});
    std::vector<StoredChunk> hits = records_of(call_text("POST", "/get", body.dump()));
    // More of the words first.
    std::vector<std::pair<int, size_t>> rank;
    for (size_t i = 0; i < hits.size(); ++i) {
      int n = 0;
      // Counts the query words found in the text, case as written and however often each occurs
      // there. The count is negated for the ascending sort: two words give -2, which comes before
      // -1. Equal counts keep the server's order.
      for (const std::string& word : words) n += hits[i].content.find(word) != std::string::npos;
      rank.emplace_back(-n, i);
    }
    std::stable_sort(rank.begin(), rank.end());
    std::vector<Chunk> out;
    for (const auto& [score, i] : rank) {
      // The limit can be applied only now, as the server does not know this ranking.
      if (static_cast<int64_t>(out.size()) >= limit) break;
      out.push_back(chunk_of(std::move(hits[i])));
    }
    return out;
  }

  std::vector<std::pair<Chunk, double>> vector_search(const Vector& v, int64_t k,
                                                      const std::optional<Filter>& filters) {
    if (v.empty() || k <= 0) return {};
    ChromaQuery q = translate(filters);
    Json body = {{"query_embeddings", Json::array({v})},
                 {"n_results", k},
                 {"include", Json::array({"documents", "metadatas", "distances"})}};
    if (!q.where.is_null()) body["where"] = q.where;
    if (q.ids) body["ids"] = *q.ids;
    // Kept in a named string because r holds views into it until the loop below is done.
    const std::string reply = call_text("POST", "/query", body.dump());
    std::vector<std::pair<Chunk, double>> out;
    ReplyColumns r;
    std::vector<StoredChunk> hits = records_of(reply, &r);
    for (size_t i = 0; i < hits.size(); ++i) {
      // Cosine distance is one minus the similarity, so a distance of 0.25 gives a score of 0.75.
      // Where the reply has fewer distances than ids, the score is NaN.
      const double distance = i < r.distances.size() ? number_of(r.distances[i]) : NAN;
      out.emplace_back(chunk_of(std::move(hits[i])), 1.0 - distance);
    }
    return out;
  }

 private:
  static void validate_path_segment(const char* what, const std::string& v) {
    // An empty name, a dot segment or one of these characters would change which path the URL
    // stands for.
    if (v.empty() || v.find_first_of("/?#%\\") != std::string::npos || v == "." || v == "..") {
      throw ValueError(std::string("invalid Chroma ") + what + " name '" + v + "'");
    }
  }

  // The records of a get reply, or with `query` those of a query reply's
  // first list (its columns kept there for the distances).
  static std::vector<StoredChunk> records_of(std::string_view reply, ReplyColumns* query = nullptr) {
    // Failures while scanning or decoding are raised as StoreError, so callers meet one type for a
    // malformed answer.
    try {
      ReplyColumns columns = read_columns(reply, query != nullptr);
      std::vector<StoredChunk> out = stored_of(columns);
      if (query) *query = std::move(columns);
      return out;
    } catch (const StoreError&) {
      throw;
    } catch (const std::exception&) {
      throw StoreError("chroma", "the Chroma server answered something that is not JSON");
    }
  }

  static double number_of(std::string_view v) {
    double x = 0;
    // The whole text has to be a number: 0.25 passes, while null or 0.25x raises.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (ec != std::errc() || end != v.data() + v.size()) {
      throw StoreError("chroma", "the Chroma server answered a distance that is not a number");
    }
    return x;
  }

  Json query_body(const ChromaQuery& q) {
    Json body = Json::object();
    // Parts without a condition are left out, so an unfiltered query gives an empty object.
    if (!q.where.is_null()) body["where"] = q.where;
    if (q.ids) body["ids"] = *q.ids;
    return body;
  }

  std::vector<std::string> matching_ids(const ChromaQuery& q) {
    std::vector<std::string> out;
    for (int64_t offset = 0;; offset += kPage) {
      Json body = query_body(q);
      // No columns are asked for, as Chroma returns the ids in any case.
      body["include"] = Json::array();
      body["limit"] = kPage;
      body["offset"] = offset;
      std::vector<StoredChunk> page = records_of(call_text("POST", "/get", body.dump()));
      for (StoredChunk& r : page) out.push_back(std::move(r.id));
      // Only a short page shows the end, so 2000 matches take three requests, the last of which
      // brings nothing.
      if (static_cast<int64_t>(page.size()) < kPage) break;
    }
    return out;
  }

  DeleteResult delete_ids(const std::vector<std::string>& ids) {
    int64_t deleted = 0;
    // Sends the ids in slices, so 2500 of them go out as 1000, 1000 and 500.
    for (size_t at = 0; at < ids.size(); at += static_cast<size_t>(kPage)) {
      Json batch = Json::array();
      for (size_t i = at; i < std::min(ids.size(), at + static_cast<size_t>(kPage)); ++i) {
        batch.push_back(ids[i]);
      }
      Json r = call("POST", "/delete", Json{{"ids", batch}}.dump());
      // Where the server reports no count, the size of the slice is taken, which can include ids
      // that were already gone.
      deleted += r.value("deleted", static_cast<int64_t>(batch.size()));
    }
    return {{"deleted", deleted}, {"version_conflicts", 0}};
  }

  // The collection's path, made on first use (get or create).
  std::string collection_path() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!collection_id_.empty()) return "/collections/" + collection_id_;
    // The cosine space has to go with vector_search, which turns distances into scores on that
    // basis.
    Json body = {
        {"name", collection_}, {"get_or_create", true}, {"configuration", {{"hnsw", {{"space", "cosine"}}}}}};
    Json r = request("POST", base_ + "/collections", body.dump());
    if (!r.contains("id") || !r["id"].is_string()) {
      throw StoreError("chroma", "the Chroma server did not answer a collection id");
    }
    collection_id_ = r["id"].get<std::string>();
    validate_path_segment("collection id", collection_id_);
    return "/collections/" + collection_id_;
  }

  Json call(const std::string& method, const std::string& path, const std::string& body) {
    return request(method, base_ + collection_path() + path, body);
  }

  // The text of a call's answer, for readers that take values from it.
  std::string call_text(const std::string& method, const std::string& path, const std::string& body) {
    return std::move(send(method, base_ + collection_path() + path, body).body);
  }

  Json request(const std::string& method, const std::string& url, const std::string& body) {
    const HttpResponse r = send(method, url, body);
    try {
      // An empty answer reads as an empty object, so callers can still look up keys in it.
      return r.body.empty() ? Json::object() : Json::parse(r.body);
    } catch (const std::exception&) {
      throw StoreError("chroma", "the Chroma server answered something that is not JSON", r.status);
    }
  }

  // Sends a request; the answer, or the server's error raised.
  HttpResponse send(const std::string& method, const std::string& url, const std::string& body) {
    HttpRequest req;
    req.method = method;
    req.url = url;
    req.body = body;
    req.headers.emplace_back("Content-Type", "application/json");
    HttpResponse r = transport_.send(std::move(req));
    if (r.status >= 400) {
      Json answer;
      try {
        // The status alone makes this an error. The body is parsed only for its message, and one
        // that is not JSON still raises with the status attached.
        answer = r.body.empty() ? Json::object() : Json::parse(r.body);
      } catch (const std::exception&) {
        throw StoreError("chroma", "the Chroma server answered something that is not JSON", r.status);
      }
      std::string message = "the Chroma server answered HTTP " + std::to_string(r.status);
      if (answer.is_object() && answer.contains("message") && answer["message"].is_string()) {
        message += ": " + vorn_tessary::redact_secrets(answer["message"].get<std::string>());
      }
      if (r.status == 404) {
        std::lock_guard<std::mutex> lock(mu_);
        collection_id_.clear();  // gone: made again on next use
        throw StoreNotFoundError("chroma", message, r.status);
      }
      throw StoreError("chroma", message, r.status);
    }
    return r;
  }

  std::string collection_, base_, collection_id_;
  std::mutex mu_;
  std::map<std::thread::id, std::vector<std::string>*> recorders_;
};

}  // namespace

std::shared_ptr<BaseDataStore> make_chroma_http_store(const std::string& collection, const Json& options) {
  // The constructor checks the options and builds the base URL; the collection is looked up or
  // created by the first call that needs it.
  return std::make_shared<ChromaHttpStore>(collection, options);
}

}  // namespace vorn_datastore
