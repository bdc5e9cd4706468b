/*
 * Talks to OpenAI-compatible chat endpoints and runs many such calls at once on the calling
 * thread. build_lm_invoker checks the options and makes the invoker, and an LMRequestProcessor
 * pairs it with a prompt builder. For each call, run_concurrently formats the prompt, has the
 * invoker build the request and sends it; the invoker then turns the answer into an LMOutput or a
 * typed error. The error's type decides between a retry and the final report.
 * LMRequestProcessor::process takes the same path with a single call.
 */
#include "vorn_inference/lm_invoker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_inference {

using vorn_tessary::HttpRequest;
using vorn_tessary::HttpResponse;
using vorn_tessary::HttpTransportError;
using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

// Goes by the error's type, not its status, so the class that read_response or transport_failure
// picks also decides whether run_concurrently tries again. The types listed are those whose cause
// may pass by itself.
bool is_retryable(const ProviderError& error) {
  return dynamic_cast<const ProviderRateLimitError*>(&error) ||
         dynamic_cast<const APITimeoutError*>(&error) || dynamic_cast<const ProviderServerError*>(&error) ||
         dynamic_cast<const ProviderConnectionError*>(&error);
}

// ---------------------------------------------------------------------------
// Attachments.

namespace {

// Compares leading bytes only. Content shorter than a signature gives a shorter view, which
// compares unequal, so tiny or empty input falls through to the generic type.
std::string sniff_image_type(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // RIFF is a container that WAV and AVI files use too, so the form type at bytes 8 to 11 has to
  // match as well.
  if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("BM")) return "image/bmp";
  return "application/octet-stream";
}

}  // namespace

// Takes bare Base64 or a data URL. A media type declared in the URL wins; without one, as in
// "data:;base64,...", the type is told from the decoded bytes.
ImagePart Attachment::from_base64(std::string_view content) {
  std::string mime;
  if (content.substr(0, 5) == "data:") {
    const size_t comma = content.find(',');
    // For "data:image/png;base64,AAAA" the comma is at 21, so head is the 16 characters
    // "image/png;base64" and the type its first 9. The size test below comes before the
    // subtraction of 7, which would wrap around on a shorter head.
    const std::string_view head = content.substr(5, comma == std::string_view::npos ? 0 : comma - 5);
    if (comma == std::string_view::npos || head.size() < 7 || head.substr(head.size() - 7) != ";base64") {
      throw ValueError("attachment content is a data URL without Base64 data");
    }
    mime = std::string(head.substr(0, head.size() - 7));
    content = content.substr(comma + 1);
  }
  ImagePart part;
  part.data = vorn_tessary::base64_decode(content);
  part.mime_type = mime.empty() ? sniff_image_type(part.data) : mime;
  return part;
}

// Nothing is fetched: build_request passes the URL on for the provider to load.
ImagePart Attachment::from_url(std::string url) {
  ImagePart part;
  part.url = std::move(url);
  return part;
}

// ---------------------------------------------------------------------------
// The OpenAI-compatible invoker.

OpenAICompatibleLMInvoker::OpenAICompatibleLMInvoker(std::string model, std::string base_url,
                                                     std::string api_key, ResponseSchema schema,
                                                     RetryConfig retry, Json default_hyperparameters)
    : model_(std::move(model)),
      base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      schema_(std::move(schema)),
      retry_(retry),
      hyperparameters_(std::move(default_hyperparameters)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  // build_request walks these by key, which only a JSON object allows.
  if (!hyperparameters_.is_object()) hyperparameters_ = Json::object();
}

HttpRequest OpenAICompatibleLMInvoker::build_request(const std::vector<LMMessage>& messages) const {
  Json body = Json::object();
  body["model"] = model_;
  Json list = Json::array();
  for (const LMMessage& m : messages) {
    // A message without images keeps plain string content; one with images becomes a list of
    // parts, the text first.
    if (m.images.empty()) {
      list.push_back({{"role", m.role}, {"content", m.content}});
      continue;
    }
    Json parts = Json::array({{{"type", "text"}, {"text", m.content}}});
    for (const ImagePart& image : m.images) {
      // A URL wins over data; otherwise the bytes travel inside the request as a data URL.
      const std::string url = !image.url.empty() ? image.url
                                                 : "data:" + image.mime_type + ";base64," +
                                                       vorn_tessary::base64_encode(image.data);
      parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
    }
    list.push_back({{"role", m.role}, {"content", std::move(parts)}});
  }
  body["messages"] = std::move(list);
  for (auto it = hyperparameters_.begin(); it != hyperparameters_.end(); ++it) {
    // The defaults cannot replace the model or the conversation. The response format is written
    // after them, so a configured schema overrides a default "response_format".
    if (it.key() != "model" && it.key() != "messages") body[it.key()] = it.value();
  }
  if (!schema_.schema.is_null()) {
    body["response_format"] = {
        {"type", "json_schema"},
        {"json_schema", {{"name", schema_.name}, {"schema", schema_.schema}, {"strict", true}}}};
  }
  HttpRequest req;
  req.method = "POST";
  req.url = base_url_ + "/chat/completions";
  req.body = body.dump();
  req.timeout_seconds = retry_.timeout;
  req.max_body_bytes = kMaxAnswerBytes;
  req.headers = {{"Content-Type", "application/json"}};
  if (!api_key_.empty()) req.headers.emplace_back("Authorization", "Bearer " + api_key_);
  return req;
}

std::string OpenAICompatibleLMInvoker::scrub(std::string text) const {
  return vorn_tessary::redact_secrets(text, {api_key_});
}

namespace {

// The provider's own explanation ("error": {"message", "code", "type"}).
struct ProviderDetail {
  std::string message, code;
};

// Never throws for a body it cannot read: HTML from a proxy, say, leaves both fields empty. When
// "code" is missing, empty or not a string, "type" stands in for it.
ProviderDetail provider_detail(const std::string& body) {
  ProviderDetail d;
  try {
    Json err = Json::parse(body);
    if (err.is_object() && err.contains("error")) {
      const Json& e = err["error"];
      if (e.is_object()) {
        if (e.contains("message") && e["message"].is_string()) d.message = e["message"].get<std::string>();
        if (e.contains("code") && e["code"].is_string()) d.code = e["code"].get<std::string>();
        if (d.code.empty() && e.contains("type") && e["type"].is_string())
          d.code = e["type"].get<std::string>();
      } else if (e.is_string()) {
        d.message = e.get<std::string>();
      }
    }
  } catch (const std::exception&) {
  }
  // Counts code points rather than bytes, so the cut cannot fall inside a UTF-8 character.
  if (vorn_tessary::code_point_length(d.message) > 300)
    d.message = vorn_tessary::py_slice(d.message, 0, 300) + "...";
  return d;
}

// Only the text is lower-cased, so `what` must be passed in lower case.
bool mentions(std::string text, std::string_view what) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(what) != std::string::npos;
}

}  // namespace

// Turns an answer into an output or throws the error type that run_concurrently judges for a
// retry.
LMOutput OpenAICompatibleLMInvoker::read_response(const HttpResponse& res) const {
  const long s = res.status;
  // Redirects count as failures too: a 3xx that matches none of the tests below ends as
  // MalformedResponseError.
  if (s >= 300) {
    const ProviderDetail d = provider_detail(res.body);
    // An auth failure's explanation may quote part of the key: left out.
    const bool auth = s == 401 || s == 403;
    const std::string message = "the language model answered HTTP " + std::to_string(s) +
                                (auth || d.message.empty() ? "" : ": " + scrub(d.message));
    if (auth) throw ProviderAuthError(message, s);
    if (s == 429) throw ProviderRateLimitError(message, s);
    if (s == 408) throw APITimeoutError(message, s);
    // The specific causes must be tested before the general ranges. A 400 with the code
    // "context_length_exceeded" would otherwise be reported as ProviderInvalidArgsError, and a 404
    // or 413 likewise.
    if (s == 404 || d.code == "model_not_found") throw ModelNotFoundError(message, s);
    if (d.code == "context_length_exceeded" || mentions(d.message, "context length") ||
        mentions(d.message, "context window") || s == 413) {
      throw ContextOverflowError(message, s);
    }
    if (s >= 500) throw ProviderServerError(message, s);
    if (s >= 400) throw ProviderInvalidArgsError(message, s);
    throw MalformedResponseError(message, s);
  }
  Json answer;
  try {
    answer = Json::parse(res.body);
  } catch (const std::exception&) {
    throw MalformedResponseError("the language model answered something that is not JSON", s);
  }
  // Points into answer, so answer must outlive it. Each level is checked before the next is read,
  // as the body may be any JSON.
  const Json* message = nullptr;
  if (answer.is_object() && answer.contains("choices") && answer["choices"].is_array() &&
      !answer["choices"].empty() && answer["choices"][0].is_object() &&
      answer["choices"][0].contains("message") && answer["choices"][0]["message"].is_object()) {
    message = &answer["choices"][0]["message"];
  }
  if (!message) throw MalformedResponseError("the language model's answer holds no message", s);
  LMOutput out;
  const Json& choice = answer["choices"][0];
  if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
    out.finish_reason = choice["finish_reason"].get<std::string>();
  }
  // Null or absent content leaves the response text unset here without failing the call.
  if (message->contains("content") && (*message)["content"].is_string()) {
    out.response = (*message)["content"].get<std::string>();
  }
  // A refusal is not expected to follow the schema, so its text is not parsed.
  const bool refused = message->contains("refusal") && !(*message)["refusal"].is_null();
  if (!schema_.schema.is_null() && !refused) {
    try {
      out.structured_output = Json::parse(out.response);
    } catch (const std::exception&) {
      // Text that is not JSON does not fail the call: the structured output is null and the raw
      // text stays in response.
      out.structured_output = nullptr;
    }
  }
  return out;
}

// Returns the error instead of throwing it, so that run_concurrently can treat it like one caught
// from read_response. An oversized answer maps to a type that is_retryable does not list, while
// time-outs and connection failures map to types that it does.
std::exception_ptr OpenAICompatibleLMInvoker::transport_failure(const HttpTransportError& e) const {
  if (e.kind() == HttpTransportError::kBodyTooLarge) {
    return std::make_exception_ptr(MalformedResponseError("the language model's answer is longer than " +
                                                          std::to_string(kMaxAnswerBytes) + " bytes"));
  }
  if (e.kind() == HttpTransportError::kReadTimeout || e.kind() == HttpTransportError::kConnectTimeout) {
    return std::make_exception_ptr(APITimeoutError("the language model did not answer within " +
                                                   vorn_tessary::float_repr(retry_.timeout) + " seconds"));
  }
  return std::make_exception_ptr(
      ProviderConnectionError("the language model could not be reached: " + scrub(e.what())));
}

// Leaves the API key out and redacts the base URL, which can itself carry credentials.
std::string OpenAICompatibleLMInvoker::describe() const {
  return "OpenAICompatibleLMInvoker(model=" + vorn_tessary::repr_str(model_) +
         ", base_url=" + vorn_tessary::repr_str(vorn_tessary::redact_url(base_url_)) + ")";
}

// ---------------------------------------------------------------------------
// The factory.

namespace {

// An unset variable and an empty one look the same to the caller.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string string_option(const Json& v, const std::string& name) {
  if (!v.is_string()) throw TypeError(name + " must be a string");
  return v.get<std::string>();
}

}  // namespace

std::shared_ptr<BaseLMInvoker> build_lm_invoker(const Json& kwargs) {
  if (!kwargs.is_object() || !kwargs.contains("model_id")) throw vorn_tessary::KeyError("model_id");
  const std::string id = string_option(kwargs["model_id"], "model_id");
  const size_t slash = id.find('/');
  const std::string provider = id.substr(0, slash);
  const std::string model = slash == std::string::npos ? "" : id.substr(slash + 1);
  if (provider != "openai" && provider != "openai-compatible") {
    throw ValueError("unknown language-model provider in model_id " + vorn_tessary::repr_str(id) +
                     "; use 'openai/<model>'");
  }
  if (model.empty()) throw ValueError("model_id 'openai/<model>' names no model");

  Json config = kwargs.value("config", Json::object());
  if (config.is_null()) config = Json::object();
  if (!config.is_object()) throw TypeError("config must be a mapping");
  // Unknown settings are refused, so a misspelt name is reported instead of being ignored.
  for (auto it = config.begin(); it != config.end(); ++it) {
    const std::string& k = it.key();
    if (k != "response_schema" && k != "retry_config" && k != "default_hyperparameters" && k != "base_url") {
      throw ValueError("unknown invoker setting " + vorn_tessary::repr_str(k));
    }
  }

  // Later sources win: the environment first, then credentials, then, for the base URL, config.
  // With OPENAI_BASE_URL set and a base_url in both mappings, the one in config is used. The
  // public endpoint applies only if the result is empty.
  std::string api_key = env("OPENAI_API_KEY");
  std::string base_url = env("OPENAI_BASE_URL");
  if (kwargs.contains("credentials") && !kwargs["credentials"].is_null()) {
    const Json& c = kwargs["credentials"];
    if (c.is_string()) {
      // A plain string replaces the key alone; the base URL from the environment stays.
      api_key = c.get<std::string>();
    } else if (c.is_object()) {
      for (auto it = c.begin(); it != c.end(); ++it) {
        if (it.key() == "api_key") {
          api_key = string_option(it.value(), "credentials['api_key']");
        } else if (it.key() == "base_url") {
          base_url = string_option(it.value(), "credentials['base_url']");
        } else {
          throw ValueError("unknown credentials field " + vorn_tessary::repr_str(it.key()) +
                           "; use api_key and base_url");
        }
      }
    } else {
      throw TypeError("credentials must be an API key string or a mapping");
    }
  }
  if (config.contains("base_url")) base_url = string_option(config["base_url"], "base_url");
  if (base_url.empty()) base_url = "https://api.openai.com/v1";

  ResponseSchema schema;
  if (config.contains("response_schema") && !config["response_schema"].is_null()) {
    const Json& rs = config["response_schema"];
    if (!rs.is_object() || !rs.contains("name") || !rs.contains("schema") || !rs["name"].is_string() ||
        !rs["schema"].is_object()) {
      throw TypeError("response_schema must be a mapping with a 'name' and a 'schema' object");
    }
    schema = {rs["name"].get<std::string>(), rs["schema"]};
  }
  RetryConfig retry = RetryConfig::from_json(config.value("retry_config", Json()));
  Json hyper = config.value("default_hyperparameters", Json::object());
  if (hyper.is_null()) hyper = Json::object();
  if (!hyper.is_object()) throw TypeError("default_hyperparameters must be a mapping");
  return std::make_shared<OpenAICompatibleLMInvoker>(model, base_url, api_key, std::move(schema), retry,
                                                     std::move(hyper));
}

// ---------------------------------------------------------------------------
// Request processing.

LMRequestProcessor::LMRequestProcessor(PromptBuilder prompt_builder,
                                       std::shared_ptr<BaseLMInvoker> lm_invoker)
    : prompt_builder_(std::move(prompt_builder)), lm_invoker_(std::move(lm_invoker)) {
  // Refused here because run_concurrently dereferences the invoker without a check.
  if (!lm_invoker_) throw TypeError("LMRequestProcessor needs a language-model invoker");
}

LMOutput LMRequestProcessor::process(const Json& values, std::vector<ImagePart> attachments) const {
  std::optional<LMOutput> out;
  std::exception_ptr failure;
  run_concurrently({{this, values, std::move(attachments)}}, 1,
                   [&](size_t, LMOutput* o, std::exception_ptr e) {
                     if (o) out = std::move(*o);
                     failure = e;
                   });
  if (failure) std::rethrow_exception(failure);
  // The callback gets either an output or an error, so without a failure out holds a value.
  return std::move(*out);
}

namespace {

using Clock = std::chrono::steady_clock;

// One call's progress inside run_concurrently.
struct CallState {
  // Kept until the call finishes, so that a retry sends the same request without formatting the
  // prompt again.
  vorn_tessary::HttpRequest request;
  // Sends started so far: 1 while the first is under way.
  int attempt = 0;
};

}  // namespace

// An event loop that reports each finished call through `done`, in order of completion rather than
// of index. One call's failure is passed to `done` and does not stop the others.
void run_concurrently(const std::vector<LMCall>& calls, size_t max_in_flight,
                      const std::function<void(size_t, LMOutput*, std::exception_ptr)>& done) {
  // With no places no call could start, and the loop below would never end.
  if (max_in_flight == 0) max_in_flight = 1;
  vorn_tessary::HttpMulti multi;
  std::vector<CallState> state(calls.size());
  // Between steps, in_flight + finished equals next. in_flight counts calls waiting for a retry as
  // well as those on the wire.
  size_t next = 0, in_flight = 0, finished = 0;
  // Calls waiting out a retry delay: (when, index).
  std::deque<std::pair<Clock::time_point, size_t>> waiting;

  std::function<void(size_t)> send;
  auto finish = [&](size_t i, LMOutput* out, std::exception_ptr error) {
    // The place is held until `done` has returned.
    done(i, out, error);
    --in_flight;
    ++finished;
    // Frees the body, which can be large when it holds images in Base64.
    state[i].request = {};
  };
  auto on_answer = [&](size_t i, HttpResponse* res, const HttpTransportError* te) {
    const BaseLMInvoker& invoker = calls[i].processor->lm_invoker();
    std::exception_ptr error;
    std::optional<LMOutput> out;
    if (te) {
      error = invoker.transport_failure(*te);
    } else {
      try {
        out = invoker.read_response(*res);
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (error) {
      bool retry = false;
      try {
        // Rethrown only to learn its type; anything but a ProviderError is final.
        std::rethrow_exception(error);
      } catch (const ProviderError& e) {
        // send has already counted this attempt. With max_retries = 2, failures of attempts 1 and
        // 2 are retried and the third is final, so a call is sent at most three times.
        retry = is_retryable(e) && state[i].attempt <= invoker.retry_config().max_retries;
      } catch (...) {
      }
      if (retry) {
        const RetryConfig& rc = invoker.retry_config();
        const double delay = vorn_tessary::retry_delay({rc.max_retries, rc.initial_delay, rc.max_delay},
                                                       state[i].attempt, res);
        auto when =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
        // Pairs compare by time, then index, so the queue stays sorted and its front is the next
        // retry due.
        auto at = std::upper_bound(waiting.begin(), waiting.end(), std::make_pair(when, i));
        waiting.insert(at, {when, i});
        // Returns without finish, so the call keeps its place while it waits and no new call
        // starts in its stead.
        return;
      }
      finish(i, nullptr, error);
      return;
    }
    finish(i, &*out, nullptr);
  };
  send = [&](size_t i) {
    ++state[i].attempt;
    try {
      // The index is captured by value, since the callback can run after this call of send has
      // returned.
      multi.start(state[i].request,
                  [&, i](HttpResponse* res, const HttpTransportError* te) { on_answer(i, res, te); });
    } catch (const vorn_tessary::PyError&) {
      finish(i, nullptr, std::current_exception());  // a URL that is not http(s)
    }
  };
  auto begin = [&](size_t i) {
    // Taken before anything can fail, because finish gives the place back on every path.
    ++in_flight;
    const LMCall& call = calls[i];
    try {
      std::vector<LMMessage> messages = call.processor->prompt_builder().format(call.values);
      if (!call.attachments.empty()) {
        // Attachments join the last message, after any images the prompt itself put there.
        std::vector<ImagePart>& images = messages.back().images;
        images.insert(images.end(), call.attachments.begin(), call.attachments.end());
      }
      state[i].request = call.processor->lm_invoker().build_request(messages);
    } catch (...) {
      finish(i, nullptr, std::current_exception());
      return;
    }
    send(i);
  };

  while (finished < calls.size()) {
    vorn_tessary::check_interrupt();
    while (in_flight < max_in_flight && next < calls.size()) begin(next++);
    const auto now = Clock::now();
    // The queue is in time order, so the first entry not yet due ends the scan.
    while (!waiting.empty() && waiting.front().first <= now) {
      const size_t i = waiting.front().second;
      waiting.pop_front();
      send(i);
    }
    // Calls that failed before reaching the network may have been the last ones, leaving nothing
    // to wait for.
    if (finished == calls.size()) break;
    // Waits at most 0.1 s, so that interrupts are checked regularly, and less if a retry is due
    // sooner: one due in 0.03 s shortens the wait to 0.03 s.
    double wait = 0.1;
    if (!waiting.empty()) {
      wait = std::min(wait, std::chrono::duration<double>(waiting.front().first - now).count());
    }
    if (multi.active() > 0) {
      multi.poll(std::max(wait, 0.0));
    } else if (wait > 0 && in_flight > 0) {
      // Only retry waits pending.
      vorn_tessary::sleep_observing(std::min(wait, vorn_tessary::kInterruptPollSeconds));
    }
  }
}

}  // namespace vorn_inference
