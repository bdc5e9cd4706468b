// Memory for a MuPDF context that a thread makes for one piece of work and
// drops after: taken from pages mapped for it alone and unmapped when it
// ends, so the work leaves the thread's heap as it found it.
//   ContextMemory memory;
//   fz_context* ctx = fz_new_context(memory.allocator(), nullptr, FZ_STORE_DEFAULT);
//   ...
//   fz_drop_context(ctx);  // before `memory` ends
// Not for sharing between threads: the context's thread alone allocates.
#pragma once
#include <cstddef>
#include <memory>

extern "C" {
#include <mupdf/fitz.h>
}

namespace vorn_tessary::loader::pdf {

class ContextMemory {
 public:
  ContextMemory();
  ~ContextMemory();
  ContextMemory(const ContextMemory&) = delete;
  ContextMemory& operator=(const ContextMemory&) = delete;

  // The allocator to make the context with; lives as long as this.
  const fz_alloc_context* allocator() const;
  // The bytes mapped now, blocks kept for reuse included.
  size_t mapped() const;

  struct Pool;

 private:
  std::unique_ptr<Pool> pool_;
  fz_alloc_context alloc_{};
};

}  // namespace vorn_tessary::loader::pdf
