// WordPieceTokenizer: a BERT-family model's own tokenizer.json (the
// `tokenizers` library's format), giving the token ids that library gives:
// BertNormalizer (clean_text, handle_chinese_chars, strip_accents,
// lowercase), BertPreTokenizer, WordPiece (unk_token,
// continuing_subword_prefix, max_input_chars_per_word), the added tokens
// matched in the text before normalisation, the TemplateProcessing,
// BertProcessing or RobertaProcessing post-processor and right or left
// truncation.
//   WordPieceTokenizer t = WordPieceTokenizer::from_file("tokenizer.json");
//   std::vector<int32_t> ids = t.encode("Hello, world!", 128);
// Immutable once built; threads may share one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_inference {

using Json = vorn_tessary::Json;

class WordPieceTokenizer {
 public:
  // Raises ValueError naming `origin` (the file) for a tokenizer kind other
  // than the one above (another model, normalizer, pre-tokenizer or
  // post-processor, an added token matched as a single word) or a malformed
  // description; FileNotFoundError when the file is missing.
  static WordPieceTokenizer from_json(const Json& description, const std::string& origin);
  static WordPieceTokenizer from_file(const std::string& path);

  // The ids of `text` with the post-processor's special tokens, its pieces
  // truncated so that the whole holds at most `max_length` ids (0: the
  // truncation tokenizer.json sets, none when it sets none).
  std::vector<int32_t> encode(std::string_view text, size_t max_length = 0) const;
  // The type id of each position of an encoding of `length` ids (as the
  // post-processor's template assigns them).
  std::vector<int32_t> type_ids(size_t length) const;
  // The id padding uses (tokenizer.json's padding, else its pad token).
  int32_t pad_id() const;
  // tokenizer.json's truncation length, or 0.
  size_t truncation_length() const;

  struct State;

 private:
  explicit WordPieceTokenizer(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

namespace tokenizer_internal {
// The character classes the normaliser and pre-tokenizer use, those of the
// `tokenizers` library (wordpiece_unicode.inc, made from it), exposed for
// tests: removed by clean_text (controls, format and private-use characters
// except tab, newline and carriage return; NUL and U+FFFD), whitespace,
// punctuation (ASCII punctuation and the P categories), non-spacing marks
// (dropped with accents), and the ideographs spaced apart.
bool is_removed(char32_t c);
bool is_whitespace(char32_t c);
bool is_punctuation(char32_t c);
bool is_nonspacing_mark(char32_t c);
bool is_chinese(char32_t c);
}  // namespace tokenizer_internal

}  // namespace vorn_inference
