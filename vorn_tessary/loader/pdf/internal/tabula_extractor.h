// Tables of a PDF page as tabula-java 1.0.5 reports them in the guessing
// mode tabula-py calls it in: a page whose ruled cells explain its text
// rows and columns (its lattice reading and its stream reading agree
// within a third) gives its "lattice" tables; any other page gives one
// "stream" table per area the detection guesses (ruled boxes found in a
// picture of the page, runs of text rows whose word edges line up), its
// columns where the words of its rows leave room.
//   PageExtras extras = read_page_extras(doc, 0);
//   Json records = tabula::extract_page_tables(capture.capture_page(0), 1, &extras);
// Without extras, a pure function over the captured page, safe on any
// thread; with them, on the thread that read them (they draw through MuPDF).
#pragma once
#include <cstdint>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/loader/pdf/internal/tabula_page.h"
#include "vorn_tessary/mupdf/char_capture.h"
#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf::tabula {

// `work`, when given, counts the text-in-box tests made: about the cells
// times the texts of one band of rows, never cells times all texts.
struct ExtractWork {
  int64_t text_tests = 0;
};

// The page's table records, in tabula's JSON form: "extraction_method"
// ("lattice" or "stream"), "page_number", "top", "left", "width",
// "height", "right", "bottom" (points from the page's top-left corner) and
// "data", rows of cell records {"top", "left", "width", "height", "text"};
// a position without a cell of its own holds the empty-cell record (zeros
// and ""). `extras` gives the font metrics and draws the page pictures
// (on the calling thread, for a page read in stream mode alone); without
// them glyphs are half their size high and the detection sees no ruled
// boxes.
Json extract_page_tables(const CapturedPage& page, int page_number, const PageExtras* extras = nullptr,
                         ExtractWork* work = nullptr);

// The metrics of the page's fonts (those of its forms too), read through
// MuPDF on the calling thread, and the drawing of its pictures at 144 dpi
// with and without text, within the pixel budget and paint bound every
// page render keeps (the extras hold the page for it). `known`, when
// given, holds the metrics of the fonts read for the document's earlier
// pages (by object number): those are taken from it, the page's others
// are added to it. Raises MuPDFError when the page cannot be read; drawing
// the pictures raises ImageTooLargeError or PdfLimitError as a render of
// the page would.
PageExtras read_page_extras(const Document& doc, int index, FontTable* known = nullptr);

}  // namespace vorn_tessary::loader::pdf::tabula
