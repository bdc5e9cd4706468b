/*
 * Attaches the text next to a table to that table as its caption, in the table's text and in its
 * metadata. Blank elements are dropped first, then pointers to the tables and possible captions
 * are gathered, so that elements of other structures do not separate a table from its caption. The
 * upper pass runs before the lower one, and both edit the elements through those pointers.
 * Neighbours emptied by a pass are dropped at the end. An over-long caption is cut by an
 * extractor, either the caller's function or a built-in one.
 */
#include "vorn_tessary/parser/table/table_caption_parser.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/parser/internal/element_list.h"

namespace vorn_tessary::parser::table {
namespace {

using Candidates = TableCaptionParser::Candidates;

// These are ASCII bytes, which never occur inside a multi-byte UTF-8 character, so scanning byte
// by byte cannot split one.
bool is_mark(char c) { return c == '.' || c == '!' || c == '?'; }

bool is_blank(std::string_view text) { return strip(text).empty(); }

using model::Element;

bool is_table(const Element& e) { return e.structure == model::TABLE; }

bool takes_part(const Element& e) {
  return std::find(TABLE_AND_CAPTION_STRUCTURE.begin(), TABLE_AND_CAPTION_STRUCTURE.end(), e.structure) !=
         TABLE_AND_CAPTION_STRUCTURE.end();
}

// The options a walk reads, with their defaults.
struct Settings {
  // Kept as raw JSON and converted only on comparison: a bad limit raises no error when there is
  // no table to caption.
  Json max_elements_value;
  Json max_length_value;
  bool remove = false;
  std::string_view extractor_name;
  const Json* extractor_value = nullptr;            // a data option of that name
  std::shared_ptr<const OptionFunction> extractor;  // a function option
  CaptionExtractor (*curry)(bool) = nullptr;

  Settings(const Options& options, const OptionFunctions& functions, std::string_view name,
           CaptionExtractor (*default_curry)(bool))
      : max_elements_value(options.value_or(MAX_CAPTION_ELEMENTS, 1)),
        max_length_value(options.value_or(MAX_CAPTION_LENGTH, 400)),
        remove(options.truthy(REMOVE_CAPTION_FROM_ELEMENT, false)),
        extractor_name(name),
        curry(default_curry) {
    // A function option wins; a data option of the same name is looked up only without one.
    if (auto it = functions.find(name); it != functions.end()) {
      extractor = it->second;
    } else {
      extractor_value = options.value(name);
    }
  }

  // Read where compared, so a value nothing compares is never refused.
  double max_elements() const { return Options::number_or_bool(max_elements_value, MAX_CAPTION_ELEMENTS); }
  double max_length() const { return Options::number_or_bool(max_length_value, MAX_CAPTION_LENGTH); }

  // The extractor's (caption, remaining text) for an over-long caption.
  std::pair<std::string, std::string> extract(const std::string& caption) const {
    if (extractor) {
      // The result is checked for shape first, then for type, because both values are written into
      // elements as text.
      const Json out = extractor->call(Json::array({caption}));
      if (!out.is_array() || out.size() != 2) {
        throw ValueError("the caption extractor '" + std::string(extractor_name) +
                         "' must return two values (caption, remaining text)");
      }
      if (!out[0].is_string() || !out[1].is_string()) {
        throw TypeError("the caption extractor '" + std::string(extractor_name) + "' must return two texts");
      }
      return {out[0].get<std::string>(), out[1].get<std::string>()};
    }
    // Reached only for an over-long caption, so a data value under this name goes unnoticed until
    // then.
    if (extractor_value) {
      throw TypeError(std::string("'") + py_type_name(*extractor_value) + "' object is not callable");
    }
    return curry(remove)(caption);
  }
};

// Decides whether one more element joins the caption. `count` is the number already joined, so
// with the default maximum of 1 just the nearest neighbour is used. The index is signed because
// the upward walk can step to -1, which ends it, as does another table.
bool can_include(const Candidates& elements, const std::string& caption, long candidate, size_t count,
                 const Settings& s) {
  if (candidate < 0 || candidate >= static_cast<long>(elements.size())) return false;
  const Element& e = *elements[candidate];
  if (is_table(e)) return false;
  if (!(static_cast<double>(count) < s.max_elements())) return false;
  // The joining line break is not counted, but the comparison is strict: under a limit of 400, at
  // most 399 characters plus one break make 400, which is still not over-long.
  return static_cast<double>(code_point_length(caption) + code_point_length(text_of(e))) < s.max_length();
}

// Walks upward from each table, starting with the element directly above it.
void extract_upper_table_caption(Candidates& elements, const Settings& s) {
  for (size_t index = 0; index < elements.size(); ++index) {
    if (!TableCaptionParser::is_table_with_upper_caption(elements, index)) continue;
    size_t count = 1;
    std::string caption = text_of(*elements[index - 1]);
    // For a table at 3 with count 1 the candidate is 3 - 1 - 1 = 1. After ++count the same element
    // is index - count = 3 - 2 = 1.
    while (
        can_include(elements, caption, static_cast<long>(index) - static_cast<long>(count) - 1, count, s)) {
      ++count;
      std::string& joining = text_of(*elements[index - count]);
      // Put in front, because the walk goes upward while the caption must read downward.
      caption = joining + "\n" + caption;
      // Cleared only after its text was copied into the caption; `joining` refers to the element
      // itself.
      if (s.remove) joining.clear();
    }
    // Exactly the limit is still accepted whole.
    if (static_cast<double>(code_point_length(caption)) > s.max_length()) {
      auto [short_caption, remaining] = s.extract(caption);
      caption = std::move(short_caption);
      // Written back whatever `remove` says. The built-in extractors return the full text when
      // nothing is to be removed, so the neighbour then stays as it was; a caller's function
      // decides for itself.
      text_of(*elements[index - 1]) = std::move(remaining);
    } else if (s.remove) {
      text_of(*elements[index - 1]).clear();
    }
    TableCaptionParser::set_element_table_upper_caption(*elements[index], caption);
  }
}

// Mirror of the upper pass, walking downward. Without removal, a text between two tables can serve
// as the upper caption of one and the lower caption of the other.
void extract_lower_table_caption(Candidates& elements, const Settings& s) {
  for (size_t index = 0; index < elements.size(); ++index) {
    if (!TableCaptionParser::is_table_with_lower_caption(elements, index)) continue;
    // Every candidate arrived with text, so a blank neighbour is one the
    // upper pass took for the next table: it has nothing left to give.
    if (is_blank(text_of(*elements[index + 1]))) continue;
    size_t count = 1;
    std::string caption = text_of(*elements[index + 1]);
    // For a table at 2 with count 1 the candidate is 2 + 1 + 1 = 4, which is index + count after
    // the increment.
    while (can_include(elements, caption, static_cast<long>(index + count + 1), count, s)) {
      ++count;
      std::string& joining = text_of(*elements[index + count]);
      caption += "\n" + joining;
      if (s.remove) joining.clear();
    }
    if (static_cast<double>(code_point_length(caption)) > s.max_length()) {
      auto [short_caption, remaining] = s.extract(caption);
      caption = std::move(short_caption);
      text_of(*elements[index + 1]) = std::move(remaining);
    } else if (s.remove) {
      text_of(*elements[index + 1]).clear();
    }
    TableCaptionParser::set_element_table_lower_caption(*elements[index], caption);
  }
}

}  // namespace

// Picks the sentence nearest the table below. "Intro. Sales by region." gives " Sales by region."
// and, when removing, leaves "Intro."; the leading space goes when the caption is set.
CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element) {
  return [remove_caption_from_element](const std::string& text) {
    // The last piece between marks that holds more than white space.
    size_t start = 0, last_start = std::string::npos;
    // Runs one step past the last character so that a text not ending in a mark still has its
    // final piece examined.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || is_mark(text[i])) {
        if (!is_blank(std::string_view(text).substr(start, i - start))) last_start = start;
        start = i + 1;
      }
    }
    if (last_start == std::string::npos) {
      // Nothing but marks and white space: the text is the caption.
      return std::make_pair(text, remove_caption_from_element ? std::string() : text);
    }
    return std::make_pair(text.substr(last_start),
                          remove_caption_from_element ? text.substr(0, last_start) : text);
  };
}

// Picks the first sentence with its mark, the one nearest the table above. "Sales rose. Costs
// fell." gives "Sales rose." and, when removing, leaves "Costs fell.". Without a mark the whole
// text is the caption.
CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element) {
  return [remove_caption_from_element](const std::string& text) {
    const size_t mark = text.find_first_of(".!?");
    if (mark == std::string::npos) {
      return std::make_pair(text, remove_caption_from_element ? std::string() : text);
    }
    return std::make_pair(
        text.substr(0, mark + 1),
        remove_caption_from_element ? std::string(lstrip(std::string_view(text).substr(mark + 1))) : text);
  };
}

// Index 0 is ruled out first, since index - 1 would wrap around on an unsigned value.
bool TableCaptionParser::is_table_with_upper_caption(const Candidates& elements, size_t index) {
  return index != 0 && index < elements.size() && is_table(*elements[index]) &&
         !is_table(*elements[index - 1]);
}

// Written as index + 1 < size because size - 1 would wrap around for an empty list.
bool TableCaptionParser::is_table_with_lower_caption(const Candidates& elements, size_t index) {
  return index + 1 < elements.size() && is_table(*elements[index]) && !is_table(*elements[index + 1]);
}

// Puts the caption and a blank line before the table's text; the metadata gets the same stripped
// caption. The lower variant appends instead, so a table can carry both.
Element& TableCaptionParser::set_element_table_upper_caption(Element& table, std::string_view table_caption) {
  const std::string caption(strip(table_caption));
  std::string& text = text_of(table);
  text = caption + "\n\n" + text;
  table.metadata->set("upper_table_caption", caption);
  return table;
}

Element& TableCaptionParser::set_element_table_lower_caption(Element& table, std::string_view table_caption) {
  const std::string caption(strip(table_caption));
  text_of(table) += "\n\n" + caption;
  table.metadata->set("lower_table_caption", caption);
  return table;
}

Json TableCaptionParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json TableCaptionParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

// Changes the caller's list: elements are moved out, edited and moved back in their original
// order.
void TableCaptionParser::parse(model::ElementList& elements, const Json& options,
                               const OptionFunctions& functions) {
  normalize_errors(component_name(), [&] {
    const Options opts(options, component_name());
    std::vector<Element> working;
    working.reserve(elements.size());
    for (Element& e : elements) {
      if (!is_blank(e.text)) working.push_back(std::move(e));
    }
    // Elements of other structures stay where they are between the
    // candidates, which the passes change in place.
    Candidates candidates;
    // Pointers are taken only after `working` is complete. Adding to it later could reallocate it
    // and leave them dangling.
    for (Element& e : working) {
      if (takes_part(e)) candidates.push_back(&e);
    }
    // Must precede the lower pass, which recognises a text already used up by its being blank.
    // Settings is built only for a pass that is switched on.
    if (opts.truthy(UPPER_ELEMENT_IS_CAPTION, true)) {
      extract_upper_table_caption(
          candidates, Settings(opts, functions, UPPER_CAPTION_EXTRACTOR, &curry_upper_caption_extractor));
    }
    if (opts.truthy(LOWER_ELEMENT_IS_CAPTION, false)) {
      extract_lower_table_caption(
          candidates, Settings(opts, functions, LOWER_CAPTION_EXTRACTOR, &curry_lower_caption_extractor));
    }
    // What remains here are moved-from elements and the blank ones skipped above.
    elements.clear();
    for (Element& e : working) {
      // Second blank check: captions emptied by removal disappear here, while those left with some
      // text stay.
      if (!is_blank(e.text)) elements.push_back(std::move(e));
    }
  });
}

}  // namespace vorn_tessary::parser::table
