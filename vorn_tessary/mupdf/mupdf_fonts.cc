// Glyph lookups on MuPDF's built-in standard fonts, answered once per
// process instead of once per document.
//
// MuPDF gives every PDF font a FreeType face of its own, so each document
// that uses a standard font (Helvetica, Times, ...) without embedding it
// asks FreeType again for the glyph of each name of its encoding (a linear
// search over the font's glyph names) and for the advance of each glyph it
// shows. The answers depend only on the font program, and the programs of
// the built-in fonts are constant data, so they are kept here for every
// face made from that data. FreeType's own functions answer everything else:
// these definitions stand in for FreeType's two functions within this
// binary (MuPDF is linked in statically and calls them by name) and call
// FreeType's own ones for any other face.
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

extern "C" {
#include <mupdf/fitz.h>
}

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/mupdf/mupdf_fonts.h"

namespace vorn_tessary::loader::pdf {
namespace {

using NameIndexFn = FT_UInt (*)(FT_Face, const FT_String*);
using AdvanceFn = FT_Error (*)(FT_Face, FT_UInt, FT_Int32, FT_Fixed*);

// FreeType's own definition of `name`, the next one after this binary's.
// FreeType is linked as a shared library; linked statically, its
// definitions would clash with these at link time.
template <class Fn>
Fn freetype(const char* name) {
  void* f = ::dlsym(RTLD_NEXT, name);
  if (!f) {
    std::fprintf(stderr, "vorn_tessary: FreeType's %s is not loaded\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(f);
}

constexpr FT_Fixed kUnknown = LONG_MIN;

// Whether a font's glyph names are known: not looked at yet, read (the
// table holds them), or not to be answered here (FreeType answers).
constexpr int kNamesUnknown = 0, kNamesKnown = 1, kNamesFreeType = 2;

// Looks names up without making a string of each.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

// What is known of one built-in font program.
struct Builtin {
  const unsigned char* data = nullptr;
  long size = 0;
  // Guards the tables below while they are made and grown; held across a
  // fork (fork_guard.h), so a child never finds it held by a thread it does
  // not have, nor a table half made.
  std::mutex mutex;
  // Glyph names to glyph ids (the first glyph of each name), made once
  // under `mutex`; read without it once `names` is no longer kNamesUnknown.
  std::atomic<int> names{kNamesUnknown};
  std::unordered_map<std::string, FT_UInt, NameHash, std::equal_to<>> gids;
  // Unscaled advances by load flags, then glyph id; filled as asked.
  std::map<FT_Int32, std::unique_ptr<std::atomic<FT_Fixed>[]>> advances;
  FT_Long glyphs = 0;
};

constexpr std::array<const char*, 14> kStandardFonts = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

std::array<Builtin, kStandardFonts.size()>& builtins() {
  static std::array<Builtin, kStandardFonts.size()> all;
  static const bool guarded = [] {
    for (Builtin& b : all) hold_across_fork(b.mutex);
    return true;
  }();
  (void)guarded;
  return all;
}

std::once_flag g_builtins_found;

// The built-in font `face` was made from (the whole program, face 0), or null.
Builtin* builtin_of(FT_Face face) {
  if (!face || !face->stream || face->face_index != 0) return nullptr;
  const unsigned char* base = face->stream->base;
  if (!base) return nullptr;
  for (Builtin& b : builtins()) {
    if (b.data == base && static_cast<long>(face->stream->size) == b.size) return &b;
  }
  return nullptr;
}

}  // namespace

void find_builtin_fonts(fz_context* ctx) {
  std::call_once(g_builtins_found, [ctx] {
    for (size_t i = 0; i < kStandardFonts.size(); ++i) {
      int len = 0;
      builtins()[i].data = fz_lookup_base14_font(ctx, kStandardFonts[i], &len);
      builtins()[i].size = len;
    }
  });
}

}  // namespace vorn_tessary::loader::pdf

using vorn_tessary::loader::pdf::Builtin;
using vorn_tessary::loader::pdf::builtin_of;
using vorn_tessary::loader::pdf::kNamesFreeType;
using vorn_tessary::loader::pdf::kNamesKnown;
using vorn_tessary::loader::pdf::kNamesUnknown;

extern "C" FT_UInt FT_Get_Name_Index(FT_Face face, const FT_String* glyph_name) {
  static const auto real =
      vorn_tessary::loader::pdf::freetype<vorn_tessary::loader::pdf::NameIndexFn>("FT_Get_Name_Index");
  Builtin* b = glyph_name ? builtin_of(face) : nullptr;
  if (b && b->names.load(std::memory_order_acquire) == kNamesUnknown) {
    std::lock_guard<std::mutex> lock(b->mutex);
    if (b->names.load(std::memory_order_relaxed) == kNamesUnknown) {
      int known = FT_HAS_GLYPH_NAMES(face) ? kNamesKnown : kNamesFreeType;
      char name[256];
      for (FT_Long g = 0; known == kNamesKnown && g < face->num_glyphs; ++g) {
        if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name) != 0) {
          b->gids.clear();
          known = kNamesFreeType;
        } else {
          b->gids.emplace(name, static_cast<FT_UInt>(g));  // the first glyph of a name
        }
      }
      b->names.store(known, std::memory_order_release);
    }
  }
  if (b && b->names.load(std::memory_order_acquire) == kNamesKnown) {
    auto it = b->gids.find(std::string_view(glyph_name));
    return it == b->gids.end() ? 0 : it->second;
  }
  return real(face, glyph_name);
}

extern "C" FT_Error FT_Get_Advance(FT_Face face, FT_UInt gindex, FT_Int32 load_flags, FT_Fixed* padvance) {
  static const auto real =
      vorn_tessary::loader::pdf::freetype<vorn_tessary::loader::pdf::AdvanceFn>("FT_Get_Advance");
  // Unscaled advances depend on the font program alone.
  Builtin* b = (load_flags & FT_LOAD_NO_SCALE) && padvance ? builtin_of(face) : nullptr;
  if (!b || gindex >= static_cast<FT_UInt>(face->num_glyphs)) return real(face, gindex, load_flags, padvance);
  std::atomic<FT_Fixed>* table;
  {
    std::lock_guard<std::mutex> lock(b->mutex);
    auto& slot = b->advances[load_flags];
    if (!slot) {
      slot.reset(new std::atomic<FT_Fixed>[static_cast<size_t>(face->num_glyphs)]);
      for (FT_Long g = 0; g < face->num_glyphs; ++g)
        slot[static_cast<size_t>(g)] = vorn_tessary::loader::pdf::kUnknown;
    }
    table = slot.get();
  }
  FT_Fixed known = table[gindex].load(std::memory_order_relaxed);
  if (known != vorn_tessary::loader::pdf::kUnknown) {
    *padvance = known;
    return 0;
  }
  FT_Error error = real(face, gindex, load_flags, padvance);
  if (!error) table[gindex].store(*padvance, std::memory_order_relaxed);
  return error;
}
