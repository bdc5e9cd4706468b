// Tables of a PDF page as tabula-java reports them in its guessing mode: the
// page's ruling lines (stroked and filled straight segments, snapped
// together within the smallest character's size and merged where they
// continue each other) give "lattice" tables, cell by cell, each row's cells
// packed from the left as tabula packs them around spanning cells; where no
// ruled table holds the text, a run of at least three text lines that
// split into aligned columns is read as a "stream" table, its columns
// guessed from the horizontal extents of the text chunks. A page without
// text gives no table.
//   Json records = tabula::extract_page_tables(capture.capture_page(0), 1);
// Pure function over the captured page; safe on any thread.
#pragma once
#include <cstdint>

#include "vorn_tessary/mupdf/char_capture.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::loader::pdf::tabula {

// The page's table records, in tabula's JSON form: "extraction_method"
// ("lattice" or "stream"), "page_number", "top", "left", "width", "height",
// "right", "bottom" (points from the page's top-left corner) and "data",
// rows of cell records {"top", "left", "width", "height", "text"}; a
// position without a cell of its own holds the empty-cell record (zeros and
// ""). Tables top to bottom, then left to right.
// `work`, when given, counts the text-in-box tests made: about the cells
// times the texts of one row or column of a grid, never cells times texts.
struct ExtractWork {
  int64_t text_tests = 0;
};
Json extract_page_tables(const CapturedPage& page, int page_number, ExtractWork* work = nullptr);

}  // namespace vorn_tessary::loader::pdf::tabula
