/*
 * Keeps a property graph in SQLite, with nodes and relationships as rows whose properties are JSON
 * text, and adds reads, patches and ownership-based deletes for nodes labelled Chunk. Public
 * operations take the connection lock and run their SQL through Stmt, which wraps one statement.
 * Upserts borrow prepared statements from a cache that lives with the connection, while the other
 * queries prepare their own. Both deletes gather chunk rows and meet in delete_owned, which works
 * through temporary tables inside one transaction. After a fork the child closes a file connection
 * and opens it again on use.
 */
#include "vorn_datastore/graph_store.h"

#include <functional>
#include <set>

#include <sqlite3.h>

#include "vorn_datastore/sqlite_setup.h"
#include "vorn_datastore/sqlite_wait.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

using vorn_tessary::OSError;

// Holds one statement for a scope, either its own or a borrowed one. Parameters count from 1 and
// columns from 0, as in SQLite. A stepped statement must be reset before it is bound again: run()
// does so itself, a loop over step() leaves it to the caller. Two live objects must not borrow the
// same cached statement, as they would share its cursor and bindings.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    // The destructor does not run when this throws, but a failed prepare leaves s_ null, so
    // nothing is left to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail("graph store query failed");
  }
  // Borrows a statement prepared once (SqliteGraphCapability::cached):
  // left reset and unbound for its next use instead of finalized.
  Stmt(sqlite3* db, sqlite3_stmt* prepared) : db_(db), s_(prepared), owned_(false) {}
  ~Stmt() {
    if (owned_) {
      sqlite3_finalize(s_);
    } else {
      reset();
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be passed.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& bind_null(int i) {
    sqlite3_bind_null(s_, i);
    return *this;
  }
  // True while a row is there.
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("graph store query failed");
  }
  // Steps to the end, dropping any rows, and resets so the object can be bound again in a loop.
  // The reset leaves SQLite's change count alone, so changes() still answers for this run.
  void run() {
    while (step()) {
    }
    reset();
  }
  // Bindings are cleared too, so each use must bind every parameter again; one left out would be
  // NULL, not its last value.
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  int64_t col_int(int i) { return sqlite3_column_int64(s_, i); }
  bool col_null(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
  std::string col_text(int i) {
    // The text is fetched before its length because the fetch may convert the value, and the byte
    // count must be that of the converted text. Using the length keeps embedded zero bytes. SQL
    // NULL comes back as an empty string.
    const unsigned char* t = sqlite3_column_text(s_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, i)) : "";
  }
  // Counts the rows of the connection's latest INSERT, UPDATE or DELETE, so read it before another
  // write runs.
  int changes() { return sqlite3_changes(db_); }

 private:
  [[noreturn]] void fail(const char* what) {
    // Runs first so that whatever it throws takes the place of the OSError.
    rethrow_if_interrupted();
    throw OSError(std::string(what) + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  bool owned_ = true;
};

// Runs the statements of `sql` in turn and stops at the first failure; outside a transaction the
// earlier ones stay done.
void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied and its buffer freed before either throw can leave the function.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    rethrow_if_interrupted();
    throw OSError("graph store statement failed: " + msg);
  }
}

// A node is unique by label and id together, so one id may exist under several labels. Edges hold
// node rids without a foreign key, so whoever deletes a node must delete its edges too. The
// indexes on json_extract serve only queries that spell the same expression, and the partial ones
// also need label = 'Chunk' in the query.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS graph_node(
  rid INTEGER PRIMARY KEY, label TEXT NOT NULL, id TEXT NOT NULL, props TEXT NOT NULL,
  UNIQUE(label, id));
CREATE INDEX IF NOT EXISTS graph_node_id ON graph_node(id);
CREATE INDEX IF NOT EXISTS graph_chunk_file ON graph_node(
  json_extract(props, '$.index_name'), json_extract(props, '$.file_id')) WHERE label = 'Chunk';
CREATE INDEX IF NOT EXISTS graph_chunk_id ON graph_node(
  json_extract(props, '$.index_name'), id) WHERE label = 'Chunk';
CREATE TABLE IF NOT EXISTS graph_edge(
  rid INTEGER PRIMARY KEY, src INTEGER NOT NULL, type TEXT NOT NULL, dst INTEGER NOT NULL,
  props TEXT NOT NULL, UNIQUE(src, type, dst));
CREATE INDEX IF NOT EXISTS graph_edge_dst ON graph_edge(dst, type);
CREATE INDEX IF NOT EXISTS graph_edge_owner ON graph_edge(type, json_extract(props, '$.chunk_id'));
)sql";

// The working tables of a connection's deletes (also on a store only read).
constexpr const char* kTempSchema = R"sql(
CREATE TEMP TABLE IF NOT EXISTS graph_del_set(rid INTEGER PRIMARY KEY);
CREATE TEMP TABLE IF NOT EXISTS graph_del_cand(rid INTEGER PRIMARY KEY);
CREATE TEMP TABLE IF NOT EXISTS graph_del_owner(id TEXT PRIMARY KEY);
)sql";

// The id forms a raw chunk id may be stored under.
std::vector<std::string> id_forms(const std::string& raw, const std::string& index_name,
                                  bool use_namespaced_id) {
  // For index "docs", raw "a" gives "a" and "docs:a", while "docs:a" already has the prefix and
  // gives only itself.
  std::vector<std::string> forms{raw};
  if (use_namespaced_id) {
    std::string prefix = index_name + ":";
    if (raw.rfind(prefix, 0) != 0) forms.push_back(prefix + raw);
  }
  return forms;
}

}  // namespace

namespace {

// Opens `name` (a path, or a URI with SQLITE_OPEN_URI in `flags`); raises
// OSError naming `path`.
sqlite3* open_graph_file(const std::string& name, int flags, const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and must
    // still be closed. Closing a null one does nothing.
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw OSError("cannot open graph store " + path + ": " + msg);
  }
  return db;
}

}  // namespace

// The destructor does not run for a constructor that throws, so the failure paths below close db_
// themselves. No statement is cached yet, so a plain close is enough.
SqliteGraphCapability::SqliteGraphCapability(const std::string& path) : path_(path) {
  sqlite_setup::configure_library();
  std::lock_guard lock(mutex_);
  db_ = open_graph_file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, path);
  open_name_ = path;
  open_flags_ = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLite may open a write-protected file read-only although read-write was asked for, so the
  // connection is asked instead of trusting the flags.
  writable_ = path == ":memory:" || sqlite3_db_readonly(db_, "main") != 1;
  if (!writable_) {
    // A file this user may read but not write (as the embedded store reads
    // one): nothing is set up, and a write fails as SQLite refuses it.
    std::string uri;
    try {
      uri = sqlite_setup::read_only_uri(path, "the graph store");
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
    if (!uri.empty()) {
      // The handle is closed and nulled before the second open, so db_ does not keep a dead
      // pointer if that throws. Name and flags are stored because open() repeats them later.
      sqlite3_close(db_);
      db_ = nullptr;
      open_name_ = uri;
      open_flags_ = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      db_ = open_graph_file(open_name_, open_flags_, path);
    }
  }
  try {
    wait_when_busy(db_, kBusyTimeoutMs);
    if (writable_) {
      exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      exec(db_, kSchema);
    }
    exec(db_, kTempSchema);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// Restores what belongs to the connection: busy handling, the synchronous level and the temporary
// tables. WAL mode and the schema live in the file, so the constructor's setup still holds.
void SqliteGraphCapability::open() {
  db_ = open_graph_file(open_name_, open_flags_, path_);
  try {
    wait_when_busy(db_, kBusyTimeoutMs);
    if (writable_) exec(db_, "PRAGMA synchronous=NORMAL;");
    exec(db_, kTempSchema);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteGraphCapability::~SqliteGraphCapability() {
  enrolment_.end();  // before its connection goes
  sqlite_fork::close(db_, statements_);
}

void SqliteGraphCapability::close_in_child() {
  // A private database is the child's own copy, locked by nothing.
  // Every other one is closed (a no-op when a child closed it before and
  // forked again), to be opened again on use.
  const bool file = path_ != ":memory:";
  if (file) sqlite_fork::close(db_, statements_);
  // A depth left above zero would make the next transaction() run its body without BEGIN.
  tx_depth_ = 0;
  mutex_.reset_in_child(file);
}

// The map's key is a view of `sql`, not a copy, so the text must outlive the store. The result
// stays owned by the map: callers borrow it through Stmt and never finalize it.
sqlite3_stmt* SqliteGraphCapability::cached(const char* sql) {
  auto [it, added] = statements_.try_emplace(sql, nullptr);
  if (added &&
      sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &it->second, nullptr) != SQLITE_OK) {
    // Without this the null entry would stay and be returned as a statement by the next call.
    statements_.erase(it);
    rethrow_if_interrupted();
    throw OSError(std::string("graph store query failed: ") + sqlite3_errmsg(db_));
  }
  return it->second;
}

// A nested call runs its body inside the outer transaction, without a savepoint; an exception that
// reaches the outermost call undoes everything. The lock is held throughout and taken again by the
// operations in `body`, so it has to be re-entrant.
void SqliteGraphCapability::transaction(const std::function<void()>& body) {
  std::lock_guard lock(mutex_);
  if (tx_depth_ > 0) {
    body();
    return;
  }
  // Takes the write lock at once, so waiting for another writer happens before the body and not
  // halfway through it.
  exec(db_, "BEGIN IMMEDIATE");
  ++tx_depth_;
  try {
    body();
  } catch (...) {
    // Lowered before ROLLBACK, so the depth is right even if that statement throws.
    --tx_depth_;
    exec(db_, "ROLLBACK");
    throw;
  }
  --tx_depth_;
  exec(db_, "COMMIT");
}

// Tries a merge first and inserts only when no row matched. Merging {"a":null,"b":2} into {"a":1}
// leaves {"b":2}; metadata that is not an object counts as {}.
void SqliteGraphCapability::upsert_node(const Node& node) {
  std::lock_guard lock(mutex_);
  const std::string label = node.type.empty() ? "Node" : node.type;
  const std::string patch = node.metadata.is_object() ? vorn_tessary::dump_compact(node.metadata) : "{}";
  Stmt update(db_,
              cached("UPDATE graph_node SET props = json_patch(props, ?1) WHERE label = ?2 AND id = ?3"));
  update.bind(1, patch).bind(2, label).bind(3, node.id).run();
  // SQLite counts matched rows, not altered ones, so an empty patch on an existing node also ends
  // here.
  if (update.changes() > 0) return;
  Json props = {{"id", node.id}};
  if (node.metadata.is_object()) {
    for (const auto& [k, v] : node.metadata.items()) {
      // Leaves out nulls, because on a new node there is no property for them to remove.
      if (!v.is_null()) props[k] = v;
    }
  }
  Stmt insert(db_, cached("INSERT INTO graph_node(label, id, props) VALUES(?1, ?2, ?3)"));
  insert.bind(1, label).bind(2, node.id).bind(3, vorn_tessary::dump_compact(props)).run();
}

// Both endpoint lists are resolved before anything is written, so a missing node leaves the graph
// as it was.
std::optional<int64_t> SqliteGraphCapability::upsert_relationship(const Edge& edge) {
  std::lock_guard lock(mutex_);
  auto endpoints = [&](const std::string& id, const std::optional<std::string>& label) {
    std::vector<int64_t> rids;
    bool labelled = label && !label->empty();
    // Without a label the id may match several nodes, and each source is then joined to each
    // target: 2 sources and 1 target make 2 edges.
    Stmt q(db_, cached(labelled ? "SELECT rid FROM graph_node WHERE label = ?2 AND id = ?1"
                                : "SELECT rid FROM graph_node WHERE id = ?1"));
    q.bind(1, id);
    if (labelled) q.bind(2, *label);
    while (q.step()) rids.push_back(q.col_int(0));
    return rids;
  };
  auto sources = endpoints(edge.source_id, edge.source_type);
  if (sources.empty()) return std::nullopt;
  auto targets = endpoints(edge.target_id, edge.target_type);
  if (targets.empty()) return std::nullopt;
  const std::string patch = edge.metadata.is_object() ? vorn_tessary::dump_compact(edge.metadata) : "{}";
  Stmt update(db_, cached("UPDATE graph_edge SET props = json_patch(props, ?1) "
                          "WHERE src = ?2 AND type = ?3 AND dst = ?4"));
  // Patching onto {} drops null values, as the update does: {"a":1,"b":null} is stored as {"a":1}.
  Stmt insert(
      db_, cached("INSERT INTO graph_edge(src, type, dst, props) VALUES(?2, ?3, ?4, json_patch('{}', ?1))"));
  for (int64_t s : sources) {
    for (int64_t t : targets) {
      update.bind(1, patch).bind(2, s).bind(3, edge.type).bind(4, t).run();
      if (update.changes() == 0) insert.bind(1, patch).bind(2, s).bind(3, edge.type).bind(4, t).run();
    }
  }
  return 1;
}

// Takes no lock itself, so callers must hold mutex_. Rids come back in order of first match and
// without repeats, even if "a" and "docs:a" are both asked for.
std::vector<int64_t> SqliteGraphCapability::match_chunks(const std::vector<std::string>& chunk_ids,
                                                         const std::string& index_name,
                                                         bool use_namespaced_id) {
  std::set<int64_t> seen;
  std::vector<int64_t> rids;
  Stmt q(db_,
         "SELECT rid FROM graph_node WHERE label = 'Chunk' "
         "AND json_extract(props, '$.index_name') = ?1 AND id = ?2");
  for (const auto& raw : chunk_ids) {
    for (const auto& form : id_forms(raw, index_name, use_namespaced_id)) {
      q.bind(1, index_name).bind(2, form);
      while (q.step()) {
        if (seen.insert(q.col_int(0)).second) rids.push_back(q.col_int(0));
      }
      // Needed before the next bind, which SQLite refuses on a statement that has been stepped and
      // not reset.
      q.reset();
    }
  }
  return rids;
}

int64_t SqliteGraphCapability::patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                                   const std::string& element_json, const Json& order,
                                                   bool use_namespaced_id) {
  std::lock_guard lock(mutex_);
  auto rids = match_chunks({chunk_id}, index_name, use_namespaced_id);
  // The payload is stored as a JSON string, while json(?2) keeps the type of `order`, so 3 stays a
  // number and sorts as one. A bound NULL selects the branch that removes "order".
  Stmt update(db_,
              "UPDATE graph_node SET props = CASE WHEN ?2 IS NULL "
              "THEN json_remove(json_set(props, '$.element_json', ?1), '$.order') "
              "ELSE json_set(json_set(props, '$.element_json', ?1), '$.order', json(?2)) END "
              "WHERE rid = ?3");
  for (int64_t rid : rids) {
    update.bind(1, element_json);
    if (order.is_null()) {
      update.bind_null(2);
    } else {
      update.bind(2, order.dump());
    }
    update.bind(3, rid).run();
  }
  return static_cast<int64_t>(rids.size());
}

// Works in a fixed order: collect the chunks and their raw ids, list the content nodes they
// mention, strike out those still needed elsewhere, then delete. Callers hold mutex_ and pass
// distinct rids of Chunk nodes.
GraphDeleteCounts SqliteGraphCapability::delete_owned(const std::vector<int64_t>& chunk_rids,
                                                      const std::string& index_name,
                                                      const std::vector<std::string>& owned_types,
                                                      const std::vector<std::string>& named_owners) {
  GraphDeleteCounts counts;
  // Named owners alone are enough to go on, since their relationships can outlive the chunk node.
  if (chunk_rids.empty() && named_owners.empty()) return counts;
  transaction([&] {
    // The tables last as long as the connection, so leftovers of an earlier call must not join
    // this one.
    exec(db_, "DELETE FROM graph_del_set; DELETE FROM graph_del_cand;");
    std::vector<std::string> owner_ids = named_owners;
    {
      Stmt add(db_, "INSERT OR IGNORE INTO graph_del_set(rid) VALUES(?1)");
      Stmt owner(db_,
                 "SELECT id, json_extract(props, '$.chunk_id'), "
                 "json_type(props, '$.chunk_id') FROM graph_node WHERE rid = ?1");
      const std::string prefix = index_name + ":";
      for (int64_t rid : chunk_rids) {
        add.bind(1, rid).run();
        owner.bind(1, rid);
        if (owner.step()) {
          // The raw id that the chunk's owned relationships carry.
          if (owner.col_text(2) == "text") {
            owner_ids.push_back(owner.col_text(1));
          } else {
            // Used when "chunk_id" is missing or not a string: in index "docs", node "docs:a"
            // gives "a", and an id without the prefix is taken whole.
            std::string id = owner.col_text(0);
            owner_ids.push_back(id.rfind(prefix, 0) == 0 ? id.substr(prefix.size()) : id);
          }
        }
        owner.reset();
      }
    }
    // Content nodes the set mentions that no other chunk of the index mentions.
    Stmt(db_,
         "INSERT OR IGNORE INTO graph_del_cand(rid) SELECT e.dst FROM graph_del_set s "
         "JOIN graph_edge e ON e.src = s.rid AND e.type = 'MENTIONS' "
         "JOIN graph_node n ON n.rid = e.dst WHERE n.label <> 'Chunk'")
        .run();
    // If chunks A and B of one index both mention X, deleting A alone keeps X, and deleting both
    // in one call does not. A mention from another index does not keep it.
    Stmt(db_,
         "DELETE FROM graph_del_cand WHERE EXISTS (SELECT 1 FROM graph_edge e "
         "JOIN graph_node k ON k.rid = e.src WHERE e.dst = graph_del_cand.rid "
         "AND e.type = 'MENTIONS' AND k.label = 'Chunk' "
         "AND json_extract(k.props, '$.index_name') = ?1 "
         "AND k.rid NOT IN (SELECT rid FROM graph_del_set))")
        .bind(1, index_name)
        .run();
    // Nor one that an owned relationship of a chunk outside the set runs
    // from or to: that relationship is the other chunk's (another file's
    // citation of this one), and goes only with its own chunk.
    {
      exec(db_, "DELETE FROM graph_del_owner;");
      Stmt add(db_, "INSERT OR IGNORE INTO graph_del_owner(id) VALUES(?1)");
      for (const auto& id : owner_ids) add.bind(1, id).run();
      // Only relationships of `owned_types` that carry a "chunk_id" can hold a node back; the test
      // covers both ends of the edge.
      Stmt keep(db_,
                "DELETE FROM graph_del_cand WHERE EXISTS (SELECT 1 FROM graph_edge e "
                "WHERE (e.dst = graph_del_cand.rid OR e.src = graph_del_cand.rid) AND e.type = ?2 "
                "AND json_extract(e.props, '$.index_name') = ?1 "
                "AND json_type(e.props, '$.chunk_id') IS NOT NULL "
                "AND json_extract(e.props, '$.chunk_id') NOT IN (SELECT id FROM graph_del_owner))");
      for (const auto& type : owned_types) keep.bind(1, index_name).bind(2, type).run();
    }
    {
      // Counted now because the rows are gone afterwards. Chunk nodes are not included, as
      // candidates exclude that label.
      Stmt count(db_, "SELECT count(*) FROM graph_del_cand");
      count.step();
      counts.nodes_deleted = count.col_int(0);
    }
    // Edges go before their nodes, whatever their type. SQLite may give a freed rid to a later
    // node, and an edge left behind would then attach to it.
    exec(db_,
         "DELETE FROM graph_edge WHERE src IN (SELECT rid FROM graph_del_cand);"
         "DELETE FROM graph_edge WHERE dst IN (SELECT rid FROM graph_del_cand);"
         "DELETE FROM graph_node WHERE rid IN (SELECT rid FROM graph_del_cand);");
    // Owned relationships written by the deleted chunks, wherever they run.
    Stmt owned(db_,
               "DELETE FROM graph_edge WHERE type = ?1 AND json_extract(props, '$.chunk_id') = ?2 "
               "AND json_extract(props, '$.index_name') = ?3");
    for (const auto& type : owned_types) {
      for (const auto& id : owner_ids) {
        owned.bind(1, type).bind(2, id).bind(3, index_name).run();
        // A raw id may be listed twice, once named and once read from its chunk; the second pass
        // matches nothing and adds 0.
        counts.edges_deleted += owned.changes();
      }
    }
    exec(db_,
         "DELETE FROM graph_edge WHERE src IN (SELECT rid FROM graph_del_set);"
         "DELETE FROM graph_edge WHERE dst IN (SELECT rid FROM graph_del_set);"
         "DELETE FROM graph_node WHERE rid IN (SELECT rid FROM graph_del_set);"
         "DELETE FROM graph_del_set; DELETE FROM graph_del_cand; DELETE FROM graph_del_owner;");
    // The size is the true count because match_chunks drops repeats and delete_file reads each row
    // once.
    counts.chunks_deleted = static_cast<int64_t>(chunk_rids.size());
  });
  return counts;
}

// The ids are passed on as named owners too, so a chunk whose node is already gone still loses its
// owned relationships.
GraphDeleteCounts SqliteGraphCapability::delete_chunks(const std::vector<std::string>& chunk_ids,
                                                       const std::string& index_name, bool use_namespaced_id,
                                                       const std::vector<std::string>& owned_types) {
  std::lock_guard lock(mutex_);
  return delete_owned(match_chunks(chunk_ids, index_name, use_namespaced_id), index_name, owned_types,
                      chunk_ids);
}

// Names no owners, so a file without chunk nodes deletes nothing and answers zeros.
GraphDeleteCounts SqliteGraphCapability::delete_file(const std::string& file_id,
                                                     const std::string& index_name,
                                                     const std::vector<std::string>& owned_types) {
  std::lock_guard lock(mutex_);
  std::vector<int64_t> rids;
  Stmt q(db_,
         "SELECT rid FROM graph_node WHERE label = 'Chunk' "
         "AND json_extract(props, '$.index_name') = ?1 AND json_extract(props, '$.file_id') = ?2");
  q.bind(1, index_name).bind(2, file_id);
  while (q.step()) rids.push_back(q.col_int(0));
  return delete_owned(rids, index_name, owned_types);
}

// Relationships written without an "index_name" property are not seen here.
std::vector<std::string> SqliteGraphCapability::relationship_types(const std::string& index_name) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> types;
  Stmt q(db_, "SELECT DISTINCT type FROM graph_edge WHERE json_extract(props, '$.index_name') = ?1");
  q.bind(1, index_name);
  while (q.step()) types.push_back(q.col_text(0));
  return types;
}

bool SqliteGraphCapability::chunk_exists(const std::string& chunk_id, const std::string& index_name,
                                         bool use_namespaced_id) {
  std::lock_guard lock(mutex_);
  return !match_chunks({chunk_id}, index_name, use_namespaced_id).empty();
}

std::optional<std::string> SqliteGraphCapability::chunk_payload(const std::string& chunk_id,
                                                                const std::string& index_name,
                                                                bool use_namespaced_id) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "SELECT json_extract(props, '$.element_json') FROM graph_node WHERE label = 'Chunk' "
         "AND json_extract(props, '$.index_name') = ?1 AND id = ?2 "
         "AND json_extract(props, '$.element_json') IS NOT NULL LIMIT 1");
  // The raw form is tried first. A node without a payload does not match, so the search goes on to
  // the namespaced form.
  for (const auto& form : id_forms(chunk_id, index_name, use_namespaced_id)) {
    q.bind(1, index_name).bind(2, form);
    if (q.step()) return q.col_text(0);
    q.reset();
  }
  return std::nullopt;
}

// The total ignores `skip` and `limit`, so a caller can page by it; a page past the end is empty.
std::pair<int64_t, std::vector<ChunkPayloadRow>> SqliteGraphCapability::file_chunk_payloads(
    const std::string& file_id, const std::string& index_name, int64_t skip, int64_t limit) {
  std::lock_guard lock(mutex_);
  Stmt count(db_,
             "SELECT count(*) FROM graph_node WHERE label = 'Chunk' "
             "AND json_extract(props, '$.index_name') = ?1 AND json_extract(props, '$.file_id') = ?2 "
             "AND json_extract(props, '$.element_json') IS NOT NULL");
  count.bind(1, index_name).bind(2, file_id);
  count.step();
  int64_t total = count.col_int(0);
  // IS NULL sorts as 0 or 1, which puts nodes without an order last, and rid settles ties. Orders
  // 2, none, 1 come out as 1, 2, none, so skip 1 with limit 1 gives the node with order 2.
  Stmt page(db_,
            "SELECT id, json_extract(props, '$.element_json') FROM graph_node "
            "WHERE label = 'Chunk' AND json_extract(props, '$.index_name') = ?1 "
            "AND json_extract(props, '$.file_id') = ?2 "
            "AND json_extract(props, '$.element_json') IS NOT NULL "
            "ORDER BY json_extract(props, '$.order') IS NULL, json_extract(props, '$.order'), rid "
            "LIMIT ?3 OFFSET ?4");
  page.bind(1, index_name).bind(2, file_id).bind(3, limit).bind(4, skip);
  std::vector<ChunkPayloadRow> rows;
  while (page.step()) rows.push_back({page.col_text(0), page.col_text(1)});
  return {total, std::move(rows)};
}

// Counts nodes of all labels, chunk nodes included.
int64_t SqliteGraphCapability::node_count() {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT count(*) FROM graph_node");
  q.step();
  return q.col_int(0);
}

int64_t SqliteGraphCapability::edge_count() {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT count(*) FROM graph_edge");
  q.step();
  return q.col_int(0);
}

// The label must be exact: a node upserted with an empty type is found under "Node".
Json SqliteGraphCapability::node_properties(const std::string& label, const std::string& id) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT props FROM graph_node WHERE label = ?1 AND id = ?2");
  q.bind(1, label).bind(2, id);
  if (!q.step()) return nullptr;
  return vorn_tessary::loads(q.col_text(0));
}

}  // namespace vorn_datastore
