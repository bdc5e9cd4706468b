// The zlib stream that zlib's deflate writes with the run-length strategy
// (Z_RLE, windowBits 15, memLevel 8, any level but 0), byte for byte,
// when given the same pieces of input: the same runs, blocks, trees and
// checksum. Runs are measured a word at a time and the checksum skips
// zeros eight at a time, so the long runs of zeros that filtered picture
// rows hold cost a small part of what zlib spends on them.
//   RunDeflate z;
//   std::string out;
//   z.add(row, size, out);  // as many pieces as there are
//   z.finish(out);
// One stream per object; not for sharing between threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorn_tessary::loader::pdf {

class RunDeflate {
 public:
  RunDeflate();
  ~RunDeflate();
  RunDeflate(const RunDeflate&) = delete;
  RunDeflate& operator=(const RunDeflate&) = delete;

  // Takes `size` bytes, as one call of deflate without flushing would;
  // appends the compressed bytes that are ready to `out`.
  void add(const uint8_t* data, size_t size, std::string& out);
  // Ends the stream (deflate with Z_FINISH): the last block and the
  // checksum are appended to `out`. Nothing may be added after.
  void finish(std::string& out);

  // The Adler-32 checksum of `size` bytes continued from `adler`, as
  // zlib's adler32() gives it.
  static uint32_t adler32(uint32_t adler, const uint8_t* data, size_t size);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vorn_tessary::loader::pdf
