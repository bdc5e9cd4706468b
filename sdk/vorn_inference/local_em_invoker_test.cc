/*
 * Checks the local embedding invoker without a real graph. Pooling is compared with vectors worked
 * out by hand, batching runs through a fake session whose output encodes the ids it was given, and
 * refusals use folders that lack one piece of a model. The folders are written under the test temp
 * directory around one tiny WordPiece tokenizer. The session factory is process-wide state: the
 * batching test installs its own and clears it at the end, and the refusal test needs none to be
 * installed.
 */
#include "vorn_inference/local_em_invoker.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/testing/temp_dir.h"

namespace vorn_inference {
namespace {

namespace fs = std::filesystem;
using local_em_internal::pool;
using local_em_internal::Pooling;

TEST(LocalEMInvoker, PoolsAsSentenceTransformersSays) {
  // Two tokens of three dimensions, then padding that must not count.
  const float e[] = {1, 2, 3, 3, -2, 1, 100, 100, 100};
  // The third token is padding; its values of 100 would show up in any pooled result that ignored
  // the mask.
  const int64_t mask[] = {1, 1, 0};
  struct Case {
    Json config;
    bool normalize;
    Vector want;
  };
  // For the first dimension (1, 3): the mean is 4 / 2 = 2, the sqrt mode divides the sum 4 by
  // sqrt(2), and the weighted mean weighs tokens by position from 1, (1*1 + 2*3) / 3 = 7/3. The
  // normalised case divides (2, 0, 2) by its length sqrt(8).
  const Case cases[] = {
      {Json(), false, {2, 0, 2}},
      {{{"pooling_mode_cls_token", true}}, false, {1, 2, 3}},
      {{{"pooling_mode_max_tokens", true}}, false, {3, 2, 3}},
      {{{"pooling_mode_mean_sqrt_len_tokens", true}}, false, {4 / std::sqrt(2.0f), 0, 4 / std::sqrt(2.0f)}},
      {{{"pooling_mode_weightedmean_tokens", true}}, false, {7 / 3.0f, -2 / 3.0f, 5 / 3.0f}},
      {{{"pooling_mode_lasttoken", true}}, false, {3, -2, 1}},
      // several modes: concatenated in sentence-transformers' order
      {{{"pooling_mode_mean_tokens", true}, {"pooling_mode_cls_token", true}}, false, {1, 2, 3, 2, 0, 2}},
      {Json(), true, {1 / std::sqrt(2.0f), 0, 1 / std::sqrt(2.0f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump());
    Vector v = pool(e, mask, 3, 3, Pooling::from_config(c.config, "config.json"), c.normalize);
    // Fatal on a mismatch, because the loop below indexes the expected vector by the size of the
    // result.
    ASSERT_EQ(v.size(), c.want.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.want[i], 1e-6);
  }
  // Mean is the default only for a null configuration; one that switches it off and names no other
  // mode leaves nothing to pool with.
  EXPECT_THROW(Pooling::from_config({{"pooling_mode_mean_tokens", false}}, "config.json"),
               vorn_tessary::ValueError);
}

// A graph whose token embedding is (id, position, 1): pooled, it shows which
// ids a row held and how many.
class FakeSession : public OnnxSession {
 public:
  // Takes every input but token_type_ids, so the invoker is also run against a graph that lacks
  // one of the usual inputs.
  bool has_input(const std::string& name) const override { return name != "token_type_ids"; }
  void run(const std::vector<std::pair<std::string, const int64_t*>>& inputs, int64_t rows, int64_t length,
           const Take& take) override {
    ++runs;
    std::vector<float> out(static_cast<size_t>(rows * length * 3));
    for (int64_t i = 0; i < rows * length; ++i) {
      // Relies on the token ids being the first input. Padding positions get values too, so only
      // the attention mask keeps them out of the mean.
      out[i * 3] = static_cast<float>(inputs[0].second[i]);
      out[i * 3 + 1] = static_cast<float>(i % length);
      out[i * 3 + 2] = 1;
    }
    take(out.data(), 3);
  }
  int runs = 0;
};

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

// The truncation to 4 counts [CLS] and [SEP], which leaves room for two tokens of the text.
const char* kTokenizer =
    R"({"model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
  "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "a": 4, "b": 5, "c": 6}},
  "normalizer": {"type": "BertNormalizer"}, "pre_tokenizer": {"type": "BertPreTokenizer"},
  "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]},
  "truncation": {"max_length": 4}})";

TEST(LocalEMInvoker, BatchesLongestFirstAndAnswersInOrder) {
  auto session = std::make_shared<FakeSession>();
  set_onnx_session_factory([&](const std::string& path, int threads) {
    EXPECT_EQ(fs::path(path).filename(), "model_quantized.onnx");
    EXPECT_EQ(threads, 2);
    return session;
  });
  const fs::path folder = vorn_testing::temp_dir() + "batching-model";
  write(folder / "tokenizer.json", kTokenizer);
  // An empty file is enough: the graph only has to exist, since the fake factory never opens it.
  write(folder / "onnx/model_quantized.onnx", "");
  LocalEMInvoker em(folder.string(), true, {.precision = "int8", .batch_size = 2, .threads = 2});
  EXPECT_EQ(em.max_length(), 4u);  // tokenizer.json's truncation
  const std::vector<std::string> texts = {"a", "b c a", "", "C B"};
  const std::vector<Vector> v = em.invoke(texts);
  // Four texts at two per batch make two runs. Their token counts are 3, 4, 2 and 4, so running
  // the longest first changes the order, and the comparison by index below shows that each answer
  // is put back in its text's place.
  EXPECT_EQ(session->runs, 2);
  ASSERT_EQ(v.size(), 4u);
  // Mean of (id, position, 1), normalised: ids [CLS] .. [SEP], cut at 4.
  auto want = [](std::vector<float> ids) {
    // For ids {2, 4, 3} the means are 3 for the id and 1 for the position, so the vector is (3, 1,
    // 1) divided by sqrt(11).
    float id = 0, pos = 0;
    for (size_t i = 0; i < ids.size(); ++i) id += ids[i], pos += static_cast<float>(i);
    Vector w = {id / ids.size(), pos / ids.size(), 1};
    float n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (float& x : w) x /= n;
    return w;
  };
  // "b c a" loses its last token to the truncation, the empty text keeps just [CLS] and [SEP], and
  // "C B" is lower-cased before the vocabulary lookup.
  const std::vector<Vector> expected = {want({2, 4, 3}), want({2, 5, 6, 3}), want({2, 3}),
                                        want({2, 6, 5, 3})};
  for (size_t i = 0; i < 4; ++i) {
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(v[i][k], expected[i][k], 1e-6) << texts[i];
  }
  // The same folder, precision and threads: the model loaded once.
  set_onnx_session_factory([](const std::string&, int) -> std::shared_ptr<OnnxSession> {
    throw std::runtime_error("loaded twice");
  });
  // The "/." spelling must lead to the model already loaded, and so must the different batch size,
  // which is left at its default here.
  EXPECT_NO_THROW(LocalEMInvoker(folder.string() + "/.", true, {.precision = "int8", .threads = 2}));
  // The factory outlives the test, and the no-runtime check in the next one expects that none is
  // set.
  set_onnx_session_factory(nullptr);
}

TEST(LocalEMInvoker, RefusesWhatIsNotAModel) {
  const fs::path root = vorn_testing::temp_dir() + "not-models";
  write(root / "no-tokenizer/onnx/model.onnx", "");
  write(root / "no-graph/tokenizer.json", kTokenizer);
  write(root / "bad-module/tokenizer.json", kTokenizer);
  write(root / "bad-module/model.onnx", "");
  write(root / "bad-module/modules.json",
        R"([{"type": "sentence_transformers.models.Dense", "path": "2_Dense"}])");
  struct Case {
    std::string folder;
    LocalEMInvoker::Options options;
    const char* want;
  };
  // The two bad-option cases point at a folder without a tokenizer and still expect the option's
  // message, so options must be checked before the folder's contents.
  const Case cases[] = {
      {"missing", {}, "does not exist"},
      {"no-tokenizer", {}, "is not a model: it has no tokenizer.json"},
      {"no-graph", {}, "has no onnx/model.onnx"},
      {"no-tokenizer", {.precision = "fp16"}, "precision must be 'fp32' or 'int8'"},
      {"no-tokenizer", {.batch_size = 0}, "batch_size must be 1 or more"},
      {"bad-module", {}, "sentence_transformers.models.Dense"},
  };
  for (const Case& c : cases) {
    try {
      LocalEMInvoker((root / c.folder).string(), true, c.options);
      // Reached only when the constructor accepts the folder; the failure is recorded and the
      // remaining cases still run.
      ADD_FAILURE() << c.folder;
    } catch (const vorn_tessary::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
    }
  }
  // A model without a runtime to run it.
  write(root / "no-runtime/tokenizer.json", kTokenizer);
  write(root / "no-runtime/model.onnx", "");
  // Tokenizer and graph are both present here, so the missing factory is the only thing left to
  // refuse.
  EXPECT_THROW(LocalEMInvoker((root / "no-runtime").string(), true, {}), vorn_tessary::RuntimeError);
  // build_em_invoker's forms: a folder path, a repository id that is not one.
  EXPECT_THROW(build_em_invoker({{"model_id", "huggingface/" + (root / "no-graph").string()}}),
               vorn_tessary::ValueError);
  EXPECT_THROW(build_em_invoker({{"model_id", "huggingface/../x"}}), vorn_tessary::ValueError);
  // A thread count given as a string is a type error; it is not converted to a number.
  EXPECT_THROW(build_em_invoker({{"model_id", "huggingface/a/b"}, {"config", {{"threads", "2"}}}}),
               vorn_tessary::TypeError);
}

}  // namespace
}  // namespace vorn_inference
