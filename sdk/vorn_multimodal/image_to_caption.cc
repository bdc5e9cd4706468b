/*
 * Turns an image into captions with one language model request and tidies the answer. The source
 * image and its context images become attachments, the options fill the prompt's placeholders, and
 * the model's text is cut to a maximum length, split into lines, stripped and limited to the
 * number asked for. The default prompts and the parsing depend on each other: the system prompt
 * asks for one caption per line, which is how the answer is split.
 */
#include "vorn_multimodal/image_to_caption.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_multimodal {

const char* const kDefaultCaptionSystemPrompt =
    "You write captions for images taken from documents. Each caption is one sentence that says what the "
    "image shows and why it matters in its document. Use the page image, when one is attached after the "
    "image, and the details below only as context. Answer with the captions alone, one per line, without "
    "numbering or quotation marks.";
// The names in braces must match the keys convert passes. "First attached image" relies on convert
// attaching the source ahead of the context images.
const char* const kDefaultCaptionUserPrompt =
    "Write {number_of_captions} captions for the first attached image.\n"
    "One-line summary of the image: {image_one_liner}\n"
    "Description of the image: {image_description}\n"
    "Domain knowledge: {domain_knowledge}";

BaseImageToCaption::~BaseImageToCaption() = default;

// A URL is recognised by its lower-case http or https prefix; everything else, data: URLs
// included, is tried as Base64. Only a ValueError becomes nullopt, so other exceptions reach the
// caller.
std::optional<vorn_inference::ImagePart> image_attachment(const std::string& content,
                                                          const vorn_core::Logger& log) {
  if (content.starts_with("http://") || content.starts_with("https://")) {
    return vorn_inference::Attachment::from_url(content);
  }
  try {
    return vorn_inference::Attachment::from_base64(content);
  } catch (const vorn_tessary::ValueError& e) {
    log.warning("An image is neither Base64 data nor an http(s) URL; it is left out of the request: %s",
                Json::array({e.what()}));
    return std::nullopt;
  }
}

// Joins the prompt and the model into a request processor, which the converter then shares as
// const.
std::shared_ptr<LMBasedImageToCaption> LMBasedImageToCaption::from_lm_components(
    vorn_inference::PromptBuilder prompt_builder, std::shared_ptr<vorn_inference::BaseLMInvoker> lm_invoker) {
  return std::make_shared<LMBasedImageToCaption>(
      std::make_shared<vorn_inference::LMRequestProcessor>(std::move(prompt_builder), std::move(lm_invoker)));
}

LMBasedImageToCaption::LMBasedImageToCaption(
    std::shared_ptr<const vorn_inference::LMRequestProcessor> processor)
    : processor_(std::move(processor)),
      log_(vorn_core::LoggerManager().get_logger("LMBasedImageToCaption")) {}

CaptionResult LMBasedImageToCaption::convert(const std::string& source, const CaptionOptions& options) {
  std::vector<vorn_inference::ImagePart> images;
  if (auto image = image_attachment(source, log_)) images.push_back(std::move(*image));
  for (const std::string& context : options.attachments_context) {
    if (auto image = image_attachment(context, log_)) images.push_back(std::move(*image));
  }
  // The default prompts do not mention media_id; it is passed for templates that do.
  const Json values = {{kImageOneLiner, options.image_one_liner},
                       {kImageDescription, options.image_description},
                       {kDomainKnowledge, options.domain_knowledge},
                       {kNumberOfCaptions, options.number_of_captions},
                       {"media_id", options.media_id}};
  std::string answer = processor_->process(values, std::move(images)).response;
  // The limit counts code points but size() counts bytes. Text within the limit in bytes is also
  // within it in code points, so the slower walk runs only for longer answers.
  if (answer.size() > kMaxCaptionAnswerChars) {
    size_t at = 0;
    // Leaves at on a character boundary, so the cut cannot split a UTF-8 sequence. An answer of
    // 40,000 two-byte characters is 80,000 bytes long, yet the walk reaches its end and nothing is
    // cut.
    for (size_t n = 0; n < kMaxCaptionAnswerChars && at < answer.size(); ++n)
      vorn_tessary::next_code_point(answer, at);
    if (at < answer.size()) {
      log_.warning("The caption answer is longer than %d characters; the rest is left out.",
                   Json::array({kMaxCaptionAnswerChars}));
      answer.resize(at);
    }
  }
  // At most as many lines as captions were asked for (all when the count is
  // not a positive number).
  size_t wanted = SIZE_MAX;
  // Zero, a negative number, a float such as 3.0 or the text kNotGiven leaves the limit off.
  if (options.number_of_captions.is_number_integer() && options.number_of_captions.get<long long>() > 0) {
    wanted = static_cast<size_t>(options.number_of_captions.get<long long>());
  }
  std::string captions;
  size_t kept = 0;
  for (const std::string& line : vorn_tessary::splitlines(answer)) {
    const std::string_view caption = vorn_tessary::strip(line);
    if (caption.empty()) continue;
    // Blank lines are skipped before this test and so do not use up the count: with 2 wanted, the
    // lines "A", "", " B ", "C" give "A" and "B".
    if (kept == wanted) break;
    // The separator goes before each caption except the first, so the result has no trailing
    // newline.
    if (kept++) captions += '\n';
    captions += caption;
  }
  CaptionResult out;
  out.result = std::move(captions);
  return out;
}

}  // namespace vorn_multimodal
