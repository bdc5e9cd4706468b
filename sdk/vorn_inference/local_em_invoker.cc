/*
 * Turns texts into embedding vectors with an ONNX model run in this process. Building an invoker
 * resolves a name to a folder or a hub repository, checks the options, and takes the model from a
 * process-wide cache that loads it on first use. Loading reads the tokenizer, the graph and the
 * optional configuration files, which decide pooling, normalization and the length limit. Invoking
 * tokenizes the texts, runs them in padded batches sorted by length, and pools each row's token
 * embeddings into one vector. A session factory has to be installed before the first model is
 * loaded, or the load fails.
 */
#include "vorn_inference/local_em_invoker.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>

#include "vorn_inference/model_hub.h"
#include "vorn_inference/wordpiece_tokenizer.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_inference {

namespace fs = std::filesystem;
using local_em_internal::Pooling;
using vorn_tessary::ValueError;

namespace {

// Guards the installed factory, which may be replaced while another thread is loading a model.
std::mutex factory_mu;
// A function-local static is built on first use, so a factory can be installed even during static
// initialization elsewhere. Callers must hold factory_mu while they touch the reference.
OnnxSessionFactory& factory() {
  static OnnxSessionFactory f;
  return f;
}

// A missing file and a malformed one raise different errors; the parse error is rethrown with the
// path, since the parser sees nothing but text.
Json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vorn_tessary::FileNotFoundError("No such file: '" + path + "'");
  std::stringstream b;
  b << in.rdbuf();
  try {
    return vorn_tessary::loads(b.str());
  } catch (const vorn_tessary::JSONDecodeError& e) {
    throw ValueError(path + " is not JSON: " + e.what());
  }
}

// Lenient by design of its checks: a document that is no object, an absent key and a value that is
// no integer (512.0 or "512") all give the fallback instead of an error.
int64_t int_member(const Json& j, const char* key, int64_t fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// A path inside a repository that stays inside it.
bool is_inner_path(const std::string& p) {
  // The path comes from the model's own modules.json and is joined to its folder, so it must not
  // lead outside: "1_Pooling" passes, "/etc" and "../x" are refused.
  if (p.empty() || p.front() == '/') return false;
  for (const std::string& part : vorn_tessary::split(p, "/")) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

// Affects models loaded from now on; those already in the cache keep the session they were made
// with.
void set_onnx_session_factory(OnnxSessionFactory f) {
  std::lock_guard<std::mutex> lock(factory_mu);
  factory() = std::move(f);
}

// A null config leaves the defaults of Pooling in place. Otherwise each mode is on only when its
// key holds the boolean true, and a config that turns on none of the known modes is an error,
// because pooling would yield an empty vector.
Pooling Pooling::from_config(const Json& config, const std::string& origin) {
  Pooling p;
  if (config.is_null()) return p;
  auto on = [&](const char* key) {
    auto it = config.find(key);
    return it != config.end() && it->is_boolean() && it->get<bool>();
  };
  p.cls = on("pooling_mode_cls_token");
  p.max = on("pooling_mode_max_tokens");
  p.mean = on("pooling_mode_mean_tokens");
  p.mean_sqrt = on("pooling_mode_mean_sqrt_len_tokens");
  p.weighted = on("pooling_mode_weightedmean_tokens");
  p.last = on("pooling_mode_lasttoken");
  if (!(p.cls || p.max || p.mean || p.mean_sqrt || p.weighted || p.last)) {
    throw ValueError(origin + " selects no pooling mode this embedder has");
  }
  return p;
}

// Pools one row of `length` token embeddings, each `hidden` floats wide. The enabled modes are
// appended in a fixed order (cls, max, mean, mean_sqrt, weighted, last), so two modes at hidden
// 384 give a vector of 768. That order is part of the result: changing it makes new vectors
// incomparable with stored ones.
Vector local_em_internal::pool(const float* e, const int64_t* mask, int64_t length, int64_t hidden,
                               const Pooling& modes, bool normalize) {
  const auto h = static_cast<size_t>(hidden);
  // Counts the ones at the start of the mask and stops at the first zero. This relies on padding
  // being on the right, as invoke lays it out.
  int64_t tokens = 0;
  while (tokens < length && mask[tokens] != 0) ++tokens;
  Vector out;
  auto row = [&](int64_t t) { return e + static_cast<size_t>(t) * h; };
  if (modes.cls) out.insert(out.end(), row(0), row(0) + h);
  if (modes.max) {
    // Starts below any realistic activation; with no unmasked token the components would stay at
    // -1e9.
    std::vector<float> m(h, -1e9f);
    for (int64_t t = 0; t < tokens; ++t) {
      for (size_t k = 0; k < h; ++k) m[k] = std::max(m[k], row(t)[k]);
    }
    out.insert(out.end(), m.begin(), m.end());
  }
  if (modes.mean || modes.mean_sqrt) {
    // Summed in double so that rounding does not build up over long texts; both mean modes share
    // the one pass.
    std::vector<double> sum(h, 0.0);
    for (int64_t t = 0; t < tokens; ++t) {
      for (size_t k = 0; k < h; ++k) sum[k] += row(t)[k];
    }
    // The floor keeps a row without tokens from dividing by zero: its sum is 0 and the result
    // stays 0.
    const double n = std::max<double>(static_cast<double>(tokens), 1e-9);
    if (modes.mean) {
      for (double s : sum) out.push_back(static_cast<float>(s / n));
    }
    // Divides by the root of the token count: four tokens summing to 8 give 4 here, where the
    // plain mean gives 2.
    if (modes.mean_sqrt) {
      for (double s : sum) out.push_back(static_cast<float>(s / std::sqrt(n)));
    }
  }
  if (modes.weighted) {
    std::vector<double> sum(h, 0.0);
    double weights = 0;
    for (int64_t t = 0; t < tokens; ++t) {
      // Weights grow with position from 1, so later tokens count more. Two tokens with values 3
      // and 6 give (1*3 + 2*6) / 3 = 5.
      const double w = static_cast<double>(t + 1);
      weights += w;
      for (size_t k = 0; k < h; ++k) sum[k] += w * row(t)[k];
    }
    weights = std::max(weights, 1e-9);
    for (double s : sum) out.push_back(static_cast<float>(s / weights));
  }
  if (modes.last) {
    // The last real token, not the last padded position; an empty mask falls back to row 0 instead
    // of reading before the buffer.
    const int64_t t = std::max<int64_t>(tokens - 1, 0);
    out.insert(out.end(), row(t), row(t) + h);
  }
  if (normalize) {
    // Scales the whole concatenated vector to unit length, not each mode's part by itself. The
    // floor leaves an all-zero vector at zero instead of producing NaN.
    double n = 0;
    for (float x : out) n += static_cast<double>(x) * x;
    const double inv = 1.0 / std::max(std::sqrt(n), 1e-12);
    for (float& x : out) x = static_cast<float>(x * inv);
  }
  return out;
}

// All that is needed to embed with one loaded model. It is filled once by load_model and then
// shared as const between the invokers that use the same key. The defaults for normalize and
// lowercase_input hold for a model without modules.json.
struct LocalEMInvoker::Model {
  std::shared_ptr<const WordPieceTokenizer> tokenizer;
  std::shared_ptr<OnnxSession> session;
  Pooling pooling;
  bool normalize = true;
  bool lowercase_input = false;
  size_t max_length = 512;
  bool token_types = false;
};

namespace {

// Where a model's files are: a folder, or the hub.
struct Files {
  // `hub` is borrowed and decides the source: when set, `repo` is used, otherwise `folder`. It
  // must outlive the load, and the loaded model keeps no reference to it.
  std::string folder, repo;
  ModelHub* hub = nullptr;
  std::string origin() const {
    return folder.empty() ? "the hub's model '" + repo + "'" : "the folder " + folder;
  }
  // With `optional`, a file missing from a folder gives nullopt and the caller picks a fallback;
  // without it, the absence means this is no model and raises ValueError.
  std::optional<std::string> get(const std::string& name, bool optional) const {
    if (hub) return hub->file(repo, name, optional);
    const fs::path p = fs::path(folder) / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
    if (optional) return std::nullopt;
    throw ValueError(origin() + " is not a model: it has no " + name);
  }
};

std::shared_ptr<const LocalEMInvoker::Model> load_model(const Files& files, const std::string& precision,
                                                        int threads) {
  auto m = std::make_shared<LocalEMInvoker::Model>();
  // tokenizer.json first: it tells a model (and a hub repository that
  // exists) from anything else.
  const std::string tokenizer_path = *files.get("tokenizer.json", false);
  const std::string graph_name = precision == "int8" ? "model_quantized.onnx" : "model.onnx";
  // The graph is looked for in the onnx subfolder first and then at the top level. There is no
  // fallback to the other precision: asking for int8 where only model.onnx exists is an error.
  std::optional<std::string> graph = files.get("onnx/" + graph_name, true);
  if (!graph) graph = files.get(graph_name, true);
  if (!graph) {
    throw ValueError(files.origin() + " is not a model of precision '" + precision + "': it has no onnx/" +
                     graph_name + " (nor " + graph_name + ")");
  }
  m->tokenizer = std::make_shared<const WordPieceTokenizer>(WordPieceTokenizer::from_file(tokenizer_path));

  int64_t max_length = 0;
  if (std::optional<std::string> modules = files.get("modules.json", true)) {
    const Json list = read_json(*modules);
    if (!list.is_array()) throw ValueError(*modules + " holds no list of modules");
    // Once modules.json exists, it has the say: vectors are normalized only if it lists a
    // Normalize module, while a model without the file keeps the default of true.
    m->normalize = false;
    Json pooling;
    for (const Json& mod : list) {
      const std::string type = mod.is_object() && mod.contains("type") && mod["type"].is_string()
                                   ? mod["type"].get<std::string>()
                                   : std::string();
      const std::string path = mod.is_object() && mod.contains("path") && mod["path"].is_string()
                                   ? mod["path"].get<std::string>()
                                   : std::string();
      // Needs no setup, since the ONNX graph itself does the transformer's work.
      if (type == "sentence_transformers.models.Transformer") continue;
      if (type == "sentence_transformers.models.Normalize") {
        m->normalize = true;
      } else if (type == "sentence_transformers.models.Pooling") {
        if (!is_inner_path(path)) throw ValueError(*modules + " names the pooling folder '" + path + "'");
        std::optional<std::string> config = files.get(path + "/config.json", true);
        // A pooling module without a config file passes null on, which selects the default
        // pooling.
        pooling = config ? read_json(*config) : Json();
        m->pooling = Pooling::from_config(pooling, config ? *config : path);
      } else {
        // An unknown module, such as a dense projection, is refused because skipping it would give
        // vectors that differ from the model's real ones without any sign of it.
        throw ValueError(files.origin() + " has the sentence-transformers module '" + type +
                         "', which this embedder does not run (it runs Transformer, Pooling and Normalize)");
      }
    }
    if (std::optional<std::string> st = files.get("sentence_bert_config.json", true)) {
      const Json c = read_json(*st);
      max_length = int_member(c, "max_seq_length", 0);
      m->lowercase_input = c.is_object() && c.contains("do_lower_case") && c["do_lower_case"].is_boolean() &&
                           c["do_lower_case"].get<bool>();
    }
  }
  // The length limit comes from the first source that has a positive one: max_seq_length, then the
  // tokenizer's own truncation, then the two config files below, then 512.
  if (max_length <= 0) max_length = static_cast<int64_t>(m->tokenizer->truncation_length());
  if (max_length <= 0) {
    int64_t limit = 0;
    if (std::optional<std::string> tc = files.get("tokenizer_config.json", true)) {
      const int64_t v = int_member(read_json(*tc), "model_max_length", 0);
      // A value of 1000000 or more is treated as no limit at all.
      if (v > 0 && v < 1000000) limit = v;
    }
    if (std::optional<std::string> cc = files.get("config.json", true)) {
      const int64_t v = int_member(read_json(*cc), "max_position_embeddings", 0);
      // The smaller of the two limits wins: 8192 from the tokenizer and 512 positions in the model
      // give 512. With just one of them present, that one is used.
      if (v > 0) limit = limit > 0 ? std::min(limit, v) : v;
    }
    max_length = limit > 0 ? limit : 512;
  }
  m->max_length = static_cast<size_t>(max_length);

  // The factory is copied under the lock and called after it is released, so a slow session load
  // blocks neither another load nor the installing of a new factory.
  OnnxSessionFactory make;
  {
    std::lock_guard<std::mutex> lock(factory_mu);
    make = factory();
  }
  if (!make)
    throw vorn_tessary::RuntimeError("no ONNX Runtime session factory is installed for the local embedder");
  m->session = make(*graph, threads);
  // Checked at load time, so that an unsuitable graph is refused here with its path and not in the
  // middle of a batch.
  if (!m->session->has_input("input_ids") || !m->session->has_input("attention_mask")) {
    throw ValueError(*graph + " does not take input_ids and attention_mask");
  }
  // Some graphs have no token_type_ids input; invoke passes that tensor only when this is set.
  m->token_types = m->session->has_input("token_type_ids");
  return m;
}

// One model per path, precision and thread count in the process; a load in
// progress is waited for by the others that ask for it.
std::shared_ptr<const LocalEMInvoker::Model> shared_model(const Files& files, const std::string& key_path,
                                                          const std::string& precision, int threads) {
  // Each key has its own lock, held for the whole load, so a second request for the same model
  // waits and then shares the result, while different models can load side by side.
  struct Slot {
    std::mutex mu;
    std::shared_ptr<const LocalEMInvoker::Model> model;
  };
  static std::mutex mu;
  // Entries are not removed, so a loaded model stays in memory for the life of the process.
  static std::map<std::string, std::shared_ptr<Slot>> slots;
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The map lock covers just finding or creating the slot. The shared_ptr copy lets the thread
    // go on with the slot after that lock is released.
    auto& s = slots[key_path + '\n' + precision + '\n' + std::to_string(threads)];
    if (!s) s = std::make_shared<Slot>();
    slot = s;
  }
  std::lock_guard<std::mutex> lock(slot->mu);
  // If the load throws, the slot stays empty and the next caller tries again; a failure is not
  // cached.
  if (!slot->model) slot->model = load_model(files, precision, threads);
  return slot->model;
}

}  // namespace

// Options are checked before any file is touched. The constructor returns with the model loaded or
// throws, so later calls need no check for a missing model.
LocalEMInvoker::LocalEMInvoker(const std::string& source, bool is_folder, const Options& options) {
  if (options.precision != "fp32" && options.precision != "int8") {
    throw ValueError("config precision must be 'fp32' or 'int8', not '" + options.precision + "'");
  }
  if (options.batch_size < 1) {
    throw ValueError("config batch_size must be 1 or more, not " + std::to_string(options.batch_size));
  }
  if (options.threads < 0 || options.threads > 1024) {
    throw ValueError("config threads must be 0 (the runtime's default) to 1024, not " +
                     std::to_string(options.threads));
  }
  batch_size_ = static_cast<size_t>(options.batch_size);
  Files files;
  std::string key;
  // Lives until the constructor ends, which is long enough because the load below finishes before
  // that.
  std::unique_ptr<ModelHub> hub;  // the environment as it is now
  if (is_folder) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) throw ValueError("the model folder " + source + " does not exist");
    // The canonical path makes different spellings of one folder, such as a relative path and a
    // symbolic link, share one cache entry.
    files.folder = fs::canonical(source, ec).string();
    key = "folder:" + files.folder;
  } else {
    if (!is_repo_id(source) || source.find('/') == std::string::npos) {
      throw ValueError("'" + source + "' is neither a hub repository id ('<org>/<name>') nor a folder");
    }
    files.repo = source;
    hub = std::make_unique<ModelHub>();
    files.hub = hub.get();
    // The cache directory is part of the key, so the same repository under another hub cache is
    // loaded separately. The "hub:" and "folder:" prefixes keep the two kinds of source apart.
    key = "hub:" + files.hub->cache_dir() + ":" + source;
  }
  model_ = shared_model(files, key, options.precision, static_cast<int>(options.threads));
}

LocalEMInvoker::~LocalEMInvoker() = default;

// "huggingface/<org>/<name>" names a hub repository; a remainder that is
// an absolute path, starts with "./", "../" or "~/", or is an existing
// folder names a model folder.
std::shared_ptr<BaseEMInvoker> build_local_em_invoker(const std::string& name, const Json& config) {
  if (name.empty()) throw ValueError("model_id 'huggingface/<org>/<name>' names no model");
  LocalEMInvoker::Options options;
  for (auto it = config.begin(); it != config.end(); ++it) {
    const Json& v = it.value();
    if (it.key() == "precision") {
      if (!v.is_string()) throw vorn_tessary::TypeError("config precision must be a string");
      options.precision = v.get<std::string>();
    } else if (it.key() == "batch_size" || it.key() == "threads") {
      if (!v.is_number_integer()) throw vorn_tessary::TypeError("config " + it.key() + " must be an integer");
      (it.key() == "threads" ? options.threads : options.batch_size) = v.get<int64_t>();
    }
  }
  std::string path = name;
  // With HOME set to /home/u, "~/m" becomes "/home/u/m"; substr(1) keeps the slash.
  if (path.rfind("~/", 0) == 0 && std::getenv("HOME")) path = std::getenv("HOME") + path.substr(1);
  std::error_code ec;
  // The "~/" test looks at the original name, since `path` may have been expanded by now. An
  // existing local folder wins over the hub: "org/name" is read from disk if such a directory lies
  // under the working directory.
  const bool folder = path.front() == '/' || path.rfind("./", 0) == 0 || path.rfind("../", 0) == 0 ||
                      name.rfind("~/", 0) == 0 || std::filesystem::is_directory(path, ec);
  return std::make_shared<LocalEMInvoker>(folder ? path : name, folder, options);
}

// Lowercasing comes before tokenizing, and the encoder is given the model's length limit. Invoke
// takes its ids from here, so both see the same tokens for a text.
std::vector<int32_t> LocalEMInvoker::token_ids(const std::string& text) const {
  if (model_->lowercase_input)
    return model_->tokenizer->encode(vorn_tessary::to_lower(text), model_->max_length);
  return model_->tokenizer->encode(text, model_->max_length);
}

size_t LocalEMInvoker::max_length() const { return model_->max_length; }

// Returns one vector per text, in the order of the input, whatever order the batches run in. No
// texts give an empty result without a run of the session.
std::vector<Vector> LocalEMInvoker::invoke(const std::vector<std::string>& texts) {
  const Model& m = *model_;
  std::vector<std::vector<int32_t>> ids(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) ids[i] = token_ids(texts[i]);
  // Longest first, so that each batch pads little.
  std::vector<size_t> order(texts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indices and leaves the texts in place. Token counts 3, 9 and 5 with batch size 2 give
  // the order 1, 2, 0: one batch of length 9 with 4 padded positions, then one of length 3 with
  // none.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ids[a].size() > ids[b].size(); });
  std::vector<Vector> out(texts.size());
  std::vector<int64_t> input_ids, mask, types;
  for (size_t begin = 0; begin < order.size(); begin += batch_size_) {
    // Checked between batches, so an interrupt waits for the batch in progress to finish.
    vorn_tessary::check_interrupt();
    const size_t rows = std::min(batch_size_, order.size() - begin);
    // The first row of a batch is its longest because of the sort; the buffers below are sized by
    // it, and without that order a longer row would write past its place.
    const size_t length = ids[order[begin]].size();
    // The buffers are reused, and assign resets each cell, so nothing of the previous batch is
    // left in the padding. Cells not overwritten below stay as pad id with mask 0.
    input_ids.assign(rows * length, m.tokenizer->pad_id());
    mask.assign(rows * length, 0);
    types.assign(rows * length, 0);
    for (size_t r = 0; r < rows; ++r) {
      const std::vector<int32_t>& row = ids[order[begin + r]];
      const std::vector<int32_t> row_types = m.tokenizer->type_ids(row.size());
      for (size_t t = 0; t < row.size(); ++t) {
        input_ids[r * length + t] = row[t];
        mask[r * length + t] = 1;
        types[r * length + t] = row_types[t];
      }
    }
    std::vector<std::pair<std::string, const int64_t*>> inputs = {{"input_ids", input_ids.data()},
                                                                  {"attention_mask", mask.data()}};
    if (m.token_types) inputs.emplace_back("token_type_ids", types.data());
    // The output is read as rows * length * hidden floats. At length 9 and hidden 384, row 1
    // starts at float 3456.
    m.session->run(inputs, static_cast<int64_t>(rows), static_cast<int64_t>(length),
                   [&](const float* embeddings, int64_t hidden) {
                     for (size_t r = 0; r < rows; ++r) {
                       // Goes through `order` to put the vector back at its text's original
                       // position. Pooling inside the callback copies what is needed, so the
                       // session's buffer is not used after it returns.
                       out[order[begin + r]] = local_em_internal::pool(
                           embeddings + r * length * static_cast<size_t>(hidden), mask.data() + r * length,
                           static_cast<int64_t>(length), hidden, m.pooling, m.normalize);
                     }
                   });
  }
  return out;
}

}  // namespace vorn_inference
