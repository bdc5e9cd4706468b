// vorn_inference prompts: templates filled by name as Python's str.format
// fills them, and the prompt builder that turns a system and a user template
// into the messages of one model request.
//   PromptBuilder builder("You answer in JSON like {{\"a\": 1}}.", "Text:\n{text}");
//   std::vector<LMMessage> m = builder.format({{"text", "Pasal 1 ..."}});
// A field is "{name}", "{name!r}" (conversion s, r or a) or "{name:>20}"
// (a string format specification, which may hold "{width}"-style fields of
// its own); "{{" and "}}" are literal braces. Only named fields are filled:
// a positional field ("{}" or "{0}"), attribute or index access
// ("{a.b}", "{a[0]}") and a field without a value are refused. Values are
// inserted unchanged: braces inside a value are not read as fields.
// Builders are immutable and may be shared between threads.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_inference {

using Json = vorn_tessary::Json;

// The field names of `tmpl` in order of appearance, repeats included, with
// those nested in a format specification after their outer field. A field
// name is the whole text before its "!", ":" or "}" (no trimming; "a.b",
// "0" and "" are names too). Raises ValueError naming the fault for
// malformed braces ("Single '}' encountered in format string", ...).
std::vector<std::string> template_fields(std::string_view tmpl);

// `tmpl` with each field replaced by its value's text. `values` maps names
// to strings (inserted as they are) or to other JSON scalars (written as
// Python's str writes them). Raises KeyError for a name without a value,
// IndexError for a positional field, ValueError for malformed braces, an
// attribute or index access, an unknown conversion or a bad specification.
std::string format_template(std::string_view tmpl, const Json& values);

// An image beside a message's text: the encoded file and its MIME type
// ("image/png"), sent as a data URL content part; or, when `url` is set,
// that URL sent as it is (the provider fetches it, we never do).
struct ImagePart {
  std::string mime_type;
  std::string data;
  std::string url = {};
};

struct LMMessage {
  std::string role;  // "system" or "user"
  std::string content;
  // With images the message's content is a list of parts: the text, then
  // each image in order; without, the text alone.
  std::vector<ImagePart> images = {};
};

class PromptBuilder {
 public:
  // Checks both templates' brace syntax now (ValueError).
  PromptBuilder(std::string system_template, std::string user_template);

  // The system message (left out when the system template is empty) and
  // the user message, both filled from `values` (errors as format_template).
  std::vector<LMMessage> format(const Json& values) const;

  const std::string& system_template() const { return system_template_; }
  const std::string& user_template() const { return user_template_; }

 private:
  std::string system_template_;
  std::string user_template_;
};

}  // namespace vorn_inference
