/*
 * Writes, updates and deletes embedded chunks in a store picked by each call's options. The
 * options lead to a cached store, chunks are stamped with the secret-free embedding options, cut
 * into batches, embedded, and written with retries. Settings are read and the store obtained
 * before each operation's try block, so those errors reach the caller, while later ones become a
 * result map with success false. Embedding always comes before the store write it feeds, so a
 * retry repeats the write alone. The operations hold the store's shared pointer while using its
 * vector capability.
 */
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/indexer/internal/db_indexer_support.h"
#include "vorn_tessary/indexer/vector/utils/vector_db_utils.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::indexer {

using model::Element;
using vorn_core::Chunk;
using vorn_datastore::BaseVectorCapability;

namespace {

// The settings of a single-chunk write (index_chunk, update_chunk): the
// store, the embedding options and max_retries, read in this order.
struct SingleWrite {
  std::shared_ptr<vorn_datastore::BaseDataStore> store;
  // Points into the caller's options, so a SingleWrite must not outlive them.
  const Json& em_invoker_kwargs;
  int64_t max_retries;
};

SingleWrite single_write(VectorDBIndexer& indexer, const Json& options) {
  const VectorDBIndexer::StoreSettings settings = indexer.store_settings(options);
  // Read before the store is requested, so a malformed value raises without building one.
  const int64_t max_retries = Options(options).integer_or_bool("max_retries", VECTOR_DEFAULT_MAX_RETRIES);
  // settings is a local, but its members are references into options, so the reference returned
  // here stays valid after this function ends.
  return {indexer.get_or_create_datastore_instance(settings.em_invoker_kwargs, settings.db_engine,
                                                   settings.db_config),
          settings.em_invoker_kwargs, max_retries};
}

// Keeps chunk_id in the map as null, so callers can read the same key after success and failure.
Json failure_with_chunk_id(const std::string& message) {
  Json r = result_map(false, message);
  r["chunk_id"] = nullptr;
  return r;
}

}  // namespace

VectorDBIndexer::VectorDBIndexer(DataStoreMap data_store_map, int64_t cache_size,
                                 std::vector<RetryableError> retryable_exceptions)
    : DBIndexer("VectorDBIndexer", std::move(data_store_map), cache_size, std::move(retryable_exceptions),
                PageTotal::kCountedEveryCall) {}

// Limits are checked before the store is requested, so a bad batch_size neither builds a store nor
// pushes another out of the cache. Callers unpack the result by position, so the field order of
// BatchedWrite matters to them.
VectorDBIndexer::BatchedWrite VectorDBIndexer::batched_write(const Json& options) {
  const Json& em = store_setting(options, "em_invoker_kwargs", class_name_);
  const WriteOptions o =
      read_write_options(options, VECTOR_DEFAULT_BATCH_SIZE, VECTOR_DEFAULT_MAX_RETRIES, class_name_);
  validate_index_params(o.batch_size, o.max_retries);
  return {o.batch_size, o.max_retries, em, get_or_create_datastore_instance(em, o.engine, o.config)};
}

void VectorDBIndexer::validate_index_params(int64_t batch_size, int64_t max_retries) {
  if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
  // Zero is allowed and still gives one write attempt.
  if (max_retries < 0) throw ValueError("max_retries must be greater than or equal to 0");
}

// Checks run from cheap to costly: the settings are usable, the engine is known, both maps are
// maps, and only then is the cache asked. Stores are shared between calls whose embedding options,
// db_config and engine all match.
std::shared_ptr<vorn_datastore::BaseDataStore> VectorDBIndexer::get_or_create_datastore_instance(
    const Json& em_invoker_kwargs, const Json& db_engine, const Json& db_config) {
  require_store_setting(em_invoker_kwargs, "em_invoker_kwargs", class_name_);
  require_store_setting(db_engine, "db_engine", class_name_);
  require_store_setting(db_config, "db_config", class_name_);
  const vorn_datastore::DataStoreClass* cls =
      &find_store_class(data_store_map_, db_engine, "Unsupported vector db engine: ", class_name_);
  if (!em_invoker_kwargs.is_object()) throw TypeError("em_invoker_kwargs must be a mapping");
  if (!db_config.is_object()) throw TypeError("db_config must be a mapping");
  FrozenConfig em = dict_to_hashable(em_invoker_kwargs);
  FrozenConfig config = dict_to_hashable(db_config);
  const std::string engine = db_engine.get<std::string>();
  // The embedding options are part of the key because the store carries its own invoker: two calls
  // with the same db_config but different models must not share one. Digests stand in for the
  // maps, which keeps credentials out of the key text.
  return cache_.get_or_build(em.digest + "|" + config.digest + "|" + engine, [&] {
    logger_.debug("Creating datastore instance with LRU cache");
    auto invoker = vorn_inference::build_em_invoker(hashable_to_dict(em));
    return create_datastore_instance(invoker, hashable_to_dict(config), *cls);
  });
}

VectorDBIndexer::StoreSettings VectorDBIndexer::store_settings(const Json& options) const {
  const Json& em = store_setting(options, "em_invoker_kwargs", class_name_);
  const Json& engine = store_setting(options, "db_engine", class_name_);
  return {em, engine, store_setting(options, "db_config", class_name_)};
}

std::shared_ptr<vorn_datastore::BaseDataStore> VectorDBIndexer::store_for(const Json& options) {
  const StoreSettings s = store_settings(options);
  return get_or_create_datastore_instance(s.em_invoker_kwargs, s.db_engine, s.db_config);
}

std::vector<vorn_datastore::Vector> VectorDBIndexer::embed_inputs(BaseVectorCapability& vector_capability,
                                                                  const std::vector<std::string>& inputs) {
  // Nothing to embed means no request, and also no complaint about a missing invoker.
  if (inputs.empty()) return {};
  check_interrupt();  // once per batch
  auto invoker = vector_capability.em_invoker();
  if (!invoker) throw RuntimeError("the store's vector capability has no embedding invoker");
  return invoker->invoke(inputs);
}

// Pairs chunk i with vector i, in input order. An override may leave chunks out, which is how a
// payload can be smaller than its batch or even empty.
VectorDBIndexer::Payload VectorDBIndexer::build_write_payload(const std::vector<Chunk>& chunks,
                                                              BaseVectorCapability& vector_capability) {
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (const Chunk& c : chunks) texts.push_back(c.content);
  std::vector<vorn_datastore::Vector> vectors = embed_inputs(vector_capability, texts);
  // Must come before the pairing loop, which indexes vectors by chunk position: 2 vectors for 3
  // chunks would read past the end, and 4 would hide a mismatch.
  if (vectors.size() != chunks.size()) {
    throw ValueError("The embedding invoker returned " + std::to_string(vectors.size()) + " vectors for " +
                     std::to_string(chunks.size()) + " chunks.");
  }
  Payload payload;
  payload.reserve(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) payload.emplace_back(chunks[i], std::move(vectors[i]));
  return payload;
}

// Tries the same prepared payload again for errors in retryable_exceptions_ and gives up at once
// on others. The result counts pairs written; chunk_count serves only the log line.
int64_t VectorDBIndexer::write_payload_with_retry(const Payload& payload, size_t chunk_count,
                                                  BaseVectorCapability& vector_capability,
                                                  int64_t max_retries, const std::string& label) {
  if (payload.empty()) return 0;
  // max_retries counts attempts here, not repeats: 3 gives attempts 1, 2 and 3, while 0 and 1 both
  // give a single one.
  const int64_t attempts = std::max<int64_t>(max_retries, 1);
  for (int64_t attempt = 1;; ++attempt) {
    // Outside the try block, so an interrupt leaves the loop instead of being taken for a failed
    // attempt.
    check_interrupt();  // once per request
    try {
      vector_capability.create_from_vector(payload);
      return static_cast<int64_t>(payload.size());
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      // Comes before the retry test, so an exception that this call rethrows is neither logged nor
      // retried.
      auto [type, text] = describe_or_rethrow(error);
      if (matches_any(retryable_exceptions_, error)) {
        logger_.warning("Attempt %d for %s (size: %d) failed with error: %s",
                        Json::array({attempt, label, chunk_count, text}));
        // The bare throw passes on the original exception with its type intact, which the callers'
        // handlers need. Otherwise the next attempt follows at once, without a delay.
        if (attempt >= attempts) throw;
        continue;
      }
      logger_.error("Exception during batch processing: %s: %s", Json::array({type, text}), error);
      throw;
    }
  }
}

int64_t VectorDBIndexer::write_chunks_with_retry(const std::vector<Chunk>& chunks,
                                                 BaseVectorCapability& vector_capability, int64_t max_retries,
                                                 const std::string& label) {
  // Embedding happens outside the retry loop, so a failure here goes straight to the caller even
  // if its type is listed as retryable.
  Payload payload = build_write_payload(chunks, vector_capability);
  return write_payload_with_retry(payload, chunks.size(), vector_capability, max_retries, label);
}

// Embeds and writes one batch before starting the next. If batch 3 fails, batches 1 and 2 have
// already been sent to the store and are not undone here.
int64_t VectorDBIndexer::process_batches(const std::vector<std::vector<Chunk>>& batches,
                                         BaseVectorCapability& vector_capability, int64_t max_retries) {
  int64_t written = 0;
  size_t chunks = 0;
  for (size_t i = 0; i < batches.size(); ++i) {
    written += write_chunks_with_retry(batches[i], vector_capability, max_retries,
                                       "batch #" + std::to_string(i + 1));
    chunks += batches[i].size();
  }
  // With the default payload each chunk yields a pair, so this arises when an override leaves all
  // of them out. It is a warning, not an error.
  if (chunks > 0 && written == 0) {
    logger_.warning("Wrote 0 records from %d chunks: every chunk was skipped.", Json::array({chunks}));
  }
  return written;
}

Json VectorDBIndexer::vector_delete_by_filter(BaseVectorCapability& vector_capability,
                                              const vorn_datastore::Filter& filters) {
  // The option is passed only where the capability says it takes one. With "proceed", records that
  // changed during the delete are counted instead of aborting it, so callers have to look at the
  // counts.
  Json response =
      vector_capability.delete_(filters, vector_capability.takes_conflicts_option() ? "proceed" : "");
  return normalise_delete_response(response);
}

// Adds the redacted embedding options to each chunk's metadata by one of three ways: appended to
// stored JSON text, set in the metadata tree of a ready chunk, or set after converting elements.
// check_identity applies to elements only. The input is consumed.
std::vector<Chunk> VectorDBIndexer::stamped_chunks(ChunkInput elements, const Json& em_invoker_kwargs,
                                                   bool check_identity) {
  const Json stored = redact_em_invoker_kwargs(em_invoker_kwargs);
  if (elements.has_chunks()) {
    // Their metadata is stored text without the key (its maker leaves a
    // dict holding one to the element path): the key goes last, as it
    // would in the tree.
    vorn_datastore::check_storable(Json{{EM_INVOKER_KWARGS_KEY, stored}});
    // Built once and reused for each chunk, so stored metadata need not be parsed and dumped
    // again. The last '}' added closes the metadata object itself.
    std::string tail = ",\"";
    tail += EM_INVOKER_KWARGS_KEY;
    tail += "\":";
    tail += vorn_tessary::dump_compact(stored);
    tail += '}';
    std::vector<Chunk> chunks = elements.take_chunks();
    for (Chunk& c : chunks) {
      if (!c.has_stored_metadata()) {
        c.mutable_metadata()[EM_INVOKER_KWARGS_KEY] = stored;
        continue;
      }
      // In place of the closing brace; no comma after an empty object.
      std::string& text = c.metadata_json;
      // For {"a":1} the final brace gives way to the whole tail, making
      // {"a":1,"em_invoker_kwargs":{...}}. For {} copying starts at offset 1, past the comma. The
      // text must therefore end in its closing brace, with no whitespace after it, and an empty
      // object must be exactly two characters.
      text.replace(text.size() - 1, 1, tail, text.size() > 2 ? 0 : 1, std::string::npos);
    }
    return chunks;
  }
  std::vector<Element> parsed = elements.take_records();
  // All elements are checked before any is converted, so one bad element rejects the call before
  // anything is written.
  if (check_identity) {
    for (const Element& e : parsed) require_chunk_identity(e);
  }
  std::vector<Chunk> chunks = Element::to_list_chunk(parsed);
  for (Chunk& c : chunks) c.metadata[EM_INVOKER_KWARGS_KEY] = stored;
  return chunks;
}

std::vector<std::vector<Chunk>> VectorDBIndexer::stamped_batches(ChunkInput elements,
                                                                 const Json& em_invoker_kwargs,
                                                                 bool check_identity, int64_t batch_size) {
  // With 250 chunks and a batch_size of 100 this gives batches of 100, 100 and 50.
  auto batches =
      split_into_batches(stamped_chunks(std::move(elements), em_invoker_kwargs, check_identity), batch_size);
  logger_.info("Split data into %d batches.", Json::array({batches.size()}));
  return batches;
}

// Embeds everything first, then swaps the file's chunks through the store's replace. All vectors
// are in memory at once, unlike in index_chunk_records. With no elements replace is still called,
// with a callback that writes nothing.
Json VectorDBIndexer::index_file_chunk_records(ChunkInput elements, const std::string& file_id,
                                               const Json& options) {
  const auto [batch_size, max_retries, em, store] = batched_write(options);
  BaseVectorCapability& cap = store->vector();
  try {
    // Everything that can fail before the store is touched runs first: the
    // file's earlier chunks stay until the new ones are ready.
    const auto batches = stamped_batches(std::move(elements), em, false, batch_size);
    // Kept parallel to batches: payloads[i] comes from batches[i], and the write below takes its
    // chunk count from there.
    std::vector<Payload> payloads;
    payloads.reserve(batches.size());
    for (const auto& batch : batches) payloads.push_back(build_write_payload(batch, cap));
    logger_.info("Cleaning up existing documents for file_id '%s'", Json::array({file_id}));
    int64_t written = 0;
    Json removed = store->replace(
        file_filter(file_id),
        [&, retries = max_retries] {
          for (size_t i = 0; i < payloads.size(); ++i) {
            written += write_payload_with_retry(payloads[i], batches[i].size(), cap, retries,
                                                "batch #" + std::to_string(i + 1));
          }
        },
        VECTOR_DEFAULT_MAX_RETRIES + 1);
    Json counts = normalise_delete_response(removed);
    // Leftover conflicts are thrown so that the handler below reports a failure, even though the
    // new chunks have been written by then.
    if (const int64_t conflicts = counts.value("version_conflicts", int64_t{0}); conflicts > 0) {
      // The new chunks are in; earlier ones changed under the delete remain.
      throw ValueError("Delete for file_id '" + file_id + "' still had " + std::to_string(conflicts) +
                       " version conflict(s) after " + std::to_string(VECTOR_DEFAULT_MAX_RETRIES + 1) +
                       " attempt(s).");
    }
    size_t chunks = 0;
    for (const auto& batch : batches) chunks += batch.size();
    if (chunks > 0 && written == 0) {
      logger_.warning("Wrote 0 records from %d chunks: every chunk was skipped.", Json::array({chunks}));
    }
    logger_.info("Finished indexing data for file_id '%s'", Json::array({file_id}));
    return written_map(written);
  } catch (...) {
    return failed_write_map(std::current_exception());
  }
}

// Adds chunks without removing earlier ones. Stamping and identity checks cover all elements
// before the first write, but embedding goes batch by batch, so a failure answer can follow
// batches that were already written.
Json VectorDBIndexer::index_chunk_records(ChunkInput elements, const Json& options) {
  const auto [batch_size, max_retries, em, store] = batched_write(options);
  BaseVectorCapability& cap = store->vector();
  try {
    const int64_t written =
        process_batches(stamped_batches(std::move(elements), em, true, batch_size), cap, max_retries);
    logger_.info("Finished indexing %d records", Json::array({written}));
    return written_map(written);
  } catch (...) {
    return failed_write_map(std::current_exception());
  }
}

Json VectorDBIndexer::write_single_chunk(const std::vector<Chunk>& chunks, BaseVectorCapability& cap,
                                         int64_t max_retries) {
  // Needs at least one chunk. The id is a reference into chunks, which outlives its uses here.
  const std::string& id = chunks[0].id;
  // An empty payload counts as 0 written without an exception, so it has to be turned into an
  // error here, or the caller would be told that the chunk was indexed.
  if (write_chunks_with_retry(chunks, cap, max_retries, "chunk '" + id + "'") == 0) {
    throw ValueError("The write payload for chunk '" + id + "' is empty, so nothing was indexed.");
  }
  Json r = result_map(true, "");
  r["chunk_id"] = id;
  return r;
}

Json VectorDBIndexer::index_chunk_record(ElementInput element, const Json& options) {
  const auto [store, em, max_retries] = single_write(*this, options);
  BaseVectorCapability& cap = store->vector();
  try {
    return write_single_chunk(stamped_chunks(std::move(element.one), em, true), cap, max_retries);
  } catch (...) {
    return failure_with_chunk_id(describe_or_rethrow(std::current_exception()).second);
  }
}

// Looks the chunk up first, so an unknown id is answered as a failure and not created by the
// write. The new content is embedded again.
Json VectorDBIndexer::update_chunk_record(ElementInput element, const Json& options) {
  const auto [store, em, max_retries] = single_write(*this, options);
  BaseVectorCapability& cap = store->vector();
  try {
    UpdateTarget target = update_target(std::move(element));
    // References into target, which has to stay alive until chunk_id is copied into the result.
    const std::string& chunk_id = target.chunk_id;
    const std::string& file_id = target.file_id;
    if (!get_chunk_record(chunk_id, file_id, options)) {
      throw ValueError(not_found_text(chunk_id, file_id));
    }
    // Written over the stored record under the same id: the chunk is never
    // missing, whatever fails.
    Json r =
        write_single_chunk(stamped_chunks(ChunkInput::of(target.take_chunks()), em, false), cap, max_retries);
    r["chunk_id"] = chunk_id;
    return r;
  } catch (...) {
    return failure_with_chunk_id(describe_or_rethrow(std::current_exception()).second);
  }
}

// Changes metadata without embedding anything. Existence is checked before the empty-patch
// shortcuts, so an empty update to an unknown chunk still fails.
Json VectorDBIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                            const Json& metadata, const Json& options) {
  auto store = store_for(options);
  BaseVectorCapability& cap = store->vector();
  try {
    if (!get_chunk_record(chunk_id, file_id, options)) {
      throw ValueError(not_found_text(chunk_id, file_id));
    }
    if (!model::py_truthy(metadata)) return result_map(true, "");
    // Can come out empty even for non-empty metadata; that is answered as success without a store
    // call.
    Json patch = metadata_patch(metadata);
    if (patch.empty()) return result_map(true, "");
    cap.update(Json{{vorn_datastore::kMetadataKey, patch}}, chunk_filter(chunk_id, file_id));
    return result_map(true, "");
  } catch (...) {
    return result_map(false, describe_or_rethrow(std::current_exception()).second);
  }
}

Json VectorDBIndexer::delete_chunk(const std::string& chunk_id, const std::string& file_id,
                                   const Json& options) {
  auto store = store_for(options);
  BaseVectorCapability& cap = store->vector();
  try {
    // A chunk changed while the delete ran is still there: not a success.
    return chunk_delete_result(vector_delete_by_filter(cap, chunk_filter(chunk_id, file_id)), chunk_id,
                               file_id, logger_);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // A missing index means there is nothing left to delete, so deleting twice gives success both
    // times.
    if (is_not_found(error)) {
      logger_.info(
          "Index not found for file_id '%s', treating as successful deletion for chunk_id '%s' "
          "(nothing to delete)",
          Json::array({file_id, chunk_id}));
      return result_map(true, "");
    }
    return result_map(false, describe_or_rethrow(error).second);
  }
}

Json VectorDBIndexer::delete_file_chunks(const std::string& file_id, const Json& options) {
  const StoreSettings settings = store_settings(options);
  // Range-checked here because this path does not go through batched_write, and before the store
  // is requested.
  const int64_t max_retries = Options(options).integer_or_bool("max_retries", VECTOR_DEFAULT_MAX_RETRIES);
  if (max_retries < 0) throw ValueError("max_retries must be greater than or equal to 0");
  auto store =
      get_or_create_datastore_instance(settings.em_invoker_kwargs, settings.db_engine, settings.db_config);
  BaseVectorCapability& cap = store->vector();
  try {
    // Repeated while records changed under the delete remain, as the
    // full-text indexer does; conflicts left after the last try fail.
    return delete_file_with_conflict_retries(
        *store, [&] { return vector_delete_by_filter(cap, file_filter(file_id)); }, file_id, max_retries + 1,
        logger_);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (is_not_found(error)) {
      logger_.info("Index not found for file_id '%s', treating as successful deletion (nothing to delete)",
                   Json::array({file_id}));
      return result_map(true, "");
    }
    return result_map(false, describe_or_rethrow(error).second);
  }
}

}  // namespace vorn_tessary::indexer
