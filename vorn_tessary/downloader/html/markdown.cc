#include "vorn_tessary/downloader/html/markdown.h"

#include <algorithm>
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
  out.reserve(text.size());
  for (char c : text) {
    if (is_space(c)) {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      if (c == '*' || c == '_') out += '\\';
      out += c;
    }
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

struct Converter {
  int list_depth = 0;

  std::string children(const Node& node, bool in_pre) {
    std::string out;
    int index = 0;
    for (const Node& child : node.contents()) {
      if (child.is_text()) {
        const std::string text = child.text_content();
        if (in_pre) {
          out += text;
        } else {
          append_piece(out, inline_text(text));
        }
      } else {
        append_piece(out, element(child, in_pre, index));
        if (child.tag() == "li") ++index;
      }
    }
    return out;
  }

  std::string element(const Node& el, bool in_pre, int index) {
    const std::string tag = el.tag();
    if (tag == "head" || tag == "script" || tag == "style" || tag == "template") return "";
    if (tag == "pre") return "\n\n```\n" + el.text_content() + "\n```\n\n";
    if (in_pre) return children(el, true);
    if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
      return "\n\n" + std::string(tag[1] - '0', '#') + " " + trimmed(children(el, false)) + "\n\n";
    }
    if (tag == "p" || tag == "div" || tag == "section" || tag == "article" || tag == "table" || tag == "tr") {
      return "\n\n" + trimmed(children(el, false)) + "\n\n";
    }
    if (tag == "br") return "  \n";
    if (tag == "hr") return "\n\n---\n\n";
    if (tag == "b" || tag == "strong") return wrapped(children(el, false), "**");
    if (tag == "i" || tag == "em") return wrapped(children(el, false), "*");
    if (tag == "code" || tag == "kbd" || tag == "samp") return "`" + el.text_content() + "`";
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
      std::string bullet = "*";
      if (parent.valid() && parent.tag() == "ol") {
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
    const bool hard_break = line.size() >= 2 && line.ends_with("  ") && trimmed(line).size() > 0;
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
  return tidy(root.valid() ? converter.element(root, false, 0) : "");
}

}  // namespace vorn_tessary::downloader::html
