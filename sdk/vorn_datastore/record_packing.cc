#include "vorn_datastore/record_packing.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

using vorn_tessary::OSError;

// Format bytes: the first byte of a packed value.
constexpr unsigned char kDeflated = 1;  // raw deflate primed with kDictionary
constexpr unsigned char kSparse = 2;    // sparse float32 vector

// What the deflate stream of every packed value starts from: the keys and
// values chunk metadata usually holds, the most frequent last (nearest).
// Packed values depend on these exact bytes: a different dictionary needs a
// new format byte.
constexpr std::string_view kDictionary =
    "\"element_id\":\"\"parent_id\":\"\"category\":\"\"languages\":[\"eng\"],\"filetype\":\""
    "application/pdf\"\"text_as_html\":\"<table>\"is_continuation\":\"links\":["
    "\"original_file_metadata\":{\"font_size\":\"TableChunker-\"structure\":\"table\""
    "\"parent_chunk\":null,\"children_chunk\":null,\"structure\":\"uncategorized\","
    "\"em_invoker_kwargs\":{\"model_id\":\"hashed\"}}\"heading 6\":\"\"heading 5\":\""
    "\"heading 4\":\"\"heading 3\":\"\"heading 2\":\"\"heading 1\":\"\"title\":\""
    "StructuredElementChunker-1000-360-4000-0-markdown-True-\",\"file_id\":\""
    "\",\"chunk_id\":\"\",\"previous_chunk\":\"\",\"next_chunk\":\"\",\"order\":.0,"
    "{\"source\":\"\",\"source_type\":\"pdf\",\"loaded_datetime\":\"20"
    "\"position\":[{\"coordinates\":[,\"page_number\":},{\"coordinates\":[";

// Shorter texts are not worth a deflate stream.
constexpr size_t kMinPacked = 48;

// One compressor and one decompressor per thread, reset for each value.
struct Deflater {
  z_stream z{};
  bool ok = false;
  Deflater() { ok = deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok) deflateEnd(&z);
  }
};
struct Inflater {
  z_stream z{};
  bool ok = false;
  Inflater() { ok = inflateInit2(&z, -15) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
};

const Bytef* dictionary() { return reinterpret_cast<const Bytef*>(kDictionary.data()); }

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

uint16_t get_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

[[noreturn]] void damaged(const char* what) {
  throw OSError(std::string("the store holds a damaged record: ") + what);
}

void text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  if (sqlite3_value_type(v) != SQLITE_BLOB) {
    sqlite3_result_value(ctx, v);
    return;
  }
  try {
    std::string text = unpack_text(sqlite3_value_blob(v), static_cast<size_t>(sqlite3_value_bytes(v)));
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void pack_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  if (sqlite3_value_type(v) != SQLITE_TEXT) {
    sqlite3_result_value(ctx, v);
    return;
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  std::string packed;
  if (pack_text(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(v))), packed)) {
    sqlite3_result_blob64(ctx, packed.data(), packed.size(), SQLITE_TRANSIENT);
  } else {
    sqlite3_result_value(ctx, v);
  }
}

void dims_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  if (sqlite3_value_type(v) != SQLITE_BLOB) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(vector_dims(
                                sqlite3_value_blob(v), static_cast<size_t>(sqlite3_value_bytes(v)))));
}

}  // namespace

bool pack_text(std::string_view text, std::string& out) {
  if (text.size() < kMinPacked) return false;
  thread_local Deflater d;
  if (!d.ok || deflateReset(&d.z) != Z_OK ||
      deflateSetDictionary(&d.z, dictionary(), static_cast<uInt>(kDictionary.size())) != Z_OK) {
    return false;
  }
  std::string packed(1, static_cast<char>(kDeflated));
  for (uint64_t n = text.size();; n >>= 7) {
    packed += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    if (n < 0x80) break;
  }
  const size_t head = packed.size();
  // Worth it only when the stream ends before the text's own length.
  if (head >= text.size()) return false;
  packed.resize(text.size());
  d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  d.z.avail_in = static_cast<uInt>(text.size());
  d.z.next_out = reinterpret_cast<Bytef*>(packed.data() + head);
  d.z.avail_out = static_cast<uInt>(packed.size() - head);
  if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return false;  // no room left: not shorter
  packed.resize(packed.size() - d.z.avail_out);
  out = std::move(packed);
  return true;
}

std::string unpack_text(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (size < 2 || p[0] != kDeflated) damaged("unknown packing");
  uint64_t n = 0;
  size_t at = 1;
  for (int shift = 0;; shift += 7) {
    if (at >= size || shift > 56) damaged("bad length");
    n |= uint64_t{p[at] & 0x7fu} << shift;
    if (!(p[at++] & 0x80)) break;
  }
  if (n > (size_t{1} << 31)) damaged("bad length");
  thread_local Inflater inf;
  if (!inf.ok || inflateReset(&inf.z) != Z_OK ||
      inflateSetDictionary(&inf.z, dictionary(), static_cast<uInt>(kDictionary.size())) != Z_OK) {
    damaged("cannot inflate");
  }
  std::string text(static_cast<size_t>(n), '\0');
  inf.z.next_in = const_cast<Bytef*>(p + at);
  inf.z.avail_in = static_cast<uInt>(size - at);
  inf.z.next_out = reinterpret_cast<Bytef*>(text.data());
  inf.z.avail_out = static_cast<uInt>(text.size());
  const int rc = inflate(&inf.z, Z_FINISH);
  if (rc != Z_STREAM_END || inf.z.avail_out != 0) damaged("bad deflate stream");
  return text;
}

std::string column_text(sqlite3_stmt* s, int col) {
  if (sqlite3_column_type(s, col) == SQLITE_BLOB) {
    const void* blob = sqlite3_column_blob(s, col);
    return unpack_text(blob, static_cast<size_t>(sqlite3_column_bytes(s, col)));
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

void bind_packed(sqlite3_stmt* s, int i, const std::string& text, std::string& scratch) {
  if (pack_text(text, scratch)) {
    sqlite3_bind_blob64(s, i, scratch.data(), scratch.size(), SQLITE_STATIC);
  } else {
    sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
}

bool pack_vector(const float* v, size_t dims, std::string& out) {
  if (dims == 0 || dims > 0xffff) return false;
  size_t nonzero = 0;
  for (size_t i = 0; i < dims; ++i) nonzero += v[i] != 0.0f || std::signbit(v[i]);
  if (5 + 6 * nonzero >= 4 * dims) return false;
  std::string packed;
  packed.reserve(5 + 6 * nonzero);
  packed += static_cast<char>(kSparse);
  put_u16(packed, static_cast<uint16_t>(dims));
  put_u16(packed, static_cast<uint16_t>(nonzero));
  for (size_t i = 0; i < dims; ++i) {
    if (v[i] != 0.0f || std::signbit(v[i])) put_u16(packed, static_cast<uint16_t>(i));
  }
  for (size_t i = 0; i < dims; ++i) {
    if (v[i] != 0.0f || std::signbit(v[i])) {
      uint32_t bits;
      std::memcpy(&bits, &v[i], 4);
      for (int b = 0; b < 4; ++b) packed += static_cast<char>((bits >> (8 * b)) & 0xff);
    }
  }
  out = std::move(packed);
  return true;
}

size_t vector_dims(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (size % 4 == 0) return size / 4;
  if (size < 5 || p[0] != kSparse || size != 5 + 6 * size_t{get_u16(p + 3)}) return 0;
  return get_u16(p + 1);
}

void unpack_vector(const void* data, size_t size, size_t dims, float* out) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (size % 4 == 0) {
    std::memcpy(out, p, dims * sizeof(float));
    return;
  }
  std::fill(out, out + dims, 0.0f);
  const size_t n = get_u16(p + 3);
  const unsigned char* at = p + 5;
  const unsigned char* values = at + 2 * n;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = get_u16(at + 2 * k);
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= uint32_t{values[4 * k + b]} << (8 * b);
    if (i < dims) std::memcpy(&out[i], &bits, 4);
  }
}

void register_packing_functions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Fn {
    const char* name;
    void (*f)(sqlite3_context*, int, sqlite3_value**);
  };
  for (const Fn& fn : {Fn{"vt_text", text_function}, Fn{"vt_pack", pack_function},
                       Fn{"vt_dims", dims_function}}) {
    if (sqlite3_create_function_v2(db, fn.name, 1, flags, nullptr, fn.f, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      throw OSError(std::string("cannot set up the store database: ") + sqlite3_errmsg(db));
    }
  }
}

}  // namespace vorn_datastore
