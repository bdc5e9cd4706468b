// A page's HTML as Markdown with ATX headings ("# Title"), for the page
// records that ask for it: headings, paragraphs, emphasis, links, images,
// nested lists, code, quotes and rules become their Markdown forms, tables
// pipe tables (the first row the header, "|" in a cell escaped), definition
// lists terms with ":   " descriptions, a select's options one a line, ruby
// text in parentheses after its base; page regions (header, footer, main,
// nav, aside), figures, details, forms, fieldsets, dialogs and menus are
// blocks, a figure's caption in emphasis, a summary or legend in bold; a br
// breaks the line, in code too, but is a blank inside a heading; other
// elements give their text; head, script and style give nothing. Text
// outside code has its whitespace folded and "*" and "_" escaped. Pure; any
// thread may call it.
//   std::string md = html_to_markdown("<h1>Hi</h1><p>a <b>b</b></p>");  // "# Hi\n\na **b**"
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary::downloader::html {

// Raises InvalidFileError for a page past the HTML layer's size or depth limits.
std::string html_to_markdown(std::string_view html);

}  // namespace vorn_tessary::downloader::html
