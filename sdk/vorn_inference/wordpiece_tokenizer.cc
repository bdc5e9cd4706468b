/*
 * Turns text into the token ids of a BERT-style WordPiece model described by a tokenizer JSON
 * file. Loading checks that the file describes a supported pipeline and stores its settings in one
 * State, which encoding only reads. Encoding cuts out the added tokens, normalises the text
 * between them, splits it into words and matches each word greedily against the vocabulary; it
 * then truncates the pieces and puts the special ids around them. Working buffers belong to a
 * single call, not to the State.
 */
#include "vorn_inference/wordpiece_tokenizer.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_inference {

using vorn_tessary::ValueError;

namespace tokenizer_internal {

namespace {

// Both ends are inclusive.
struct Range {
  char32_t first, last;
};
// Each entry of the included file becomes a constant table k_<name>. The ranges of a table must be
// sorted and must not overlap, because in() searches them by bisection.
#define VT_UNICODE_CLASS(name, ...) constexpr Range k_##name[] = {__VA_ARGS__};
#include "vorn_inference/wordpiece_unicode.inc"
#undef VT_UNICODE_CLASS

// Finds the first range that starts after c, so only the one before it can hold c. With 5-7 and
// 10-12, c = 8 stops at the second range, and 8 > 7 says no. Stopping at the first range means c
// lies before them all.
template <size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
  const Range* r =
      std::upper_bound(ranges, ranges + N, c, [](char32_t x, const Range& r) { return x < r.first; });
  return r != ranges && c <= r[-1].last;
}

}  // namespace

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  return in(k_whitespace, c);
}

// Tab, line feed and carriage return are exempt because normalisation turns them into spaces;
// removing them would join the words on either side.
bool is_removed(char32_t c) {
  if (c < 0x80) return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
  return in(k_removed, c);
}

// All four ASCII blocks count, so symbols such as '$', '+' and '^' also become words of their own.
bool is_punctuation(char32_t c) {
  if (c < 0x80) {
    return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
  }
  return in(k_punctuation, c);
}

bool is_nonspacing_mark(char32_t c) { return c >= 0x300 && in(k_nonspacing_mark, c); }

// Covers ideographs only; kana and Hangul lie outside these ranges and are not set apart by
// spaces.
bool is_chinese(char32_t c) {
  return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x20000 && c <= 0x2a6df) ||
         (c >= 0x2a700 && c <= 0x2b73f) || (c >= 0x2b740 && c <= 0x2b81f) || (c >= 0x2b920 && c <= 0x2ceaf) ||
         (c >= 0xf900 && c <= 0xfaff) || (c >= 0x2f800 && c <= 0x2fa1f);
}

}  // namespace tokenizer_internal

using namespace tokenizer_internal;

namespace wordpiece_detail {

// With is_transparent and std::equal_to<> the map can be searched by string_view, so add_word
// looks up slices of its buffer without building a string for each.
struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using Vocab = std::unordered_map<std::string, int32_t, Hash, std::equal_to<>>;

// Content is held as code points, the form of the text it is compared with. For a normalised token
// it is the normalised spelling, not the one in the file.
struct AddedToken {
  std::u32string content;
  int32_t id;
};

}  // namespace wordpiece_detail

using wordpiece_detail::AddedToken;
using wordpiece_detail::Vocab;

struct WordPieceTokenizer::State {
  // Put in front of each refusal, so that the message tells which tokenizer was meant.
  std::string origin;
  // normaliser
  bool normalize = false, clean_text = false, chinese = false, strip_accents = false, lowercase = false;
  // model
  Vocab vocab;         // whole words and first pieces
  Vocab continuation;  // continuing pieces, keyed without their prefix
  // In bytes and with the prefix counted, so for continuing pieces it is an upper bound and not
  // the exact length.
  size_t longest_piece = 0;
  int32_t unk_id = -1;
  // Counts characters, not bytes; a longer word becomes the unknown token without any lookup.
  size_t max_input_chars = 100;
  // added tokens, matched on the raw text (normalized: false) or on the
  // normalised text (normalized: true), longest first
  std::vector<AddedToken> raw_tokens, normalized_tokens;
  // post-processor: the ids around the sequence, with their type ids
  std::vector<int32_t> prefix, suffix, prefix_types, suffix_types;
  int32_t sequence_type = 0;
  // truncation and padding
  size_t truncation = 0;
  bool truncate_left = false;
  int32_t pad = 0;

  [[noreturn]] void refuse(const std::string& what) const {
    throw ValueError(origin + ": unsupported tokenizer: " + what +
                     " (a WordPiece model with BertNormalizer and BertPreTokenizer is expected)");
  }

  // Buffers one encoding reuses from word to word.
  struct Scratch {
    // normalize_into works in cleaned and decomposed, while add_text passes normalized as its
    // output. The output must not be one of the first two, since they are cleared and swapped
    // along the way.
    std::u32string cleaned, decomposed, normalized;
    std::string bytes;
    std::vector<size_t> at;
  };
  // For a single string, as when an added token is loaded; add_text keeps one Scratch for the
  // whole text instead.
  void normalize_into(std::u32string_view in, std::u32string& out) const {
    Scratch scratch;
    normalize_into(in, out, scratch);
  }
  void normalize_into(std::u32string_view in, std::u32string& out, Scratch& scratch) const;
  void add_pieces(std::u32string_view normalized, std::vector<int32_t>& ids, Scratch& scratch) const;
  void add_word(std::u32string_view word, std::vector<int32_t>& ids, Scratch& scratch) const;
  void add_text(std::u32string_view raw, std::vector<int32_t>& ids) const;
};

namespace {

// A missing key, a null value and a parent that is no object all read as null, so lookups can be
// chained without checks. The reference may point into j and must not outlive it.
const Json& member(const Json& j, const char* key) {
  static const Json null;
  if (!j.is_object()) return null;
  auto it = j.find(key);
  return it == j.end() ? null : *it;
}

std::string type_of(const Json& j) {
  const Json& t = member(j, "type");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// A value that is not a boolean, null included, gives the fallback.
bool flag(const Json& j, const char* key, bool fallback) {
  const Json& v = member(j, key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

// The leftmost, then longest, of `tokens` in `text` from `from` on.
const AddedToken* find_added(const std::vector<AddedToken>& tokens, std::u32string_view text, size_t from,
                             size_t& at) {
  // `at` is written only on a match. Tokens must not be empty: content[0] is read, and callers
  // move on by the token's length.
  if (tokens.empty()) return nullptr;
  for (size_t i = from; i < text.size(); ++i) {
    for (const AddedToken& t : tokens) {  // longest first
      // compare clamps to the end of the text, so a token that would run past it does not match.
      if (text[i] == t.content[0] && text.compare(i, t.content.size(), t.content) == 0) {
        at = i;
        return &t;
      }
    }
  }
  return nullptr;
}

void append_lower(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
  } else if (c == 0x130) {  // the one unconditional lowercase mapping to two characters
    // u_tolower returns one character, so this pair, i and a combining dot above, has to be
    // written out.
    out.push_back('i');
    out.push_back(0x307);
  } else {
    out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
}

}  // namespace

void WordPieceTokenizer::State::normalize_into(std::u32string_view in, std::u32string& out,
                                               Scratch& scratch) const {
  out.clear();
  // Without a normaliser the text passes through unchanged, control characters included.
  if (!normalize) {
    out.assign(in);
    return;
  }
  // Below U+00C0 no character decomposes, is a mark or lowercases other
  // than A to Z: text of those alone is done in this one pass.
  std::u32string& cleaned = scratch.cleaned;
  cleaned.clear();
  cleaned.reserve(in.size() + 8);
  bool wide = false;
  for (char32_t c : in) {
    if (clean_text) {
      if (is_removed(c)) continue;
      if (is_whitespace(c)) c = ' ';
    }
    // Capital letters are lowered right here, so when nothing wider turns up the result is already
    // final.
    if (c < 0xc0) {
      cleaned.push_back(lowercase && c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    wide = true;
    // The added spaces make the pre-tokenizer see the ideograph as a word: one between a and b
    // comes out as three words.
    if (chinese && is_chinese(c)) {
      cleaned.push_back(' ');
      cleaned.push_back(c);
      cleaned.push_back(' ');
    } else {
      cleaned.push_back(c);
    }
  }
  if (!wide) {
    // Swapping instead of copying leaves the old output buffer in scratch for the next part to
    // reuse.
    out.swap(cleaned);
    return;
  }
  if (strip_accents) {
    // NFD (each character's full decomposition, then the canonical order of
    // combining marks), then every non-spacing mark dropped.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    std::u32string& decomposed = scratch.decomposed;
    decomposed.clear();
    decomposed.reserve(cleaned.size());
    icu::UnicodeString d;
    for (char32_t c : cleaned) {
      // Characters without a decomposition are kept as they are.
      if (c < 0xc0 || !nfd->getDecomposition(static_cast<UChar32>(c), d)) {
        decomposed.push_back(c);
        continue;
      }
      // ICU strings are UTF-16, so a character takes one or two units and the index moves by its
      // length.
      for (int32_t i = 0; i < d.length();) {
        UChar32 x = d.char32At(i);
        decomposed.push_back(static_cast<char32_t>(x));
        i += U16_LENGTH(x);
      }
    }
    auto combining_class = [](char32_t c) -> uint8_t {
      return c < 0x300 ? 0 : u_getCombiningClass(static_cast<UChar32>(c));
    };
    // An insertion sort of the marks by combining class: a mark moves left past marks of a higher
    // class, so 230, 220 becomes 220, 230. It stops at a base character, whose class 0 is never
    // higher, and marks of equal class keep their order.
    for (size_t i = 1; i < decomposed.size(); ++i) {
      const uint8_t cc = combining_class(decomposed[i]);
      if (cc == 0) continue;
      for (size_t j = i; j > 0 && combining_class(decomposed[j - 1]) > cc; --j) {
        std::swap(decomposed[j - 1], decomposed[j]);
      }
    }
    cleaned.clear();
    for (char32_t c : decomposed) {
      if (!is_nonspacing_mark(c)) cleaned.push_back(c);
    }
  }
  // Follows the accent step because that step can uncover capitals: U+00C9 decomposes to E and an
  // acute accent, the accent is dropped, and E becomes e only here.
  if (lowercase) {
    out.reserve(cleaned.size());
    for (char32_t c : cleaned) append_lower(c, out);
  } else {
    out.swap(cleaned);
  }
}

// Takes the longest piece that matches at the start, then the longest continuing piece after it,
// up to the end. With only "un", "##aff" and "##able" in the vocabulary, "unaffable" gives those
// three ids.
void WordPieceTokenizer::State::add_word(std::u32string_view word, std::vector<int32_t>& ids,
                                         Scratch& scratch) const {
  if (word.size() > max_input_chars) {
    ids.push_back(unk_id);
    return;
  }
  std::string& bytes = scratch.bytes;
  bytes.clear();
  std::vector<size_t>& at = scratch.at;  // byte offset of each character
  // The extra entry holds the total byte length, so a piece ending at the last character is sliced
  // like any other.
  at.resize(word.size() + 1);
  for (size_t i = 0; i < word.size(); ++i) {
    at[i] = bytes.size();
    vorn_tessary::append_utf8(word[i], bytes);
  }
  at[word.size()] = bytes.size();
  // Marks where this word's ids begin, so that they can be taken back if a later part has no
  // match.
  const size_t first = ids.size();
  for (size_t start = 0; start < word.size();) {
    const Vocab& v = start == 0 ? vocab : continuation;
    // Ends that would make a slice longer than any piece are skipped before the first lookup. If
    // even one character is too long, end falls to start, no lookup happens and the word is
    // unknown.
    size_t end = word.size();
    while (end > start && at[end] - at[start] > longest_piece) --end;
    int32_t id = -1;
    for (; end > start; --end) {
      auto it = v.find(std::string_view(bytes).substr(at[start], at[end] - at[start]));
      if (it != v.end()) {
        id = it->second;
        break;
      }
    }
    // One unmatched part makes the whole word unknown: the pieces found so far are dropped and a
    // single unknown id stands for the word.
    if (id < 0) {
      ids.resize(first);
      ids.push_back(unk_id);
      return;
    }
    ids.push_back(id);
    // A match implies end > start, so each round moves forward.
    start = end;
  }
}

void WordPieceTokenizer::State::add_pieces(std::u32string_view s, std::vector<int32_t>& ids,
                                           Scratch& scratch) const {
  // BertPreTokenizer: whitespace separates words, each punctuation character
  // is a word of its own.
  size_t begin = 0;
  // Runs one step past the last character so that a word ending the text is added too.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !is_whitespace(s[i]) && !is_punctuation(s[i])) continue;
    // Neighbouring separators leave an empty stretch, which is skipped.
    if (i > begin) add_word(s.substr(begin, i - begin), ids, scratch);
    // "don't" yields three words: "don", the apostrophe and "t".
    if (i < s.size() && is_punctuation(s[i])) add_word(s.substr(i, 1), ids, scratch);
    begin = i + 1;
  }
}

// Raw tokens are cut out first, while the text still has its original spelling; normalising
// earlier could lowercase or split them. Each stretch between them is then normalised and searched
// for the normalised tokens, and what remains goes to the pre-tokenizer.
void WordPieceTokenizer::State::add_text(std::u32string_view raw, std::vector<int32_t>& ids) const {
  Scratch scratch;
  std::u32string& normalized = scratch.normalized;
  auto normal_part = [&](std::u32string_view part) {
    normalize_into(part, normalized, scratch);
    // This view stays valid through the loop because add_pieces touches only the byte and offset
    // buffers of scratch.
    std::u32string_view n = normalized;
    size_t from = 0, at = 0;
    while (const AddedToken* t = find_added(normalized_tokens, n, from, at)) {
      add_pieces(n.substr(from, at - from), ids, scratch);
      ids.push_back(t->id);
      // Moves past the match, so a token's own text is never split into pieces. Tokens are not
      // empty, so the loop ends.
      from = at + t->content.size();
    }
    add_pieces(n.substr(from), ids, scratch);
  };
  size_t from = 0, at = 0;
  while (const AddedToken* t = find_added(raw_tokens, raw, from, at)) {
    normal_part(raw.substr(from, at - from));
    ids.push_back(t->id);
    from = at + t->content.size();
  }
  normal_part(raw.substr(from));
}

// Fills the State section by section and refuses anything it could not reproduce faithfully. The
// order matters in one place: the normaliser flags must be set before the added tokens are read,
// because some of those are normalised with them.
WordPieceTokenizer WordPieceTokenizer::from_json(const Json& j, const std::string& origin) {
  auto s = std::make_shared<State>();
  s->origin = origin;
  if (!j.is_object()) s->refuse("the file holds no JSON object");

  const Json& model = member(j, "model");
  if (type_of(model) != "WordPiece") {
    s->refuse("model type '" + type_of(model) + "'");
  }
  const Json& vocab = member(model, "vocab");
  if (!vocab.is_object() || vocab.empty()) s->refuse("the WordPiece model has no vocabulary");
  // Only a missing or non-string prefix falls back to "##"; an explicit empty one is kept and has
  // its own meaning below.
  const std::string prefix = member(model, "continuing_subword_prefix").is_string()
                                 ? member(model, "continuing_subword_prefix").get<std::string>()
                                 : "##";
  s->vocab.reserve(vocab.size());
  for (auto it = vocab.begin(); it != vocab.end(); ++it) {
    if (!it.value().is_number_integer()) s->refuse("a vocabulary id that is not an integer");
    const std::string& piece = it.key();
    const auto id = it.value().get<int32_t>();
    // A continuing piece is stored twice: "##ing" goes into vocab by its full name and into
    // continuation as "ing". A piece that is just the prefix goes into vocab only.
    s->vocab.emplace(piece, id);
    if (!prefix.empty() && piece.size() > prefix.size() && piece.compare(0, prefix.size(), prefix) == 0) {
      s->continuation.emplace(piece.substr(prefix.size()), id);
    }
    s->longest_piece = std::max(s->longest_piece, piece.size());
  }
  // Without a prefix nothing marks a continuing piece, so each piece may stand at the start or
  // further on.
  if (prefix.empty()) s->continuation = s->vocab;
  const std::string unk =
      member(model, "unk_token").is_string() ? member(model, "unk_token").get<std::string>() : "[UNK]";
  // Required at load time because add_word falls back on this id without checking it.
  auto unk_it = s->vocab.find(unk);
  if (unk_it == s->vocab.end()) s->refuse("the unknown token '" + unk + "' is not in the vocabulary");
  s->unk_id = unk_it->second;
  if (member(model, "max_input_chars_per_word").is_number_integer()) {
    s->max_input_chars = member(model, "max_input_chars_per_word").get<size_t>();
  }

  const Json& norm = member(j, "normalizer");
  // No normaliser leaves all the flags false, and the text is then used as written.
  if (!norm.is_null()) {
    if (type_of(norm) != "BertNormalizer") s->refuse("normalizer type '" + type_of(norm) + "'");
    s->normalize = true;
    s->clean_text = flag(norm, "clean_text", true);
    s->chinese = flag(norm, "handle_chinese_chars", true);
    s->lowercase = flag(norm, "lowercase", true);
    // Must come after lowercase has been read, since that is its fallback.
    s->strip_accents = flag(norm, "strip_accents", s->lowercase);  // null follows lowercase
  }
  const Json& pre = member(j, "pre_tokenizer");
  if (type_of(pre) != "BertPreTokenizer") s->refuse("pre-tokenizer type '" + type_of(pre) + "'");

  if (const Json& added = member(j, "added_tokens"); added.is_array()) {
    for (const Json& t : added) {
      if (!member(t, "content").is_string() || !member(t, "id").is_number_integer()) {
        s->refuse("an added token without content or id");
      }
      // lstrip and rstrip take whitespace beside the token, which the
      // pre-tokenizer drops anyway.
      if (flag(t, "single_word", false)) s->refuse("added token matched as a single word");
      AddedToken a{vorn_tessary::decode_utf8(member(t, "content").get<std::string>()),
                   member(t, "id").get<int32_t>()};
      // An empty token would match at every position and never move the search forward.
      if (a.content.empty()) continue;
      // When the file does not say, special tokens are matched on the raw text and the others on
      // the normalised text.
      if (flag(t, "normalized", !flag(t, "special", false))) {
        std::u32string n;
        // The token goes through the same rules as the text it will be sought in: with lowercasing
        // on, "[NEW]" is kept as "[new]". A token that normalises to nothing is dropped.
        s->normalize_into(a.content, n);
        if (n.empty()) continue;
        a.content = std::move(n);
        s->normalized_tokens.push_back(std::move(a));
      } else {
        s->raw_tokens.push_back(std::move(a));
      }
    }
    for (auto* list : {&s->raw_tokens, &s->normalized_tokens}) {
      // find_added takes the first hit at a position, so longer tokens must come first. Tokens of
      // equal length keep the order of the file.
      std::stable_sort(list->begin(), list->end(), [](const AddedToken& a, const AddedToken& b) {
        return a.content.size() > b.content.size();
      });
    }
  }

  const Json& post = member(j, "post_processor");
  const std::string post_type = type_of(post);
  // Reads an entry made of a token and its id, and uses the id only.
  auto special_pair = [&](const char* key) -> int32_t {
    const Json& p = member(post, key);
    if (!p.is_array() || p.size() != 2 || !p[1].is_number_integer())
      s->refuse(post_type + " without '" + key + "'");
    return p[1].get<int32_t>();
  };
  if (post_type == "TemplateProcessing") {
    const Json& single = member(post, "single");
    const Json& specials = member(post, "special_tokens");
    if (!single.is_array()) s->refuse("TemplateProcessing without a single template");
    // `after` turns true at the sequence item: special tokens before it go to the prefix, those
    // behind it to the suffix.
    bool after = false, seen = false;
    for (const Json& item : single) {
      if (const Json& seq = member(item, "Sequence"); seq.is_object()) {
        if (seen) s->refuse("a single template with two sequences");
        seen = after = true;
        s->sequence_type =
            member(seq, "type_id").is_number_integer() ? member(seq, "type_id").get<int32_t>() : 0;
        continue;
      }
      const Json& sp = member(item, "SpecialToken");
      if (!member(sp, "id").is_string())
        s->refuse("a template item that is neither sequence nor special token");
      // The template names a token, and its ids are looked up under that name in special_tokens.
      const Json& tok = member(specials, member(sp, "id").get<std::string>().c_str());
      const Json& ids = member(tok, "ids");
      if (!ids.is_array()) s->refuse("a special token of the template without ids");
      const int32_t type =
          member(sp, "type_id").is_number_integer() ? member(sp, "type_id").get<int32_t>() : 0;
      // A token may stand for several ids. Each gets the token's type, which keeps the id and type
      // lists the same length.
      for (const Json& id : ids) {
        (after ? s->suffix : s->prefix).push_back(id.get<int32_t>());
        (after ? s->suffix_types : s->prefix_types).push_back(type);
      }
    }
  } else if (post_type == "BertProcessing" || post_type == "RobertaProcessing") {
    s->prefix = {special_pair("cls")};
    s->suffix = {special_pair("sep")};
    s->prefix_types = s->suffix_types = {0};
  } else if (!post.is_null()) {
    // An absent post-processor is accepted and adds nothing around the sequence; an unknown one is
    // refused, since its ids would be missing from the result.
    s->refuse("post-processor type '" + post_type + "'");
  }

  if (const Json& trunc = member(j, "truncation"); trunc.is_object()) {
    if (member(trunc, "max_length").is_number_integer())
      s->truncation = member(trunc, "max_length").get<size_t>();
    // Anything but "Left" cuts at the end of the text.
    s->truncate_left =
        member(trunc, "direction").is_string() && member(trunc, "direction").get<std::string>() == "Left";
  }
  // The padding section wins, then a "[PAD]" entry of the vocabulary; with neither the id stays 0.
  if (const Json& pad = member(j, "padding"); member(pad, "pad_id").is_number_integer()) {
    s->pad = member(pad, "pad_id").get<int32_t>();
  } else if (auto it = s->vocab.find("[PAD]"); it != s->vocab.end()) {
    s->pad = it->second;
  }
  return WordPieceTokenizer(std::move(s));
}

WordPieceTokenizer WordPieceTokenizer::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vorn_tessary::FileNotFoundError("No such file: '" + path + "'");
  std::stringstream buf;
  buf << in.rdbuf();
  Json j;
  // A syntax error is raised again as ValueError with the path in it, so bad JSON and an
  // unsupported tokenizer reach the caller as the same type.
  try {
    j = vorn_tessary::loads(buf.str());
  } catch (const vorn_tessary::JSONDecodeError& e) {
    throw ValueError(path + " is not a tokenizer description: " + e.what());
  }
  return from_json(j, path);
}

std::vector<int32_t> WordPieceTokenizer::encode(std::string_view text, size_t max_length) const {
  const State& s = *state_;
  std::vector<int32_t> pieces;
  s.add_text(vorn_tessary::decode_utf8(text), pieces);
  // A max_length of 0 means the limit from the file; if that is 0 as well, nothing is cut.
  if (max_length == 0) max_length = s.truncation;
  const size_t extra = s.prefix.size() + s.suffix.size();
  if (max_length > 0) {
    // Special ids count towards the limit: with max_length 8 and 2 of them, ten pieces are cut to
    // 6. The comparison keeps the unsigned subtraction from wrapping when the limit is smaller
    // than their number.
    const size_t room = max_length > extra ? max_length - extra : 0;
    if (pieces.size() > room) {
      if (s.truncate_left) {
        // Drops pieces from the front and so keeps the last `room` of them.
        pieces.erase(pieces.begin(), pieces.end() - static_cast<std::ptrdiff_t>(room));
      } else {
        pieces.resize(room);
      }
    }
  }
  std::vector<int32_t> ids;
  ids.reserve(pieces.size() + extra);
  ids.insert(ids.end(), s.prefix.begin(), s.prefix.end());
  ids.insert(ids.end(), pieces.begin(), pieces.end());
  ids.insert(ids.end(), s.suffix.begin(), s.suffix.end());
  return ids;
}

// `length` is the size of an encode result, special ids included. All positions start with the
// sequence's type, then both ends are overwritten, the suffix counted back from the end: with one
// id on each side and length 5, positions 1 to 3 keep the sequence type.
std::vector<int32_t> WordPieceTokenizer::type_ids(size_t length) const {
  const State& s = *state_;
  std::vector<int32_t> t(length, s.sequence_type);
  for (size_t i = 0; i < s.prefix_types.size() && i < length; ++i) t[i] = s.prefix_types[i];
  for (size_t i = 0; i < s.suffix_types.size() && i < length; ++i) {
    t[length - s.suffix_types.size() + i] = s.suffix_types[i];
  }
  return t;
}

int32_t WordPieceTokenizer::pad_id() const { return state_->pad; }
// 0 when the tokenizer file sets no limit.
size_t WordPieceTokenizer::truncation_length() const { return state_->truncation; }

}  // namespace vorn_inference
