/*
 * Builds elements from the text tree of a DOCX file, in which pictures, notes and links stand as
 * markers inside the strings. load() first turns body sections into table or text elements, then
 * puts the header elements before them and the footer elements after. Three passes over the whole
 * list follow: with_media() resolves pictures and adds IMAGE elements, with_notes() puts note
 * texts in place, with_markdown_links() rewrites links. These passes change an element's text,
 * while a table's "raw_table" keeps the strings as they were read.
 */
#include "vorn_tessary/loader/docx/docx_text_tree_loader.h"

#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/docx/internal/docx_elements.h"
#include "vorn_tessary/loader/docx/internal/word_document.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::loader::docx {

namespace {

using model::Element;
using model::ElementMetadata;
using MetadataPtr = std::shared_ptr<ElementMetadata>;

// The start of a picture marker; the full form is this, the picture's name and "----".
constexpr std::string_view kMediaPrefix = "----media/";

// Every paragraph string of a tree: sections, rows, cells in order.
std::vector<std::string> flatten(const TextSections& tree) {
  std::vector<std::string> out;
  for (const TextSection& s : tree)
    for (const TextRow& r : s)
      for (const TextCell& c : r)
        for (const std::string& p : c) out.push_back(p);
  return out;
}

std::vector<std::string> flatten_section(const TextSection& section) {
  return flatten(TextSections{section});
}

// `text` without any occurrence of `t` (all of it when `t` is empty).
std::string remove_all(const std::string& text, const std::string& t) {
  // Needed for more than speed: find("") hits at pos at once and pos would not move, so the loop
  // would not end.
  if (t.empty()) return text;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(t, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    pos = hit + t.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// One pass from left to right: inserted text is not searched again, so a `to` that contains `from`
// cannot loop. Without a hit the text is left untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  bool any = false;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    any = true;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (!any) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// The style name is what remains of the styled string once the plain text is taken out. `styled`
// must hold the same paragraphs in the same order; if it has fewer, at() throws. An empty
// paragraph is kept as an element, and its whole styled string becomes the style name.
void text_elements(const TextSection& section, const TextSection& styled, const MetadataPtr& base,
                   model::ElementList& out) {
  std::vector<std::string> plain = flatten_section(section);
  std::vector<std::string> marked = flatten_section(styled);
  for (size_t i = 0; i < plain.size(); ++i) {
    const std::string& t = plain[i];
    auto md = std::make_shared<ElementMetadata>(ElementMetadata::with_fields_of(*base));
    // Uses t before rstrip, so that its trailing white space is matched as well and does not end
    // up in the style name.
    md->set("style_name", remove_all(marked.at(i), t));
    out.emplace_back(std::string(rstrip(t)), std::string(model::UNCATEGORIZED_TEXT), std::move(md));
  }
}

// The table element of a section, or nullopt when no cell has text.
std::optional<Element> table_element(const TextSection& section, const MetadataPtr& base) {
  Table grid;
  for (const TextRow& row : section) {
    std::vector<std::string> cells;
    for (const TextCell& cell : row) {
      std::string text;
      // Joins the paragraphs of a cell by line breaks, empty ones included: "a", "", "b" gives
      // "a", a blank line, "b".
      for (size_t i = 0; i < cell.size(); ++i) {
        if (i) text += '\n';
        text += cell[i];
      }
      cells.push_back(std::move(text));
    }
    grid.push_back(std::move(cells));
  }
  return make_table_element(trim_table_empty_cells(grid), base);
}

// Header elements, the body, footer elements.
model::ElementList with_header_footer(model::ElementList body, const TextTree& tree,
                                      const MetadataPtr& base) {
  model::ElementList out;
  // Takes the strings unstripped and keeps empty ones, with a copy of the base record for each
  // element.
  auto add = [&](const TextSections& part, std::string_view structure) {
    for (std::string& text : flatten(part)) {
      out.emplace_back(std::move(text), std::string(structure), std::make_shared<ElementMetadata>(*base));
    }
  };
  add(tree.header, model::HEADER);
  for (Element& e : body) out.push_back(std::move(e));
  add(tree.footer, model::FOOTER);
  return out;
}

// Picture markers become "[<media id>]", the element lists the pictures'
// media and is followed by one IMAGE element per picture, in the order the
// pictures first appear in its text.
model::ElementList with_media(model::ElementList elements, const TextTree& tree, const MetadataPtr& base) {
  if (tree.images.empty()) return elements;
  struct Picture {
    std::string marker;
    Json media;
    std::string reference;
  };
  std::vector<Picture> pictures;
  pictures.reserve(tree.images.size());
  for (const auto& [name, bytes] : tree.images) {
    // Each picture is encoded once here, and its dump is reused wherever the picture appears.
    Media m = Media::image_base64(base64_encode(bytes));
    pictures.push_back({fmt::format("{}{}----", kMediaPrefix, name), m.dump(), "[" + m.media_id + "]"});
  }
  model::ElementList out;
  out.reserve(elements.size());
  for (Element& e : elements) {
    // The distinct pictures of the text, leftmost first; at each place the
    // first picture whose marker stands there.
    std::vector<size_t> found;
    size_t pos = 0;
    while ((pos = e.text.find(kMediaPrefix, pos)) != std::string::npos) {
      size_t hit = pictures.size();
      for (size_t i = 0; i < pictures.size(); ++i) {
        // The marker's closing "----" is part of the comparison, so a picture "a.png" is not taken
        // for one named "a.png2".
        if (std::string_view(e.text).substr(pos).starts_with(pictures[i].marker)) {
          hit = i;
          break;
        }
      }
      if (hit == pictures.size()) {
        // The prefix stands here without a known picture behind it: the text stays as it is, and
        // the search goes on one character further.
        ++pos;
        continue;
      }
      // Repeats are left out but the order is kept: markers B, A, B give B, A, hence two IMAGE
      // elements, although both B markers are replaced below.
      if (std::find(found.begin(), found.end(), hit) == found.end()) found.push_back(hit);
      pos += pictures[hit].marker.size();
    }
    if (found.empty()) {
      out.push_back(std::move(e));
      continue;
    }
    Json media = Json::array();
    for (size_t i : found) {
      replace_all(e.text, pictures[i].marker, pictures[i].reference);
      media.push_back(pictures[i].media);
    }
    // Only this element's record changes: it gets one of its own.
    auto md = std::make_shared<ElementMetadata>(*e.metadata);
    md->set("media", media);
    e.metadata = std::move(md);
    out.push_back(std::move(e));
    // Found pictures belong to one element, so a picture used in two elements gets an IMAGE
    // element after each of them.
    for (size_t i : found) {
      auto image_md = std::make_shared<ElementMetadata>(ElementMetadata::with_fields_of(*base));
      image_md->set("media", Json::array({pictures[i].media}));
      out.emplace_back(pictures[i].reference, std::string(model::IMAGE), std::move(image_md));
    }
  }
  return out;
}

// Each note as one text: its non-empty paragraphs joined by "\n".
std::vector<std::string> note_texts(const TextSections& notes) {
  std::vector<std::string> out;
  for (const TextSection& note : notes) {
    std::string text;
    bool first = true;
    for (const std::string& p : flatten_section(note)) {
      if (p.empty()) continue;
      if (!first) text += '\n';
      first = false;
      text += p;
    }
    // A note without text is added too: with_notes() numbers notes by their place here, and
    // leaving one out would shift the numbers of those after it.
    out.push_back(std::move(text));
  }
  return out;
}

void with_notes(model::ElementList& elements, const TextTree& tree) {
  const std::vector<std::string> footnotes = note_texts(tree.footnotes);
  const std::vector<std::string> endnotes = note_texts(tree.endnotes);
  if (footnotes.empty() && endnotes.empty()) return;
  // Marker and insertion of each note, footnotes first, in number order.
  std::vector<std::pair<std::string, std::string>> notes;
  // Markers count from 1: if the second footnote reads "see p. 4", "----footnote2----" becomes
  // "[see p. 4]". The closing dashes keep footnote 1 from matching inside the marker of footnote
  // 12.
  for (size_t k = 0; k < footnotes.size(); ++k) {
    notes.emplace_back(fmt::format("----footnote{}----", k + 1), "[" + footnotes[k] + "]");
  }
  for (size_t k = 0; k < endnotes.size(); ++k) {
    notes.emplace_back(fmt::format("----endnote{}----", k + 1), "[" + endnotes[k] + "]");
  }
  for (Element& e : elements) {
    // Each marker contains "----", so a text without it can skip the loop over all notes.
    if (e.text.find("----") == std::string::npos) continue;
    // The notes are applied one after another to the growing text, so a marker inside an inserted
    // note is resolved too if its own note comes later in the list.
    for (const auto& [marker, insertion] : notes) replace_all(e.text, marker, insertion);
  }
}

// A link to u with the label t becomes [t](u). The label pattern stops at "<", so a link with
// another tag inside its label does not match and stays as it is. The pattern is static and built
// once.
void with_markdown_links(model::ElementList& elements) {
  static const re::Pattern kHyperlink(R"re(<a\s+[^>]*href="([^"]*)"[^>]*>([^<]*)</a>)re");
  for (Element& e : elements) {
    if (e.text.find("<a") == std::string::npos) continue;
    e.text = kHyperlink.sub(R"([\2](\1))", e.text);
  }
}

}  // namespace

DOCXTextTreeLoader::DOCXTextTreeLoader(bool duplicate_merged_cells)
    : duplicate_merged_cells_(duplicate_merged_cells),
      logger_(vorn_core::LoggerManager().get_logger("DOCXTextTreeLoader")) {}

Json DOCXTextTreeLoader::stable_attributes() const {
  return Json{{"duplicate_merged_cells", duplicate_merged_cells_}};
}

model::ElementList DOCXTextTreeLoader::load(const std::string& source, const LoadedElements&,
                                            const Json& options) {
  return guarded([&] {
    const std::string component = component_name();
    check_file_extension(source, {"DOCX"}, component);
    const DOCXTextTreeLoaderOptions opts = Options(options, component).read<DOCXTextTreeLoaderOptions>();
    const TextTree tree = read_docx(source, component, logger_, [&](const WordDocument& doc) {
      return doc.text_tree(duplicate_merged_cells_);
    });
    const MetadataPtr base = base_metadata(source, opts.original_source);

    model::ElementList body;
    for (size_t i = 0; i < tree.body.size(); ++i) {
      const TextSection& section = tree.body[i];
      bool is_table = false;
      // One row with two or more cells makes the whole section a table. A table of a single column
      // therefore comes out as text elements, one per paragraph.
      for (const TextRow& row : section) is_table = is_table || row.size() > 1;
      if (is_table) {
        if (std::optional<Element> t = table_element(section, base)) body.push_back(std::move(*t));
      } else {
        // body_styled runs parallel to body, one styled section for each plain one at the same
        // index.
        text_elements(section, tree.body_styled.at(i), base, body);
      }
      // Polls after the 64th section, the 128th and so on, so that a long document can be
      // interrupted at little cost.
      if (i % 64 == 63) check_interrupt();
    }
    model::ElementList elements = with_header_footer(std::move(body), tree, base);
    // Runs once headers and footers are in the list, so their pictures are resolved too.
    elements = with_media(std::move(elements), tree, base);
    with_notes(elements, tree);
    // Must come after with_notes(), so that links inside the inserted note texts are rewritten as
    // well.
    with_markdown_links(elements);
    return elements;
  });
}

}  // namespace vorn_tessary::loader::docx
