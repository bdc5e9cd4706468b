#include "vorn_tessary/mupdf/context_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>

namespace vorn_tessary::loader::pdf {

namespace {

// Small blocks are cut from slabs of this size and kept for reuse by size
// class once freed; a block above kLargest has a mapping of its own.
constexpr size_t kSlab = size_t{1} << 20;
constexpr size_t kLargest = size_t{64} << 10;
// What precedes the bytes handed out: 16 for a small block (its class in
// the last 8), 32 for a large one (its neighbours in the list of large
// blocks, then its tag). Both keep the bytes 16-aligned.
constexpr size_t kSmallHeader = 16;
constexpr size_t kLargeHeader = 32;
// A large block's tag: its mapped size with this bit set.
constexpr uint64_t kLargeTag = uint64_t{1} << 63;

uint64_t& tag_of(void* p) { return *reinterpret_cast<uint64_t*>(static_cast<char*>(p) - 8); }

void* map(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

struct ContextMemory::Pool {
  // A large block's header: its neighbours in the list, then its tag.
  struct Large {
    Large* next;
    Large* prev;
    uint64_t pad;
    uint64_t tag;
  };

  // Block sizes: by 16 bytes up to 256, then four to each doubling.
  std::vector<size_t> sizes;
  std::vector<void*> free_lists;  // per class, linked through the blocks
  std::vector<void*> slabs;
  char* cut = nullptr;  // the unused rest of the last slab
  char* cut_end = nullptr;
  Large large{nullptr, nullptr, 0, 0};  // the list's head
  size_t large_bytes = 0;

  Pool() {
    for (size_t s = 16; s <= 256; s += 16) sizes.push_back(s);
    for (size_t base = 256; base < kLargest; base *= 2) {
      for (size_t q = 5; q <= 8; ++q) sizes.push_back(base * q / 4);
    }
    free_lists.assign(sizes.size(), nullptr);
    large.next = large.prev = &large;
  }

  ~Pool() {
    for (Large* b = large.next; b != &large;) {
      Large* next = b->next;
      ::munmap(b, b->tag & ~kLargeTag);
      b = next;
    }
    for (void* s : slabs) ::munmap(s, kSlab);
  }

  size_t class_of(size_t n) const {
    if (n <= 256) return n == 0 ? 0 : (n + 15) / 16 - 1;
    return static_cast<size_t>(std::lower_bound(sizes.begin(), sizes.end(), n) - sizes.begin());
  }

  size_t usable(void* p) {
    const uint64_t tag = tag_of(p);
    return tag & kLargeTag ? (tag & ~kLargeTag) - kLargeHeader : sizes[tag];
  }

  void* allocate(size_t n) {
    if (n > kLargest) {
      const size_t bytes = (n + kLargeHeader + 4095) & ~size_t{4095};
      if (bytes < n) return nullptr;
      auto* b = static_cast<Large*>(map(bytes));
      if (!b) return nullptr;
      b->tag = bytes | kLargeTag;
      b->next = large.next;
      b->prev = &large;
      large.next->prev = b;
      large.next = b;
      large_bytes += bytes;
      return reinterpret_cast<char*>(b) + kLargeHeader;
    }
    const size_t k = class_of(n);
    if (void* p = free_lists[k]) {
      free_lists[k] = *static_cast<void**>(p);
      return p;
    }
    const size_t block = kSmallHeader + sizes[k];
    if (static_cast<size_t>(cut_end - cut) < block) {
      void* slab = map(kSlab);
      if (!slab) return nullptr;
      slabs.push_back(slab);
      cut = static_cast<char*>(slab);
      cut_end = cut + kSlab;
    }
    char* p = cut + kSmallHeader;
    cut += block;
    tag_of(p) = k;
    return p;
  }

  void release(void* p) {
    if (!p) return;
    const uint64_t tag = tag_of(p);
    if (tag & kLargeTag) {
      auto* b = reinterpret_cast<Large*>(static_cast<char*>(p) - kLargeHeader);
      b->prev->next = b->next;
      b->next->prev = b->prev;
      large_bytes -= tag & ~kLargeTag;
      ::munmap(b, tag & ~kLargeTag);
      return;
    }
    *static_cast<void**>(p) = free_lists[tag];
    free_lists[tag] = p;
  }

  void* resize(void* p, size_t n) {
    if (!p) return allocate(n);
    if (n == 0) {
      release(p);
      return nullptr;
    }
    const size_t have = usable(p);
    // Kept when it still fits without wasting more than half of it.
    if (n <= have && (n > have / 2 || have <= 256)) return p;
    void* q = allocate(n);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(have, n));
    release(p);
    return q;
  }
};

namespace {

void* pool_malloc(void* user, size_t size) { return static_cast<ContextMemory::Pool*>(user)->allocate(size); }
void* pool_realloc(void* user, void* old, size_t size) {
  return static_cast<ContextMemory::Pool*>(user)->resize(old, size);
}
void pool_free(void* user, void* ptr) { static_cast<ContextMemory::Pool*>(user)->release(ptr); }

}  // namespace

ContextMemory::ContextMemory() : pool_(std::make_unique<Pool>()) {
  alloc_.user = pool_.get();
  alloc_.malloc = pool_malloc;
  alloc_.realloc = pool_realloc;
  alloc_.free = pool_free;
}

ContextMemory::~ContextMemory() = default;

const fz_alloc_context* ContextMemory::allocator() const { return &alloc_; }

size_t ContextMemory::mapped() const { return pool_->slabs.size() * kSlab + pool_->large_bytes; }

}  // namespace vorn_tessary::loader::pdf
