// The WordprocessingML reader behind the DOCX loaders: one parse of a
// package (main part, styles, headers, footers, notes, pictures) and two
// views of it.
// - The text tree: body, headers, footers and notes as sections of rows of
//   cells of paragraph strings, pictures left in the text as
//   "----media/<name>----", note references as "----footnote<k>----" /
//   "----endnote<k>----" (k counts the notes from 1 in their part's order),
//   hyperlinks as <a href="...">text</a>, each body paragraph with its style
//   id ("Heading1", "Title").
// - The object model: sections per w:sectPr, each with the paragraphs of
//   the default header and footer that serve it (inherited from earlier
//   sections), its own body paragraphs and tables in order, a paragraph's
//   text and style name (through styles.xml), a table's rows of cells (a
//   cell repeated per grid column it spans, a vertically merged cell read
//   from the row above) or, where that cannot be resolved, of its w:tc
//   elements.
//   WordDocument doc = WordDocument::open("report.docx");
//   TextTree tree = doc.text_tree(/*duplicate_merged_cells=*/true);
//   std::vector<ObjectSection> sections = doc.object_model();
// Both views read the parsed parts only; threads may share a document.
// Every failure to read the package is an ooxml::PackageError.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/ooxml/package.h"

namespace vorn_tessary::loader::docx {

// Sections of rows of cells of paragraph strings.
using TextCell = std::vector<std::string>;
using TextRow = std::vector<TextCell>;
using TextSection = std::vector<TextRow>;
using TextSections = std::vector<TextSection>;

struct TextTree {
  TextSections body;
  // The body again, each paragraph string led by its style id ("Heading1";
  // nothing without one).
  TextSections body_styled;
  TextSections header;
  TextSections footer;
  // One section per note (one row, one cell, its paragraphs), in the order
  // of the notes part; separator notes left out.
  TextSections footnotes;
  TextSections endnotes;
  // Picture name (as in its marker) -> stored bytes, in first-use order.
  std::vector<std::pair<std::string, std::string>> images;
};

struct ObjectParagraph {
  std::string text;
  std::optional<std::string> style_name;
};

// A table's rows of cell texts, unstripped.
struct ObjectTable {
  std::vector<std::vector<std::string>> rows;
};

using ObjectItem = std::variant<ObjectParagraph, ObjectTable>;

struct ObjectSection {
  std::vector<ObjectParagraph> header;
  std::vector<ObjectItem> body;
  std::vector<ObjectParagraph> footer;
};

class WordDocument {
 public:
  // Reads and parses the package at `path` (FileNotFoundError/OSError when
  // it cannot be opened; PackageError for everything about its content).
  static WordDocument open(const std::string& path);

  WordDocument(WordDocument&&) noexcept;
  WordDocument& operator=(WordDocument&&) noexcept;
  ~WordDocument();

  // With `duplicate_merged_cells`, a merged cell's text stands in every grid
  // position the merge covers; without, each w:tc is one cell.
  TextTree text_tree(bool duplicate_merged_cells) const;
  std::vector<ObjectSection> object_model() const;

 private:
  struct Impl;
  explicit WordDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Called in a handler of ooxml::PackageError: logs "Failed to read %s: %s"
// (the source and the error) with the error attached, then raises
// InvalidFileError with the DOCX message for `component`, from the error.
[[noreturn]] void throw_unreadable_docx(const std::string& source, const std::string& component,
                                        const vorn_core::Logger& logger);

// Opens `source` and answers `read(document)`; a package that cannot be
// read, at opening or while `read` reads its parts, ends in
// throw_unreadable_docx.
template <class F>
auto read_docx(const std::string& source, const std::string& component, const vorn_core::Logger& logger,
               F&& read) {
  try {
    return std::forward<F>(read)(WordDocument::open(source));
  } catch (const ooxml::PackageError&) {
    throw_unreadable_docx(source, component, logger);
  }
}

}  // namespace vorn_tessary::loader::docx
