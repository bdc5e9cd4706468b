// The first step of compiling a Pattern (regex.h): a pattern in Python's
// syntax rewritten into PCRE2's, refusing what Python's re refuses.
//   std::string pcre2 = translate_pattern("a{,2}\\Z", false, false);  // "a{0,2}\\z"
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary::re {

// The PCRE2 pattern text a Python pattern translates to, with the VERBOSE
// and IGNORECASE flags as given. Raises ValueError where Python's re
// rejects the syntax.
std::string translate_pattern(std::string_view pattern, bool verbose, bool ignorecase);

// Raises ValueError "<what> in regular expression '<pattern>'", the pattern
// cut at 200 characters.
[[noreturn]] void bad_pattern(std::string_view what, std::string_view pattern);

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace vorn_tessary::re
