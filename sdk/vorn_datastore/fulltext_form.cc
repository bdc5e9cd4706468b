/*
 * Folds text for the full-text index, as a C++ function and as an SQL function that calls it, so
 * both give the same form for the same text. The SQL side unpacks blobs first, reads other values
 * as text and passes null through.
 */
#include "vorn_datastore/fulltext_form.h"

#include <sqlite3.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "vorn_datastore/record_packing.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {

using vorn_tessary::OSError;

std::string fulltext_form(std::string_view text) {
  bool ascii = true;
  for (unsigned char ch : text) ascii &= ch < 0x80;
  // Skips ICU, since NFKC_Casefold would change nothing in ASCII text but its case.
  if (ascii) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  std::string out;
  if (U_SUCCESS(status)) {
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    fold->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                        status);
  }
  // Ill-formed UTF-8 (never written by the store) is indexed as it is.
  return U_SUCCESS(status) ? out : std::string(text);
}

namespace {

void fulltext_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  // An exception must not pass through SQLite's C frames, so it is turned into an SQL error.
  try {
    std::string text;
    if (sqlite3_value_type(v) == SQLITE_BLOB) {
      text = unpack_text(sqlite3_value_blob(v), static_cast<size_t>(sqlite3_value_bytes(v)));
    } else if (sqlite3_value_type(v) != SQLITE_NULL) {
      text.assign(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                  static_cast<size_t>(sqlite3_value_bytes(v)));
    } else {
      sqlite3_result_null(ctx);
      return;
    }
    std::string folded = fulltext_form(text);
    // SQLITE_TRANSIENT makes SQLite take its own copy, as folded ends with this block.
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

}  // namespace

void register_fulltext_function(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "vt_fulltext", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, fulltext_function, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw OSError(std::string("cannot set up the store database: ") + sqlite3_errmsg(db));
  }
}

}  // namespace vorn_datastore
