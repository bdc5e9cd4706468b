#include "vorn_datastore/record_packing.h"

#include <sqlite3.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

using vorn_tessary::OSError;

// Format bytes: the first byte of a packed value.
constexpr unsigned char kDeflated = 1;  // raw deflate primed with kDictionary
constexpr unsigned char kSparse = 2;    // sparse float32 vector
constexpr unsigned char kZstd = 3;      // zstd frame over kDictionary as raw content
constexpr unsigned char kZstdPlain = 4; // zstd frame without a dictionary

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

// Longer texts are packed by zstd at its fastest level: over chunk texts
// and metadata its streams are about a tenth longer than zlib's at level 6
// and take a third of the time, which the store's writes mostly spend.
// Prose (a chunk's own text) goes without the dictionary: its words are
// not the metadata's keys, and matching against them costs zstd a third
// more time for streams of the same length.
constexpr int kZstdLevel = 1;
// Metadata is mostly keys and numbers that matches cover: zstd's first
// fast level (literals left uncoded) packs it in half the time, its
// streams a fifth longer (over Debian's PDF manuals the example's whole
// index folder grows by 3 %, to 1.79 times the Python road's bytes per
// page).
constexpr int kZstdMetadataLevel = -1;

// The dictionary prepared once for the process (zstd lets threads share
// it); one compression and one decompression context per thread.
const ZSTD_CDict* zstd_cdict() {
  static const ZSTD_CDict* dict = ZSTD_createCDict(kDictionary.data(), kDictionary.size(), kZstdMetadataLevel);
  return dict;
}
const ZSTD_DDict* zstd_ddict() {
  static const ZSTD_DDict* dict = ZSTD_createDDict(kDictionary.data(), kDictionary.size());
  return dict;
}
struct ZstdContexts {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx* plain = ZSTD_createCCtx();  // no dictionary
  ZSTD_DCtx* d = ZSTD_createDCtx();
  bool ready = false;
  ZstdContexts() {
    // The record keeps the length; the frame need not say it twice.
    ready = c && plain && d && zstd_cdict() && zstd_ddict() &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0)) &&
            !ZSTD_isError(ZSTD_CCtx_refCDict(c, zstd_cdict())) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(plain, ZSTD_c_contentSizeFlag, 0)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(plain, ZSTD_c_compressionLevel, kZstdLevel));
  }
  ~ZstdContexts() {
    ZSTD_freeCCtx(c);
    ZSTD_freeCCtx(plain);
    ZSTD_freeDCtx(d);
  }
};
ZstdContexts& zstd_contexts() {
  thread_local ZstdContexts contexts;
  return contexts;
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

// A raw deflate stream of one block with the fixed codes, matched against
// the dictionary and the text itself: for short texts (most metadata and
// many chunk texts) zlib spends most of its time setting up, priming its
// window with the dictionary and building code tables that it then drops
// for the fixed codes. Here the primed match tables are made once per
// thread and copied per text. Readers inflate it as any packed value.
class SmallDeflater {
 public:
  // Texts up to this length are packed here. zlib takes longer ones: from
  // about this length on, codes made for the text save more than their
  // table costs.
  static constexpr size_t kMaxText = 384;

  explicit SmallDeflater(std::string_view dictionary) : dict_size_(dictionary.size()) {
    window_.assign(dictionary.begin(), dictionary.end());
    head_.fill(0);
    prev_.assign(dict_size_, 0);
    for (size_t i = 0; i + 3 <= dict_size_; ++i) insert(i);
    primed_head_ = head_;
    primed_prev_ = prev_;
    for (int i = 0; i < 288; ++i) {
      if (i < 144) lit_[i] = {reverse(0x30 + i, 8), 8};
      else if (i < 256) lit_[i] = {reverse(0x190 + i - 144, 9), 9};
      else if (i < 280) lit_[i] = {reverse(i - 256, 7), 7};
      else lit_[i] = {reverse(0xc0 + i - 280, 8), 8};
    }
    for (int c = 0, length = 3; c < 29; ++c) {
      const int end = c == 28 ? 259 : length + (1 << kLengthExtra[c]);
      for (; length < end && length <= 258; ++length) length_code_[length] = static_cast<uint8_t>(c);
    }
    length_code_[258] = 28;
  }

  // Appends the stream of `text` (at most kMaxText bytes) to `out`.
  void pack(std::string_view text, std::string& out) {
    const size_t end = dict_size_ + text.size();
    window_.resize(dict_size_);
    window_.insert(window_.end(), text.begin(), text.end());
    head_ = primed_head_;
    prev_.resize(end);
    std::copy(primed_prev_.begin(), primed_prev_.end(), prev_.begin());
    // The dictionary's last positions hash bytes of the text too.
    for (size_t i = dict_size_ >= 2 ? dict_size_ - 2 : 0; i < dict_size_; ++i) {
      if (i + 3 <= end) insert(i);
    }
    const size_t at = out.size();
    out.resize(at + text.size() + text.size() / 8 + 16);
    Bits bits{reinterpret_cast<unsigned char*>(out.data() + at)};
    bits.put(1, 1);  // the last block
    bits.put(1, 2);  // fixed codes
    const unsigned char* w = window_.data();
    for (size_t i = dict_size_; i < end;) {
      size_t best = 0, best_from = 0;
      if (i + 3 <= end) {
        const size_t limit = std::min<size_t>(258, end - i);
        size_t chain = 0;
        for (uint16_t c = head_[hash(w + i)]; c && chain < kMaxChain; c = prev_[c - 1], ++chain) {
          const size_t from = c - 1;
          size_t n = 0;
          while (n < limit && w[from + n] == w[i + n]) ++n;
          if (n > best) {
            best = n;
            best_from = from;
            if (n == limit) break;
          }
        }
        insert(i);
      }
      if (best < 3) {
        put_symbol(bits, w[i]);
        ++i;
        continue;
      }
      const int lc = length_code_[best];
      put_symbol(bits, 257 + lc);
      if (kLengthExtra[lc]) bits.put(static_cast<uint32_t>(best - kLengthBase[lc]), kLengthExtra[lc]);
      const uint32_t x = static_cast<uint32_t>(i - best_from - 1);
      int dc, extra = 0;
      uint32_t base = x;
      if (x < 4) {
        dc = static_cast<int>(x);
      } else {
        const int l = 31 - __builtin_clz(x);
        dc = 2 * l + static_cast<int>((x >> (l - 1)) & 1);
        extra = l - 1;
        base = (2u + ((x >> (l - 1)) & 1)) << (l - 1);
      }
      bits.put(reverse(static_cast<uint32_t>(dc), 5), 5);
      if (extra) bits.put(x - base, extra);
      for (size_t k = i + 1; k < i + best && k + 3 <= end; ++k) insert(k);
      i += best;
    }
    put_symbol(bits, 256);
    bits.flush();
    out.resize(static_cast<size_t>(reinterpret_cast<char*>(bits.p) - out.data()));
  }

 private:
  static constexpr int kHashBits = 12;
  static constexpr size_t kMaxChain = 16;
  static constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,   10,  11,  13,
                                               15, 17, 19, 23, 27, 31, 35,  43,  51,  59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
  struct Code {
    uint32_t bits;
    int length;
  };
  struct Bits {
    unsigned char* p;
    uint64_t acc = 0;
    int n = 0;
    void put(uint32_t v, int count) {
      acc |= uint64_t{v} << n;
      n += count;
      while (n >= 8) {
        *p++ = static_cast<unsigned char>(acc);
        acc >>= 8;
        n -= 8;
      }
    }
    void flush() {
      if (n > 0) *p++ = static_cast<unsigned char>(acc);
    }
  };
  static uint32_t reverse(uint32_t v, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i, v >>= 1) r = (r << 1) | (v & 1);
    return r;
  }
  static uint32_t hash(const unsigned char* p) {
    const uint32_t v = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  void insert(size_t i) {
    const uint32_t h = hash(window_.data() + i);
    prev_[i] = head_[h];
    head_[h] = static_cast<uint16_t>(i + 1);
  }
  void put_symbol(Bits& bits, int symbol) { bits.put(lit_[symbol].bits, lit_[symbol].length); }

  size_t dict_size_;
  std::vector<unsigned char> window_;
  std::array<uint16_t, size_t{1} << kHashBits> head_{}, primed_head_{};
  std::vector<uint16_t> prev_, primed_prev_;
  Code lit_[288];
  uint8_t length_code_[259] = {};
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
  if (text.size() < kMinPacked) return false;
  const bool small = text.size() <= SmallDeflater::kMaxText;
  std::string packed(1, static_cast<char>(small ? kDeflated : prose ? kZstdPlain : kZstd));
  for (uint64_t n = text.size();; n >>= 7) {
    packed += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    if (n < 0x80) break;
  }
  const size_t head = packed.size();
  // Worth it only when the stream ends before the text's own length.
  if (head >= text.size()) return false;
  if (small) {
    thread_local SmallDeflater deflater(kDictionary);
    deflater.pack(text, packed);
    if (packed.size() >= text.size()) return false;
    out = std::move(packed);
    return true;
  }
  ZstdContexts& z = zstd_contexts();
  if (!z.ready) return false;
  packed.resize(text.size());
  const size_t n = ZSTD_compress2(prose ? z.plain : z.c, packed.data() + head, packed.size() - head,
                                  text.data(), text.size());
  if (ZSTD_isError(n)) return false;  // no room left: not shorter
  packed.resize(head + n);
  out = std::move(packed);
  return true;
}

}  // namespace

bool pack_text(std::string_view text, std::string& out) { return pack(text, out, false); }

bool pack_prose(std::string_view text, std::string& out) { return pack(text, out, true); }

std::string unpack_text(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (size < 2 || (p[0] != kDeflated && p[0] != kZstd && p[0] != kZstdPlain)) damaged("unknown packing");
  uint64_t n = 0;
  size_t at = 1;
  for (int shift = 0;; shift += 7) {
    if (at >= size || shift > 56) damaged("bad length");
    n |= uint64_t{p[at] & 0x7fu} << shift;
    if (!(p[at++] & 0x80)) break;
  }
  if (n > (size_t{1} << 31)) damaged("bad length");
  if (p[0] == kZstd || p[0] == kZstdPlain) {
    ZstdContexts& z = zstd_contexts();
    if (!z.ready) damaged("cannot decompress");
    std::string text(static_cast<size_t>(n), '\0');
    const size_t got =
        p[0] == kZstd ? ZSTD_decompress_usingDDict(z.d, text.data(), text.size(), p + at, size - at, zstd_ddict())
                      : ZSTD_decompressDCtx(z.d, text.data(), text.size(), p + at, size - at);
    if (ZSTD_isError(got) || got != text.size()) damaged("bad zstd stream");
    return text;
  }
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
