#include "vorn_tessary/mupdf/run_deflate.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace vorn_tessary::loader::pdf {
namespace {

// zlib's stream for the same pieces, deflated as PNG rows were before.
std::string zlib_stream(const std::vector<uint8_t>& data, size_t piece) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE), Z_OK);
  std::string out;
  auto pump = [&](int flush) {
    unsigned char buf[1 << 16];
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (size_t at = 0; at < data.size(); at += piece) {
    z.next_in = const_cast<uint8_t*>(data.data() + at);
    z.avail_in = static_cast<uInt>(std::min(piece, data.size() - at));
    pump(Z_NO_FLUSH);
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  pump(Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string run_stream(const std::vector<uint8_t>& data, size_t piece) {
  RunDeflate z;
  std::string out;
  for (size_t at = 0; at < data.size(); at += piece)
    z.add(data.data() + at, std::min(piece, data.size() - at), out);
  z.finish(out);
  return out;
}

// Inputs of every shape the writer meets: noise (stored and literal
// blocks), long runs (blocks of runs, windows slid mid-block), filtered
// picture rows, few distinct bytes (long codes), runs cut at the end, and
// sizes at the block and window limits, in pieces of many sizes.
TEST(RunDeflate, WritesTheStreamZlibWritesByteForByte) {
  uint32_t x = 11;
  auto rnd = [&] { return (x = x * 1103515245 + 12345) >> 16; };
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {7}});
  cases.push_back({"three equal", {5, 5, 5}});
  for (size_t n : {size_t{100}, size_t{70000}, size_t{300000}}) {
    Case noise{"noise", {}};
    for (size_t i = 0; i < n; ++i) noise.data.push_back(static_cast<uint8_t>(rnd()));
    cases.push_back(std::move(noise));
  }
  Case zeros{"zeros", std::vector<uint8_t>(5'000'000, 0)};
  cases.push_back(std::move(zeros));
  Case runs{"runs of random lengths", {}};
  while (runs.data.size() < 2'000'000) {
    const uint8_t b = static_cast<uint8_t>(rnd() % 4);
    runs.data.insert(runs.data.end(), 1 + rnd() % 600, b);
  }
  cases.push_back(std::move(runs));
  Case rows{"filtered rows", {}};
  for (int y = 0; y < 3000; ++y) {
    rows.data.push_back(y % 7 == 0 ? 1 : 2);
    for (int i = 0; i < 6144; ++i)
      rows.data.push_back(y % 7 == 0 ? static_cast<uint8_t>(i % 3 ? 0 : rnd() % 9) : 0);
  }
  cases.push_back(std::move(rows));
  Case skewed{"skewed bytes", {}};
  for (int i = 0; i < 400'000; ++i) {
    const uint32_t r = rnd();
    skewed.data.push_back(static_cast<uint8_t>(r % 1000 == 0 ? r % 251 : r % 3 == 0 ? 1 : 0));
  }
  cases.push_back(std::move(skewed));
  // Bytes counted so that each count passes the two before it, never two
  // alike in a row: a Huffman tree deeper than codes may be long, which
  // zlib flattens.
  Case deep{"steep counts", {}};
  std::vector<int> left{1, 2};
  while (left.size() < 17) left.push_back(left[left.size() - 1] + left[left.size() - 2] + 1);
  for (int last = -1;;) {
    int pick = -1;
    for (int i = 0; i < static_cast<int>(left.size()); ++i)
      if (i != last && left[i] > 0 && (pick < 0 || left[i] > left[pick])) pick = i;
    if (pick < 0) break;
    --left[pick];
    deep.data.push_back(static_cast<uint8_t>(pick * 11));
    last = pick;
  }
  cases.push_back(std::move(deep));
  for (size_t n : {size_t{16383}, size_t{16384}, size_t{65274}, size_t{65536}, size_t{131072 + 5}}) {
    Case edge{"limit", {}};
    for (size_t i = 0; i < n; ++i) edge.data.push_back(static_cast<uint8_t>(i % 5 == 0 ? rnd() : 9));
    cases.push_back(std::move(edge));
  }
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{6145}, size_t{65536}, size_t{1} << 22}) {
      if (piece == 1 && c.data.size() > 100'000) continue;
      SCOPED_TRACE(::testing::Message()
                   << c.what << ", " << c.data.size() << " bytes in pieces of " << piece);
      EXPECT_TRUE(run_stream(c.data, piece) == zlib_stream(c.data, piece));
    }
  }
}

TEST(RunDeflate, ChecksumsAsZlibDoes) {
  std::vector<uint8_t> data(100'000, 0);
  for (size_t i = 0; i < data.size(); i += 37) data[i] = static_cast<uint8_t>(i * 7);
  for (size_t n : {size_t{0}, size_t{1}, size_t{5551}, size_t{5552}, size_t{5553}, data.size()}) {
    EXPECT_EQ(RunDeflate::adler32(1, data.data(), n), ::adler32(1, data.data(), static_cast<uInt>(n))) << n;
  }
  std::vector<uint8_t> ff(20'000, 0xff);
  EXPECT_EQ(RunDeflate::adler32(7, ff.data(), ff.size()),
            ::adler32(7, ff.data(), static_cast<uInt>(ff.size())));
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
