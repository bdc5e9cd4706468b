// Image to caption: the converter contract the image caption generators
// drive, its option names and defaults, and a converter over a language
// model (one multimodal chat request per image: the image itself, then the
// context images, after the prompt's text; one caption per answer line).
//   auto converter = LMBasedImageToCaption::from_lm_components(
//       PromptBuilder(kDefaultCaptionSystemPrompt, kDefaultCaptionUserPrompt), invoker);
//   CaptionResult r = converter->convert(base64_png, options);
// A converter may be shared between threads.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/json.h"

namespace vorn_multimodal {

using vorn_tessary::Json;

// Option names, also the element metadata keys the caption generator reads.
inline constexpr const char* kImageOneLiner = "image_one_liner";
inline constexpr const char* kImageDescription = "image_description";
inline constexpr const char* kDomainKnowledge = "domain_knowledge";
inline constexpr const char* kNumberOfCaptions = "number_of_captions";
inline constexpr const char* kAttachmentsContext = "attachments_context";
inline constexpr int kDefaultNumberOfCaptions = 5;
// The value of an option that was not given.
inline constexpr const char* kNotGiven = "Not given";

extern const char* const kDefaultCaptionSystemPrompt;
extern const char* const kDefaultCaptionUserPrompt;

// What a converter is asked: the image's id (null when unknown) and the
// four caption settings (each a value or kNotGiven), and context images
// (Base64 data or URLs, as stored).
struct CaptionOptions {
  Json media_id;
  Json image_one_liner = kNotGiven;
  Json image_description = kNotGiven;
  Json domain_knowledge = kNotGiven;
  Json number_of_captions = kDefaultNumberOfCaptions;
  std::vector<std::string> attachments_context;
};

// A converter's answer: the captions, one per line (null or empty when none
// was made), and metadata written over the captioned element's.
struct CaptionResult {
  std::optional<std::string> result;
  Json metadata = Json::object();
};

class BaseImageToCaption {
 public:
  virtual ~BaseImageToCaption();
  // The captions of the image `source` (Base64 data or a URL). Raises on
  // failure.
  virtual CaptionResult convert(const std::string& source, const CaptionOptions& options) = 0;
};

// Longest caption answer kept, in code points; a longer one is cut with a
// warning.
inline constexpr size_t kMaxCaptionAnswerChars = 64 * 1024;

class LMBasedImageToCaption final : public BaseImageToCaption {
 public:
  // The prompt templates may name {image_one_liner}, {image_description},
  // {domain_knowledge}, {number_of_captions} and {media_id}.
  static std::shared_ptr<LMBasedImageToCaption> from_lm_components(
      vorn_inference::PromptBuilder prompt_builder,
      std::shared_ptr<vorn_inference::BaseLMInvoker> lm_invoker);
  explicit LMBasedImageToCaption(std::shared_ptr<const vorn_inference::LMRequestProcessor> processor);

  // One request: the image, then each context image; images that are no
  // Base64 data nor an http(s) URL are left out with a warning. The answer's
  // lines, stripped, blank ones dropped, at most the number of captions
  // asked for.
  CaptionResult convert(const std::string& source, const CaptionOptions& options) override;

 private:
  std::shared_ptr<const vorn_inference::LMRequestProcessor> processor_;
  vorn_core::Logger log_;
};

// An image as stored (Base64 data, a data: URL or an http(s) URL) as a
// request attachment; nullopt with a warning when it is none of those.
std::optional<vorn_inference::ImagePart> image_attachment(const std::string& content,
                                                          const vorn_core::Logger& log);

}  // namespace vorn_multimodal
