/*
 * Fills prompt templates by name with the rules of Python's str.format. One brace parser, walk,
 * cuts a template into literal runs and fields and hands them to callbacks; collect uses it to
 * list names and render to produce text, and both recurse into format specifications up to the
 * same depth. Render looks a field up, converts the value to text, renders its specification and
 * passes both to apply_spec. PromptBuilder parses its two templates on construction, so that
 * malformed braces show up before the first request.
 */
#include "vorn_inference/prompt_builder.h"

#include <functional>
#include <optional>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_inference {

using vorn_tessary::IndexError;
using vorn_tessary::KeyError;
using vorn_tessary::ValueError;

namespace {

// One field of a template: its name, conversion (0 for none) and the raw
// text of its format specification.
struct Field {
  // Both views point into the text given to walk, so a Field must not outlive that text.
  std::string_view name;
  char conversion = 0;
  std::string_view spec;
};

// Walks `t` as str.format does, handing literal runs and fields to the
// callbacks; throws ValueError with Python's words for malformed braces.
void walk(std::string_view t, const std::function<void(std::string_view)>& literal,
          const std::function<void(const Field&)>& field) {
  // i is the scan position and run the start of the literal text not yet handed out.
  const size_t n = t.size();
  size_t i = 0, run = 0;
  auto flush = [&](size_t end) {
    if (end > run) literal(t.substr(run, end - run));
  };
  while (i < n) {
    const char c = t[i];
    if (c != '{' && c != '}') {
      ++i;
      continue;
    }
    // Pairs are tested before single braces. The flush takes the first brace into the literal run
    // and the second is skipped: "a{{b" gives "a{" and then "b".
    if (i + 1 < n && t[i + 1] == c) {  // "{{" or "}}"
      flush(i + 1);
      i += 2;
      run = i;
      continue;
    }
    if (c == '}') throw ValueError("Single '}' encountered in format string");
    if (i + 1 >= n) throw ValueError("Single '{' encountered in format string");
    flush(i);
    // The field name runs to "!", ":" or "}"; brackets protect what they hold.
    size_t j = i + 1;
    while (j < n && t[j] != '}' && t[j] != ':' && t[j] != '!') {
      if (t[j] == '{') throw ValueError("unexpected '{' in field name");
      if (t[j] == '[') {
        while (j < n && t[j] != ']') ++j;
        // An unclosed bracket leaves j at n, which the check after the loop reports as a missing
        // '}'.
        if (j >= n) break;
      }
      ++j;
    }
    if (j >= n) throw ValueError("expected '}' before end of string");
    Field f;
    f.name = t.substr(i + 1, j - i - 1);
    if (t[j] == '!') {
      if (j + 2 >= n) throw ValueError("expected '}' before end of string");
      f.conversion = t[j + 1];
      j += 2;
      // One conversion character is allowed. This is tested before the letter itself, so "{a!rr}"
      // fails here and "{a!x}" just below.
      if (t[j] != ':' && t[j] != '}') throw ValueError("expected ':' after conversion specifier");
      if (f.conversion != 'r' && f.conversion != 's' && f.conversion != 'a') {
        throw ValueError(std::string("Unknown conversion specifier ") + f.conversion);
      }
    }
    if (t[j] == ':') {
      // depth starts at 1 for the field's own brace. In "{a:>{w}}" the inner pair goes to 2 and
      // back to 1, and the last brace reaches 0, which leaves ">{w}" as the specification.
      size_t k = j + 1;
      int depth = 1;
      for (; k < n; ++k) {
        if (t[k] == '{') ++depth;
        if (t[k] == '}' && --depth == 0) break;
      }
      if (k >= n) throw ValueError("unmatched '{' in format spec");
      f.spec = t.substr(j + 1, k - j - 1);
      j = k;
    }
    field(f);
    i = j + 1;
    run = i;
  }
  flush(n);
}

// An empty string is not a number here, so render tests for the empty name separately.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The template is depth 1 and a field's specification depth 2, so a specification inside a
// specification is refused. Each name is added before the recursion, which puts nested names after
// their outer field.
void collect(std::string_view t, int depth, std::vector<std::string>& out) {
  if (depth > 2) throw ValueError("Max string recursion exceeded");
  walk(
      t, [](std::string_view) {},
      [&](const Field& f) {
        out.emplace_back(f.name);
        if (!f.spec.empty()) collect(f.spec, depth + 1, out);
      });
}

// Python's ascii() of a string: its repr with non-ASCII escaped.
std::string ascii_repr(std::string_view s) {
  // repr_str has already added the quotes and its own escapes, so only characters from U+0080 up
  // remain to be escaped, in the shortest of three forms: U+00E9 becomes \xe9.
  const std::string r = vorn_tessary::repr_str(s);
  std::string out;
  for (char32_t cp : vorn_tessary::decode_utf8(r)) {
    char buf[16];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    if (cp < 0x100) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    }
    out += buf;
  }
  return out;
}

// A string formatted by the string format specification mini-language.
std::string apply_spec(const std::string& value, std::string_view spec) {
  if (spec.empty()) return value;
  // Specification and value are both decoded, so that fill, width and precision count characters
  // and not UTF-8 bytes.
  std::u32string s = vorn_tessary::decode_utf8(spec);
  size_t i = 0;
  std::optional<char32_t> fill;
  char32_t align = 0;
  auto is_align = [](char32_t c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  // The second character is looked at first because the fill may itself be an alignment sign:
  // "<>5" fills with '<' and aligns right.
  if (s.size() >= 2 && is_align(s[1])) {
    fill = s[0];
    align = s[1];
    i = 2;
  } else if (!s.empty() && is_align(s[0])) {
    align = s[0];
    i = 1;
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) {
    throw ValueError("Sign not allowed in string format specifier");
  }
  if (i < s.size() && s[i] == 'z') {
    throw ValueError("Negative zero coercion (z) not allowed in string format specifier");
  }
  if (i < s.size() && s[i] == '#') {
    throw ValueError("Alternate form (#) not allowed in string format specifier");
  }
  // A leading zero sets only the fill and gives way to an explicit one. Alignment stays left, so
  // "07" pads a five-character value with two zeros on its right.
  if (i < s.size() && s[i] == '0') {
    if (!fill) fill = U'0';
    ++i;
  }
  size_t width = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') width = width * 10 + (s[i++] - '0');
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) {
    throw ValueError(std::string("Cannot specify '") + static_cast<char>(s[i]) + "' with 's'.");
  }
  // Kept optional because ".0" cuts the value to nothing, while no precision leaves it whole.
  std::optional<size_t> precision;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t p = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      p = p * 10 + (s[i++] - '0');
      ++digits;
    }
    if (digits == 0) throw ValueError("Format specifier missing precision");
    precision = p;
  }
  // What is left may only be a single 's'. One other character is reported as an unknown code,
  // several as an invalid specifier.
  if (i < s.size()) {
    if (i + 1 == s.size() && s[i] != 's') {
      const std::string code = vorn_tessary::encode_utf8(s.substr(i, 1));
      throw ValueError("Unknown format code '" + code + "' for object of type 'str'");
    }
    if (i + 1 != s.size()) {
      throw ValueError("Invalid format specifier '" + std::string(spec) + "' for object of type 'str'");
    }
  }
  if (align == '=') throw ValueError("'=' alignment not allowed in string format specifier");
  std::u32string v = vorn_tessary::decode_utf8(value);
  // Cutting comes before padding: "x^9.3" takes three characters and then adds six fills, three on
  // each side.
  if (precision && v.size() > *precision) v.resize(*precision);
  if (v.size() < width) {
    const size_t pad = width - v.size();
    const char32_t f = fill.value_or(U' ');
    size_t left = 0;
    if (align == '>') left = pad;
    // With an odd number of fills the extra one goes to the right: 3 gives 1 and 2.
    if (align == '^') left = pad / 2;
    v = std::u32string(left, f) + v + std::u32string(pad - left, f);
  }
  return vorn_tessary::encode_utf8(v);
}

void render(std::string_view t, const Json& values, int depth, std::string& out) {
  if (depth > 2) throw ValueError("Max string recursion exceeded");
  walk(
      t, [&](std::string_view lit) { out.append(lit); },
      [&](const Field& f) {
        const std::string_view name = f.name;
        const size_t access = name.find_first_of(".[");
        const std::string_view head = name.substr(0, access);
        // Tested before the access check, so "{0.x}" and "{[0]}" are reported as positional
        // fields.
        if (head.empty() || is_digits(head)) {
          throw IndexError("positional prompt fields are not supported; name the field (" +
                           vorn_tessary::repr_str(name) + ")");
        }
        if (access != std::string_view::npos) {
          throw ValueError("attribute and index access is not supported in prompt field " +
                           vorn_tessary::repr_str(name));
        }
        const std::string key(name);
        if (!values.is_object() || !values.contains(key)) throw KeyError(key);
        const Json& v = values[key];
        std::string text = v.is_string() ? v.get<std::string>() : vorn_tessary::py_str(v);
        if (f.conversion == 'r') text = v.is_string() ? vorn_tessary::repr_str(text) : vorn_tessary::repr(v);
        if (f.conversion == 'a') text = v.is_string() ? ascii_repr(text) : vorn_tessary::repr(v);
        std::string spec;
        // The nested fields are filled from the same values, one level deeper. Text coming from a
        // value is never passed to walk, so braces in it stay plain characters.
        if (!f.spec.empty()) render(f.spec, values, depth + 1, spec);
        // Every value is formatted as a string, numbers included: 3 is padded on the right by
        // default, and the code 'd' is refused.
        out += apply_spec(text, spec);
      });
}

}  // namespace

std::vector<std::string> template_fields(std::string_view tmpl) {
  std::vector<std::string> out;
  collect(tmpl, 1, out);
  return out;
}

std::string format_template(std::string_view tmpl, const Json& values) {
  std::string out;
  out.reserve(tmpl.size());
  render(tmpl, values, 1, out);
  return out;
}

PromptBuilder::PromptBuilder(std::string system_template, std::string user_template)
    : system_template_(std::move(system_template)), user_template_(std::move(user_template)) {
  // Called for its exceptions only; the names are dropped. It reads the members because the
  // parameters have been moved from. A bad alignment or a missing value is found later, in format.
  template_fields(system_template_);
  template_fields(user_template_);
}

std::vector<LMMessage> PromptBuilder::format(const Json& values) const {
  std::vector<LMMessage> out;
  // The template's own text decides: a non-empty template that renders to nothing still yields a
  // system message.
  if (!system_template_.empty()) out.push_back({"system", format_template(system_template_, values)});
  out.push_back({"user", format_template(user_template_, values)});
  return out;
}

}  // namespace vorn_inference
