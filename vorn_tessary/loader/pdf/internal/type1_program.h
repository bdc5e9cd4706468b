// What PDFBox reads from an embedded Type 1 font program (a FontFile
// stream, or its compact form in a FontFile3 stream) to measure a glyph it
// needs no outline of: the glyph names the program's own encoding gives
// its codes, and the advance width of each glyph as its charstring sets it,
// through the program's font matrix.
//   FontProgram font = read_type1_program(stream_bytes, length1);
//   double space = font.width(font.code_32_name);
// Malformed programs read as holding fewer glyphs, never as errors.
// Plain values; safe on any thread.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn_tessary::loader::pdf::tabula {

struct FontProgram {
  // "space" where the program uses StandardEncoding, else the name its own
  // encoding gives code 32, else ".notdef".
  std::string code_32_name = ".notdef";
  // The program's own encoding (Type 1 only): code -> glyph name, empty
  // where it uses StandardEncoding.
  std::unordered_map<int, std::string> encoding;
  std::unordered_map<std::string, double> widths;  // in glyph space
  double matrix_a = 0.001, matrix_e = 0;

  // The glyph's advance times 1000 through the font matrix, the .notdef
  // glyph's where the program lacks it; 0 where it lacks both.
  double width(const std::string& glyph) const;
};

// A Type 1 program: `length1` is the length of its clear-text part (the
// stream's Length1); where it does not reach the "eexec" keyword, the
// encrypted part begins after that keyword.
FontProgram read_type1_program(std::string_view program, size_t length1);
// Only the clear-text part of a Type 1 program: its font matrix and its
// encoding, no widths.
FontProgram read_type1_header(std::string_view program, size_t length1);

// A compact (CFF) program's first font. Of the standard strings only
// ".notdef" and "space" name glyphs here; other names are found among
// the program's own strings.
FontProgram read_cff_program(std::string_view program);

}  // namespace vorn_tessary::loader::pdf::tabula
