/*
 * Compares tokenizer output with recorded goldens and checks truncation and refusals on small
 * inputs. One parsed goldens document supplies the model's repo name, the sample texts, a digest
 * per block of code points and the character class ranges. The model's tokenizer is built from
 * that repo name on first use, so it depends on the goldens loading first, and later tests in the
 * process share it.
 */
#include "vorn_inference/wordpiece_tokenizer.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vorn_inference/model_hub.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_inference {
namespace {

// Goldens from `tokenizers` (testdata/embedding/make_goldens.py) over the
// tokenizer.json of the model they name, fetched from the hub.
const Json& goldens() {
  // Parsed once, on the first call. A file that can't be opened yields no text, so the parse
  // throws and the next call tries again.
  static const Json g = [] {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/embedding/token_ids.json");
    std::stringstream b;
    b << in.rdbuf();
    return Json::parse(b.str());
  }();
  return g;
}

const WordPieceTokenizer& model_tokenizer() {
  static const WordPieceTokenizer t = WordPieceTokenizer::from_file(
      *ModelHub().file(goldens()["repo"].get<std::string>(), "tokenizer.json", false));
  return t;
}

// This exact layout goes into the block digests: ids 5 and 7 give "[5, 7]" and a newline, no ids
// give "[]". Changing even a space changes every digest.
std::string ids_line(const std::vector<int32_t>& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
  return s + "]\n";
}

TEST(WordPieceTokenizer, GivesTheIdsTokenizersGives) {
  for (const Json& c : goldens()["cases"]) {
    const std::string text = c["text"].get<std::string>();
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(model_tokenizer().encode(text), c["ids"].get<std::vector<int32_t>>());
  }
}

// Every code point alone, block by block: lowercasing, accents stripped
// after NFD, controls removed, ideographs spaced, unknown words.
TEST(WordPieceTokenizer, EveryCodePointAloneAsTokenizersGives) {
  for (const auto& [block, digest] : goldens()["code_point_blocks"].items()) {
    // A block key is a decimal index: "3" starts at 3 * 4096 = 12288, which is U+3000.
    const char32_t first = static_cast<char32_t>(std::stoul(block)) * 4096;
    std::string lines;
    for (char32_t c = first; c < first + 4096 && c < 0x110000; ++c) {
      // Surrogates have no UTF-8 form and add no line, so block 13 (from U+D000) hashes 2048 lines
      // instead of 4096.
      if (c >= 0xd800 && c < 0xe000) continue;
      std::string s;
      vorn_tessary::append_utf8(c, s);
      lines += ids_line(model_tokenizer().encode(s));
    }
    EXPECT_EQ(vorn_tessary::sha256_hex(lines), digest.get<std::string>())
        << "code points from U+" << std::hex << static_cast<uint32_t>(first);
  }
}

TEST(WordPieceTokenizer, CharacterClassesAreTokenizers) {
  struct Class {
    const char* name;
    bool (*is)(char32_t);
  };
  const Class classes[] = {{"removed", tokenizer_internal::is_removed},
                           {"whitespace", tokenizer_internal::is_whitespace},
                           {"punctuation", tokenizer_internal::is_punctuation}};
  for (const Class& k : classes) {
    std::vector<bool> want(0x110000, false);
    for (const Json& r : goldens()[k.name]) {
      // Each golden range is a pair with both ends included.
      for (uint32_t c = r[0].get<uint32_t>(); c <= r[1].get<uint32_t>(); ++c) want[c] = true;
    }
    int wrong = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
      if (c >= 0xd800 && c < 0xe000) continue;
      // Whitespace and punctuation are told apart only among what is kept.
      if (k.is != tokenizer_internal::is_removed && tokenizer_internal::is_removed(c)) continue;
      // The count goes up only on a mismatch, and only the first five are printed, so a badly
      // wrong table doesn't flood the log.
      if (k.is(c) != want[c] && ++wrong <= 5) {
        ADD_FAILURE() << k.name << " U+" << std::hex << static_cast<uint32_t>(c) << ": want " << want[c];
      }
    }
    EXPECT_EQ(wrong, 0) << k.name;
  }
}

TEST(WordPieceTokenizer, TruncatesToTheLengthAsked) {
  const std::string text = "one two three four five six";
  const std::vector<int32_t> all = model_tokenizer().encode(text, 512);
  // Six words of one piece each plus a special token at either end; the picks below rely on this.
  ASSERT_EQ(all.size(), 8u);
  const std::vector<int32_t> cut = model_tokenizer().encode(text, 5);
  // A limit of 5 leaves 5 - 2 = 3 pieces between the special tokens, and a limit of 2 leaves none.
  EXPECT_EQ(cut, (std::vector<int32_t>{all[0], all[1], all[2], all[3], all.back()}));
  EXPECT_EQ(model_tokenizer().encode(text, 2), (std::vector<int32_t>{all[0], all.back()}));
  EXPECT_EQ(model_tokenizer().type_ids(5), std::vector<int32_t>(5, 0));
}

TEST(WordPieceTokenizer, RefusesOtherKindsByName) {
  const Json base = {{"model", {{"type", "WordPiece"}, {"vocab", {{"[UNK]", 0}, {"a", 1}}}}},
                     {"normalizer", {{"type", "BertNormalizer"}}},
                     {"pre_tokenizer", {{"type", "BertPreTokenizer"}}}};
  struct Case {
    const char* pointer;
    Json value;
    const char* want;
  };
  const Case cases[] = {
      {"/model/type", "BPE", "model type 'BPE'"},
      {"/normalizer", {{"type", "NFKC"}}, "normalizer type 'NFKC'"},
      {"/pre_tokenizer", {{"type", "Metaspace"}}, "pre-tokenizer type 'Metaspace'"},
      {"/post_processor", {{"type", "ByteLevel"}}, "post-processor type 'ByteLevel'"},
      {"/model/vocab", {{"a", 1}}, "unknown token '[UNK]'"},
      {"/added_tokens", {{{"id", 2}, {"content", "x"}, {"single_word", true}}}, "single word"},
  };
  // The base must load and encode first, so that a refusal below comes from the one part replaced.
  // "A" gives the id of "a" because the normalizer lowercases by default.
  EXPECT_EQ(WordPieceTokenizer::from_json(base, "t.json").encode("a A"), (std::vector<int32_t>{1, 1}));
  for (const Case& c : cases) {
    Json j = base;
    // Assigning through a pointer also creates a key the base lacks, such as /post_processor.
    j[Json::json_pointer(c.pointer)] = c.value;
    try {
      WordPieceTokenizer::from_json(j, "t.json");
      ADD_FAILURE() << c.pointer;
    } catch (const vorn_tessary::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("t.json"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vorn_inference
