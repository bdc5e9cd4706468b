/*
 * Holds what the vector and full-text indexers share: the public calls, the reads, and the helpers
 * for settings, filters, results and deletes. Each write call wraps its argument in a ChunkInput
 * or ElementInput and passes it to one record method, so JSON and parsed elements follow the same
 * path from there. Reads turn their arguments into a filter and query options, fetch through the
 * store's full-text capability and convert the stored records back to element maps. The take
 * functions move data out of an input, so its size and kind have to be read first and each input
 * taken once.
 */
#include "vorn_tessary/indexer/internal/db_indexer_support.h"

#include <cstdint>

#include "vorn_datastore/store_classes.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::indexer {

// class_name is copied into class_name_ and then moved into logger_. Members are initialised in
// the order of their declaration, so class_name_ must stay declared before logger_. An empty map
// or list selects the defaults, which means an empty list of retryable errors does not turn
// retries off.
DBIndexer::DBIndexer(std::string class_name, DataStoreMap data_store_map, int64_t cache_size,
                     std::vector<RetryableError> retryable_exceptions, PageTotal page_total)
    : class_name_(class_name),
      logger_(std::move(class_name)),
      data_store_map_(data_store_map.empty() ? default_data_store_map() : std::move(data_store_map)),
      retryable_exceptions_(retryable_exceptions.empty() ? default_retryable_errors()
                                                         : std::move(retryable_exceptions)),
      cache_(cache_size),
      page_total_(page_total) {}

// The JSON is borrowed, not copied: the input holds a pointer to the caller's elements and must
// not be kept beyond this call.
Json DBIndexer::index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) {
  return index_file_chunk_records(ChunkInput::of(elements), file_id, options);
}

// Parsed elements are moved in, so the input owns them and nothing is parsed again.
Json DBIndexer::index_file_chunks(model::ElementList elements, const std::string& file_id,
                                  const Json& options) {
  return index_file_chunk_records(ChunkInput::of(std::move(elements)), file_id, options);
}

Json DBIndexer::index_chunks(model::ElementList elements, const Json& options) {
  return index_chunk_records(ChunkInput::of(std::move(elements)), options);
}

Json DBIndexer::index_chunks(const Json& elements, const Json& options) {
  return index_chunk_records(ChunkInput::of(elements), options);
}

Json DBIndexer::index_chunk(model::Element element, const Json& options) {
  return index_chunk_record(ElementInput::of(std::move(element)), options);
}

Json DBIndexer::update_chunk(model::Element element, const Json& options) {
  return update_chunk_record(ElementInput::of(std::move(element)), options);
}

Json DBIndexer::index_chunk(const Json& element, const Json& options) {
  return index_chunk_record(ElementInput::of(element), options);
}

Json DBIndexer::update_chunk(const Json& element, const Json& options) {
  return update_chunk_record(ElementInput::of(element), options);
}

Json DBIndexer::get_file_chunks(const std::string& file_id, int64_t page, int64_t size, const Json& options) {
  return page_map(get_file_page(file_id, page, size, options));
}

// The query is built first, so a bad page or size throws before a store is looked up. Records are
// sorted by their order field and cut to one page by the store.
StoredPage DBIndexer::get_file_page(const std::string& file_id, int64_t page, int64_t size,
                                    const Json& options) {
  const vorn_datastore::QueryOptions q = file_page_query(page, size);
  auto store = store_for(options);
  auto records = store->fulltext().retrieve_stored(file_filter(file_id), q);
  const int64_t count = static_cast<int64_t>(records.size());
  // A first page that is not full already holds the whole file, which saves the counting call:
  // size 20 and 3 records give a total of 3. A full page may have more behind it, and a later page
  // says nothing about those before it, so both are counted.
  const bool short_first = page_total_ == PageTotal::kShortFirstPage && page == 0 && count < size;
  const int64_t total = short_first ? count : store->get_size(file_filter(file_id));
  return {std::move(records), total, page, size};
}

// A missing chunk is a JSON null, not an error.
Json DBIndexer::get_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) {
  auto record = get_chunk_record(chunk_id, file_id, options);
  if (!record) return nullptr;
  return stored_element_map(std::move(*record));
}

// The filter asks for both ids, so a chunk that exists under another file is not found. One record
// is enough, as the pair identifies the chunk.
std::optional<vorn_datastore::StoredChunk> DBIndexer::get_chunk_record(const std::string& chunk_id,
                                                                       const std::string& file_id,
                                                                       const Json& options) {
  vorn_datastore::QueryOptions q;
  q.limit = 1;
  auto records = store_for(options)->fulltext().retrieve_stored(chunk_filter(chunk_id, file_id), q);
  if (records.empty()) return std::nullopt;
  return std::move(records[0]);
}

// Finds the ids of the chunk to update, in one of two ways. Ready-made chunks carry them already.
// Anything else is parsed to an element and checked, and stays in parsed until take_chunks
// converts it.
UpdateTarget update_target(ElementInput element) {
  UpdateTarget t;
  if (element.one.has_chunks()) {
    t.ready = element.one.take_chunks();  // its identity was found there
    t.chunk_id = t.ready[0].id;
    t.file_id = setting_text(t.ready[0].keys.file_id);
  } else {
    t.parsed = element.take_record();
    // Must come before the two lookups below, which dereference the result of find without testing
    // it.
    require_chunk_identity(*t.parsed);
    // An id that is not a string is used in its JSON form, so a number 7 becomes "7".
    t.chunk_id = setting_text(*t.parsed->metadata->find("chunk_id"));
    t.file_id = setting_text(*t.parsed->metadata->find("file_id"));
  }
  return t;
}

// Exactly one of the two sources is filled by update_target, so one chunk comes out. ready is
// moved from, so call this once.
std::vector<vorn_core::Chunk> UpdateTarget::take_chunks() {
  std::vector<vorn_core::Chunk> chunks = std::move(ready);
  if (parsed) chunks.push_back(parsed->to_chunk());
  return chunks;
}

// chunk_id is checked first and is the one named when both are missing. An empty string or a null
// counts as missing.
void require_chunk_identity(const model::Element& element) {
  for (const char* key : {"chunk_id", "file_id"}) {
    const Json* value = element.metadata->find(key);
    if (!value || !model::py_truthy(*value)) {
      throw ValueError(std::string("Missing required metadata field: '") + key + "'");
    }
  }
}

// Keeps only the address, so the JSON has to outlive the input.
ChunkInput ChunkInput::of(const Json& elements) {
  ChunkInput in;
  in.borrowed_ = &elements;
  return in;
}

// For temporaries, whose address could not be kept. The shared pointer lets copies of the input
// refer to the same data.
ChunkInput ChunkInput::of(Json&& elements) {
  ChunkInput in;
  in.owned_ = std::make_shared<const Json>(std::move(elements));
  return in;
}

ChunkInput ChunkInput::of(std::vector<vorn_core::Chunk> chunks) {
  ChunkInput in;
  in.chunks_ = std::make_shared<std::vector<vorn_core::Chunk>>(std::move(chunks));
  return in;
}

ChunkInput ChunkInput::of(model::ElementList records) {
  ChunkInput in;
  in.records_ = std::make_shared<model::ElementList>(std::move(records));
  return in;
}

// Moves the records out when there are some and otherwise parses the JSON. An input made from
// chunks yields an empty list here, so check has_chunks first.
std::vector<model::Element> ChunkInput::take_records() {
  if (records_) return std::move(*records_);
  return model::Element::from_list_dict(elements());
}

const Json& ChunkInput::elements() const {
  // Static, so that the reference returned for an input without JSON stays valid after the call.
  static const Json kNone = Json::array();
  return borrowed_ ? *borrowed_ : owned_ ? *owned_ : kNone;
}

// The element is copied into a new one-element array. That array is a temporary, so the owning
// overload of ChunkInput::of is chosen and the caller's element need not live on.
ElementInput ElementInput::of(const Json& element) { return {ChunkInput::of(Json::array({element}))}; }

ElementInput ElementInput::of(model::Element element) {
  model::ElementList one;
  one.push_back(std::move(element));
  return {ChunkInput::of(std::move(one))};
}

// Expects an input made from a record or from JSON. One that holds chunks has no element to read
// here, which is why update_target tests has_chunks before it calls this.
model::Element ElementInput::take_record() {
  if (one.has_records()) return std::move(one.take_records()[0]);
  return model::Element::from_dict(one.elements()[0]);
}

// Read it before taking: once records or chunks are moved out, the count no longer tells what the
// input held.
size_t ChunkInput::size() const {
  return chunks_ ? chunks_->size() : records_ ? records_->size() : elements().size();
}

// The keys are the exact values db_engine may have, and also the list shown for an unknown engine.
DataStoreMap default_data_store_map() {
  return {{"chroma", vorn_datastore::chroma_data_store()},
          {"elasticsearch", vorn_datastore::elasticsearch_data_store()},
          {"opensearch", vorn_datastore::opensearch_data_store()}};
}

// Only a lost or refused connection is worth repeating by default. The exception is rethrown to
// test its type, so types derived from StoreConnectionError match as well.
std::vector<RetryableError> default_retryable_errors() {
  return {[](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const vorn_datastore::StoreConnectionError&) {
      return true;
    } catch (...) {
      return false;
    }
  }};
}

bool matches_any(const std::vector<RetryableError>& list, const std::exception_ptr& error) {
  for (const RetryableError& m : list) {
    if (m(error)) return true;
  }
  return false;
}

// The result refers into the map, which must outlive it. Names are compared exactly, so "Chroma"
// does not find "chroma" and raises with the known names listed. An engine that is not a string
// goes straight to that error.
const vorn_datastore::DataStoreClass& find_store_class(const DataStoreMap& map, const Json& db_engine,
                                                       const std::string& unsupported_prefix,
                                                       const std::string& component) {
  if (db_engine.is_string()) {
    for (const auto& [name, cls] : map) {
      if (name == db_engine.get_ref<const std::string&>()) return cls;
    }
  }
  std::string known;
  for (const auto& entry : map) known += (known.empty() ? "" : ", ") + entry.first;
  throw InvalidConfigValueError(
      unsupported_prefix + setting_text(db_engine) + " (known engines: " + known + ")", component);
}

// Covers a setting that is absent. One that is present but empty is left to require_store_setting,
// which has the same text and another exception type.
const Json& store_setting(const Json& options, const char* name, const std::string& component) {
  const Json* value = Options(options).value(name);
  if (!value) throw MissingConfigKeyError(std::string(name) + " is required", component);
  return *value;
}

void require_store_setting(const Json& value, const char* name, const std::string& component) {
  if (is_empty_setting(value)) throw InvalidConfigValueError(std::string(name) + " is required", component);
}

// Strings come out without quotes, other values as JSON text, so the number 5 gives "5".
std::string setting_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string not_found_text(const std::string& chunk_id, const std::string& file_id) {
  return "Chunk not found for chunk_id '" + chunk_id + "' and file_id '" + file_id + "'";
}

// Expects a response in the form normalise_delete_response gives. The delete was for one chunk, so
// any conflict means that this chunk was skipped. The result is then a failure, with no retry
// here.
Json chunk_delete_result(const Json& response, const std::string& chunk_id, const std::string& file_id,
                         const vorn_core::Logger& log) {
  const int64_t conflicts = response.value("version_conflicts", int64_t{0});
  if (conflicts > 0) {
    log.warning(
        "Delete-by-query skipped chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%d) "
        "due to conflicts='proceed'; the chunk was not deleted.",
        Json::array({chunk_id, file_id, response.value("deleted", Json()), conflicts}));
    return result_map(false, "Delete skipped for chunk '" + chunk_id + "' in file_id '" + file_id +
                                 "' due to " + std::to_string(conflicts) +
                                 " version conflict(s); the chunk was concurrently modified and "
                                 "not deleted. Try again in a few seconds.");
  }
  log.info("Deleted chunk '%s' for file_id '%s'", Json::array({chunk_id, file_id}));
  return result_map(true, "");
}

// Drops the two ids so that a patch cannot give a chunk another identity: {"tag": "x", "chunk_id":
// "evil"} becomes {"tag": "x"}. Values of null are kept and passed on. No metadata at all is an
// empty patch.
Json metadata_patch(const Json& metadata) {
  Json patch = Json::object();
  if (metadata.is_null()) return patch;
  if (!metadata.is_object()) throw TypeError("metadata must be a mapping");
  for (auto it = metadata.begin(); it != metadata.end(); ++it) {
    if (it.key() != "chunk_id" && it.key() != "file_id") patch[it.key()] = it.value();
  }
  return patch;
}

// The fields are read from left to right, so a missing db_engine is reported before a missing
// db_config. The numbers are returned without a range check.
WriteOptions read_write_options(const Json& options, int64_t batch_size, int64_t max_retries,
                                const std::string& component) {
  const Options read(options);
  return {store_setting(options, "db_engine", component), store_setting(options, "db_config", component),
          read.integer_or_bool("batch_size", batch_size), read.integer_or_bool("max_retries", max_retries)};
}

// Empty strings, empty objects and null all count as empty.
bool is_empty_setting(const Json& v) { return !model::py_truthy(v); }

vorn_datastore::Filter file_filter(const std::string& file_id) {
  return vorn_datastore::F::eq(METADATA_FILE_ID_KEY, file_id);
}

// Both conditions are needed: a chunk id alone would also match a chunk of another file.
vorn_datastore::Filter chunk_filter(const std::string& chunk_id, const std::string& file_id) {
  return vorn_datastore::F::and_(vorn_datastore::F::eq(METADATA_CHUNK_ID_KEY, chunk_id),
                                 vorn_datastore::F::eq(METADATA_FILE_ID_KEY, file_id));
}

Json result_map(bool success, const std::string& error_message) {
  Json r = Json::object();
  r["success"] = success;
  r["error_message"] = error_message;
  return r;
}

Json written_map(int64_t total) {
  Json r = result_map(true, "");
  r["total"] = total;
  return r;
}

// total is 0 whatever was sent before the error. An interrupt is thrown on and never becomes a
// result.
Json failed_write_map(const std::exception_ptr& error) {
  Json r = result_map(false, describe_or_rethrow(error).second);
  r["total"] = 0;
  return r;
}

std::pair<std::string, std::string> describe_or_rethrow(const std::exception_ptr& error) {
  // Has to come first, or an interrupt would be described like an ordinary failure and the work
  // would go on.
  rethrow_if_interrupt(error);
  ErrorDescription d = describe_error(error);
  return {d.type_name, d.message};
}

// Gives the delete helpers a fixed shape to read. A response that is not an object becomes {},
// which they read as no conflicts. A null count becomes 0, and a count that is not a number
// throws.
Json normalise_delete_response(const Json& response) {
  if (!response.is_object()) return Json::object();
  Json out = Json::object();
  out["deleted"] = response.contains("deleted") ? response["deleted"] : Json();
  Json vc = response.contains("version_conflicts") ? response["version_conflicts"] : Json(0);
  if (vc.is_null()) vc = 0;
  if (!vc.is_number()) throw ValueError("version_conflicts is not a number: " + vc.dump());
  out["version_conflicts"] = vc.get<int64_t>();
  return out;
}

// For the two REST engines only. The same error from another engine gives false, as does an error
// of any other type.
bool is_not_found(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const vorn_datastore::StoreNotFoundError& e) {
    return e.engine() == "opensearch" || e.engine() == "elasticsearch";
  } catch (...) {
    return false;
  }
}

// Runs the delete until one attempt reports no conflicts. Attempts follow each other without a
// wait, and exceptions from delete_once are not caught. With 4 attempts that all conflict, the
// delete runs 4 times and the message gives the count of the last one, not the sum.
Json delete_file_with_conflict_retries(vorn_datastore::BaseDataStore&,
                                       const std::function<Json()>& delete_once, const std::string& file_id,
                                       int64_t attempts, const vorn_core::Logger& log) {
  int64_t conflicts = 0;
  for (int64_t attempt = 1; attempt <= attempts; ++attempt) {
    Json response = delete_once();
    conflicts = response.value("version_conflicts", int64_t{0});
    if (conflicts == 0) {
      log.info("Deleted documents for file_id '%s'", Json::array({file_id}));
      return result_map(true, "");
    }
    log.warning(
        "Delete attempt %d/%d for file_id '%s' had %d version conflict(s) (deleted=%s); "
        "retrying...",
        Json::array({attempt, attempts, file_id, conflicts, response.value("deleted", Json())}));
  }
  return result_map(false, "Delete for file_id '" + file_id + "' still had " + std::to_string(conflicts) +
                               " version conflict(s) after " + std::to_string(attempts) + " attempt(s).");
}

vorn_datastore::QueryOptions file_page_query(int64_t page, int64_t size) {
  // Checked before anything else because size is the divisor in the overflow test below.
  if (size <= 0) throw ValueError("size must be greater than 0");
  if (page < 0) throw ValueError("page must be greater than or equal to 0");
  if (size > kMaxPageSize) {
    throw InvalidConfigError("The page size must be at most " + std::to_string(kMaxPageSize) + ", got " +
                             std::to_string(size) + ".");
  }
  // Tests the product without computing it, since page * size could overflow. With size 10 the
  // last page accepted is 922337203685477580.
  if (page > INT64_MAX / size) {
    throw InvalidConfigError("Page " + std::to_string(page) + " of size " + std::to_string(size) +
                             " starts past the last record a store can reach.");
  }
  vorn_datastore::QueryOptions q;
  q.limit = size;
  q.offset = page * size;
  // Without a sort key, successive pages could repeat or miss chunks.
  q.order_by = METADATA_ORDER_KEY;
  return q;
}

Json pagination_map(const StoredPage& p) {
  // Rounds up: 45 chunks in pages of 20 give (45 + 19) / 20 = 3.
  const int64_t pages = p.total == 0 ? 0 : (p.total + p.size - 1) / p.size;
  Json pagination = Json::object();
  pagination["page"] = p.page;
  pagination["size"] = p.size;
  pagination["total_chunks"] = p.total;
  pagination["total_pages"] = pages;
  // Pages count from 0, so page 2 of 3 is the last. An empty file has 0 pages and compares with
  // -1, which works because the numbers are signed.
  pagination["has_next"] = p.page < pages - 1;
  pagination["has_previous"] = p.page > 0;
  return pagination;
}

// Takes the record by value so that its content and metadata can be moved out.
Json stored_element_map(vorn_datastore::StoredChunk record) {
  // Element::from_chunk(...).to_dict(), with the metadata moved rather than
  // copied on its way.
  Json md = record.metadata_json.empty() ? std::move(record.metadata) : loads(record.metadata_json);
  if (!md.is_object()) {
    vorn_core::Chunk c;
    c.metadata = std::move(md);
    return model::Element::from_chunk(c).to_dict();  // raises what it finds wrong
  }
  Json structure = std::string(model::UNCATEGORIZED_TEXT);
  auto it = md.find(std::string(model::STRUCTURE_METADATA_KEY));
  if (it != md.end()) {
    // The structure is stored among the metadata but belongs at the top level of the element. It
    // is moved out and erased so that it does not appear in both places. Records without one count
    // as uncategorized text.
    structure = std::move(*it);
    md.erase(it);
  }
  auto checked = std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_json(std::move(md)));
  return model::Element::from_fields(Json(std::move(record.content)), structure, std::move(checked))
      .to_dict();
}

// The records are emptied one by one as they are converted. pagination_map can still run
// afterwards, because it reads only the page, size and total.
Json page_map(StoredPage page) {
  Json chunks = Json::array();
  for (vorn_datastore::StoredChunk& r : page.records) {
    chunks.push_back(stored_element_map(std::move(r)));
  }
  Json out = Json::object();
  out["chunks"] = std::move(chunks);
  out["pagination"] = pagination_map(page);
  return out;
}

}  // namespace vorn_tessary::indexer
