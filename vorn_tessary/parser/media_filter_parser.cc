/*
 * Drops media items whose data-URI type or URL extension is on a configured list, then tidies what
 * referred to them. For each element, parse asks should_filter_media about the items, keeps the
 * rest, and removes the "[id]" marks of the dropped ones from that element's text. Image, video
 * and audio elements left without media are dropped too, by compacting the list in place. The
 * filter lists are lower-cased once in the constructor, and the matching methods lower-case their
 * input to fit.
 */
#include "vorn_tessary/parser/media_filter_parser.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/internal/element_list.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::parser {
namespace {

// Searching resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. An empty pattern would match at every position, hence the early return.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::string id_text(const Json& id) { return id.is_string() ? id.get<std::string>() : py_str(id); }

}  // namespace

// One of the two lists may be empty, but not both. The check and the lower-casing run inside
// normalize_errors, like the work of parse.
MediaFilterParser::MediaFilterParser(const std::vector<std::string>& filtered_mime_types,
                                     const std::vector<std::string>& filtered_extensions)
    : logger_(vorn_core::LoggerManager().get_logger("MediaFilterParser")) {
  normalize_errors(component_name(), [&] {
    if (filtered_mime_types.empty() && filtered_extensions.empty()) {
      throw InvalidConfigError(
          "No media type or file extension was selected for filtering. Please provide at least "
          "one MIME type or file extension.",
          "MediaFilterParser");
    }
    for (const std::string& m : filtered_mime_types) filtered_mime_types_.push_back(to_lower(m));
    for (const std::string& e : filtered_extensions) filtered_extensions_.push_back(to_lower(e));
  });
}

// Cuts the text down to the bare type and looks for an exact entry. "data:image/png;base64,AAAA"
// is cut at the semicolon to "data:image/png" and then to "image/png"; without a semicolon, the
// comma ends the type. There are no wildcards: an entry "image" does not match.
bool MediaFilterParser::matches_mime_type(std::string_view mime_string) const {
  std::string_view s = mime_string.substr(0, mime_string.find(';'));
  s = strip(s.substr(0, s.find(',')));
  if (s.starts_with("data:")) s = strip(s.substr(5));
  const std::string mime = to_lower(s);
  return std::find(filtered_mime_types_.begin(), filtered_mime_types_.end(), mime) !=
         filtered_mime_types_.end();
}

// A plain suffix test against the entries as configured, so whether the dot counts depends on the
// entry.
bool MediaFilterParser::matches_extension(std::string_view path) const {
  const std::string lower = to_lower(path);
  return std::any_of(filtered_extensions_.begin(), filtered_extensions_.end(),
                     [&](const std::string& ext) { return std::string_view(lower).ends_with(ext); });
}

// Looks at the URL's own path first, then at the paths inside query parameters named "url". With
// ".png" configured, "/proxy?url=/img/a.png" fails on "/proxy" but matches on "/img/a.png". The
// nested address is examined by its path alone; its own query is not followed.
bool MediaFilterParser::file_extension_in_url(std::string_view url) const {
  const url::ParseResult parsed = url::urlparse(url);
  if (!parsed.path.empty() && matches_extension(parsed.path)) return true;
  if (parsed.query.empty()) return false;
  for (const auto& [name, value] : url::parse_qsl(parsed.query)) {
    if (name != "url") continue;
    const std::string nested = url::urlparse(url::unquote(value)).path;
    if (!nested.empty() && matches_extension(nested)) return true;
  }
  return false;
}

// A data URI is judged by its type whatever media_content_type says, whereas extensions are tried
// just for content marked "url". Bare Base64 without a "data:" prefix is therefore kept.
bool MediaFilterParser::should_filter_media(const std::string& src, const Json& media_content_type,
                                            const Json& media_id) const {
  if (src.empty()) return false;
  const std::string test(strip(to_lower(src)));
  if (test.starts_with("data:") && matches_mime_type(test)) return true;
  if (!(media_content_type.is_string() && media_content_type.get_ref<const std::string&>() == "url")) {
    return false;
  }
  // An address that cannot be parsed keeps its item and leaves a warning, so one bad URL does not
  // stop the list.
  try {
    return file_extension_in_url(src);
  } catch (const ValueError& e) {
    logger_.warning("Error parsing URL (media_id=%s): %s: %s",
                    Json::array({id_text(media_id), src, e.what()}));
    return false;
  }
}

const re::Pattern& newline_pattern() {
  // Compiled on the first call and shared afterwards; initialization of a local static is
  // thread-safe.
  static const re::Pattern p(R"(\n\s*\n)");
  return p;
}

const re::Pattern& space_pattern() {
  static const re::Pattern p(" +");
  return p;
}

// Removes the "[id]" marks, then closes the gaps: "See [image_1] here" becomes "See here", and a
// mark alone between blank lines leaves a single newline. The whitespace rules apply to the whole
// text, not just around the marks, which is why a call without ids returns the text untouched.
std::string MediaFilterParser::remove_media_references(const std::string& text,
                                                       const std::vector<std::string>& ids) {
  if (ids.empty()) return text;
  std::string out = text;
  for (const std::string& id : ids) out = replace_all(std::move(out), "[" + id + "]", "");
  out = newline_pattern().sub("\n", out);
  out = space_pattern().sub(" ", out);
  return std::string(strip(out));
}

Json MediaFilterParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json MediaFilterParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

void MediaFilterParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    // Copied before the loop, which may move or drop the first element; the summary at the end
    // needs it.
    const Json first_source = elements.empty() ? Json("") : elements[0].metadata->get("source");
    int64_t media_count = 0;
    std::vector<std::string> all_removed;
    size_t kept_elements = 0;
    for (size_t index = 0; index < elements.size(); ++index) {
      model::Element& e = elements[index];
      model::ElementMetadata& md = *e.metadata;
      const std::string source = md.get("source").get<std::string>();
      // Changed in place: the kept items are set back below.
      Json* media = const_cast<Json*>(md.find("media"));
      if (media && media->is_array() && !media->empty()) {
        media_count += static_cast<int64_t>(media->size());
        Json kept = Json::array();
        std::vector<std::string> removed;
        for (Json& item : *media) {
          // The three keys are required even of items that will be kept; at() throws when one is
          // missing.
          const Json& content = item.at("media_content");
          const Json& type = item.at("media_content_type");
          const Json& id = item.at("media_id");
          // Content that counts as false is kept without a test; other content must be text.
          if (model::py_truthy(content)) {
            if (!content.is_string()) {
              throw AttributeError(std::string("'") + py_type_name(content) +
                                   "' object has no attribute 'lower'");
            }
            const std::string& src = content.get_ref<const std::string&>();
            if (should_filter_media(src, type, id)) {
              removed.push_back(id_text(id));
              // Measured in code points, not bytes, so the shortened preview does not cut a
              // character in half.
              const std::string preview =
                  code_point_length(src) <= MAX_MEDIA_CONTENT_LOG_LENGTH
                      ? src
                      : py_slice(src, 0, static_cast<long>(MAX_MEDIA_CONTENT_LOG_LENGTH)) + "...";
              logger_.debug("Filtering out media (media_id=%s, source=%s): %s",
                            Json::array({removed.back(), source, preview}));
              continue;
            }
          }
          // content, type and id refer into item, so they must not be used after this move.
          kept.push_back(std::move(item));
        }
        all_removed.insert(all_removed.end(), removed.begin(), removed.end());
        if (kept.empty()) {
          md.erase("media");
        } else {
          *media = std::move(kept);
        }
        std::string& text = e.text;
        // removed holds this element's ids alone; marks for items dropped from other elements stay
        // in the text.
        if (!text.empty()) text = remove_media_references(text, removed);
      }
      // Looked up afresh because the erase above may have left the earlier pointer dangling.
      const Json* left = md.find("media");
      const bool has_media = left && left->is_array() && !left->empty();
      const std::string& structure = e.structure;
      // Also drops media elements that arrived without any media, not just those emptied here. A
      // text element stays even when its last item went.
      if (!has_media &&
          (structure == model::IMAGE || structure == model::VIDEO || structure == model::AUDIO)) {
        logger_.debug(
            "Removing element with structure in media types that has no media (source=%s, "
            "structure=%s)",
            Json::array({source, structure}));
        continue;
      }
      // Moves survivors down over the gaps; the test avoids moving an element onto itself. If the
      // second of three is dropped, the third moves to slot 1 and the erase after the loop removes
      // the one slot left over.
      if (kept_elements != index) elements[kept_elements] = std::move(e);
      ++kept_elements;
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept_elements), elements.end());
    // A list with media gets its summary even when nothing was filtered, with "none" for the ids.
    if (media_count > 0) {
      std::vector<std::string> unique;
      for (const std::string& id : all_removed) {
        // Ids are listed once in order of first removal, while the count includes repeats:
        // removing a, a and b out of 5 items reports 3 filtered, 2 remaining and "a, b".
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
      }
      std::string joined;
      for (const std::string& id : unique) joined += (joined.empty() ? "" : ", ") + id;
      const int64_t removed = static_cast<int64_t>(all_removed.size());
      logger_.info(
          "MediaFilterParser filtered %d out of %d media items (%d remaining) from source=%s. "
          "Filtered media IDs: %s",
          Json::array({removed, media_count, media_count - removed, first_source,
                       unique.empty() ? std::string("none") : joined}));
    }
  });
}

}  // namespace vorn_tessary::parser
