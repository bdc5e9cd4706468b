/*
 * Checks that packed vectors and texts come back exactly, and that damaged values raise OSError.
 * Vectors and current texts make a round trip through the packers and the unpackers. The older
 * text formats, which the packers no longer write, come from stored byte strings or from a small
 * deflate helper and are only read. Those stored streams are tied to the texts beside them, and
 * some also to the dictionary in the packing code, so a change to either breaks the match.
 */
#include "vorn_datastore/record_packing.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

TEST(RecordPacking, VectorsComeBackBitForBit) {
  struct Case {
    std::vector<float> v;
    bool sparse;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Sparse form takes 5 + 6 bytes per kept value against 4 per dimension. The first case needs 11
  // against 32 and packs; {1, 2, 3, 4} needs 29 against 16 and does not.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 1.5f}, true},
      {{-0.0f, 0, 0, 0, 0, 0, 0, nan}, true},  // a negative zero is a value
      {{1, 2, 3, 4}, false},                   // dense is shorter
      {std::vector<float>(300, 0.0f), true},
  };
  for (const Case& c : cases) {
    std::string packed;
    ASSERT_EQ(pack_vector(c.v.data(), c.v.size(), packed), c.sparse);
    // A refused vector is stored as its raw floats. Four of them make 16 bytes, a multiple of 4,
    // which is how vector_dims and unpack_vector recognise the dense form.
    if (!c.sparse) packed.assign(reinterpret_cast<const char*>(c.v.data()), c.v.size() * 4);
    ASSERT_EQ(vector_dims(packed.data(), packed.size()), c.v.size());
    // Filled with 7 so that the comparison fails if unpack_vector leaves a zero position
    // unwritten.
    std::vector<float> back(c.v.size(), 7.0f);
    unpack_vector(packed.data(), packed.size(), back.size(), back.data());
    EXPECT_EQ(std::memcmp(back.data(), c.v.data(), c.v.size() * 4), 0);
  }
  // Format byte, a length of 5, then three bytes of stream. The literal is split because "a", "b"
  // and "c" are hex digits and would otherwise be read as part of the \x05 escape.
  EXPECT_THROW(unpack_text("\x01\x05"
                           "abc",
                           5),
               vorn_tessary::OSError);  // not deflate
  EXPECT_THROW(unpack_text("\x03\x05"
                           "abc",
                           5),
               vorn_tessary::OSError);  // not zstd
  EXPECT_THROW(unpack_text("\x04\x05"
                           "abc",
                           5),
               vorn_tessary::OSError);  // not zstd
  EXPECT_THROW(unpack_text("\x05\x05"
                           "abc",
                           5),
               vorn_tessary::OSError);  // not LZ4
  // The token 0x30 announces three literal bytes, but the size of 5 stops after "ab", so the block
  // ends inside its literals.
  EXPECT_THROW(unpack_text("\x06\x05"
                           "\x30"
                           "abc",
                           5),
               vorn_tessary::OSError);  // ends short
  // 7 lies above the highest format byte, so it is refused before the length is read.
  EXPECT_THROW(unpack_text("\x07\x05"
                           "abc",
                           5),
               vorn_tessary::OSError);  // no such format
}

// A long text packed as files written before zstd hold it: raw deflate.
std::string deflated(const std::string& text) {
  z_stream z{};
  // The window bits of -15 mean raw deflate without a zlib header, as the reader expects. No
  // dictionary is set here; the reader still sets one, which does no harm because this stream
  // never refers back to it.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed = "\x01";
  // The length goes out seven bits at a time, lowest first, with the top bit set while more
  // follow: 3022 becomes 0xce 0x17, that is 78 + 23 * 128.
  for (uint64_t n = text.size();; n >>= 7) {
    packed += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    if (n < 0x80) break;
  }
  const size_t head = packed.size();
  // The 64 spare bytes leave room for the stream's own overhead, since a single deflate call must
  // finish it.
  packed.resize(head + text.size() + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data() + head);
  z.avail_out = static_cast<uInt>(packed.size() - head);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // avail_out is the room left unused, so this trims the value to the end of the stream.
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  return packed;
}

TEST(RecordPacking, ReadsTextsOfFilesWrittenBefore) {
  using namespace std::string_literals;  // the streams hold NUL bytes
  // Raw deflate (format 1: every packed text before zstd, short texts
  // before LZ4, over the dictionary), zstd metadata over the dictionary
  // (format 3) and zstd prose (format 4), each as written then; a stream
  // cut short is damaged.
  const std::string meta =
      R"({"source":"a.pdf","source_type":"pdf","loaded_datetime":"2024-05-01 10:00:00",)"
      R"("position":[{"coordinates":[72,540,280,270],"page_number":3},{"coordinates":[72,540,308,298],"page_number":3},)"
      R"({"coordinates":[87,540,324,314],"page_number":3},{"coordinates":[87,540,341,331],"page_number":3}],)"
      R"("file_id":"f","chunk_id":"f-000001","previous_chunk":null,"next_chunk":"f-000002","order":1.0,)"
      R"("structure":"paragraph"})";
  // This stream refers to the packing dictionary by position, so it decodes to meta only while
  // those dictionary bytes stay the same.
  const std::string packed_meta =
      "\x03\x95\x03\x28\xb5\x2f\xfd\x00\x00\x65\x04\x00\x24\x05\x61\x2e\x32\x34\x2d\x30\x35\x2d\x30"
      "\x31\x20\x31\x30\x3a\x30\x30\x3a\x30\x30\x22\x2c\x37\x32\x2c\x35\x34\x30\x2c\x32\x38\x30\x2c"
      "\x32\x37\x30\x5d\x33\x33\x30\x38\x2c\x32\x39\x38\x38\x37\x32\x34\x2c\x33\x31\x34\x34\x31\x2c"
      "\x33\x33\x31\x66\x66\x2d\x30\x30\x30\x30\x30\x31\x32\x31\x2e\x30\x70\x61\x72\x61\x67\x72\x61"
      "\x70\x68\x22\x7d\x15\x00\x13\x45\x8e\xfc\x82\x17\xd5\x0d\xf5\x75\xa0\xa0\x0c\x00\x7d\x13\x06"
      "\x5f\xc9\xd1\x0b\x1b\x5d\x91\x05\xe0\x15\x80\x29\x00\xc3\x00\x31\xaa\x2e\x78\xcc\xbb\x3a\xd6"
      "\xd5\x0e\x63\x6c\x0f\x6e\x69\x86\x3d\x71\xa0\x6d\xe0\x20"s;
  // Adds whole sentences until the size is reached, so the text can run past it: 420 gives 438
  // characters and 3000 gives 3022. packed_prose holds this exact wording.
  auto paragraphs = [](size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "Paragraph " + std::to_string(i) + " of the manual. ";
    return text;
  };
  const std::string prose = paragraphs(420), manual = paragraphs(3000);
  const std::string packed_prose =
      "\x04\xb6\x03\x28\xb5\x2f\xfd\x00\x00\x95\x02\x00\x94\x02\x50\x61\x72\x61\x67\x72\x61\x70\x68"
      "\x20\x30\x20\x6f\x66\x20\x74\x68\x65\x20\x6d\x61\x6e\x75\x61\x6c\x2e\x20\x31\x32\x33\x34\x35"
      "\x36\x37\x38\x39\x31\x31\x31\x31\x31\x10\x00\x17\x3b\x8b\xc5\x86\x57\xb1\x21\xa3\xd8\x50\x26"
      "\x36\x04\x89\xc5\x1c\xb0\x19\xb0\x05\xd8\x07\x6c\x06\x6c\x01\xf6\x01\x9b\x01\x5b\x80\xbd\x3b"
      "\x3c\xc7"s;
  const std::string short_meta =
      R"({"source":"a.pdf","source_type":"pdf","loaded_datetime":"2024-05-01 10:00:00",)"
      R"("file_id":"f","chunk_id":"f-000001","previous_chunk":null,"order":1.0,)"
      R"("structure":"paragraph"})";
  // Holds no NUL byte, so it needs no s suffix to keep its full length.
  const std::string packed_short_meta =
      "\x01\xac\x01\x43\xb2\x32\x51\x0f\x62\x07\xb1\xf6\x1a\x99\xe8\x1a\x98\xea\x1a\x18\x2a\x18\x1a"
      "\x58\x19\x80\x10\x4a\x50\x80\x74\x21\x85\x45\x9a\x2e\x30\xf0\x0c\x0c\x0c\xb1\x84\x09\x24\x69"
      "\x40\x43\xc1\x10\x18\x0c\x28\xc9\x04\x98\xb8\x12\xd3\x8b\x12\x0b\x32\x94\x6a\x01";
  struct Case {
    const char* what;
    std::string packed, text;
  };
  const Case cases[] = {
      {"deflate", deflated(manual), manual},
      {"deflate over the dictionary", packed_short_meta, short_meta},
      {"zstd metadata", packed_meta, meta},
      {"zstd prose", packed_prose, prose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack_text(c.packed.data(), c.packed.size()), c.text);
    // The length in front still promises the whole text, so the reader must notice that the stream
    // stops early.
    const std::string cut = c.packed.substr(0, c.packed.size() - 4);
    EXPECT_THROW(unpack_text(cut.data(), cut.size()), vorn_tessary::OSError);
  }
}

TEST(RecordPacking, TextsComeBackByteForByte) {
  // Matches into the dictionary, runs that overlap themselves, matches
  // longer than a block's length codes, a run up to the end of the text,
  // every byte value and texts that do not shrink.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::string noise;
  // A fixed generator gives the same bytes on every run; uint32_t arithmetic wraps by definition.
  // The top byte of each state is kept, and the result has too few repeats for LZ4 to shorten.
  for (uint32_t x = 1; noise.size() < 300; x = x * 1103515245u + 12345u) {
    noise += static_cast<char>(x >> 24);
  }
  const std::string meta = R"({"source":"a.pdf","source_type":"pdf","loaded_datetime":"2024-05-01 10:00:00",)"
                           R"("file_id":"f","chunk_id":"f-000001","previous_chunk":null,"order":1.0,)"
                           R"("structure":"paragraph"})";
  struct Case {
    std::string text;
    // The result expected from both packers, with and without the dictionary.
    bool packs;
  };
  // The two refusals take different paths: "short" is under the 48-byte minimum and is never
  // compressed, while noise is tried and does not fit in less than its own length.
  const Case cases[] = {
      {meta, true},
      {std::string(383, 'a') + "b", true},
      {std::string(384, 'a'), true},
      {std::string(385, 'a'), true},
      {meta + std::string(1000, 'z') + meta, true},
      {"Pasal 1. Setiap orang berhak atas perlindungan hukum yang adil, Ã©â¬."
       "Pasal 2. Setiap orang berhak atas perlindungan hukum yang adil, Ã©â¬.",
       true},
      {bytes + bytes, true},
      {noise, false},
      {"short", false},
  };
  for (const Case& c : cases) {
    for (auto pack : {&pack_text, &pack_prose}) {
      SCOPED_TRACE(testing::Message() << c.text.size() << (pack == &pack_prose ? " prose" : " metadata"));
      // A marker that shows whether a refusing packer left its output alone.
      std::string packed = "untouched";
      ASSERT_EQ(pack(c.text, packed), c.packs);
      if (!c.packs) {
        EXPECT_EQ(packed, "untouched");
        continue;
      }
      EXPECT_LT(packed.size(), c.text.size());
      // One call reads both kinds, since the format byte tells unpack_text whether the dictionary
      // is needed.
      EXPECT_EQ(unpack_text(packed.data(), packed.size()), c.text);
    }
  }
}

}  // namespace
}  // namespace vorn_datastore
