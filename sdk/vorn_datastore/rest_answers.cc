/*
 * Turns the answers of a search server into store values or store errors. Some readers work on a
 * built Json tree, while bulk_statuses, scan_hits and stored_of walk the reply text through
 * JsonSpans and copy out what they keep. A hit goes from scan_hits as raw text to stored_of, or
 * from take_hits as a moved tree to chunk_of. The functions share no state beyond their arguments.
 */
#include "vorn_datastore/rest_answers.h"

#include <algorithm>
#include <charconv>

#include "vorn_datastore/json_spans.h"
#include "vorn_tessary/base/json.h"

namespace vorn_datastore::rest {

namespace {

// The status stays 0 for the span readers, which are handed text without its HTTP status.
StoreError not_json(const std::string& engine, long status = 0) {
  return StoreError(engine, "the " + engine + " server answered something that is not JSON", status);
}

// Runs `read` over an answer's text: its text errors become not_json, its
// store errors pass.
template <class Read>
auto reading(const std::string& engine, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const StoreError&) {
    // Has to come before the general handler, so that the refusal bulk_statuses throws inside
    // `read` keeps its own message and status.
    throw;
  } catch (const std::exception&) {
    throw not_json(engine);
  }
}

}  // namespace

void raise_error_answer(const std::string& engine, const vorn_tessary::HttpResponse& r) {
  std::string type, reason;
  // Reading the body is best effort: an HTML page or an "error" that is a plain string leaves type
  // and reason empty, and the message then ends after the status.
  try {
    Json e = Json::parse(r.body);
    if (e.contains("error") && e["error"].is_object()) {
      type = e["error"].value("type", std::string());
      reason = e["error"].value("reason", std::string());
    }
  } catch (...) {
  }
  std::string message = "the " + engine + " server answered HTTP " + std::to_string(r.status) +
                        (type.empty() ? "" : ": " + type) + (reason.empty() ? "" : ": " + reason);
  // The type is checked too, because a 404 for some other missing resource must stay a plain
  // StoreError.
  if (r.status == 404 && type == "index_not_found_exception") {
    throw StoreNotFoundError(engine, message, r.status);
  }
  throw StoreError(engine, message, r.status);
}

Json parse_reply(const std::string& engine, const std::string& text, long status) {
  try {
    // Empty text becomes {} so that callers can look up keys without a check of their own.
    return text.empty() ? Json::object() : vorn_tessary::loads(text);
  } catch (const std::exception&) {
    throw not_json(engine, status);
  }
}

bool bulk_reply_clean(std::string_view reply) {
  // Without "items" this is npos and substr takes the whole reply. Cutting there keeps text inside
  // an item from passing for the reply's own flag. The match is exact: a reply with "errors":
  // false, spaced, returns false and check_bulk_reply parses it instead.
  const size_t items = reply.find("\"items\"");
  return reply.substr(0, items).find("\"errors\":false") != std::string_view::npos;
}

void check_bulk_reply(const std::string& engine, const std::string& reply, size_t records) {
  if (bulk_reply_clean(reply)) return;
  const Json r = parse_reply(engine, reply, 200);
  if (!r.value("errors", false)) return;
  int failed = 0;
  std::string first;
  for (const Json& item : r.value("items", Json::array())) {
    // An item is an object keyed by its action, such as {"index":{...}}, so iterating reaches the
    // result without knowing the action's name.
    for (auto it = item.begin(); it != item.end(); ++it) {
      if (!it->contains("error")) continue;
      ++failed;
      // `first` is non-empty once one failure was described, so later failures add to the count
      // alone.
      if (!first.empty()) continue;
      const Json& e = (*it)["error"];
      first.append("'").append(it->value("_id", std::string())).append("': ");
      if (e.is_object()) {
        first.append(e.value("type", std::string())).append(": ").append(e.value("reason", std::string()));
      } else {
        first.append(e.dump());
      }
    }
  }
  throw StoreError(engine, std::to_string(failed) + " of " + std::to_string(records) +
                               " records were not written; first " + first);
}

std::vector<std::pair<std::string, int>> bulk_statuses(const std::string& engine, const std::string& reply) {
  std::vector<std::pair<std::string, int>> out;
  if (reply.empty()) return out;
  reading(engine, [&] {
    JsonSpans r(reply);
    r.each_member([&](std::string_view key) {
      // Keys arrive as raw text with their quotes, hence the escaped quotes in the comparisons.
      if (key != "\"items\"") return r.skip();
      r.each_item([&] {
        r.each_member([&](std::string_view) {  // the item's action
          // Declared per action, so nothing carries over from the item before. A status that is no
          // number leaves 0.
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
              // Kept as text and parsed only for a refusal, so a 409 that carries an error costs
              // no parse.
              error = r.value();
            } else {
              r.skip();
            }
          });
          // Decided after the whole item was read, since its members may come in any order.
          // Throwing here drops the list built so far.
          if (status >= 400 && status != 404 && status != 409) {
            // A refusal without an error becomes a null Json, so its message ends in "null".
            const Json e = error.empty() ? Json() : vorn_tessary::loads(error);
            throw StoreError(
                engine,
                "'" + id + "' was refused: " +
                    (e.is_object() ? e.value("type", std::string()) + ": " + e.value("reason", std::string())
                                   : e.dump()),
                status);
          }
          out.emplace_back(std::move(id), status);
        });
      });
    });
  });
  return out;
}

int64_t total_of(const Json& t) {
  // An object without a relation counts as exact, and one without a value gives -1. So
  // {"value":10000,"relation":"gte"} gives -1 and a bare 7 gives 7.
  return t.is_object()           ? (t.value("relation", "eq") == "eq" ? t.value("value", int64_t{-1}) : -1)
         : t.is_number_integer() ? t.get<int64_t>()
                                 : -1;
}

void scan_hits(const std::string& engine, std::string_view reply, int64_t* total, const HitText& f) {
  // Set before reading, so it also holds -1 when the reply names no total or the read throws
  // before reaching one.
  if (total) *total = -1;
  reading(engine, [&] {
    JsonSpans r(reply);
    r.each_member([&](std::string_view key) {
      if (key != "\"hits\"") return r.skip();
      // Two levels share the key: the outer "hits" is an object holding the total, the inner one
      // the array of hits.
      r.each_member([&](std::string_view key) {
        // With a null `total` the key falls through to skip().
        if (key == "\"total\"" && total) {
          *total = total_of(vorn_tessary::loads(r.value()));
        } else if (key == "\"hits\"") {
          r.each_item([&] {
            // Views own no text, so a callback that keeps them must copy. A key the hit lacks
            // stays an empty view.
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
            // Runs inside reading(), so a standard exception from `f` that is not a StoreError
            // also surfaces as not_json.
            f(id, source, sort);
          });
        } else {
          r.skip();
        }
      });
    });
  });
}

StoredChunk stored_of(const std::string& engine, std::string_view hit_id, std::string_view source) {
  StoredChunk c;
  reading(engine, [&] {
    JsonSpans r(source);
    r.each_member([&](std::string_view key) {
      if (key == "\"id\"") {
        std::string_view v = r.value();
        // Only a JSON string is taken; an id of another kind, such as a number, stays empty and
        // falls back to the hit's _id below.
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
  });
  // Metadata text that was found stays unparsed in metadata_json; only its absence fills in the
  // tree.
  if (c.metadata_json.empty()) c.metadata = Json::object();
  return c;
}

Json take_hits(Json& reply, int64_t* total) {
  if (!reply.contains("hits")) return Json::array();
  Json& hits = reply["hits"];
  if (total) {
    auto t = hits.find("total");
    *total = t == hits.end() ? -1 : total_of(*t);
  }
  auto h = hits.find("hits");
  // The array is moved, not copied, so `reply` must not be read for its hits afterwards.
  return h == hits.end() ? Json::array() : std::move(*h);
}

Chunk chunk_of(Json& hit) {
  // at() throws when the hit has no _source, so the search must have asked for it.
  Json& src = hit.at("_source");
  Chunk c;
  auto take_text = [&](const char* key, std::string fallback) {
    auto it = src.find(key);
    // Moves the string out of the hit's tree; a missing key or a value of another kind gives the
    // fallback.
    return it != src.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : fallback;
  };
  c.id = take_text("id", hit.value("_id", std::string()));
  c.content = take_text("content", "");
  auto md = src.find("metadata");
  c.metadata = md != src.end() && md->is_object() ? std::move(*md) : Json::object();
  return c;
}

VectorField vector_field_of(const Json& mapping) {
  VectorField vf;
  for (auto& [name, index] : mapping.items()) {
    const Json* f = &index;
    // "embedding" comes twice: first as the field's full name, then as its own name inside
    // "mapping". A missing step leaves this index out.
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
  return vf;
}

bool tasks_running(const Json& r, const std::string& opaque_id) {
  const Json nodes = r.value("nodes", Json::object());
  for (const auto& node : nodes) {
    const Json tasks = node.is_object() ? node.value("tasks", Json::object()) : Json::object();
    for (const auto& task : tasks) {
      const Json headers = task.is_object() ? task.value("headers", Json::object()) : Json();
      // A task without the header reads as "", so `opaque_id` must not be empty or such a task
      // would match.
      if (headers.is_object() && headers.value("X-Opaque-Id", std::string()) == opaque_id) {
        return true;
      }
    }
  }
  return false;
}

double knn_cosine(double s) {
  // Undoes both branches of the score: 1.5 gives 0.5, and 0.8 gives 1 - 1.25 = -0.25. The clamp
  // takes up rounding, such as a score slightly above 2.
  const double cosine = s >= 1 ? s - 1 : 1 - 1 / s;
  return std::clamp(cosine, -1.0, 1.0);
}

}  // namespace vorn_datastore::rest
