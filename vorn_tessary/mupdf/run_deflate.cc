#include "vorn_tessary/mupdf/run_deflate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn_tessary::loader::pdf {
namespace {

// The stream's shape, as zlib sets it up for windowBits 15 and memLevel 8.
constexpr unsigned kWSize = 32768;            // the window zlib matches within
constexpr unsigned kWindowSize = 2 * kWSize;  // the buffer it reads input into
constexpr unsigned kMinMatch = 3, kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWSize - kMinLookahead;
constexpr unsigned kSymbolsPerBlock = (1u << (8 + 6)) - 1;  // the symbol buffer less one

// The codes of the format.
constexpr int kLengthCodes = 29, kLiterals = 256, kLCodes = kLiterals + 1 + kLengthCodes;
constexpr int kDCodes = 30, kBLCodes = 19, kHeapSize = 2 * kLCodes + 1, kMaxBits = 15;
constexpr int kMaxBLBits = 7, kEndBlock = 256, kRep3To6 = 16, kZeros3To10 = 17, kZeros11To138 = 18;
constexpr int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kExtraBLBits[kBLCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t kBLOrder[kBLCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

unsigned reverse_bits(unsigned code, int len) {
  unsigned out = 0;
  for (int i = 0; i < len; ++i, code >>= 1) out = (out << 1) | (code & 1);
  return out;
}

// The codes of a tree from its code lengths, shortest first, as the format
// assigns them (bit-reversed, as they are sent lowest bit first).
void assign_codes(uint16_t* code, const uint16_t* len, int max_code, const uint16_t* bl_count) {
  uint16_t next[kMaxBits + 1];
  unsigned c = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    c = (c + bl_count[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(c);
  }
  for (int n = 0; n <= max_code; ++n) {
    if (len[n] != 0) code[n] = static_cast<uint16_t>(reverse_bits(next[len[n]]++, len[n]));
  }
}

struct Tables {
  uint8_t length_code[256];
  int base_length[kLengthCodes];
  uint16_t lcode[kLCodes + 2], llen[kLCodes + 2];  // the fixed trees
  uint16_t dcode[kDCodes], dlen[kDCodes];

  Tables() {
    int length = 0, code = 0;
    for (code = 0; code < kLengthCodes - 1; ++code) {
      base_length[code] = length;
      for (int n = 0; n < (1 << kExtraLBits[code]); ++n) length_code[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 could be code 284 and five extra bits: code 285 is shorter.
    length_code[length - 1] = static_cast<uint8_t>(code);
    base_length[kLengthCodes - 1] = 0;
    uint16_t bl_count[kMaxBits + 1] = {};
    for (int n = 0; n < kLCodes + 2; ++n) {
      llen[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
      ++bl_count[llen[n]];
    }
    assign_codes(lcode, llen, kLCodes + 1, bl_count);
    for (int n = 0; n < kDCodes; ++n) {
      dlen[n] = 5;
      dcode[n] = static_cast<uint16_t>(reverse_bits(static_cast<unsigned>(n), 5));
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// The run of bytes equal to `prev` at the start of `p`, at most `limit` long.
unsigned run_length(const uint8_t* p, uint8_t prev, unsigned limit) {
  unsigned k = 0;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(prev));
  for (; k + 16 <= limit; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)));
    if (equal != 0xffff) return k + static_cast<unsigned>(__builtin_ctz(~equal));
  }
#endif
  while (k < limit && p[k] == prev) ++k;
  return k;
}

// Whether the 32 bytes at `p` are all zero.
inline bool zeros32(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xffff;
#else
  uint64_t w[4];
  std::memcpy(w, p, 32);
  return (w[0] | w[1] | w[2] | w[3]) == 0;
#endif
}

}  // namespace

uint32_t RunDeflate::adler32(uint32_t adler, const uint8_t* data, size_t size) {
  constexpr uint32_t kBase = 65521;
  constexpr size_t kNMax = 5552;  // bytes after which the sums must be reduced
  uint64_t a = adler & 0xffff, b = adler >> 16;
  while (size > 0) {
    const size_t n = std::min(size, kNMax);
    size -= n;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      if (zeros32(data + i)) {
        b += 32 * a;  // zeros leave `a` and add it to `b` once each
        continue;
      }
      for (size_t k = 0; k < 32; ++k) {
        a += data[i + k];
        b += a;
      }
    }
    for (; i < n; ++i) {
      a += data[i];
      b += a;
    }
    data += n;
    a %= kBase;
    b %= kBase;
  }
  return static_cast<uint32_t>(b << 16 | a);
}

struct RunDeflate::State {
  // A tree being built: each node's frequency, code, parent and length.
  struct Tree {
    uint16_t freq[kHeapSize], code[kHeapSize], dad[kHeapSize], len[kHeapSize];
    int max_code = 0;
  };

  // What building one kind of tree needs: the fixed tree's lengths (none for
  // the tree of code lengths), the extra bits of its codes, how many codes
  // and how long one may be.
  struct TreeKind {
    const uint16_t* fixed_len;
    const int* extra;
    int extra_base, elems, max_length;
  };

  std::vector<uint8_t> window = std::vector<uint8_t>(kWindowSize);
  unsigned strstart = 0;   // where the next symbol starts, in the window
  unsigned lookahead = 0;  // bytes read past it
  long block_start = 0;    // where the block started; below zero once slid out
  const uint8_t* next_in = nullptr;
  size_t avail_in = 0;
  uint32_t adler = 1;
  bool started = false, finished = false;
  // The block's symbols: a literal byte (distance 0) or a run's length less
  // three (distance 1).
  std::vector<uint16_t> symbols = std::vector<uint16_t>(kSymbolsPerBlock);
  unsigned nsymbols = 0;
  Tree l{}, d{}, bl{};
  int heap[kHeapSize];
  int heap_len = 0, heap_max = 0;
  uint8_t depth[kHeapSize];
  uint16_t bl_count[kMaxBits + 1];
  uint64_t opt_len = 0, static_len = 0;  // the block's bits with built and fixed trees
  uint64_t bits = 0;
  int nbits = 0;
  std::string* out = nullptr;

  State() { start_block(); }

  void send(unsigned value, int length) {
    bits |= static_cast<uint64_t>(value) << nbits;
    nbits += length;
    while (nbits >= 8) {
      out->push_back(static_cast<char>(bits & 0xff));
      bits >>= 8;
      nbits -= 8;
    }
  }
  void byte_align() {
    if (nbits > 0) out->push_back(static_cast<char>(bits & 0xff));
    bits = 0;
    nbits = 0;
  }

  void start_block() {
    for (int n = 0; n < kLCodes; ++n) l.freq[n] = 0;
    for (int n = 0; n < kDCodes; ++n) d.freq[n] = 0;
    for (int n = 0; n < kBLCodes; ++n) bl.freq[n] = 0;
    l.freq[kEndBlock] = 1;
    opt_len = static_len = 0;
    nsymbols = 0;
  }

  // Reads input into the window while the lookahead is short, moving the
  // window's upper half down when it is nearly full.
  void fill_window() {
    do {
      unsigned more = kWindowSize - lookahead - strstart;
      if (strstart >= kWSize + kMaxDist) {
        std::memcpy(window.data(), window.data() + kWSize, kWSize - more);
        strstart -= kWSize;
        block_start -= static_cast<long>(kWSize);
        more += kWSize;
      }
      if (avail_in == 0) break;
      const unsigned n = static_cast<unsigned>(std::min<size_t>(avail_in, more));
      if (n == 0) break;
      uint8_t* to = window.data() + strstart + lookahead;
      std::memcpy(to, next_in, n);
      adler = adler32(adler, to, n);
      next_in += n;
      avail_in -= n;
      lookahead += n;
    } while (lookahead < kMinLookahead && avail_in != 0);
  }

  // Turns the input into symbols: at each place, a run of the byte before
  // it, three long or more, or else the byte itself.
  void run(bool finish) {
    const Tables& t = tables();
    for (;;) {
      if (lookahead <= kMaxMatch) {
        fill_window();
        if (lookahead <= kMaxMatch && !finish) return;
        if (lookahead == 0) break;
      }
      unsigned length = 0;
      if (lookahead >= kMinMatch && strstart > 0) {
        const uint8_t* at = window.data() + strstart;
        // A run needs three bytes equal to the one before.
        if (at[0] == at[-1] && at[1] == at[-1] && at[2] == at[-1])
          length = run_length(at, at[-1], std::min(kMaxMatch, lookahead));
      }
      if (length >= kMinMatch) {
        symbols[nsymbols++] = static_cast<uint16_t>(0x100 | (length - kMinMatch));
        ++l.freq[t.length_code[length - kMinMatch] + kLiterals + 1];
        ++d.freq[0];
        lookahead -= length;
        strstart += length;
      } else {
        const uint8_t c = window[strstart];
        symbols[nsymbols++] = c;
        ++l.freq[c];
        --lookahead;
        ++strstart;
      }
      if (nsymbols == kSymbolsPerBlock) flush_block(false);
    }
    flush_block(true);
  }

  void flush_block(bool last) {
    const uint8_t* stored = block_start >= 0 ? window.data() + block_start : nullptr;
    end_block(stored, static_cast<uint64_t>(static_cast<long>(strstart) - block_start), last);
    block_start = strstart;
  }

  // The block as the cheapest of a stored block (when its bytes are still
  // in the window), the fixed trees and trees of its own.
  void end_block(const uint8_t* stored, uint64_t stored_len, bool last) {
    const Tables& t = tables();
    build_tree(l, {t.llen, kExtraLBits, kLiterals + 1, kLCodes, kMaxBits});
    build_tree(d, {t.dlen, kExtraDBits, 0, kDCodes, kMaxBits});
    const int max_blindex = build_bl_tree();
    uint64_t opt_lenb = (opt_len + 3 + 7) >> 3;
    const uint64_t static_lenb = (static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
    if (stored_len + 4 <= opt_lenb && stored) {
      send(last ? 1 : 0, 3);
      byte_align();
      const auto len = static_cast<uint16_t>(stored_len);
      const auto inv = static_cast<uint16_t>(~len);
      out->push_back(static_cast<char>(len & 0xff));
      out->push_back(static_cast<char>(len >> 8));
      out->push_back(static_cast<char>(inv & 0xff));
      out->push_back(static_cast<char>(inv >> 8));
      out->append(reinterpret_cast<const char*>(stored), stored_len);
    } else if (static_lenb == opt_lenb) {
      send((1 << 1) + (last ? 1 : 0), 3);
      write_symbols(t.lcode, t.llen, t.dcode, t.dlen);
    } else {
      send((2 << 1) + (last ? 1 : 0), 3);
      send_all_trees(l.max_code + 1, d.max_code + 1, max_blindex + 1);
      write_symbols(l.code, l.len, d.code, d.len);
    }
    start_block();
    if (last) byte_align();
  }

  bool smaller(const Tree& tr, int n, int m) const {
    return tr.freq[n] < tr.freq[m] || (tr.freq[n] == tr.freq[m] && depth[n] <= depth[m]);
  }

  void sift_down(const Tree& tr, int k) {
    const int v = heap[k];
    int j = k << 1;
    while (j <= heap_len) {
      if (j < heap_len && smaller(tr, heap[j + 1], heap[j])) ++j;
      if (smaller(tr, v, heap[j])) break;
      heap[k] = heap[j];
      k = j;
      j <<= 1;
    }
    heap[k] = v;
  }

  // A Huffman tree over the frequencies: lengths, codes, and their cost
  // added to opt_len (and the fixed tree's to static_len).
  void build_tree(Tree& tr, const TreeKind& kind) {
    int max_code = -1;
    heap_len = 0;
    heap_max = kHeapSize;
    for (int n = 0; n < kind.elems; ++n) {
      if (tr.freq[n] != 0) {
        heap[++heap_len] = max_code = n;
        depth[n] = 0;
      } else {
        tr.len[n] = 0;
      }
    }
    // At least two codes, so that every code takes one bit at least.
    while (heap_len < 2) {
      const int node = heap[++heap_len] = max_code < 2 ? ++max_code : 0;
      tr.freq[node] = 1;
      depth[node] = 0;
      --opt_len;
      if (kind.fixed_len) static_len -= kind.fixed_len[node];
    }
    tr.max_code = max_code;
    for (int n = heap_len / 2; n >= 1; --n) sift_down(tr, n);
    int node = kind.elems;
    do {
      const int n = heap[1];
      heap[1] = heap[heap_len--];
      sift_down(tr, 1);
      const int m = heap[1];
      heap[--heap_max] = n;
      heap[--heap_max] = m;
      tr.freq[node] = static_cast<uint16_t>(tr.freq[n] + tr.freq[m]);
      depth[node] = static_cast<uint8_t>(std::max(depth[n], depth[m]) + 1);
      tr.dad[n] = tr.dad[m] = static_cast<uint16_t>(node);
      heap[1] = node++;
      sift_down(tr, 1);
    } while (heap_len >= 2);
    heap[--heap_max] = heap[1];
    assign_lengths(tr, kind);
    assign_codes(tr.code, tr.len, max_code, bl_count);
  }

  // Code lengths from the tree, none past kind.max_length: codes too long
  // are moved up, the lengths then handed out again by frequency.
  void assign_lengths(Tree& tr, const TreeKind& kind) {
    for (int b = 0; b <= kMaxBits; ++b) bl_count[b] = 0;
    int overflow = 0;
    tr.len[heap[heap_max]] = 0;
    int h = heap_max + 1;
    for (; h < kHeapSize; ++h) {
      const int n = heap[h];
      int b = tr.len[tr.dad[n]] + 1;
      if (b > kind.max_length) b = kind.max_length, ++overflow;
      tr.len[n] = static_cast<uint16_t>(b);
      if (n > tr.max_code) continue;  // not a leaf
      ++bl_count[b];
      const int xbits = n >= kind.extra_base ? kind.extra[n - kind.extra_base] : 0;
      const uint64_t f = tr.freq[n];
      opt_len += f * static_cast<unsigned>(b + xbits);
      if (kind.fixed_len) static_len += f * static_cast<unsigned>(kind.fixed_len[n] + xbits);
    }
    if (overflow == 0) return;
    do {
      int b = kind.max_length - 1;
      while (bl_count[b] == 0) --b;
      --bl_count[b];
      bl_count[b + 1] = static_cast<uint16_t>(bl_count[b + 1] + 2);
      --bl_count[kind.max_length];
      overflow -= 2;
    } while (overflow > 0);
    for (int b = kind.max_length; b != 0; --b) {
      int n = bl_count[b];
      while (n != 0) {
        const int m = heap[--h];
        if (m > tr.max_code) continue;
        if (tr.len[m] != b) {
          opt_len += (static_cast<uint64_t>(b) - tr.len[m]) * tr.freq[m];
          tr.len[m] = static_cast<uint16_t>(b);
        }
        --n;
      }
    }
  }

  // Walks the code lengths of `tr` as the format sends them, a run of one
  // length at a time: run(length, count, length before, fewest to repeat).
  template <class F>
  static void for_each_length_run(const Tree& tr, int max_code, F&& run) {
    int prevlen = -1, nextlen = tr.len[0], count = 0, max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    for (int n = 0; n <= max_code; ++n) {
      const int curlen = nextlen;
      nextlen = tr.len[n + 1];
      if (++count < max_count && curlen == nextlen) continue;
      run(curlen, count, prevlen, min_count);
      count = 0;
      prevlen = curlen;
      if (nextlen == 0) {
        max_count = 138, min_count = 3;
      } else if (curlen == nextlen) {
        max_count = 6, min_count = 3;
      } else {
        max_count = 7, min_count = 4;
      }
    }
  }

  // Counts the codes of the tree of code lengths that sending those of
  // `tr` takes.
  void scan_tree(Tree& tr, int max_code) {
    tr.len[max_code + 1] = 0xffff;  // a guard
    for_each_length_run(tr, max_code, [&](int len, int count, int prevlen, int min_count) {
      if (count < min_count) {
        bl.freq[len] = static_cast<uint16_t>(bl.freq[len] + count);
      } else if (len != 0) {
        if (len != prevlen) ++bl.freq[len];
        ++bl.freq[kRep3To6];
      } else {
        ++bl.freq[count <= 10 ? kZeros3To10 : kZeros11To138];
      }
    });
  }

  void send_tree(const Tree& tr, int max_code) {
    for_each_length_run(tr, max_code, [&](int len, int count, int prevlen, int min_count) {
      if (count < min_count) {
        do send(bl.code[len], bl.len[len]);
        while (--count != 0);
      } else if (len != 0) {
        if (len != prevlen) {
          send(bl.code[len], bl.len[len]);
          --count;
        }
        send(bl.code[kRep3To6], bl.len[kRep3To6]);
        send(static_cast<unsigned>(count - 3), 2);
      } else if (count <= 10) {
        send(bl.code[kZeros3To10], bl.len[kZeros3To10]);
        send(static_cast<unsigned>(count - 3), 3);
      } else {
        send(bl.code[kZeros11To138], bl.len[kZeros11To138]);
        send(static_cast<unsigned>(count - 11), 7);
      }
    });
  }

  int build_bl_tree() {
    scan_tree(l, l.max_code);
    scan_tree(d, d.max_code);
    build_tree(bl, {nullptr, kExtraBLBits, 0, kBLCodes, kMaxBLBits});
    int max_blindex = kBLCodes - 1;
    for (; max_blindex >= 3; --max_blindex) {
      if (bl.len[kBLOrder[max_blindex]] != 0) break;
    }
    opt_len += 3 * (static_cast<uint64_t>(max_blindex) + 1) + 5 + 5 + 4;
    return max_blindex;
  }

  void send_all_trees(int lcodes, int dcodes, int blcodes) {
    send(static_cast<unsigned>(lcodes - 257), 5);
    send(static_cast<unsigned>(dcodes - 1), 5);
    send(static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; ++rank) send(bl.len[kBLOrder[rank]], 3);
    send_tree(l, lcodes - 1);
    send_tree(d, dcodes - 1);
  }

  void write_symbols(const uint16_t* lcode, const uint16_t* llen, const uint16_t* dcode,
                     const uint16_t* dlen) {
    const Tables& t = tables();
    for (unsigned i = 0; i < nsymbols; ++i) {
      const unsigned s = symbols[i];
      if (s < 0x100) {
        send(lcode[s], llen[s]);
        continue;
      }
      const unsigned lc = s & 0xff;
      const unsigned code = t.length_code[lc];
      send(lcode[code + kLiterals + 1], llen[code + kLiterals + 1]);
      if (const int extra = kExtraLBits[code]) send(lc - static_cast<unsigned>(t.base_length[code]), extra);
      send(dcode[0], dlen[0]);  // distance 1: code 0, no extra bits
    }
    send(lcode[kEndBlock], llen[kEndBlock]);
  }
};

RunDeflate::RunDeflate() : s_(std::make_unique<State>()) {}
RunDeflate::~RunDeflate() = default;

void RunDeflate::add(const uint8_t* data, size_t size, std::string& out) {
  State& s = *s_;
  s.out = &out;
  if (!s.started) {
    // The header zlib writes for a 32 KB window with this strategy.
    out.push_back(static_cast<char>(0x78));
    out.push_back(static_cast<char>(0x01));
    s.started = true;
  }
  if (size == 0) return;
  s.next_in = data;
  s.avail_in = size;
  s.run(false);
}

void RunDeflate::finish(std::string& out) {
  State& s = *s_;
  if (s.finished) return;
  if (!s.started) add(nullptr, 0, out);
  s.out = &out;
  s.next_in = nullptr;
  s.avail_in = 0;
  s.run(true);
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(s.adler >> shift));
  s.finished = true;
}

}  // namespace vorn_tessary::loader::pdf
