// TextInjectPDFPlumberLoader: tables shaped by pdfplumber's default table
// finder on the whole page, their cells filled with the words of
// PDFMinerWordLoader instead of the finder's own text. Words larger than a
// threshold (by default twice the most frequent word size) are left out.
// Given an earlier loader's elements, the tables take the place of the text
// read from inside them.
//   Json out = TextInjectPDFPlumberLoader().load("report.pdf", text_elements, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/loader/pdf/internal/table_finder.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf {

class TextInjectPDFPlumberLoader : public BaseLoader, public StableAttributes {
 public:
  TextInjectPDFPlumberLoader();
  // Each table that holds a word: text the Markdown table of its grid
  // (empty cells "", blank rows and trailing blank cells trimmed);
  // metadata coordinates, layout_width, layout_height, page_number,
  // raw_table. A word goes to the first cell wholly holding it, else to the
  // cell holding most of it; a word used once is not used again. Options:
  // "font_size_threshold" (a number; none or absent: twice the paragraph
  // size), "original_source", and the merge's "is_object_inside_box_threshold"
  // and `combiner`. Errors as PDFPlumberLoader::load; the word loader reads
  // the file first, so a corrupt file is reported by PDFMinerWordLoader.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options, const MergeCombiner& combiner);
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override {
    return load(source, loaded_elements, options, nullptr);
  }

  std::string class_name() const override { return "TextInjectPDFPlumberLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

namespace text_inject {

// A word of the pool: its text, page, font size (0 when absent) and
// position [left, right, bottom, top] when it has a complete one.
struct Word {
  std::string text;
  Json page;
  double font_size = 0;
  std::optional<std::array<double, 4>> coordinates;
};

std::vector<Word> words_of(const std::vector<model::Element>& elements);

// The font size most words carry (the first met on a tie); 0 without words.
double paragraph_font_size(const std::vector<Word>& words);

// The table's grid filled with the pool's words of page `page` that lie in
// its box; placed words leave the pool. Grid positions without a cell of
// their own stay null.
plumber::Grid fill_table(const plumber::Table& table, std::vector<Word>& pool, long long page);

}  // namespace text_inject
}  // namespace vorn_tessary::loader::pdf
