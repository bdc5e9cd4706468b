// LocalEMInvoker: a sentence-embedding model run on this machine with ONNX
// Runtime, from the Hugging Face hub (model_hub.h) or a folder.
//   auto em = build_em_invoker({{"model_id", "huggingface/Xenova/all-MiniLM-L6-v2"}});
//   std::vector<Vector> v = em->invoke({"first text", "second text"});
// A model is a folder (or hub repository) holding tokenizer.json (a
// BERT-family WordPiece tokenizer, wordpiece_tokenizer.h) and the ONNX graph
// onnx/model.onnx (precision "fp32") or onnx/model_quantized.onnx ("int8"),
// either also at the top of the folder. Texts are tokenised as the
// `tokenizers` library does, cut at the model's maximum length, run in
// batches padded to their longest text, pooled and normalised:
//   - with the sentence-transformers configuration (modules.json: a
//     Transformer, then Pooling with its config.json, then optionally
//     Normalize), as that says: the pooling modes (cls, max, mean,
//     mean_sqrt_len_tokens, weightedmean, lasttoken; several are
//     concatenated in that order), sentence_bert_config.json's
//     max_seq_length and do_lower_case;
//   - without it (ONNX exports such as Xenova's), mean pooling over the
//     tokens, then L2 normalisation;
// the maximum length, where no max_seq_length says it, is tokenizer.json's
// truncation, else the smaller of tokenizer_config.json's model_max_length
// and config.json's max_position_embeddings. Batches are padded to their
// longest text (not to tokenizer.json's fixed padding, which changes no
// vector); an int8 graph quantises its activations over the whole batch, so
// there a text's vector depends a little on the texts batched with it, as
// it does when the Python stack runs the same batch.
// The graph runs through the ONNX Runtime session the host installed with
// set_onnx_session_factory (the Python module installs one over the
// onnxruntime package). One model is loaded once per process (per path,
// precision and thread count) and shared by every invoker and thread that
// asks for it; invokers may be shared between threads.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorn_inference/em_invoker.h"

namespace vorn_inference {

// An ONNX Runtime inference session over one graph file. Threads may run it
// at once.
class OnnxSession {
 public:
  virtual ~OnnxSession() = default;
  // Whether the graph takes the input `name`.
  virtual bool has_input(const std::string& name) const = 0;
  // Runs the graph on `rows` x `length` int64 inputs, given by name (those
  // the graph takes), and hands `take` its token embeddings, rows x length
  // x `hidden` floats in row-major order, valid during the call.
  using Take = std::function<void(const float* embeddings, int64_t hidden)>;
  virtual void run(const std::vector<std::pair<std::string, const int64_t*>>& inputs, int64_t rows,
                   int64_t length, const Take& take) = 0;
};

// Opens `path` with `threads` intra-op threads (0: ONNX Runtime's default).
using OnnxSessionFactory = std::function<std::shared_ptr<OnnxSession>(const std::string& path, int threads)>;
// Installs the factory every later model load uses; thread-safe.
void set_onnx_session_factory(OnnxSessionFactory factory);

class LocalEMInvoker : public BaseEMInvoker {
 public:
  struct Options {
    std::string precision = "fp32";  // "fp32" or "int8"
    int64_t batch_size = 32;         // texts per run of the graph
    int64_t threads = 0;             // ONNX Runtime's intra-op threads; 0: its default
  };
  // `source` is a hub repository id ("org/name") or, when `is_folder`, a
  // folder. Raises ValueError for bad options, a folder that is not a model
  // (no tokenizer.json, no ONNX graph of the precision) or an unsupported
  // tokenizer or sentence-transformers module; the hub's errors
  // (model_hub.h); RuntimeError when no ONNX Runtime session factory is
  // installed.
  LocalEMInvoker(const std::string& source, bool is_folder, const Options& options);
  ~LocalEMInvoker() override;

  // Raises what the session raises.
  std::vector<Vector> invoke(const std::vector<std::string>& texts) override;

  // The token ids the model is given for `text` (special tokens included,
  // truncated at the maximum length).
  std::vector<int32_t> token_ids(const std::string& text) const;
  // The maximum length in tokens.
  size_t max_length() const;

  struct Model;

 private:
  std::shared_ptr<const Model> model_;
  size_t batch_size_;
};

namespace local_em_internal {
// The pooling modes of a sentence-transformers Pooling configuration;
// none (mean) when the configuration is null. Raises ValueError for a
// configuration that selects no mode.
struct Pooling {
  bool cls = false, max = false, mean = true, mean_sqrt = false, weighted = false, last = false;
  static Pooling from_config(const Json& config, const std::string& origin);
};
// The pooled (and, when `normalize`, L2-normalised) vector of one row of
// token embeddings (`length` x `hidden`) under its attention mask (ones
// then zeros). Exposed for tests.
Vector pool(const float* embeddings, const int64_t* mask, int64_t length, int64_t hidden,
            const Pooling& modes, bool normalize);
}  // namespace local_em_internal

}  // namespace vorn_inference
