// The default system prompts and user templates of the concept and the
// obligation extractor. The concept template takes {article_text}, the
// obligation template {payload} (the request's JSON text and nothing else).
#pragma once

namespace vorn_tessary::data_generator::regulation::compliance {

extern const char* const DEFAULT_CONCEPT_SYSTEM_PROMPT;
extern const char* const DEFAULT_CONCEPT_USER_PROMPT;
extern const char* const DEFAULT_OBLIGATION_SYSTEM_PROMPT;
extern const char* const DEFAULT_OBLIGATION_USER_PROMPT;

}  // namespace vorn_tessary::data_generator::regulation::compliance
