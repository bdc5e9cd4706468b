#include "vorn_tessary/mupdf/context_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace vorn_tessary::loader::pdf {
namespace {

TEST(ContextMemory, BlocksKeepTheirBytesThroughReuseAndResizing) {
  ContextMemory memory;
  const fz_alloc_context* a = memory.allocator();
  struct Block {
    unsigned char* p;
    size_t size;
    unsigned char fill;
  };
  std::vector<Block> blocks;
  auto check = [&](const Block& b) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % 16, 0u);
    for (size_t i = 0; i < b.size; ++i) {
      if (b.p[i] != b.fill) {
        ADD_FAILURE() << "block of " << b.size << " changed at " << i;
        return;
      }
    }
  };
  // Sizes across the small classes, their edges and the blocks mapped
  // alone; every other one freed and its class reused.
  const size_t sizes[] = {0, 1, 15, 16, 17, 255, 256, 257, 1000, 4096, 65535, 65536, 65537, 300000};
  unsigned char fill = 1;
  for (int round = 0; round < 3; ++round) {
    for (size_t n : sizes) {
      auto* p = static_cast<unsigned char*>(a->malloc(a->user, n));
      ASSERT_NE(p, nullptr);
      std::memset(p, fill, n);
      blocks.push_back({p, n, fill++});
    }
    for (size_t i = round; i < blocks.size(); i += 2) {
      check(blocks[i]);
      a->free(a->user, blocks[i].p);
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (Block& b : blocks) check(b);
  // Grown and shrunk across classes and into and out of a mapping of its
  // own: the bytes that fit stay.
  for (Block& b : blocks) {
    for (size_t n : {b.size * 3 + 100, size_t{200000}, size_t{40}, std::max<size_t>(b.size, 1)}) {
      auto* q = static_cast<unsigned char*>(a->realloc(a->user, b.p, n));
      ASSERT_NE(q, nullptr);
      const size_t kept = std::min(b.size, n);
      for (size_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], b.fill) << b.size << " -> " << n;
      std::memset(q, b.fill, n);
      b = {q, n, b.fill};
    }
    check(b);
  }
  for (Block& b : blocks) a->free(a->user, b.p);
  a->free(a->user, nullptr);
  EXPECT_EQ(a->realloc(a->user, a->malloc(a->user, 10), 0), nullptr);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
