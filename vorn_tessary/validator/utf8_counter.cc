#include "vorn_tessary/validator/utf8_counter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::validator {
namespace {

constexpr const char* kInvalidStart = "invalid start byte";
constexpr const char* kInvalidContinuation = "invalid continuation byte";

// One sequence at `p`: its length when complete and valid, 0 when the `avail`
// bytes are a valid but incomplete start, or minus the length of the
// invalid part (the bytes Python reports) with `reason` set.
int sequence(const unsigned char* p, size_t avail, const char** reason) {
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  int need;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    *reason = kInvalidStart;
    return -1;
  }
  for (int i = 1; i < need; ++i) {
    if (static_cast<size_t>(i) >= avail) return 0;
    const unsigned b = p[i];
    if (b < (i == 1 ? lo : 0x80u) || b > (i == 1 ? hi : 0xBFu)) {
      *reason = kInvalidContinuation;
      return -i;
    }
  }
  return need;
}

[[noreturn]] void fail(const unsigned char* held, size_t held_size, std::string_view data, size_t start,
                       size_t length, const char* reason) {
  std::string object(reinterpret_cast<const char*>(held), held_size);
  object.append(data);
  throw UnicodeDecodeError("utf-8", std::move(object), start, start + length, reason);
}

// Bytes that start a code point: all but the continuation bytes (10xxxxxx,
// below -64 as signed chars). Counted in 16 byte-wide lanes, a loop the
// compiler turns into vector instructions, each emptied before it can pass
// 255.
int64_t leading_bytes(const unsigned char* p, size_t n) {
  int64_t starts = 0;
  size_t i = 0;
  while (i < n) {
    const size_t end = i + std::min<size_t>(n - i, 255 * 16);
    unsigned char lanes[16] = {};
    for (; i + 16 <= end; i += 16) {
      for (int k = 0; k < 16; ++k) lanes[k] += static_cast<signed char>(p[i + k]) >= -64;
    }
    for (unsigned char lane : lanes) starts += lane;
    for (; i < end; ++i) starts += static_cast<signed char>(p[i]) >= -64;
  }
  return starts;
}

// The length of an unfinished sequence that ends `p[0..n)` (0 when the last
// sequence is complete): the bytes from the last start byte among the last
// three, when that byte announces more than there are.
size_t unfinished_tail(const unsigned char* p, size_t n) {
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    const unsigned b = p[n - k];
    if ((b & 0xC0) == 0x80) continue;
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > k ? k : 0;
  }
  return 0;
}

}  // namespace

int64_t Utf8Counter::feed(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  int64_t count = 0;
  size_t i = 0;
  if (pending_size_ > 0) {
    // Complete the held-back sequence from the head of `data`.
    unsigned char joined[8];
    const size_t held = pending_size_;
    std::memcpy(joined, pending_, held);
    const size_t take = std::min<size_t>(n, 4 - held);
    std::memcpy(joined + held, p, take);
    const char* reason = nullptr;
    const int len = sequence(joined, held + take, &reason);
    if (len < 0) fail(pending_, held, data, 0, static_cast<size_t>(-len), reason);
    if (len == 0) {
      std::memcpy(pending_ + held, p, take);
      pending_size_ = held + take;
      return 0;
    }
    i = static_cast<size_t>(len) - held;
    pending_size_ = 0;
    count = 1;
  }
  // Valid text is checked at once and counted by its start bytes; text
  // that fails the check is walked below, which finds the fault and says
  // where as Python does.
  if (i < n) {
    const size_t tail = unfinished_tail(p + i, n - i);
    const size_t body = n - i - tail;
    const char* reason = nullptr;
    if (simdjson::validate_utf8(reinterpret_cast<const char*>(p + i), body) &&
        (tail == 0 || sequence(p + n - tail, tail, &reason) == 0)) {
      std::memcpy(pending_, p + n - tail, tail);
      pending_size_ = tail;
      return count + leading_bytes(p + i, body);
    }
  }
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
      count += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      ++count;
      continue;
    }
    const char* reason = nullptr;
    const int len = sequence(p + i, n - i, &reason);
    if (len < 0) fail(nullptr, 0, data, i, static_cast<size_t>(-len), reason);
    if (len == 0) {
      pending_size_ = n - i;
      std::memcpy(pending_, p + i, pending_size_);
      break;
    }
    i += static_cast<size_t>(len);
    ++count;
  }
  return count;
}

void Utf8Counter::finish() const {
  if (pending_size_ == 0) return;
  throw UnicodeDecodeError("utf-8", std::string(reinterpret_cast<const char*>(pending_), pending_size_), 0,
                           pending_size_, "unexpected end of data");
}

}  // namespace vorn_tessary::validator

namespace vorn_tessary::validator {

Utf8FileCount count_utf8_file(int fd, int64_t offset, size_t chunk, int64_t limit) {
  Utf8Counter counter;
  // A small file is read into a buffer its own size (and a byte more, to
  // see its end), not one of a whole chunk.
  size_t capacity = chunk;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= offset) {
    capacity = static_cast<size_t>(std::min<uint64_t>(chunk, static_cast<uint64_t>(st.st_size - offset) + 1));
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  Utf8FileCount out;
  for (;;) {
    check_interrupt();
    size_t got = 0;
    while (got < chunk) {     // a whole chunk, as a buffered read() gives it
      if (got == capacity) {  // the file grew since
        auto larger = std::make_unique_for_overwrite<char[]>(chunk);
        std::memcpy(larger.get(), buffer.get(), got);
        buffer = std::move(larger);
        capacity = chunk;
      }
      ssize_t n = ::pread(fd, buffer.get() + got, capacity - got, offset);
      if (n > 0) {
        got += static_cast<size_t>(n);
        offset += n;
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        throw OSError(std::string("reading the file failed: ") + std::strerror(errno));
      }
    }
    if (got == 0) break;
    out.count += counter.feed(std::string_view(buffer.get(), got));
    if (out.count > limit) {
      out.exceeded = true;
      return out;
    }
  }
  counter.finish();
  return out;
}

}  // namespace vorn_tessary::validator
