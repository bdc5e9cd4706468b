// Recursive character text splitting: cuts a text at the first separator of
// a priority list that occurs in it, merges the pieces back into chunks of
// at most `chunk_size` characters (code points) with up to `chunk_overlap`
// characters repeated between neighbours, and cuts every piece that is still
// too long at the next separators in turn.
//   RecursiveCharacterTextSplitter s({"\n\n", "\n", " ", ""}, 1800, 360);
//   std::vector<std::string> chunks = s.split_text(text);
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn_tessary::chunker {

// What the chunkers need of a text splitter; a caller's own splitter (a
// Python object, through an adapter) stands here too.
class TextSplitter {
 public:
  virtual ~TextSplitter();
  // The chunks of `text`, in text order; each is one contiguous piece of the
  // text, possibly trimmed of white space at its ends. No chunk for an
  // empty text.
  virtual std::vector<std::string> split_text(const std::string& text) const = 0;
  // The settings a chunker reads back to derive a splitter for one call;
  // nullopt when this splitter does not hold the setting.
  virtual std::optional<std::vector<std::string>> separators() const;
  virtual std::optional<int64_t> chunk_size() const;
  virtual std::optional<int64_t> chunk_overlap() const;
};

// Separators are tried in order; a separator stays at the start of the
// piece that follows it, "" cuts between characters. Chunks are trimmed of
// Python white space and empty ones dropped; a piece of at least
// `chunk_size` characters with no separator left to try is kept whole,
// untrimmed. Immutable once built; threads may share it.
class RecursiveCharacterTextSplitter : public TextSplitter {
 public:
  // An empty separator list means {"\n\n", "\n", " ", ""}. Raises
  // ValueError for a chunk size below 1, a negative overlap, or an overlap
  // larger than the chunk size.
  RecursiveCharacterTextSplitter(std::vector<std::string> separators, int64_t chunk_size,
                                 int64_t chunk_overlap);

  std::vector<std::string> split_text(const std::string& text) const override;
  std::optional<std::vector<std::string>> separators() const override { return separators_; }
  std::optional<int64_t> chunk_size() const override { return chunk_size_; }
  std::optional<int64_t> chunk_overlap() const override { return chunk_overlap_; }

 private:
  struct Span {
    size_t begin, end;  // byte offsets into the whole text
  };
  void split(std::string_view text, size_t base, size_t first_separator, std::vector<Span>& out) const;
  void merge(std::string_view text, size_t base, const std::vector<Span>& pieces,
             const std::vector<size_t>& lengths, std::vector<Span>& out) const;

  std::vector<std::string> separators_;
  int64_t chunk_size_;
  int64_t chunk_overlap_;
};

}  // namespace vorn_tessary::chunker
