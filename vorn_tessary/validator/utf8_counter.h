// Utf8Counter: counts the code points of strict UTF-8 (RFC 3629) fed in
// pieces of any size, as Python's incremental "utf-8" decoder would decode
// them. An incomplete sequence at the end of a piece (at most 3 bytes) is
// held back and counted with the piece that completes it.
//   Utf8Counter counter;
//   int64_t n = counter.feed(chunk1) + counter.feed(chunk2);
//   counter.finish();  // raises when the content ended inside a sequence
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn_tessary::validator {

class Utf8Counter {
 public:
  // The code points `data` completes. Raises UnicodeDecodeError (Python's
  // text; positions count from the first held-back byte) for an overlong
  // form, a surrogate, a value past U+10FFFF or a stray byte.
  int64_t feed(std::string_view data);
  // Raises UnicodeDecodeError ("unexpected end of data") when bytes are
  // still held back.
  void finish() const;
  size_t pending() const { return pending_size_; }

 private:
  unsigned char pending_[4] = {};
  size_t pending_size_ = 0;
};

struct Utf8FileCount {
  int64_t count = 0;
  bool exceeded = false;
};

// Counts the file behind `fd` from byte `offset` on (by pread: the
// descriptor's position is left alone) in pieces of `chunk` bytes, stopping
// after the piece that takes the count past `limit` (`exceeded`). Raises as
// Utf8Counter does, and OSError when reading fails; observes interrupts
// between pieces.
Utf8FileCount count_utf8_file(int fd, int64_t offset, size_t chunk, int64_t limit);

}  // namespace vorn_tessary::validator
