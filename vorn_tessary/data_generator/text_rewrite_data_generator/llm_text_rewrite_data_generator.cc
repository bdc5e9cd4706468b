/*
 * Rewrites the text of chosen document elements with a language model and keeps the old text where
 * a request fails or the answer is blank. generate turns JSON into elements and back; run selects
 * elements by structure, takes each setting from the call's options before the constructor's
 * defaults, obtains a processor and sends the requests concurrently. Processors are kept in cache_
 * under a key made from their settings, so calls with equal settings can share one. Bad settings
 * throw before a request is sent, while the failure of a single request is only logged.
 */
#include "vorn_tessary/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.h"

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/data_generator/internal/lm_answers.h"

namespace vorn_tessary::data_generator::text_rewrite {

// A raw string, so the newline after the opening parenthesis, the pipes and the backquotes are
// part of the prompt. A comment written inside the literal would become prompt text too.
const std::string_view kDefaultSystemPrompt = R"PROMPT(
<ROLE>
You are a precise document text cleaning and layout normalization assistant.
</ROLE>

<INPUT>
1. Extracted text content from a document element.
   - The text may contain noise, OCR artifacts, or layout issues.
   - The text may be partial and does NOT necessarily represent the full document.

2. Optional reference image.
   - The image is provided only as additional context for layout or structure.
   - The image may be incomplete, low quality, or not perfectly aligned with the text.
</INPUT>

<SOURCE_OF_TRUTH_RULE>
- The provided text is the primary source of content.
- NEVER invent or infer missing information from the image.
- If the image conflicts with the text, prioritize the text.
</SOURCE_OF_TRUTH_RULE>

<LAYOUT_RULES>
- You may use the image to help determine:
  - Section boundaries
  - Heading vs paragraph
  - Reading order
  - Table locations
- Do NOT change wording unless fixing obvious OCR noise.
- Do NOT delete important content.
</LAYOUT_RULES>

<TABLE_RULES>
1. Table Format
   - Use ONLY Markdown pipe tables (`|`).
   - One visual table = one Markdown table.
   - Do NOT create a table unless table structure is evident in the text.

2. Completeness
   - All rows and columns present in the text MUST appear.
   - Missing or partial tables are forbidden.
</TABLE_RULES>

<CLEANING_PROTOCOL>
1. Alignment Fix
   - Reorder lines to improve readability if needed.

2. De-noising
   - Remove stray symbols outside tables.
   - Remove repeated headers/footers if clearly redundant.

3. Structural Preservation
   - Tables remain tables.
   - Paragraphs remain paragraphs.
</CLEANING_PROTOCOL>

<OUTPUT_RULES>
- Output only the cleaned text.
- Do NOT include explanations or analysis.
</OUTPUT_RULES>
)PROMPT";

namespace {

const Json kNone;

// Shared by the constructor and run, so a bad default and a bad option are reported in the same
// words.
std::string concurrency_message(const Json& value) {
  return "max_concurrent_requests must be >= 1, got " + py_str(value) +
         ". This parameter controls the maximum number of concurrent LLM API requests.";
}

// A key present in the options wins even when its value is null: null for structures_to_rewrite
// selects every element although the defaults list some. The result refers into options or
// defaults, so both must outlive its use, and name must be a key the constructor stores.
const Json& option(const Json& options, const Json& defaults, const char* name) {
  if (options.is_object()) {
    if (auto it = options.find(name); it != options.end()) return *it;
  }
  return defaults[name];
}

}  // namespace

LLMTextRewriteDataGenerator::LLMTextRewriteDataGenerator(
    std::optional<std::map<std::string, std::string>> model_api_keys, std::string default_model_id,
    std::string default_system_prompt, std::string default_user_prompt, bool default_text_rewrite_enabled,
    std::optional<std::vector<std::string>> default_structures_to_rewrite, Json default_hyperparameters,
    Json default_retry_config, bool default_include_media_images_as_context, int max_concurrent_requests) {
  // Only the default is checked here; run checks the limit again because the options can replace
  // it.
  if (max_concurrent_requests < 1) throw ValueError(concurrency_message(max_concurrent_requests));
  api_keys_ = model_api_keys.value_or(std::map<std::string, std::string>());
  defaults_ = Json::object();
  defaults_["text_rewrite_enabled"] = default_text_rewrite_enabled;
  // Null, for no list given, means every element in run, while an empty list matches none.
  defaults_["structures_to_rewrite"] =
      default_structures_to_rewrite ? Json(*default_structures_to_rewrite) : Json();
  defaults_["model_id"] = std::move(default_model_id);
  defaults_["system_prompt"] = std::move(default_system_prompt);
  defaults_["user_prompt"] = std::move(default_user_prompt);
  // An empty or null value is stored as an empty object, so the default always has a value to
  // build the invoker and the key from.
  defaults_["default_hyperparameters"] =
      py_truthy(default_hyperparameters) ? default_hyperparameters : Json::object();
  defaults_["retry_config"] = py_truthy(default_retry_config) ? default_retry_config : Json::object();
  defaults_["include_media_images_as_context"] = default_include_media_images_as_context;
  defaults_["max_concurrent_requests"] = max_concurrent_requests;
}

bool LLMTextRewriteDataGenerator::enabled(const Json& options) const {
  // Judged by Python truthiness, so null, 0 or an empty text in the options turns the rewrite off.
  return py_truthy(option(options, defaults_, "text_rewrite_enabled"));
}

Json LLMTextRewriteDataGenerator::structures_to_rewrite(const Json& options) const {
  return option(options, defaults_, "structures_to_rewrite");
}

std::string LLMTextRewriteDataGenerator::processor_key(const Json& model_id, const Json& system_prompt,
                                                       const Json& user_prompt, const Json& retry_config,
                                                       const Json& hyperparameters, const Json& api_key) {
  // Covers each setting processor_for builds with. A setting added there must be added here as
  // well, or calls that differ only in it would share a processor.
  return internal::settings_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
}

// Returns the cached processor for the key or builds one. The settings are used only on a miss, so
// key must come from processor_key with these same values.
std::shared_ptr<const vorn_inference::LMRequestProcessor> LLMTextRewriteDataGenerator::processor_for(
    const std::string& key, const Json& model_id, const Json& system_prompt, const Json& user_prompt,
    const Json& retry_config, const Json& hyperparameters, const Json& api_key,
    const vorn_core::Logger& log) {
  if (auto cached = cache_.get(key)) {
    log.debug("Skipping initialization of LMRequestProcessor for key '%s' as it already exists.",
              Json::array({key}));
    return cached;
  }
  log.info("Initializing LMRequestProcessor for model '%s' with key '%s'.", Json::array({model_id, key}));
  log.debug("Using system_prompt: %s", Json::array({system_prompt}));
  log.debug("Using user_prompt: %s", Json::array({user_prompt}));
  if (!api_key.is_null()) log.debug("API key explicitly provided for model '%s'.", Json::array({model_id}));
  const Json kwargs = internal::invoker_kwargs(model_id, api_key, retry_config, hyperparameters);
  log.debug("Building LMInvoker with model_id: '%s', retry_config: %s.",
            Json::array({model_id, repr(retry_config)}));
  auto invoker = vorn_inference::build_lm_invoker(kwargs);
  // The prompts must be texts: get throws on another type, which leaves the cache without an entry
  // for this key.
  auto processor = std::make_shared<vorn_inference::LMRequestProcessor>(
      vorn_inference::PromptBuilder(system_prompt.get<std::string>(), user_prompt.get<std::string>()),
      std::move(invoker));
  // Stored only once the build has succeeded, so a failed build is tried again on the next call.
  // processor has been moved from, so the pointer that put hands back is the one to return.
  auto kept = cache_.put(key, std::move(processor));
  log.info("Successfully initialized LMRequestProcessor for model '%s' with key '%s'.",
           Json::array({model_id, key}));
  return kept;
}

// Collects an element's images as attachments, or nullopt when there are none to send. Metadata of
// the wrong shape throws, and as run does not catch this, it ends the whole rewrite; only image
// data that cannot be decoded is skipped.
std::optional<std::vector<vorn_inference::ImagePart>> LLMTextRewriteDataGenerator::media_image_context(
    const model::Element& element, const vorn_core::Logger& log) {
  const Json* media = element.metadata->find("media");
  if (!media || !py_truthy(*media)) return std::nullopt;
  if (!media->is_array())
    throw TypeError("metadata 'media' must be a list, not " + std::string(py_type_name(*media)));
  std::vector<vorn_inference::ImagePart> out;
  for (const Json& item : *media) {
    if (!item.is_object())
      throw TypeError("a media item must be a dict, not " + std::string(py_type_name(item)));
    if (!item.contains("media_type")) throw KeyError("media_type");
    // Tested before the content keys are required, so other media may lack them without an error.
    if (item["media_type"] != "image") continue;
    if (!item.contains("media_content")) throw KeyError("media_content");
    if (!item.contains("media_content_type")) throw KeyError("media_content_type");
    const Json& content = item["media_content"];
    const Json& type = item["media_content_type"];
    if (type == "base64") {
      try {
        out.push_back(vorn_inference::Attachment::from_base64(
            content.is_string() ? content.get_ref<const std::string&>() : ""));
      } catch (const ValueError& e) {
        // Only this image is dropped; the element's other images are kept and its text is still
        // sent.
        log.warning(
            "Image media of element with chunk id '%s' is not Base64 data. Leaving it out. Error: %s",
            Json::array({py_str(element.metadata->contains("chunk_id") ? element.metadata->get("chunk_id")
                                                                       : Json("unknown")),
                         e.what()}));
      }
    } else if (type == "url") {
      out.push_back(vorn_inference::Attachment::from_url(py_str(content)));
    } else {
      throw ValueError("Building attachment from unsupported media content type: " + py_str(type));
    }
  }
  // An element whose images were all skipped is treated like one without media.
  if (out.empty()) return std::nullopt;
  return out;
}

// Rewrites the matching elements in place. False means that nothing matched and the elements are
// unchanged; true means that the requests were made, even if each of them failed and no text
// changed.
bool LLMTextRewriteDataGenerator::run(std::vector<model::Element>& elements, const Json& options,
                                      const vorn_core::Logger& log) {
  const Json structures = structures_to_rewrite(options);
  // Positions in elements, in ascending order. Entry c belongs to request c further down, so the
  // two lists must stay in step and elements must not be resized meanwhile.
  std::vector<size_t> chosen;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Null matches every element; a value that is neither null nor a list matches none. With
    // ["table"] and elements of structure title, table, table, chosen becomes 1, 2.
    bool match = structures.is_null();
    if (!match && structures.is_array()) {
      for (const Json& s : structures) match = match || s == elements[i].structure;
    }
    if (match) chosen.push_back(i);
  }
  // Leaves before the model settings are read, so a bad limit goes unreported when there is
  // nothing to rewrite.
  if (chosen.empty()) {
    log.info("No elements match structures_to_rewrite. Skipping LLM text rewrite.");
    return false;
  }
  const Json& model_id = option(options, defaults_, "model_id");
  const Json& system_prompt = option(options, defaults_, "system_prompt");
  const Json& user_prompt = option(options, defaults_, "user_prompt");
  const Json& hyperparameters = option(options, defaults_, "default_hyperparameters");
  const Json& retry_config = option(options, defaults_, "retry_config");
  const bool include_media = py_truthy(option(options, defaults_, "include_media_images_as_context"));
  const Json& limit = option(options, defaults_, "max_concurrent_requests");
  const Json* given_key =
      Options(options, "LLMTextRewriteDataGenerator").read<LLMTextRewriteDataGeneratorOptions>().api_key;
  Json api_key = given_key ? *given_key : Json();
  // A key in the options comes first. When it is absent or null, the constructor's keys are
  // searched by model id, and a model without an entry keeps null. This has to be settled before
  // the processor key is made, as the API key is part of it.
  if (api_key.is_null() && model_id.is_string()) {
    if (auto it = api_keys_.find(model_id.get<std::string>()); it != api_keys_.end()) api_key = it->second;
  }
  if (!limit.is_number() || limit.is_boolean()) {
    throw TypeError("max_concurrent_requests must be an integer, not " + std::string(py_type_name(limit)));
  }
  // Compared before the conversion to size_t below, so 0.5 is refused instead of being cut to 0,
  // and a negative number never reaches the cast.
  if (limit.get<double>() < 1) throw ValueError(concurrency_message(limit));
  const std::string key =
      processor_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
  log.debug(
      "Processor key for model '%s', system_prompt '%s', user_prompt '%s', retry_config '%s', "
      "default_hyperparameters '%s': %s",
      Json::array({model_id, system_prompt, user_prompt, repr(retry_config), repr(hyperparameters), key}));
  // Held until run returns, because the calls store only the raw pointer and must not depend on
  // the cache keeping its entry.
  auto processor =
      processor_for(key, model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key, log);
  log.info("Starting LLM text rewrite for %d elements using model '%s'.",
           Json::array({chosen.size(), model_id}));

  std::vector<vorn_inference::LMCall> calls;
  calls.reserve(chosen.size());
  for (size_t i : chosen) {
    vorn_inference::LMCall call{processor.get(), Json{{"text", elements[i].text}}};
    if (include_media) {
      // All attachments are built before the first request goes out, so an error in one element's
      // media throws while every text is still unchanged.
      if (auto images = media_image_context(elements[i], log)) call.attachments = std::move(*images);
    }
    calls.push_back(std::move(call));
  }
  // The callback gets the position of the call, not of the element: with chosen 1, 2, call 1
  // writes to elements[2]. No position occurs twice in chosen, so no two calls write to the same
  // element.
  vorn_inference::run_concurrently(
      calls, static_cast<size_t>(limit.get<double>()),
      [&](size_t c, vorn_inference::LMOutput* out, std::exception_ptr error) {
        model::Element& e = elements[chosen[c]];
        // Tested first, since out is read only when the request gave no error. The failure stays
        // with this element and the others still get their answers.
        if (error) {
          const Json* id = e.metadata->find("chunk_id");
          log.warning(
              "LLM request failed for element with chunk id '%s'. Preserving original text. Error: %s",
              Json::array({id ? *id : Json("unknown"), internal::error_text(error)}));
          return;
        }
        // A blank answer would lose the element's content: kept like an empty one.
        if (strip(out->response).empty()) {
          log.warning("LLM returned empty text for element with structure '%s'. Preserving original text.",
                      Json::array({e.structure}));
          return;
        }
        // keep_start is given kMaxRewriteChars as its limit. The response is moved out, so it must
        // not be read after this line.
        e.text = internal::keep_start(std::move(out->response), kMaxRewriteChars, log);
      });
  log.info("Completed LLM text rewrite for %d elements.", Json::array({chosen.size()}));
  return true;
}

// Returns the given JSON itself when the rewrite is disabled or nothing matches, without a round
// trip through Element.
Json LLMTextRewriteDataGenerator::generate(const Json& elements, const Json& options) {
  const vorn_core::Logger log = vorn_core::LoggerManager().get_logger("LLMTextRewriteDataGenerator");
  if (!enabled(options)) {
    log.info("LLM text rewrite data generator is disabled.");
    return elements;
  }
  // The rewrite works on these records, not on the input, so an exception from run leaves the
  // caller's elements as they were.
  std::vector<model::Element> records = model::Element::from_list_dict(elements);
  if (!run(records, options, log)) return elements;
  return model::Element::to_list_dict(records);
}

}  // namespace vorn_tessary::data_generator::text_rewrite
