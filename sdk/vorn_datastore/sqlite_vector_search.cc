// The store's vector search: exact nearest neighbours by cosine similarity
// over the collection's embeddings, computed by faiss.
#include <algorithm>
#include <cmath>

#include <faiss/utils/distances.h>
#include <omp.h>
#include <sqlite3.h>

#include "vorn_datastore/record_packing.h"
#include "vorn_datastore/sqlite_sql.h"
#include "vorn_datastore/sqlite_store.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/worker_pool.h"

namespace vorn_datastore {
namespace {

using sqlite_sql::BasicStatement;
using sqlite_sql::bind_all;
using sqlite_sql::fail;
using sqlite_sql::filter_sql;
using sqlite_sql::read_chunk;

// faiss parallelises with OpenMP: its threads are held to the shared pool's
// size, so a search never runs more threads than the pool would.
void hold_openmp_to_pool() {
  // OpenMP keeps this setting separately for each calling thread, so the flag is thread_local too:
  // every thread that searches sets its own limit once, on its first search.
  thread_local bool held = false;
  if (held) return;
  omp_set_num_threads(static_cast<int>(vorn_tessary::max_pool_threads()));
  held = true;
}

}  // namespace

std::vector<std::pair<Chunk, double>> SQLiteDataStore::search_by_vector(
    const Vector& query, int64_t k, const std::optional<Filter>& filters) {
  if (query.empty() || k <= 0) return {};
  const size_t d = query.size();
  auto normalise = [d](float* v) {
    double n = 0;
    for (size_t i = 0; i < d; ++i) n += double(v[i]) * v[i];
    // A zero vector is left as it is, which avoids dividing by zero; its inner product with any
    // finite vector is then 0. Otherwise (3, 4) has n = 25 and becomes (0.6, 0.8).
    if (n > 0) {
      float inv = static_cast<float>(1.0 / std::sqrt(n));
      for (size_t i = 0; i < d; ++i) v[i] *= inv;
    }
  };
  std::vector<Json> binds;
  // The dimension test makes each selected row fill exactly d floats of base. These two
  // placeholders take parameters 1 and 2, which is why the filter's values are bound from 3.
  std::string where = "collection = ? AND embedding IS NOT NULL AND vt_dims(embedding) = ?";
  if (filters) {
    where += " AND ";
    filter_sql(*filters, where, binds);
  }
  auto read = [&](Connection& conn) {
    sqlite3* db = conn.db;
    std::vector<int64_t> rids;
    std::vector<float> base;
    {
      BasicStatement<Connection> s(conn, "SELECT rid, embedding FROM vt_records WHERE " + where);
      sqlite3_bind_text(s.stmt, 1, collection_.data(), static_cast<int>(collection_.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s.stmt, 2, static_cast<int64_t>(d));
      bind_all(s.stmt, binds, 3);
      int rc;
      while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        rids.push_back(sqlite3_column_int64(s.stmt, 0));
        size_t at = base.size();
        base.resize(at + d);
        // Row i of base belongs to rids[i], since both grow together. The pointer is taken after
        // the resize, which may have moved the buffer.
        unpack_vector(sqlite3_column_blob(s.stmt, 1), static_cast<size_t>(sqlite3_column_bytes(s.stmt, 1)), d,
                      base.data() + at);
        normalise(base.data() + at);
      }
      // The loop ends on any code but a row, so without this test a read that broke off would pass
      // for a complete, shorter result.
      if (rc != SQLITE_DONE) fail(db, "cannot read vectors");
    }
    std::vector<std::pair<Chunk, double>> out;
    if (rids.empty()) return out;
    Vector q = query;
    normalise(q.data());
    // With k = 10 and 3 stored vectors kk is 3, so faiss is not asked for more neighbours than
    // exist.
    const size_t kk = std::min<size_t>(static_cast<size_t>(k), rids.size());
    std::vector<float> scores(kk);
    std::vector<int64_t> idx(kk);
    hold_openmp_to_pool();
    // Both sides have unit length by now, so the inner product is the cosine similarity. The
    // scores come back highest first, with idx holding row positions in base rather than rids.
    faiss::knn_inner_product(q.data(), base.data(), d, 1, rids.size(), kk, scores.data(), idx.data());
    BasicStatement<Connection> s(conn, "SELECT id, content, metadata FROM vt_records WHERE rid = ?");
    for (size_t i = 0; i < kk; ++i) {
      // faiss marks a result slot it could not fill with -1, which must not be used to index rids.
      if (idx[i] < 0) continue;
      sqlite3_bind_int64(s.stmt, 1, rids[static_cast<size_t>(idx[i])]);
      if (sqlite3_step(s.stmt) == SQLITE_ROW) out.emplace_back(read_chunk(s.stmt, 0), scores[i]);
      sqlite3_reset(s.stmt);
    }
    return out;
  };
  std::vector<std::pair<Chunk, double>> found;
  on_any_reader([&](Connection& conn) { found = read(conn); });
  return found;
}

}  // namespace vorn_datastore
