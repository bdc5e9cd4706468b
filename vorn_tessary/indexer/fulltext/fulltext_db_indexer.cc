/*
 * Writes and deletes chunk text in a full-text store that each call picks through its options. An
 * operation first reads its settings and gets the store from a shared cache, then prepares its
 * chunks, and only then sends a write, so bad settings surface before bad chunks and bad chunks
 * before any change. The batched writes split their chunks and go through process_batches, which
 * holds the retry loop; single-chunk writes call the store once. Updates look the chunk up first
 * and answer with a failure map when it is absent. Deletes treat a missing index as nothing to
 * delete.
 */
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/indexer/internal/db_indexer_support.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::indexer {

using model::Element;
using vorn_core::Chunk;
using vorn_datastore::BaseFulltextCapability;

FulltextDBIndexer::FulltextDBIndexer(DataStoreMap data_store_map, int64_t cache_size,
                                     std::vector<RetryableError> retryable_exceptions)
    : DBIndexer("FulltextDBIndexer", std::move(data_store_map), cache_size, std::move(retryable_exceptions),
                PageTotal::kShortFirstPage) {}

// The ranges are checked between reading the options and opening the store. A call with both a
// batch_size of 0 and an unusable db_config therefore reports the batch size, and no store is
// built for it.
FulltextDBIndexer::BatchedWrite FulltextDBIndexer::batched_write(const Json& options) {
  const WriteOptions o =
      read_write_options(options, FULLTEXT_DEFAULT_BATCH_SIZE, FULLTEXT_DEFAULT_MAX_RETRIES, class_name_);
  validate_index_params(o.batch_size, o.max_retries);
  return {o.batch_size, o.max_retries, get_or_create_datastore_instance(o.engine, o.config)};
}

// Zero retries is valid and means a single attempt, while a batch must hold at least one chunk.
void FulltextDBIndexer::validate_index_params(int64_t batch_size, int64_t max_retries) {
  if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
  if (max_retries < 0) throw ValueError("max_retries must be non-negative");
}

void FulltextDBIndexer::validate_chunk_metadata(const Json& metadata) {
  // A key counts as empty when it is absent or when its value is false in Python's sense, such as
  // null or "". As chunk_id is tested first, metadata lacking both ids reports chunk_id.
  auto empty = [&](const char* key) {
    auto it = metadata.find(key);
    return it == metadata.end() || !model::py_truthy(*it);
  };
  if (empty("chunk_id")) throw ValueError("Missing required metadata field: 'chunk_id'");
  if (empty("file_id")) throw ValueError("Missing required metadata field: 'file_id'");
}

// Both settings must be present before the engine is looked up, and the engine must be known
// before the shape of db_config is checked. Callers see the first fault in that order.
std::shared_ptr<vorn_datastore::BaseDataStore> FulltextDBIndexer::get_or_create_datastore_instance(
    const Json& db_engine, const Json& db_config) {
  require_store_setting(db_engine, "db_engine", class_name_);
  require_store_setting(db_config, "db_config", class_name_);
  const vorn_datastore::DataStoreClass* cls =
      &find_store_class(data_store_map_, db_engine, "Unsupported fulltext db engine: ", class_name_);
  if (!db_config.is_object()) throw TypeError("db_config must be a mapping");
  FrozenConfig config = dict_to_hashable(db_config);
  // The key joins the config's digest and the engine name, so the same db_config under two engines
  // gives two stores, and equal settings share one. The store is built only when the cache has
  // none under that key.
  return cache_.get_or_build(config.digest + "|" + db_engine.get<std::string>(), [&] {
    logger_.debug("Creating fulltext datastore instance with LRU cache");
    // The constructor and the full-text step draw on the same settings, each filtered by its own
    // signature. Both run before the store is handed to the cache.
    Json values = hashable_to_dict(config);
    auto store = cls->construct(filter_kwargs_by_signature(cls->init, values));
    store->with_fulltext(filter_kwargs_by_signature(cls->with_fulltext, values));
    return store;
  });
}

std::shared_ptr<vorn_datastore::BaseDataStore> FulltextDBIndexer::store_for(const Json& options) {
  // The engine is read in a statement of its own because C++ leaves the order of evaluating
  // arguments open. Read side by side in the call, a missing db_config could be reported ahead of
  // a missing db_engine.
  const Json& engine = store_setting(options, "db_engine", class_name_);
  return get_or_create_datastore_instance(engine, store_setting(options, "db_config", class_name_));
}

// Batches go out in order and each has its own count of attempts. An error that ends one batch
// leaves the method at once: batches before it have been sent, later ones have not. A retry
// follows its failure directly, with no pause.
void FulltextDBIndexer::process_batches(std::vector<std::vector<Chunk>>& batches,
                                        BaseFulltextCapability& fulltext, int64_t max_retries) {
  for (size_t b = 0; b < batches.size(); ++b) {
    const int64_t number = static_cast<int64_t>(b + 1);
    for (int64_t attempt = 0;; ++attempt) {
      // Called outside the try block, so an interrupt raised here ends the write instead of being
      // logged or retried as a failed batch.
      check_interrupt();  // once per request
      try {
        fulltext.create_taking(batches[b]);
        break;
      } catch (...) {
        std::exception_ptr error = std::current_exception();
        // An interrupt that surfaced inside the store call leaves here, before the retry list can
        // match it.
        auto [type, text] = describe_or_rethrow(error);
        if (matches_any(retryable_exceptions_, error)) {
          logger_.warning("Attempt %d for batch #%d failed: %s", Json::array({attempt + 1, number, text}));
          // Attempts count from 0. With max_retries 3 the failures of attempts 0, 1 and 2 repeat
          // the batch, and a failure of attempt 3 is raised, which makes four attempts. The
          // warning above is logged for the last one too, numbered 4.
          if (attempt >= max_retries) throw;
          continue;
        }
        logger_.error("Batch #%d failed: %s: %s", Json::array({number, type, text}), error);
        throw;
      }
    }
  }
}

Json FulltextDBIndexer::delete_by_filter(vorn_datastore::BaseDataStore& store,
                                         const vorn_datastore::Filter& filters) {
  // These two engines delete by query, where "proceed" passes over records changed in the meantime
  // and counts them as version conflicts instead of aborting. Other engines get no such mode.
  const bool rest = store.engine() == "opensearch" || store.engine() == "elasticsearch";
  return normalise_delete_response(store.fulltext().delete_(filters, rest ? "proceed" : ""));
}

// Replaces what the store holds for one file. The new chunks are fully prepared first, and the
// store's replace runs the write as a callback, so that it controls how removal and writing fit
// together.
Json FulltextDBIndexer::index_file_chunk_records(ChunkInput elements, const std::string& file_id,
                                                 const Json& options) {
  const auto [batch_size, max_retries, store] = batched_write(options);
  BaseFulltextCapability& fulltext = store->fulltext();
  // Converted (and so checked) before anything is removed.
  const int64_t total = static_cast<int64_t>(elements.size());
  std::vector<Chunk> chunks =
      elements.has_chunks() ? elements.take_chunks() : Element::to_list_chunk(elements.take_records());
  auto batches = split_into_batches(std::move(chunks), batch_size);
  logger_.info("Split data into %d batches.", Json::array({batches.size()}));
  logger_.info("Cleaning up existing documents for file_id '%s'", Json::array({file_id}));
  Json removed;
  try {
    // The init-capture copies max_retries because it is a structured binding, which a lambda
    // cannot capture by name before C++20. The same setting limits both the retries of each batch
    // and, plus one, the attempts given to replace.
    removed = normalise_delete_response(store->replace(
        file_filter(file_id), [&, retries = max_retries] { process_batches(batches, fulltext, retries); },
        max_retries + 1));
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (!is_not_found(error)) throw;
    // No index yet: nothing to replace, so the chunks are simply written.
    // (Only the embedded store takes batches over, in a replace that never
    // finds an index missing, so they are all still here.)
    logger_.info("Index not found for file_id '%s', nothing to delete", Json::array({file_id}));
    process_batches(batches, fulltext, max_retries);
  }
  // A response without this count is taken as free of conflicts. Otherwise the file write is
  // answered as a failure, and with max_retries 3 its message speaks of 4 attempts.
  const int64_t conflicts = removed.value("version_conflicts", int64_t{0});
  if (conflicts > 0) {
    // The new chunks are written; earlier ones changed under the delete remain.
    Json r = result_map(false, "Delete for file_id '" + file_id + "' still had " + std::to_string(conflicts) +
                                   " version conflict(s) after " + std::to_string(max_retries + 1) +
                                   " attempt(s).");
    r["total"] = 0;
    return r;
  }
  logger_.info("Finished indexing data for file_id '%s'", Json::array({file_id}));
  return written_map(total);
}

// Adds chunks without removing any, so they may belong to several files and each must carry its
// own identity.
Json FulltextDBIndexer::index_chunk_records(ChunkInput elements, const Json& options) {
  const auto [batch_size, max_retries, store] = batched_write(options);
  BaseFulltextCapability& fulltext = store->fulltext();
  const int64_t total = static_cast<int64_t>(elements.size());
  std::vector<Chunk> chunks;
  if (elements.has_chunks()) {
    chunks = elements.take_chunks();  // their identity was found there
  } else {
    std::vector<Element> parsed = elements.take_records();
    // All identities are checked before the first batch is sent, so one bad chunk in the list
    // means that none is written.
    for (const Element& e : parsed) require_chunk_identity(e);
    chunks = Element::to_list_chunk(parsed);
  }
  auto batches = split_into_batches(std::move(chunks), batch_size);
  logger_.info("Split data into %d batches.", Json::array({batches.size()}));
  process_batches(batches, fulltext, max_retries);
  logger_.info("Finished indexing %d chunks", Json::array({total}));
  return written_map(total);
}

// Makes one store call outside process_batches, so a connection error reaches the caller at the
// first failure, and max_retries plays no part.
Json FulltextDBIndexer::index_chunk_record(ElementInput element, const Json& options) {
  auto store = store_for(options);
  BaseFulltextCapability& fulltext = store->fulltext();
  std::vector<Chunk> chunks;
  if (element.one.has_chunks()) {
    chunks = element.one.take_chunks();  // its identity was found there
  } else {
    Element parsed = element.take_record();
    require_chunk_identity(parsed);
    chunks.push_back(parsed.to_chunk());
  }
  fulltext.create(chunks);
  Json r = result_map(true, "");
  r["chunk_id"] = chunks[0].id;
  return r;
}

Json FulltextDBIndexer::update_chunk_record(ElementInput element, const Json& options) {
  auto store = store_for(options);
  BaseFulltextCapability& fulltext = store->fulltext();
  // Comes after the store is resolved, so a missing setting is reported ahead of an element
  // without a usable id.
  UpdateTarget target = update_target(std::move(element));
  const std::string& chunk_id = target.chunk_id;
  const std::string& file_id = target.file_id;
  logger_.info("Updating chunk '%s' for file_id '%s'", Json::array({chunk_id, file_id}));
  // Without this lookup the create below would add a chunk that was never stored, since it writes
  // whether or not a record exists.
  if (!get_chunk_record(chunk_id, file_id, options)) {
    logger_.warning("Chunk not found for chunk_id '%s' and file_id '%s'", Json::array({chunk_id, file_id}));
    Json r = result_map(false, not_found_text(chunk_id, file_id));
    r["chunk_id"] = chunk_id;
    return r;
  }
  // Written over the stored record under the same id, never deleted first.
  fulltext.create(target.take_chunks());
  logger_.info("Updated chunk '%s' for file_id '%s'", Json::array({chunk_id, file_id}));
  Json r = result_map(true, "");
  r["chunk_id"] = chunk_id;
  return r;
}

Json FulltextDBIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                              const Json& metadata, const Json& options) {
  auto store = store_for(options);
  BaseFulltextCapability& fulltext = store->fulltext();
  logger_.info("Updating chunk metadata for chunk '%s' in file_id '%s'", Json::array({chunk_id, file_id}));
  if (!get_chunk_record(chunk_id, file_id, options)) {
    logger_.warning("Chunk not found for chunk_id '%s' and file_id '%s'", Json::array({chunk_id, file_id}));
    return result_map(false, not_found_text(chunk_id, file_id));
  }
  // Prepared only once the chunk is found, so a non-mapping patch for an unknown chunk gets the
  // not-found answer, not a TypeError.
  Json patch = metadata_patch(metadata);
  // Identity keys have been dropped by now. A patch of just {"file_id": "x"} ends up empty and
  // succeeds without a write, leaving the chunk in its file.
  if (patch.empty()) {
    logger_.info("No updatable metadata fields for chunk '%s' in file_id '%s'; nothing to update",
                 Json::array({chunk_id, file_id}));
    return result_map(true, "");
  }
  fulltext.update(Json{{vorn_datastore::kMetadataKey, patch}}, chunk_filter(chunk_id, file_id));
  logger_.info("Updated chunk metadata for chunk '%s' in file_id '%s'", Json::array({chunk_id, file_id}));
  return result_map(true, "");
}

Json FulltextDBIndexer::delete_chunk(const std::string& chunk_id, const std::string& file_id,
                                     const Json& options) {
  auto store = store_for(options);
  try {
    return chunk_delete_result(delete_by_filter(*store, chunk_filter(chunk_id, file_id)), chunk_id, file_id,
                               logger_);
  } catch (...) {
    // Only a missing index becomes a success, as the chunk is then gone anyway. Other errors go on
    // to the caller.
    if (!is_not_found(std::current_exception())) throw;
    logger_.info("Index not found for chunk '%s' in file_id '%s', nothing to delete",
                 Json::array({chunk_id, file_id}));
    return result_map(true, "");
  }
}

Json FulltextDBIndexer::delete_file_chunks(const std::string& file_id, const Json& options) {
  const Json& engine = store_setting(options, "db_engine", class_name_);
  const Json& config = store_setting(options, "db_config", class_name_);
  const int64_t max_retries = Options(options).integer_or_bool("max_retries", FULLTEXT_DEFAULT_MAX_RETRIES);
  // Tested after both settings are known to be present but before their values are examined, so a
  // negative count is reported ahead of an unknown engine. It also keeps the number of attempts
  // below at 1 or more.
  if (max_retries < 0) throw ValueError("max_retries must be non-negative");
  auto store = get_or_create_datastore_instance(engine, config);
  try {
    // With max_retries 3 the delete runs at most four times, and it repeats for version conflicts,
    // not for connection errors.
    return delete_file_with_conflict_retries(
        *store, [&] { return delete_by_filter(*store, file_filter(file_id)); }, file_id, max_retries + 1,
        logger_);
  } catch (...) {
    if (!is_not_found(std::current_exception())) throw;
    logger_.info("Index not found for file_id '%s', nothing to delete", Json::array({file_id}));
    return result_map(true, "");
  }
}

}  // namespace vorn_tessary::indexer
