// vorn_datastore graph capabilities: nodes identified by label and id,
// relationships identified by start node, type and end node.
//   auto graph = std::make_shared<SqliteGraphCapability>("/srv/graph.db");
//   graph->upsert_node({.id = "a", .type = "Article", .metadata = {{"index_name", "prod"}}});
// SqliteGraphCapability is the embedded store that needs no server: one
// SQLite file (or ":memory:"), with the chunk-level operations (payload
// patch, ownership-based deletes, payload reads) that the regulation graph
// strategies use on it. A capability may be shared between threads, and the
// process may fork while they use it (sqlite_fork.h).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorn_core/schema.h"
#include "vorn_datastore/sqlite_fork.h"
#include "vorn_tessary/base/json_fwd.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorn_datastore {

using Json = vorn_tessary::Json;
using vorn_core::Edge;
using vorn_core::Node;

class BaseGraphCapability {
 public:
  virtual ~BaseGraphCapability() = default;
  // Creates the node of this label (its type, "Node" when empty) and id, or
  // merges `metadata` into its properties (a null value removes one).
  virtual void upsert_node(const Node& node) = 0;
  // Creates or updates the relationship between the nodes with the edge's
  // ids (under its endpoint labels when given). None when an endpoint node
  // is missing and nothing was written; otherwise how many were written.
  virtual std::optional<int64_t> upsert_relationship(const Edge& edge) = 0;
};

// Counts of an ownership-based delete.
struct GraphDeleteCounts {
  int64_t nodes_deleted = 0;
  int64_t edges_deleted = 0;
  int64_t chunks_deleted = 0;
};

// One stored chunk payload: the chunk node's id and its "element_json" text.
struct ChunkPayloadRow {
  std::string node_id;
  std::string element_json;
};

class SqliteGraphCapability : public BaseGraphCapability, private sqlite_fork::ConnectionHolder {
 public:
  // `path`: a database file (created when missing) or ":memory:".
  // Throws OSError when the file cannot be opened.
  explicit SqliteGraphCapability(const std::string& path = ":memory:");
  ~SqliteGraphCapability() override;
  SqliteGraphCapability(const SqliteGraphCapability&) = delete;
  SqliteGraphCapability& operator=(const SqliteGraphCapability&) = delete;

  void upsert_node(const Node& node) override;
  std::optional<int64_t> upsert_relationship(const Edge& edge) override;

  // Runs `body` as one transaction: all of its writes or none.
  void transaction(const std::function<void()>& body);

  // Chunk-level operations. `chunk_ids` are raw ids; with
  // `use_namespaced_id` a chunk node stored as "{index_name}:{id}" matches
  // too. Only "Chunk" nodes whose "index_name" is `index_name` are seen.

  // Sets "element_json" and "order" (null removes it) of the matched chunk
  // nodes; answers how many matched. Never creates a node.
  int64_t patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                              const std::string& element_json, const Json& order, bool use_namespaced_id);
  // Deletes what the matched chunk nodes exclusively own: the content nodes
  // they MENTION that no other chunk node of the index mentions, the
  // relationships of `owned_types` whose "chunk_id" names one of the
  // matched chunks or one of `chunk_ids` (also when no chunk node is left
  // for it), and the chunk nodes.
  GraphDeleteCounts delete_chunks(const std::vector<std::string>& chunk_ids, const std::string& index_name,
                                  bool use_namespaced_id, const std::vector<std::string>& owned_types);
  // The same for every chunk node whose own "file_id" is `file_id`.
  GraphDeleteCounts delete_file(const std::string& file_id, const std::string& index_name,
                                const std::vector<std::string>& owned_types);
  bool chunk_exists(const std::string& chunk_id, const std::string& index_name, bool use_namespaced_id);
  // The "element_json" text of one matched chunk node that has one.
  std::optional<std::string> chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                           bool use_namespaced_id);
  // The file's chunk nodes with a payload: their number, and `limit` of
  // them after `skip`, in ascending "order" (nodes without one last).
  std::pair<int64_t, std::vector<ChunkPayloadRow>> file_chunk_payloads(const std::string& file_id,
                                                                       const std::string& index_name,
                                                                       int64_t skip, int64_t limit);

  // The relationship types the index's relationships have ("index_name"
  // property), for the owned types of a delete.
  std::vector<std::string> relationship_types(const std::string& index_name);

  // Counts for tests and tools.
  int64_t node_count();
  int64_t edge_count();
  // Properties of the node with this label and id, or null.
  Json node_properties(const std::string& label, const std::string& id);

 private:
  std::vector<int64_t> match_chunks(const std::vector<std::string>& chunk_ids, const std::string& index_name,
                                    bool use_namespaced_id);
  // Deletes what the Chunk nodes `chunk_rids` own; the owned relationships
  // of `named_owners` (raw chunk ids a caller named) go too, also when no
  // Chunk node is left for them.
  GraphDeleteCounts delete_owned(const std::vector<int64_t>& chunk_rids, const std::string& index_name,
                                 const std::vector<std::string>& owned_types,
                                 const std::vector<std::string>& named_owners = {});

  // The statement of `sql` (a string literal), prepared on first use and
  // kept until the store closes: the write paths run once per node.
  sqlite3_stmt* cached(const char* sql);

  // Opens db_ as the constructor found the file: open_name_ with
  // open_flags_, set up for writes when writable_.
  void open();

  std::string path_;
  std::string open_name_;
  int open_flags_ = 0;
  bool writable_ = false;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string_view, sqlite3_stmt*> statements_;
  // Held by every use of db_.
  sqlite_fork::ConnectionLock mutex_{[this] { open(); }};
  int tx_depth_ = 0;

  void lock_for_fork() override { mutex_.hold_for_fork(); }
  void unlock_after_fork() override { mutex_.release_after_fork(); }
  void close_in_child() override;
  sqlite_fork::Enrolment enrolment_{this};  // last: the rest is made first
};

}  // namespace vorn_datastore
