/*
 * Cuts text into trimmed chunks by working on byte ranges of the original string and copying only
 * at the end. split cuts at one separator and collects short pieces, which merge joins into
 * chunks; a piece that is too long goes back into split with the later separators. Sizes are
 * compared in characters while ranges are in bytes, so the two must not be mixed.
 */
#include "vorn_tessary/chunker/text_splitter.h"

#include <string_view>

#include <fmt/format.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/internal/fast_text.h"

namespace vorn_tessary::chunker {
TextSplitter::~TextSplitter() = default;
std::optional<std::vector<std::string>> TextSplitter::separators() const { return std::nullopt; }
std::optional<int64_t> TextSplitter::chunk_size() const { return std::nullopt; }
std::optional<int64_t> TextSplitter::chunk_overlap() const { return std::nullopt; }

RecursiveCharacterTextSplitter::RecursiveCharacterTextSplitter(std::vector<std::string> separators,
                                                               int64_t chunk_size, int64_t chunk_overlap)
    : separators_(std::move(separators)), chunk_size_(chunk_size), chunk_overlap_(chunk_overlap) {
  if (chunk_size <= 0) throw ValueError(fmt::format("chunk_size must be > 0, got {}", chunk_size));
  if (chunk_overlap < 0) {
    throw ValueError(fmt::format("chunk_overlap must be >= 0, got {}", chunk_overlap));
  }
  // Equality passes: merge still makes progress then, because it also drops pieces to make room
  // for the next one.
  if (chunk_overlap > chunk_size) {
    throw ValueError(fmt::format("Got a larger chunk overlap ({}) than chunk size ({}), should be smaller.",
                                 chunk_overlap, chunk_size));
  }
  // split reads separators_.back(), so the list must not stay empty.
  if (separators_.empty()) separators_ = {"\n\n", "\n", " ", ""};
}

std::vector<std::string> RecursiveCharacterTextSplitter::split_text(const std::string& text) const {
  std::vector<Span> spans;
  split(text, 0, 0, spans);
  std::vector<std::string> out;
  out.reserve(spans.size());
  for (const Span& s : spans) out.emplace_back(text, s.begin, s.end - s.begin);
  return out;
}

// `base` is the byte offset of `text` in the whole string; ranges in `out` are absolute.
void RecursiveCharacterTextSplitter::split(std::string_view text, size_t base, size_t first_separator,
                                           std::vector<Span>& out) const {
  // The first separator that occurs (or ""), and where the next level starts.
  std::string_view sep = separators_.back();
  // This value means no separators are left. If none occurs in the text, it stays one piece.
  size_t next = separators_.size();
  for (size_t i = first_separator; i < separators_.size(); ++i) {
    if (separators_[i].empty() || text.find(separators_[i]) != std::string_view::npos) {
      sep = separators_[i];
      next = sep.empty() ? separators_.size() : i + 1;
      break;
    }
  }

  // Pieces relative to `text`; each separator opens the piece after it.
  std::vector<Span> pieces;
  std::vector<size_t> lengths;
  if (sep.empty()) {
    for (size_t i = 0; i < text.size();) {
      size_t at = i;
      next_code_point(text, i);
      pieces.push_back({at, i});
      lengths.push_back(1);
    }
  } else {
    size_t start = 0;
    for (size_t p = text.find(sep); p != std::string_view::npos; p = text.find(sep, p + sep.size())) {
      // A separator at the very start would otherwise give an empty piece. "a\n\nb" becomes "a"
      // and "\n\nb".
      if (p > start) pieces.push_back({start, p});
      start = p;
    }
    if (start < text.size()) pieces.push_back({start, text.size()});
    for (const Span& p : pieces) lengths.push_back(utf8_length(text.substr(p.begin, p.end - p.begin)));
  }

  std::vector<Span> good;
  std::vector<size_t> good_lengths;
  auto flush = [&] {
    if (good.empty()) return;
    merge(text, base, good, good_lengths, out);
    good.clear();
    good_lengths.clear();
  };
  for (size_t k = 0; k < pieces.size(); ++k) {
    // A piece of exactly chunk_size characters already counts as too long.
    if (static_cast<int64_t>(lengths[k]) < chunk_size_) {
      good.push_back(pieces[k]);
      good_lengths.push_back(lengths[k]);
      continue;
    }
    // Short pieces collected so far must go out first, or chunks would leave text order.
    flush();
    if (next == separators_.size()) {
      out.push_back({base + pieces[k].begin, base + pieces[k].end});
    } else {
      split(text.substr(pieces[k].begin, pieces[k].end - pieces[k].begin), base + pieces[k].begin, next, out);
    }
  }
  flush();
}

// Joins consecutive pieces into chunks of at most chunk_size characters;
// after each chunk, pieces are dropped from the front until what is kept is
// at most chunk_overlap characters and leaves room for the next piece.
void RecursiveCharacterTextSplitter::merge(std::string_view text, size_t base,
                                           const std::vector<Span>& pieces,
                                           const std::vector<size_t>& lengths, std::vector<Span>& out) const {
  auto emit = [&](size_t first, size_t last) {  // pieces [first, last)
    std::string_view joined = text.substr(pieces[first].begin, pieces[last - 1].end - pieces[first].begin);
    std::string_view doc = strip(joined);
    if (doc.empty()) return;
    // strip returns a view into `text`, so the pointer difference is the trimmed chunk's offset.
    size_t begin = base + static_cast<size_t>(doc.data() - text.data());
    out.push_back({begin, begin + doc.size()});
  };
  size_t first = 0;
  int64_t total = 0;
  for (size_t d = 0; d < pieces.size(); ++d) {
    int64_t len = static_cast<int64_t>(lengths[d]);
    if (total + len > chunk_size_ && d > first) {
      emit(first, d);
      // With size 10, overlap 4 and lengths 4, 3, 4, the third piece would make 11, so the first
      // two are emitted. Dropping the 4 leaves 3 as overlap, and the next chunk holds 7. The loop
      // ends at the latest when total reaches 0, so `first` cannot pass `d`.
      while (total > chunk_overlap_ || (total + len > chunk_size_ && total > 0)) {
        total -= static_cast<int64_t>(lengths[first]);
        ++first;
      }
    }
    total += len;
  }
  // The last piece is still pending after the loop; the test guards against an empty list.
  if (first < pieces.size()) emit(first, pieces.size());
}

}  // namespace vorn_tessary::chunker
