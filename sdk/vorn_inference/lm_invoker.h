// vorn_inference language models: a client of the OpenAI-compatible chat
// completions API with JSON-schema structured output, its retry settings,
// the typed provider errors, and the request processor that fills a prompt
// builder's templates and calls the model, one request or many at once.
//   auto invoker = build_lm_invoker({{"model_id", "openai/gpt-4o-mini"},
//       {"credentials", {{"api_key", key}, {"base_url", "http://127.0.0.1:8000/v1"}}},
//       {"config", {{"response_schema", schema}}}});
//   LMRequestProcessor processor(PromptBuilder(system, "{text}"), invoker);
//   LMOutput out = processor.process({{"text", "..."}});  // out.structured_output
// The API key goes only into the Authorization header: never into an error
// message, a log line or a description of the invoker.
#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_core/retry.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_inference/prompt_builder.h"
#include "vorn_tessary/base/http_client.h"

namespace vorn_inference {

// How a model call is retried and timed (vorn_core/retry.h).
using vorn_core::RetryConfig;

// The typed failures of a model call, all ProviderError (status 0 when no
// HTTP answer came). Messages carry the provider's own explanation where it
// gave one, never the API key.
#define VORN_PROVIDER_ERROR(Name)                                \
  class Name : public ProviderError {                            \
   public:                                                       \
    using ProviderError::ProviderError;                          \
    const char* name() const noexcept override { return #Name; } \
  };
VORN_PROVIDER_ERROR(ProviderAuthError)         // 401, 403
VORN_PROVIDER_ERROR(ProviderRateLimitError)    // 429
VORN_PROVIDER_ERROR(APITimeoutError)           // no answer in time, 408
VORN_PROVIDER_ERROR(ContextOverflowError)      // the prompt exceeds the context window
VORN_PROVIDER_ERROR(ModelNotFoundError)        // 404, unknown model
VORN_PROVIDER_ERROR(ProviderInvalidArgsError)  // other 400, 413, 422
VORN_PROVIDER_ERROR(ProviderServerError)       // 5xx
VORN_PROVIDER_ERROR(ProviderConnectionError)   // no connection
VORN_PROVIDER_ERROR(MalformedResponseError)    // a 2xx answer that is no completion
#undef VORN_PROVIDER_ERROR

// True for the errors worth another attempt.
bool is_retryable(const ProviderError& error);

// A model's answer: the message text and, when a response schema was asked
// for, the JSON value the text holds (null when the text is no JSON, or the
// model refused).
struct LMOutput {
  std::string response;
  Json structured_output;
  std::string finish_reason;

  // The answer's text (the message text; empty when the model gave none).
  const std::string& text() const { return response; }
};

// A structured-output schema: a name and a JSON Schema document.
struct ResponseSchema {
  std::string name;
  Json schema;  // null: plain text answers
};

class BaseLMInvoker {
 public:
  virtual ~BaseLMInvoker() = default;

  // The HTTP request of one call.
  virtual vorn_tessary::HttpRequest build_request(const std::vector<LMMessage>& messages) const = 0;
  // The output of a 2xx answer, or the typed error of any answer.
  virtual LMOutput read_response(const vorn_tessary::HttpResponse& response) const = 0;
  // The typed error for a request that got no answer.
  virtual std::exception_ptr transport_failure(const vorn_tessary::HttpTransportError& e) const = 0;
  virtual const RetryConfig& retry_config() const = 0;
  // Model and endpoint, for logs (no credentials).
  virtual std::string describe() const = 0;
};

class OpenAICompatibleLMInvoker : public BaseLMInvoker {
 public:
  // `default_hyperparameters` (a mapping) joins every request's body
  // ("temperature", "max_tokens", ...).
  OpenAICompatibleLMInvoker(std::string model, std::string base_url, std::string api_key,
                            ResponseSchema schema, RetryConfig retry,
                            Json default_hyperparameters = Json::object());

  vorn_tessary::HttpRequest build_request(const std::vector<LMMessage>& messages) const override;
  LMOutput read_response(const vorn_tessary::HttpResponse& response) const override;
  std::exception_ptr transport_failure(const vorn_tessary::HttpTransportError& e) const override;
  const RetryConfig& retry_config() const override { return retry_; }
  std::string describe() const override;

 private:
  // `text` with the API key masked.
  std::string scrub(std::string text) const;

  std::string model_, base_url_, api_key_;
  ResponseSchema schema_;
  RetryConfig retry_;
  Json hyperparameters_;
};

// Builds an invoker from the named options model_id ("openai/<model>";
// KeyError when absent), credentials (an API key string, or a mapping with
// "api_key" and optionally "base_url"; none reads the environment variables
// OPENAI_API_KEY and OPENAI_BASE_URL) and config ("response_schema" a
// {"name", "schema"} mapping, "retry_config" a RetryConfig mapping,
// "default_hyperparameters" a mapping, "base_url"). Raises ValueError for an
// unknown provider or setting, TypeError for options of the wrong kind.
std::shared_ptr<BaseLMInvoker> build_lm_invoker(const Json& kwargs);

// Fills a prompt builder's templates and calls the model. Holds no state
// between calls: threads may share one processor.
class LMRequestProcessor {
 public:
  LMRequestProcessor(PromptBuilder prompt_builder, std::shared_ptr<BaseLMInvoker> lm_invoker);

  // One call, with retries; `attachments` go with the user message, after
  // its text. Raises the template errors of PromptBuilder and the typed
  // ProviderError of the last attempt.
  LMOutput process(const Json& values, std::vector<ImagePart> attachments = {}) const;

  const PromptBuilder& prompt_builder() const { return prompt_builder_; }
  const BaseLMInvoker& lm_invoker() const { return *lm_invoker_; }

 private:
  PromptBuilder prompt_builder_;
  std::shared_ptr<BaseLMInvoker> lm_invoker_;
};

// One call of run_concurrently: a processor, its template values and the
// images sent after the user message's text.
struct LMCall {
  const LMRequestProcessor* processor;
  Json values;
  std::vector<ImagePart> attachments = {};
};

// Attachments of a request, from stored media content.
struct Attachment {
  // Base64 image content (a data: URL's payload taken as it is) decoded and
  // its type sniffed from the bytes (PNG, JPEG, GIF, WebP, BMP; else
  // "application/octet-stream"). ValueError when the text is no Base64.
  static ImagePart from_base64(std::string_view content);
  // A URL handed to the provider unchanged; never fetched here.
  static ImagePart from_url(std::string url);
};

// Runs `calls` on the calling thread, at most `max_in_flight` at a time,
// started in order; a call holds its place from its first attempt to its
// completion, retry waits included. `done(index, output, error)` runs on
// the calling thread as each call ends (exactly one of output and error is
// set; a template error ends the call before any request) and finishes
// before the call's place is given to the next. Checks for interrupts
// between network waits; an interrupt, or an error thrown by `done`, drops
// the calls still running and reaches the caller.
void run_concurrently(
    const std::vector<LMCall>& calls, size_t max_in_flight,
    const std::function<void(size_t index, LMOutput* output, std::exception_ptr error)>& done);

}  // namespace vorn_inference
