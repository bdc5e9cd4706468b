// vorn_inference embeddings: invokers that turn texts into vectors.
//   auto invoker = build_em_invoker({{"model_id", "hashed/256"}});
//   std::vector<Vector> v = invoker->invoke({"first text", "second text"});
// model_id "hashed" or "hashed/<dimension>": the deterministic offline
// embedder (hashed word features, L2-normalised; 256 dimensions unless
// given). model_id "openai/<model>": an OpenAI-compatible /v1/embeddings
// endpoint; config {"base_url", "dimensions", "timeout"}, credentials the
// API key (a string, or {"api_key": ...}). model_id
// "huggingface/<org>/<name>": a sentence-embedding model of the Hugging Face
// hub run here with ONNX Runtime (LocalEMInvoker, local_em_invoker.h),
// loaded by name, kept in the hub's cache folder and used offline once
// cached, e.g. "huggingface/Xenova/all-MiniLM-L6-v2"; "huggingface/<folder>"
// with a folder path (absolute, or starting with "./", "../" or "~/", or an
// existing folder) runs the model in that folder; config {"precision":
// "fp32" (onnx/model.onnx, the default) or "int8" (onnx/model_quantized.onnx),
// "batch_size" (texts per run, 32), "threads" (ONNX Runtime's intra-op
// threads, 0 for its default)}. Invokers may be shared between threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorn_core/exceptions.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary {
class HttpClient;
}

namespace vorn_inference {

using Json = vorn_tessary::Json;
using Vector = std::vector<float>;

// The longest answer body a provider call reads (embeddings and completions);
// a longer one fails the call with ProviderError (MalformedResponseError for
// a completion).
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

class BaseEMInvoker {
 public:
  virtual ~BaseEMInvoker() = default;
  // One vector per text, in order.
  virtual std::vector<Vector> invoke(const std::vector<std::string>& texts) = 0;
};

// The provider could not be reached, or answered with an error. The message
// never holds the API key.
class ProviderError : public vorn_core::BaseError {
 public:
  ProviderError(std::string message, long status = 0)
      : vorn_core::BaseError(std::move(message)), status_(status) {}
  const char* name() const noexcept override {
    return status_ == 0 ? "ProviderConnectionError" : "ProviderError";
  }
  const char* py_module() const noexcept override { return "vorn_inference.exceptions"; }
  Json py_attributes() const override;
  long status() const { return status_; }

 private:
  long status_;
};

class HashedEMInvoker : public BaseEMInvoker {
 public:
  explicit HashedEMInvoker(int64_t dimension = 256);
  std::vector<Vector> invoke(const std::vector<std::string>& texts) override;
  // One text's vector.
  Vector embed(const std::string& text) const;

 private:
  int64_t dimension_;
};

class OpenAICompatibleEMInvoker : public BaseEMInvoker {
 public:
  OpenAICompatibleEMInvoker(std::string model, std::string base_url, std::string api_key,
                            int64_t dimensions = 0, double timeout_seconds = 60);
  ~OpenAICompatibleEMInvoker() override;
  // Raises ProviderError for a failed request or an answer that does not
  // hold one embedding per text.
  std::vector<Vector> invoke(const std::vector<std::string>& texts) override;

 private:
  std::string model_, base_url_, api_key_;
  int64_t dimensions_;
  double timeout_;
  std::unique_ptr<vorn_tessary::HttpClient> http_;
};

// The local embedder (LocalEMInvoker, local_em_invoker.h) of the model_id
// "huggingface/<name>": `name` and `config` as described above.
std::shared_ptr<BaseEMInvoker> build_local_em_invoker(const std::string& name, const Json& config);

// Builds an invoker from the named options model_id (required; KeyError
// when absent), credentials and config. Raises ValueError for an unknown
// provider, TypeError for options of the wrong kind.
std::shared_ptr<BaseEMInvoker> build_em_invoker(const Json& kwargs);

}  // namespace vorn_inference
