/*
 * Parses a TrueType font's table directory, copies out the metrics and records where its character
 * maps start, then answers glyph and advance lookups. The stored map offsets index into `data`,
 * the program's own copy, and each glyph lookup decodes the map from there. A caller passes such
 * an offset, gets a glyph number and hands that to the advance lookup; 0 stands for a missing map
 * or glyph.
 */
#include "vorn_tessary/loader/pdf/internal/truetype_program.h"

#include <map>

namespace vorn_tessary::loader::pdf::tabula {
namespace {

// Subtracting rather than adding `at + n` keeps a huge length from wrapping around and passing.
bool fits(const std::string& d, size_t at, size_t n) { return at <= d.size() && n <= d.size() - at; }

uint32_t be(const std::string& d, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
  return v;
}

}  // namespace

std::optional<TrueTypeProgram> read_truetype_program(std::string_view program) {
  TrueTypeProgram out;
  out.data.assign(program);
  const std::string& d = out.data;
  if (!fits(d, 0, 12)) return std::nullopt;
  std::map<std::string, std::pair<size_t, size_t>> tables;
  const uint32_t count = be(d, 4, 2);
  for (uint32_t i = 0; i < count && fits(d, 12 + 16 * i, 16); ++i) {
    const size_t at = 12 + 16 * i;
    const size_t offset = be(d, at + 8, 4), length = be(d, at + 12, 4);
    if (fits(d, offset, length)) tables[d.substr(at, 4)] = {offset, length};
  }
  // The minimum length covers the fixed offsets read below: hhea must have 36 bytes because its
  // metric count sits at bytes 34 and 35.
  auto table = [&](const char* tag, size_t min) -> std::optional<size_t> {
    auto it = tables.find(tag);
    if (it == tables.end() || it->second.second < min) return std::nullopt;
    return it->second.first;
  };
  const auto head = table("head", 54), maxp = table("maxp", 6), hhea = table("hhea", 36),
             hmtx = table("hmtx", 0);
  if (!head || !maxp || !hhea || !hmtx) return std::nullopt;
  out.units_per_em = static_cast<int>(be(d, *head + 18, 2));
  out.glyph_count = static_cast<int>(be(d, *maxp + 4, 2));
  const uint32_t metrics = be(d, *hhea + 34, 2);
  // Each metric is four bytes, advance then side bearing. Only the advance must fit, so a table
  // cut inside the last side bearing still yields that advance.
  for (uint32_t i = 0; i < metrics && 4 * i + 2 <= tables["hmtx"].second; ++i)
    out.advances.push_back(static_cast<int>(be(d, *hmtx + 4 * i, 2)));
  if (const auto cmap = table("cmap", 4)) {
    const uint32_t n = be(d, *cmap + 2, 2);
    for (uint32_t i = 0; i < n && fits(d, *cmap + 4 + 8 * i, 8); ++i) {
      const size_t at = *cmap + 4 + 8 * i;
      const uint32_t platform = be(d, at, 2), encoding = be(d, at + 2, 2);
      const size_t offset = *cmap + be(d, at + 4, 4);
      if (!fits(d, offset, 2)) continue;
      // Two kinds of record fill `win_unicode`, and the later one in the table wins.
      if (platform == 3 && encoding == 1)
        out.win_unicode = offset;
      else if (platform == 3 && encoding == 0)
        out.win_symbol = offset;
      else if (platform == 1 && encoding == 0)
        out.mac_roman = offset;
      else if (platform == 0 && encoding == 0)
        out.win_unicode = offset;
    }
  }
  return out;
}

int TrueTypeProgram::glyph(size_t at, uint32_t code) const {
  const std::string& d = data;
  if (at == 0 || !fits(d, at, 2)) return 0;
  const uint32_t format = be(d, at, 2);
  if (format == 0) {
    return code < 256 && fits(d, at + 6 + code, 1) ? static_cast<int>(be(d, at + 6 + code, 1)) : 0;
  }
  if (format == 4 && fits(d, at, 14)) {
    const uint32_t segments = be(d, at + 6, 2) / 2;
    const size_t ends = at + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                 ranges = deltas + 2 * segments;
    if (!fits(d, ranges, 2 * segments)) return 0;
    for (uint32_t s = 0; s < segments; ++s) {
      // Segments are sorted by end code, so the first one ending at or after the code is the only
      // candidate; a code below its start lies in a gap.
      if (code > be(d, ends + 2 * s, 2)) continue;
      const uint32_t start = be(d, starts + 2 * s, 2);
      if (code < start) return 0;
      const uint32_t delta = be(d, deltas + 2 * s, 2), range = be(d, ranges + 2 * s, 2);
      // The sum wraps at 16 bits, which lets a delta act as negative: code 32 with delta 65507
      // gives 65539, hence glyph 3.
      if (range == 0) return static_cast<int>((code + delta) & 0xFFFF);
      // The range offset counts bytes from its own entry, not from the start of the subtable.
      const size_t g = ranges + 2 * s + range + 2 * (code - start);
      if (!fits(d, g, 2)) return 0;
      const uint32_t gid = be(d, g, 2);
      // A stored 0 means no glyph and must not have the delta added.
      return gid == 0 ? 0 : static_cast<int>((gid + delta) & 0xFFFF);
    }
    return 0;
  }
  if (format == 6 && fits(d, at, 10)) {
    const uint32_t first = be(d, at + 6, 2), n = be(d, at + 8, 2);
    if (code < first || code - first >= n || !fits(d, at + 10 + 2 * (code - first), 2)) return 0;
    return static_cast<int>(be(d, at + 10 + 2 * (code - first), 2));
  }
  if (format == 12 && fits(d, at, 16)) {
    const uint32_t groups = be(d, at + 12, 4);
    for (uint32_t g = 0; g < groups && fits(d, at + 16 + 12 * g, 12); ++g) {
      const size_t p = at + 16 + 12 * g;
      const uint32_t first = be(d, p, 4), last = be(d, p + 4, 4);
      if (code >= first && code <= last) return static_cast<int>(be(d, p + 8, 4) + (code - first));
    }
  }
  return 0;
}

int TrueTypeProgram::advance(int gid) const {
  if (advances.empty() || gid < 0) return 0;
  // With advances {500, 600}, glyph 7 gets 600.
  return static_cast<size_t>(gid) < advances.size() ? advances[gid] : advances.back();
}

}  // namespace vorn_tessary::loader::pdf::tabula
