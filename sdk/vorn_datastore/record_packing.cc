#include "vorn_datastore/record_packing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <lz4.h>
#include <sqlite3.h>
#include <zlib.h>
#include <zstd.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

using vorn_tessary::OSError;

// Format bytes: the first byte of a packed value.
constexpr unsigned char kDeflated = 1;   // raw deflate primed with kDictionary
constexpr unsigned char kSparse = 2;     // sparse float32 vector
constexpr unsigned char kZstd = 3;       // zstd frame over kDictionary as raw content
constexpr unsigned char kZstdPlain = 4;  // zstd frame without a dictionary
constexpr unsigned char kLz4 = 5;        // LZ4 block over kDictionary as its prefix
constexpr unsigned char kLz4Plain = 6;   // LZ4 block without a dictionary

// What the stream of every packed metadata value starts from: the keys and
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

// Shorter texts are not worth a stream.
constexpr size_t kMinPacked = 48;

// Metadata is packed by LZ4 over the dictionary: over the chunks of
// Debian's PDF manuals it takes a third of the time of zstd's first fast
// level, its streams a tenth longer. Prose (a chunk's own text) goes by
// LZ4 too, without the dictionary, whose words it does not share. zstd's
// fastest level makes prose streams a quarter shorter through its coded
// literals, but costs about 8 us a chunk text of 900 bytes against LZ4's
// 2 us whatever its parameters (window, hash log, match length, strategy):
// a sixth of a full-text index write. With LZ4 the example's whole index
// folder over those manuals takes 1.94 times the Python road's bytes per
// page (1.79 with zstd), within the bound of twice.
constexpr int kLz4Acceleration = 1;

// A C library's object made for one thread, freed when the thread ends.
template <typename T, auto Free>
struct PerThread {
  T* p;
  ~PerThread() { Free(p); }
};

LZ4_stream_t* lz4_stream() {
  thread_local PerThread<LZ4_stream_t, LZ4_freeStream> stream{LZ4_createStream()};
  return stream.p;
}

// The dictionary prepared once for the process (zstd lets threads share
// it) and one decompression context per thread, for values written with
// zstd (metadata over the dictionary: files written before LZ4).
const ZSTD_DDict* zstd_ddict() {
  static const ZSTD_DDict* dict = ZSTD_createDDict(kDictionary.data(), kDictionary.size());
  return dict;
}
ZSTD_DCtx* zstd_dctx() {
  thread_local PerThread<ZSTD_DCtx, ZSTD_freeDCtx> context{ZSTD_createDCtx()};
  return context.p;
}

// Decompresses values written with the deflate format, one per thread.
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

namespace {

bool pack(std::string_view text, std::string& out, bool prose) {
  if (text.size() < kMinPacked || text.size() > LZ4_MAX_INPUT_SIZE) return false;
  std::string packed(1, static_cast<char>(prose ? kLz4Plain : kLz4));
  for (uint64_t n = text.size();; n >>= 7) {
    packed += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    if (n < 0x80) break;
  }
  const size_t head = packed.size();
  // Worth it only when the stream ends before the text's own length.
  if (head >= text.size()) return false;
  packed.resize(text.size() - 1);
  const int room = static_cast<int>(packed.size() - head);
  LZ4_stream_t* stream = lz4_stream();
  const int size = static_cast<int>(text.size());
  int n;
  if (prose) {
    n = LZ4_compress_fast_extState(stream, text.data(), packed.data() + head, size, room, kLz4Acceleration);
  } else {
    LZ4_loadDict(stream, kDictionary.data(), static_cast<int>(kDictionary.size()));
    n = LZ4_compress_fast_continue(stream, text.data(), packed.data() + head, size, room, kLz4Acceleration);
  }
  if (n <= 0) return false;  // no room left: not shorter
  packed.resize(head + static_cast<size_t>(n));
  out = std::move(packed);
  return true;
}

}  // namespace

bool pack_text(std::string_view text, std::string& out) { return pack(text, out, false); }

bool pack_prose(std::string_view text, std::string& out) { return pack(text, out, true); }

std::string unpack_text(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (size < 2 || p[0] == kSparse || p[0] < kDeflated || p[0] > kLz4Plain) damaged("unknown packing");
  uint64_t n = 0;
  size_t at = 1;
  for (int shift = 0;; shift += 7) {
    if (at >= size || shift > 56) damaged("bad length");
    n |= uint64_t{p[at] & 0x7fu} << shift;
    if (!(p[at++] & 0x80)) break;
  }
  if (n > (size_t{1} << 31)) damaged("bad length");
  std::string text(static_cast<size_t>(n), '\0');
  const char* in = reinterpret_cast<const char*>(p + at);
  if (p[0] == kLz4 || p[0] == kLz4Plain) {
    if (n > LZ4_MAX_INPUT_SIZE || size - at > LZ4_MAX_INPUT_SIZE) damaged("bad length");
    const int got =
        p[0] == kLz4
            ? LZ4_decompress_safe_usingDict(in, text.data(), static_cast<int>(size - at), static_cast<int>(n),
                                            kDictionary.data(), static_cast<int>(kDictionary.size()))
            : LZ4_decompress_safe(in, text.data(), static_cast<int>(size - at), static_cast<int>(n));
    if (got < 0 || static_cast<uint64_t>(got) != n) damaged("bad LZ4 stream");
    return text;
  }
  if (p[0] == kZstd || p[0] == kZstdPlain) {
    ZSTD_DCtx* d = zstd_dctx();
    if (!d || !zstd_ddict()) damaged("cannot decompress");
    const size_t got =
        p[0] == kZstd ? ZSTD_decompress_usingDDict(d, text.data(), text.size(), in, size - at, zstd_ddict())
                      : ZSTD_decompressDCtx(d, text.data(), text.size(), in, size - at);
    if (ZSTD_isError(got) || got != text.size()) damaged("bad zstd stream");
    return text;
  }
  thread_local Inflater inf;
  if (!inf.ok || inflateReset(&inf.z) != Z_OK ||
      inflateSetDictionary(&inf.z, dictionary(), static_cast<uInt>(kDictionary.size())) != Z_OK) {
    damaged("cannot inflate");
  }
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
  for (const Fn& fn :
       {Fn{"vt_text", text_function}, Fn{"vt_pack", pack_function}, Fn{"vt_dims", dims_function}}) {
    if (sqlite3_create_function_v2(db, fn.name, 1, flags, nullptr, fn.f, nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      throw OSError(std::string("cannot set up the store database: ") + sqlite3_errmsg(db));
    }
  }
}

}  // namespace vorn_datastore
