#include "vorn_tessary/downloader/html/markdown.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::downloader::html {

namespace {

using vorn_tessary::html::Node;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Text outside code: whitespace runs folded to one blank, "*" and "_" escaped.
std::string inline_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    size_t j = i;  // a run of characters kept as they are, appended at once
    while (j < text.size() && !is_space(text[j]) && text[j] != '*' && text[j] != '_') ++j;
    out.append(text.data() + i, j - i);
    if (j == text.size()) break;
    if (!is_space(text[j])) {
      out += '\\';
      out += text[j];
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
    i = j + 1;
  }
  return out;
}

// `text` wrapped in `mark` with its outer blanks kept outside ("a **b** c").
std::string wrapped(const std::string& text, std::string_view mark) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return text;
  const size_t end = text.find_last_not_of(' ') + 1;
  return text.substr(0, start) + std::string(mark) + text.substr(start, end - start) + std::string(mark) +
         text.substr(end);
}

// Each line of `text` after `prefix`, runs of blank lines folded into one.
std::string prefixed_lines(const std::string& text, std::string_view prefix) {
  std::string out(prefix);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\n\n\n") == 0) continue;
    out += text[i];
    if (text[i] == '\n') out += prefix;
  }
  return out;
}

// Appends an inline piece; a blank where one already ends `out` is dropped.
void append_piece(std::string& out, std::string_view piece) {
  if (!piece.empty() && piece.front() == ' ' && !out.empty() && out.back() == ' ') piece.remove_prefix(1);
  out += piece;
}

// `text` on one line, appended to `out`: blanks and line breaks at either
// end dropped, every run of them that holds a line break made one blank,
// and with `escape_pipes` a "|" of the text's own escaped (so that it breaks
// no column of a pipe table).
void append_one_line(std::string& out, std::string_view text, bool escape_pipes) {
  const auto blank = [](char c) { return c == ' ' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  const auto append_piece_of = [&](std::string_view piece) {
    if (!escape_pipes) {
      out += piece;
      return;
    }
    for (const char* bar; (bar = static_cast<const char*>(std::memchr(piece.data(), '|', piece.size())));) {
      const size_t at = static_cast<size_t>(bar - piece.data());
      out.append(piece.data(), at);
      out += "\\|";
      piece.remove_prefix(at + 1);
    }
    out += piece;
  };
  // Line by line: the blanks around each line break become one blank.
  while (true) {
    const char* br = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    if (!br) {
      append_piece_of(text);
      return;
    }
    size_t end = static_cast<size_t>(br - text.data());
    size_t next = end;
    while (end > 0 && text[end - 1] == ' ') --end;
    while (next < text.size() && blank(text[next])) ++next;
    append_piece_of(text.substr(0, end));
    out += ' ';
    text.remove_prefix(next);
  }
}

// A cell or span count attribute as a whole number of 1 or more; 1 when it
// is not one.
size_t span_of(const Node& el, const char* name) {
  const std::optional<std::string> v = el.attr(name);
  if (!v || v->empty() || v->size() > 4 ||
      !std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  return std::max<size_t>(1, std::strtoul(v->c_str(), nullptr, 10));
}

// A cell's column of a pipe table: " <content on one line> |".
std::string cell_column(std::string_view content) {
  std::string out;
  out.reserve(content.size() + 4);
  out += ' ';
  append_one_line(out, content, true);
  out += " |";
  return out;
}

// The text of code as the page wrote it, with `line_break` for each br.
void append_code_text(std::string& out, const Node& node, std::string_view line_break) {
  for (const Node& child : node.contents()) {
    if (child.is_text()) {
      out += child.text_content();
    } else if (child.tag() == "br") {
      out += line_break;
    } else {
      append_code_text(out, child, line_break);
    }
  }
}

bool is_cell(const Node& n) { return n.is_element() && (n.tag() == "td" || n.tag() == "th"); }

// Elements whose text stands apart from what comes before and after it.
bool is_block(std::string_view tag) {
  static constexpr std::string_view kBlocks[] = {
      "p",   "div",   "section", "article", "tr",   "header", "footer", "main",
      "nav", "aside", "figure",  "details", "form", "dialog", "menu",   "fieldset",
  };
  return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

bool is_element_named(const Node& n, std::string_view tag) {
  return n.valid() && n.is_element() && n.tag() == tag;
}

// Where an element stands among its parent's children (texts included),
// and whether a dt comes before it.
struct Place {
  const std::vector<Node>* siblings = nullptr;  // the parent's children, `el` among them
  size_t index = 0;
  bool after_term = false;

  bool before_is(std::string_view tag) const {
    return siblings && index > 0 && is_element_named((*siblings)[index - 1], tag);
  }
  bool after_is(std::string_view tag) const {
    return siblings && index + 1 < siblings->size() && is_element_named((*siblings)[index + 1], tag);
  }
};

struct Converter {
  int list_depth = 0;
  int inline_depth = 0;  // inside a table cell or a heading: no blocks
  int heading_depth = 0;

  // A br: a hard line break, or a blank inside a heading, which stays on its line.
  std::string_view line_break() const { return heading_depth > 0 ? " " : "  \n"; }

  // Code's text as the page wrote it, each br a line break.
  std::string code_text(const Node& el) const {
    std::string out;
    append_code_text(out, el, line_break());
    return out;
  }

  // A table as a pipe table: one line per row, its cells apart, the first
  // row the header with its delimiter line after it (the total of its
  // cells' column spans), a cell spanning n columns followed by n - 1
  // empty ones, and the columns a cell of the row above spans down left
  // empty. The caption goes first, in emphasis.
  std::string table(const Node& el) {
    std::string caption;
    std::vector<Node> rows;
    const auto collect = [&](const Node& parent, const auto& self) -> void {
      for (const Node& child : parent.contents()) {
        if (!child.is_element()) continue;
        const std::string tag = child.tag();
        if (tag == "tr")
          rows.push_back(child);
        else if (tag == "thead" || tag == "tbody" || tag == "tfoot")
          self(child, self);
        else if (tag == "caption" && caption.empty())
          append_one_line(caption, children(child, false), false);
      }
    };
    collect(el, collect);
    std::string out = "\n\n";
    if (!caption.empty()) out += "*" + caption + "*\n\n";
    std::vector<size_t> spanned_down;  // columns the row above spans into this one
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::string> columns;
      std::vector<size_t> next_down;
      size_t position = 0, header_width = 0;
      for (const Node& cell : rows[r].contents()) {
        if (!is_cell(cell)) continue;
        ++inline_depth;
        const std::string content = children(cell, false);
        --inline_depth;
        const size_t colspan = span_of(cell, "colspan");
        if (span_of(cell, "rowspan") > 1) next_down.push_back(position);
        columns.push_back(cell_column(content));
        for (size_t k = 1; k < colspan; ++k) columns.push_back(" |");
        position += colspan;
        header_width += colspan;
      }
      if (!spanned_down.empty()) {
        std::vector<std::string> placed;
        size_t next = 0;
        for (size_t pos = 0; pos < spanned_down.back() + 1 || next < columns.size(); ++pos) {
          if (std::find(spanned_down.begin(), spanned_down.end(), pos) != spanned_down.end()) {
            placed.push_back(" |");
          } else if (next < columns.size()) {
            placed.push_back(columns[next++]);
          }
        }
        columns = std::move(placed);
      }
      spanned_down = std::move(next_down);
      out += "|";
      for (const std::string& c : columns) out += c;
      out += "\n";
      if (r == 0) {
        out += "|";
        for (size_t k = 0; k < std::max<size_t>(header_width, 1); ++k) out += " --- |";
        out += "\n";
      }
    }
    return out + "\n";
  }

  // A definition list: each term on its line, each description after it
  // behind ":   " (a description with no term before it stands alone).
  std::string definition(const Node& el, const std::string& tag, const Place& place) {
    const std::string text = trimmed(children(el, false));
    if (tag == "dt") return text.empty() ? "" : "\n" + text + "\n";
    if (place.after_term) return ":   " + text + "\n\n";
    return text.empty() ? "" : text + "\n\n";
  }

  // A select's options one a line (a selected one marked "* "), under their
  // group's label in bold; inside a cell or a heading, joined by ", ".
  std::string option(const Node& el, const std::string& tag) {
    const std::string text = trimmed(children(el, false));
    if (text.empty()) return "";
    if (tag == "option") {
      if (inline_depth > 0) return text + "\n";
      return (el.attr("selected") ? "* " : "") + text + "\n";
    }
    if (tag == "optgroup") {
      const std::string label = trimmed(el.attr("label").value_or(""));
      if (inline_depth > 0 || label.empty()) return text + "\n";
      return "**" + label + "**\n" + text + "\n";
    }
    // select, datalist
    if (inline_depth > 0) {
      std::string joined;
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(std::string_view(text).substr(start, end - start));
        if (!line.empty()) joined += (joined.empty() ? "" : ", ") + line;
        start = end + 1;
      }
      return " " + joined + " ";
    }
    return "\n\n" + text + "\n\n";
  }

  // Ruby text in parentheses after its base, unless its own rp marks give
  // them.
  std::string ruby(const Node& el, const std::string& tag, const Place& place) {
    const std::string text = trimmed(children(el, false));
    if (tag != "rt") return text;
    return place.before_is("rp") && place.after_is("rp") ? text : "(" + text + ")";
  }

  // A figure's caption in emphasis, a details' summary and a fieldset's
  // legend in bold, each a block of its own; inside a cell or a heading a
  // summary or legend gives its text alone.
  std::string titled(const Node& el, const std::string& tag) {
    if (tag != "figcaption" && inline_depth > 0) return children(el, false);
    const std::string text = trimmed(children(el, false));
    if (text.empty()) return "";
    return tag == "figcaption" ? "\n\n*" + text + "*\n\n" : "\n\n**" + text + "**\n\n";
  }

  std::string children(const Node& node, bool in_pre) {
    std::string out;
    int index = 0;
    const std::vector<Node> all = node.contents();
    bool term_seen = false;
    for (size_t i = 0; i < all.size(); ++i) {
      const Node& child = all[i];
      if (child.is_text()) {
        const std::string text = child.text_content();
        if (in_pre) {
          out += text;
        } else {
          append_piece(out, inline_text(text));
        }
      } else {
        const Place place{&all, i, term_seen};
        const std::string tag = child.tag();
        append_piece(out, element(child, tag, in_pre, index, place));
        if (tag == "li") ++index;
        if (tag == "dt") term_seen = true;
      }
    }
    return out;
  }

  // `tag`: the element's own.
  std::string element(const Node& el, const std::string& tag, bool in_pre, int index,
                      const Place& place = {}) {
    if (tag == "head" || tag == "script" || tag == "style" || tag == "template") return "";
    if (tag == "pre") return "\n\n```\n" + code_text(el) + "\n```\n\n";
    if (in_pre) return children(el, true);
    if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
      const bool in_cell = inline_depth > 0;  // then only its text: a cell holds no heading
      ++inline_depth;
      ++heading_depth;
      std::string text = trimmed(children(el, false));
      --heading_depth;
      --inline_depth;
      return in_cell ? " " + text + " " : "\n\n" + std::string(tag[1] - '0', '#') + " " + text + "\n\n";
    }
    if (std::string_view("dorst").find(tag[0]) != std::string_view::npos) {  // the names below start so
      if (tag == "table") return table(el);
      if (tag == "dl") return "\n\n" + trimmed(children(el, false)) + "\n\n";
      if (tag == "dt" || tag == "dd") return definition(el, tag, place);
      if (tag == "select" || tag == "datalist" || tag == "option" || tag == "optgroup")
        return option(el, tag);
      if (tag == "ruby" || tag == "rb" || tag == "rt" || tag == "rp") return ruby(el, tag, place);
    }
    if (is_block(tag)) return "\n\n" + trimmed(children(el, false)) + "\n\n";
    if (tag == "figcaption" || tag == "summary" || tag == "legend") return titled(el, tag);
    if (tag == "br") return std::string(line_break());
    if (tag == "hr") return "\n\n---\n\n";
    if (tag == "b" || tag == "strong") return wrapped(children(el, false), "**");
    if (tag == "i" || tag == "em") return wrapped(children(el, false), "*");
    if (tag == "code" || tag == "kbd" || tag == "samp") return "`" + code_text(el) + "`";
    if (tag == "a") {
      const std::string text = children(el, false);
      const std::optional<std::string> href = el.attr("href");
      if (!href || href->empty() || trimmed(text).empty()) return text;
      const std::optional<std::string> title = el.attr("title");
      return "[" + trimmed(text) + "](" + *href + (title ? " \"" + *title + "\"" : "") + ")";
    }
    if (tag == "img") {
      const std::string src = el.attr("src").value_or("");
      const std::optional<std::string> title = el.attr("title");
      return "![" + el.attr("alt").value_or("") + "](" + src + (title ? " \"" + *title + "\"" : "") + ")";
    }
    if (tag == "blockquote") return "\n\n" + prefixed_lines(trimmed(children(el, false)), "> ") + "\n\n";
    if (tag == "ul" || tag == "ol") {
      ++list_depth;
      std::string items = children(el, false);
      --list_depth;
      if (list_depth > 0) return "\n" + prefixed_lines(trimmed(items), "\t") + "\n";
      return "\n\n" + items + "\n";
    }
    if (tag == "li") {
      const Node parent = el.parent();
      const std::string list = parent.valid() ? parent.tag() : "";
      std::string bullet = list == "menu" ? "-" : "*";
      if (list == "ol") {
        long start = 1;
        if (const auto s = parent.attr("start")) start = std::strtol(s->c_str(), nullptr, 10);
        bullet = std::to_string(start + index) + ".";
      }
      return bullet + " " + trimmed(children(el, false)) + "\n";
    }
    return children(el, false);
  }
};

// Lines without trailing blanks (but a "  " line break), at most one blank
// line in a row, none at either end.
std::string tidy(const std::string& text) {
  std::vector<std::string> lines;
  bool in_fence = false;  // the lines of a code block stay as they are
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line == "```") in_fence = !in_fence;
    if (in_fence && line != "```") {
      lines.push_back(std::move(line));
      continue;
    }
    const bool hard_break = line.size() >= 2 && line.ends_with("  ") &&
                            std::any_of(line.begin(), line.end(), [](char c) { return !is_space(c); });
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty() && line.front() == ' ') line.erase(0, line.find_first_not_of(' '));
    if (hard_break) line += "  ";
    if (!(line.empty() && (lines.empty() || lines.back().empty()))) lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string html_to_markdown(std::string_view html) {
  auto doc = vorn_tessary::html::Document::parse(html);
  Converter converter;
  const Node root = doc->root();
  return tidy(root.valid() ? converter.element(root, root.tag(), false, 0) : "");
}

}  // namespace vorn_tessary::downloader::html
