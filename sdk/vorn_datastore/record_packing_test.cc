#include "vorn_datastore/record_packing.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

TEST(RecordPacking, VectorsComeBackBitForBit) {
  struct Case { std::vector<float> v; bool sparse; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 1.5f}, true},
      {{-0.0f, 0, 0, 0, 0, 0, 0, nan}, true},  // a negative zero is a value
      {{1, 2, 3, 4}, false},                   // dense is shorter
      {std::vector<float>(300, 0.0f), true},
  };
  for (const Case& c : cases) {
    std::string packed;
    ASSERT_EQ(pack_vector(c.v.data(), c.v.size(), packed), c.sparse);
    if (!c.sparse) packed.assign(reinterpret_cast<const char*>(c.v.data()), c.v.size() * 4);
    ASSERT_EQ(vector_dims(packed.data(), packed.size()), c.v.size());
    std::vector<float> back(c.v.size(), 7.0f);
    unpack_vector(packed.data(), packed.size(), back.size(), back.data());
    EXPECT_EQ(std::memcmp(back.data(), c.v.data(), c.v.size() * 4), 0);
  }
  EXPECT_THROW(unpack_text("\x01\x05" "abc", 5), vorn_tessary::OSError);  // not deflate
  EXPECT_THROW(unpack_text("\x03\x05" "abc", 5), vorn_tessary::OSError);  // not zstd
  EXPECT_THROW(unpack_text("\x04\x05" "abc", 5), vorn_tessary::OSError);  // not zstd
  EXPECT_THROW(unpack_text("\x05\x05" "abc", 5), vorn_tessary::OSError);  // no such format
}

TEST(RecordPacking, ReadsLongTextsOfFilesWrittenWithDeflate) {
  // Files written before zstd hold every packed text as raw deflate.
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "Paragraph " + std::to_string(i) + " of the manual. ";
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed = "\x01";
  for (uint64_t n = text.size();; n >>= 7) {
    packed += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    if (n < 0x80) break;
  }
  const size_t head = packed.size();
  packed.resize(head + text.size());
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data() + head);
  z.avail_out = static_cast<uInt>(text.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  EXPECT_EQ(unpack_text(packed.data(), packed.size()), text);
}

TEST(RecordPacking, TextsComeBackByteForByte) {
  // Short texts take the store's own encoder, longer ones zstd: both sides
  // of the switch, matches into the dictionary, overlapping runs past the
  // longest match, every byte value and text that does not shrink.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::string noise;
  for (uint32_t x = 1; noise.size() < 300; x = x * 1103515245u + 12345u) {
    noise += static_cast<char>(x >> 24);
  }
  const std::string meta =
      R"({"source":"a.pdf","source_type":"pdf","loaded_datetime":"2024-05-01 10:00:00",)"
      R"("file_id":"f","chunk_id":"f-000001","previous_chunk":null,"order":1.0,)"
      R"("structure":"paragraph"})";
  struct Case { std::string text; bool packs; };
  const Case cases[] = {
      {meta, true},
      {std::string(383, 'a') + "b", true},
      {std::string(384, 'a'), true},
      {std::string(385, 'a'), true},
      {meta + std::string(1000, 'z') + meta, true},
      {"Pasal 1. Setiap orang berhak atas perlindungan hukum yang adil, Ã©â¬.", true},
      {bytes + bytes, true},
      {noise, false},
      {"short", false},
  };
  for (const Case& c : cases) {
    for (auto pack : {&pack_text, &pack_prose}) {
      SCOPED_TRACE(testing::Message() << c.text.size() << (pack == &pack_prose ? " prose" : " metadata"));
      std::string packed = "untouched";
      ASSERT_EQ(pack(c.text, packed), c.packs);
      if (!c.packs) {
        EXPECT_EQ(packed, "untouched");
        continue;
      }
      EXPECT_LT(packed.size(), c.text.size());
      EXPECT_EQ(unpack_text(packed.data(), packed.size()), c.text);
    }
  }
}

}  // namespace
}  // namespace vorn_datastore
