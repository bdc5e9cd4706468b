/*
 * Turns the error catalogue into runtime data: a table of entries, a factory that builds the
 * matching class for a code, and the one class with hand-written construction,
 * IndexPartialWriteError. That class first merges its progress arguments and some fixed labels
 * into the context, lets the base class filter the result, and then reads the progress back from
 * what was kept. The context is therefore the single source for its counters.
 */
#include "vorn_tessary/utils/id_regulation/error_types.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::id_regulation {

const std::vector<CatalogEntry>& id_regulation_error_types() {
  static const std::vector<CatalogEntry> entries = {
#define VT_ID_REGULATION_ERROR(Class, Code, Root, Kind, Recovery, Message, Trigger) \
  {#Class,                                                                          \
   IDRegulationErrorCode::Code,                                                     \
   ErrorRoot::Root,                                                                 \
   IDRegulationErrorKind::Kind,                                                     \
   RecoveryShape::Recovery,                                                         \
   Message,                                                                         \
   Trigger},
#define VT_ID_REGULATION_ERROR_WITH_CTOR VT_ID_REGULATION_ERROR
#include "vorn_tessary/utils/id_regulation/error_catalog.inc"
#undef VT_ID_REGULATION_ERROR_WITH_CTOR
#undef VT_ID_REGULATION_ERROR
  };
  return entries;
}

// Works by position, with no bounds check: the entries expand the same include as the enum, so a
// code's numeric value is its row. The reference points into a static vector and stays valid,
// which lets errors keep a pointer to it.
const CatalogEntry& catalog_entry(IDRegulationErrorCode code) {
  return id_regulation_error_types()[static_cast<size_t>(code)];
}

std::unique_ptr<IDRegulationBaseError> make_id_regulation_error(IDRegulationErrorCode code,
                                                                std::optional<std::string> message,
                                                                ErrorOptions options) {
  switch (code) {
// Each case passes just message and options, so an IndexPartialWriteError made here can take its
// progress only from options.context.
#define VT_ID_REGULATION_ERROR(Class, Code, ...) \
  case IDRegulationErrorCode::Code:              \
    return std::make_unique<Class>(std::move(message), std::move(options));
#define VT_ID_REGULATION_ERROR_WITH_CTOR VT_ID_REGULATION_ERROR
#include "vorn_tessary/utils/id_regulation/error_catalog.inc"
#undef VT_ID_REGULATION_ERROR_WITH_CTOR
#undef VT_ID_REGULATION_ERROR
  }
  // Reached only when a value outside the enumerators was cast to the code type.
  throw ValueError("unknown regulation error code");
}

namespace {

// Python's int() of a stored progress count; 0 for an absent or falsy value.
long long progress_count(const Json& context, const char* key) {
  auto it = context.find(key);
  if (it == context.end() || it->is_null()) return 0;
  const Json& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw ValueError("cannot convert float to integer");
    // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return 0;
    size_t used = 0;
    long long out = 0;
    try {
      out = std::stoll(s, &used);
    } catch (const std::exception&) {
      // A failed or out-of-range parse counts as nothing consumed, so it ends in the same
      // ValueError as trailing text: for "12abc" stoll consumes 2 of 5 characters.
      used = 0;
    }
    if (used != s.size()) throw ValueError("invalid literal for int() with base 10: '" + s + "'");
    return out;
  }
  // An empty array or object is falsy in Python and counts as 0; a filled one is a TypeError.
  if (v.empty()) return 0;
  throw TypeError("int() argument must be a string, a bytes-like object or a real number");
}

ErrorOptions partial_write_options(ErrorOptions options, std::optional<long long> batches_committed,
                                   std::optional<long long> rows_written) {
  Json merged = options.context.is_object() ? options.context : Json::object();
  auto set_default = [&merged](const char* key, Json value) {
    // Keys already in the context win, even when null. A context with batchesCommitted 4 and an
    // argument of 2 yields 4.
    if (!merged.contains(key)) merged[key] = std::move(value);
  };
  if (batches_committed) set_default("batchesCommitted", *batches_committed);
  if (rows_written) set_default("nodesWritten", *rows_written);
  set_default("stage", "indexer");
  set_default("operation", "batched_upsert");
  set_default("phase", "upsert_after_delete");
  if (options.exc) set_default("exceptionType", options.exc->type_name);
  options.context = std::move(merged);
  return options;
}

}  // namespace

IndexPartialWriteError::IndexPartialWriteError(std::optional<std::string> message, ErrorOptions options,
                                               std::optional<long long> batches_committed,
                                               std::optional<long long> rows_written)
    : IDRegulationBaseError(catalog_entry(kCode), std::move(message),
                            partial_write_options(std::move(options), batches_committed, rows_written)) {
  // Must run after the base constructor, which filters the context. Both keys have to stay in
  // allowed_context_keys, or these counters would read 0.
  batches_committed_ = progress_count(context(), "batchesCommitted");
  rows_written_ = progress_count(context(), "nodesWritten");
}

Json IndexPartialWriteError::py_attributes() const {
  Json out = IDRegulationBaseError::py_attributes();
  out["batches_committed"] = batches_committed_;
  out["rows_written"] = rows_written_;
  return out;
}

}  // namespace vorn_tessary::id_regulation
