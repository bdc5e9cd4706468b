// What PDFBox reads from an embedded TrueType font program (a FontFile2
// stream) to measure a glyph it needs no outline of: the units per em,
// the glyph count, each glyph's advance and the character maps that find
// a glyph for a code.
//   std::optional<TrueTypeProgram> font = read_truetype_program(stream_bytes);
//   int gid = font->glyph(font->win_unicode, 0x20);
//   double space = font->advance(gid) * 1000.0 / font->units_per_em;
// Malformed programs read as none, or as lacking the tables that are
// broken. Plain values; safe on any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::loader::pdf::tabula {

struct TrueTypeProgram {
  int units_per_em = 1000;
  int glyph_count = 0;
  std::vector<int> advances;  // one per horizontal metric
  // Offsets of the character map subtables PDFBox reads, 0 where the
  // program has none: Windows Unicode (or Unicode 1.0), Windows symbol,
  // Macintosh Roman.
  size_t win_unicode = 0, win_symbol = 0, mac_roman = 0;
  std::string data;

  // The glyph a code maps to in the subtable at `subtable` (formats 0, 4,
  // 6 and 12); 0 where it maps none.
  int glyph(size_t subtable, uint32_t code) const;
  // The glyph's advance in font units: past the last horizontal metric,
  // the last one's; 0 without metrics.
  int advance(int gid) const;
};

// None where the program has no head, maxp, hhea or hmtx table.
std::optional<TrueTypeProgram> read_truetype_program(std::string_view program);

}  // namespace vorn_tessary::loader::pdf::tabula
