/*
 * Turns texts into vectors, either offline by hashing words or by posting them to an
 * OpenAI-compatible endpoint. build_em_invoker splits model_id into a provider and a name, checks
 * the options and returns the matching invoker; callers then use invoke alone. The remote path
 * checks the transport, the HTTP status, the JSON and the shape of the answer in that order, and
 * reports failures there as ProviderError with the key redacted from quoted text.
 */
#include "vorn_inference/em_invoker.h"

#include <cmath>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_inference {

using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

Json ProviderError::py_attributes() const {
  Json a = Json::object();
  // Status 0 means that no HTTP status was recorded, so the attribute is left out rather than
  // reported as 0.
  if (status_) a["status_code"] = status_;
  return a;
}

HashedEMInvoker::HashedEMInvoker(int64_t dimension) : dimension_(dimension) {
  // embed takes hashes modulo the dimension and allocates that many floats per text, so zero and
  // negative values must not get past here.
  if (dimension < 1 || dimension > 65536) {
    throw ValueError("the hashed embedder's dimension must be 1 to 65536, not " + std::to_string(dimension));
  }
}

namespace {

// Xors each byte in and then multiplies, wrapping modulo 2^64. Equal words hash alike in every
// process, which std::hash does not promise. Changing a constant moves words to other slots, so
// new vectors would no longer compare with ones made earlier.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

Vector HashedEMInvoker::embed(const std::string& text) const {
  Vector v(static_cast<size_t>(dimension_), 0.0f);
  std::string word;
  auto add = [&] {
    if (word.empty()) return;
    uint64_t h = fnv1a(word);
    // The remainder picks the slot and the top bit the sign. With 64 dimensions, a hash of 2^63 +
    // 5 subtracts 1 from slot 5. Signs let words that share a slot cancel out instead of always
    // adding up.
    v[h % static_cast<uint64_t>(dimension_)] += (h >> 63) ? -1.0f : 1.0f;
    word.clear();
  };
  // Words are runs of letters and digits (any non-ASCII byte counts as a
  // letter), compared without ASCII case.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80) {
      word += static_cast<char>(std::tolower(c));
    } else {
      add();
    }
  }
  // A text that ends in a letter or digit still has its last word pending.
  add();
  double n = 0;
  for (float x : v) n += double(x) * x;
  // A text without words, or whose words cancel out, keeps the zero vector, as it has no length to
  // divide by. Two words in different slots give n = 2, so each entry is scaled to about 0.707 in
  // size.
  if (n > 0) {
    float inv = static_cast<float>(1.0 / std::sqrt(n));
    for (float& x : v) x *= inv;
  }
  return v;
}

std::vector<Vector> HashedEMInvoker::invoke(const std::vector<std::string>& texts) {
  std::vector<Vector> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(embed(t));
  return out;
}

OpenAICompatibleEMInvoker::OpenAICompatibleEMInvoker(std::string model, std::string base_url,
                                                     std::string api_key, int64_t dimensions,
                                                     double timeout_seconds)
    : model_(std::move(model)),
      base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      dimensions_(dimensions),
      timeout_(timeout_seconds),
      http_(std::make_unique<vorn_tessary::HttpClient>()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the
// complete type to delete it.
OpenAICompatibleEMInvoker::~OpenAICompatibleEMInvoker() = default;

std::vector<Vector> OpenAICompatibleEMInvoker::invoke(const std::vector<std::string>& texts) {
  // No texts means no request at all.
  if (texts.empty()) return {};
  Json body = {{"model", model_}, {"input", texts}, {"encoding_format", "float"}};
  // A dimension count of 0 or less is not sent, which leaves the size to the provider.
  if (dimensions_ > 0) body["dimensions"] = dimensions_;
  vorn_tessary::HttpRequest req;
  req.method = "POST";
  req.url = base_url_ + "/embeddings";
  req.body = body.dump();
  req.timeout_seconds = timeout_;
  req.max_body_bytes = kMaxAnswerBytes;
  req.headers = {{"Content-Type", "application/json"}};
  if (!api_key_.empty()) req.headers.emplace_back("Authorization", "Bearer " + api_key_);
  vorn_tessary::HttpResponse res;
  try {
    res = http_->send(req);
  } catch (const vorn_tessary::HttpTransportError& e) {
    if (e.kind() == vorn_tessary::HttpTransportError::kBodyTooLarge) {
      throw ProviderError("the embedding provider's answer is longer than " +
                          std::to_string(kMaxAnswerBytes) + " bytes");
    }
    throw ProviderError("the embedding provider could not be reached: " +
                        vorn_tessary::redact_secrets(e.what(), {api_key_}));
  }
  if (res.status >= 400) {
    std::string detail;
    // The explanation is optional: a body that is not JSON or has another shape leaves detail
    // empty, and the status is reported alone.
    try {
      Json err = Json::parse(res.body);
      if (err.contains("error") && err["error"].is_object() && err["error"].contains("message")) {
        detail = err["error"]["message"].get<std::string>();
      }
    } catch (...) {
    }
    throw ProviderError("the embedding provider answered HTTP " + std::to_string(res.status) +
                            (detail.empty() ? "" : ": " + vorn_tessary::redact_secrets(detail, {api_key_})),
                        res.status);
  }
  Json answer;
  try {
    answer = Json::parse(res.body);
  } catch (const std::exception&) {
    throw ProviderError("the embedding provider answered something that is not JSON", res.status);
  }
  const Json* data = answer.is_object() && answer.contains("data") ? &answer["data"] : nullptr;
  if (!data || !data->is_array() || data->size() != texts.size()) {
    throw ProviderError("the embedding provider did not answer one embedding per text", res.status);
  }
  std::vector<Vector> out(texts.size());
  std::vector<bool> seen(texts.size(), false);
  for (size_t i = 0; i < data->size(); ++i) {
    const Json& item = (*data)[i];
    // Items may come in any order, so "index" says which text a vector belongs to, with the
    // position as the fallback. There are as many items as texts, and indexes out of range or
    // repeated are refused, so every slot of out is filled exactly once.
    size_t at = item.contains("index") ? item["index"].get<size_t>() : i;
    if (at >= texts.size() || seen[at] || !item.contains("embedding") || !item["embedding"].is_array()) {
      throw ProviderError("the embedding provider's answer is malformed", res.status);
    }
    seen[at] = true;
    out[at].reserve(item["embedding"].size());
    for (const Json& x : item["embedding"]) out[at].push_back(x.get<float>());
  }
  return out;
}

namespace {

// Null credentials give an empty key, for which invoke sends no Authorization header.
std::string api_key_from(const Json& credentials) {
  if (credentials.is_null()) return "";
  if (credentials.is_string()) return credentials.get<std::string>();
  if (credentials.is_object() && credentials.contains("api_key") && credentials["api_key"].is_string()) {
    return credentials["api_key"].get<std::string>();
  }
  throw TypeError("credentials must be an API key string or a mapping with 'api_key'");
}

}  // namespace

std::shared_ptr<BaseEMInvoker> build_em_invoker(const Json& kwargs) {
  if (!kwargs.is_object() || !kwargs.contains("model_id")) {
    throw vorn_tessary::KeyError("model_id");
  }
  const Json& model = kwargs["model_id"];
  if (!model.is_string()) throw TypeError("model_id must be a string");
  const std::string id = model.get<std::string>();
  Json config = kwargs.value("config", Json::object());
  if (config.is_null()) config = Json::object();
  if (!config.is_object()) throw TypeError("config must be a mapping");
  // Only the first slash splits: "huggingface/org/name" gives the name "org/name". Without a slash
  // the whole id is the provider and the name is empty.
  const size_t slash = id.find('/');
  const std::string provider = id.substr(0, slash);
  const std::string name = slash == std::string::npos ? "" : id.substr(slash + 1);
  if (provider == "hashed") {
    int64_t dim = 256;
    if (!name.empty()) {
      try {
        size_t used = 0;
        dim = std::stoll(name, &used);
        // stoll stops at the first character it cannot use: "64x" yields 64 with used = 2 of 3.
        // The throw lands in the catch below, so this, "abc" and an overflowing number all end in
        // the same ValueError. The range is checked by the constructor.
        if (used != name.size()) throw std::invalid_argument(name);
      } catch (const std::exception&) {
        throw ValueError("model_id 'hashed/<dimension>' needs a number, not '" + name + "'");
      }
    }
    return std::make_shared<HashedEMInvoker>(dim);
  }
  if (provider == "openai" || provider == "openai-compatible") {
    if (name.empty()) throw ValueError("model_id 'openai/<model>' names no model");
    std::string base_url = config.value("base_url", std::string("https://api.openai.com/v1"));
    int64_t dims = config.value("dimensions", int64_t{0});
    double timeout = config.value("timeout", 60.0);
    return std::make_shared<OpenAICompatibleEMInvoker>(
        name, base_url, api_key_from(kwargs.value("credentials", Json())), dims, timeout);
  }
  if (provider == "huggingface") return build_local_em_invoker(name, config);
  throw ValueError("unknown embedding provider in model_id '" + id +
                   "'; use 'hashed[/<dimension>]', 'openai/<model>' or 'huggingface/<org>/<name>'");
}

}  // namespace vorn_inference
