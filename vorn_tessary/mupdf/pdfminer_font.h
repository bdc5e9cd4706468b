// A PDF font as pdfminer.six reads it: name, descent, widths, vertical
// displacements, how string bytes become character ids and how ids become
// Unicode text. Built from the font dictionary through MuPDF's object model.
//   auto font = PdfminerFont::load(ctx, font_dict);
//   for (int cid : font->decode(bytes)) use(font->to_unichr(cid), font->char_width(cid));
// A font is immutable once loaded and may be shared by the pages of one
// document on the thread that loaded it.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "vorn_tessary/mupdf/pdfminer_cmap.h"
#include "vorn_tessary/mupdf/pdfminer_layout.h"

namespace vorn_tessary::loader::pdf::pdfminer {

// The double nearest to the shortest decimal that reads back as `f`: the
// number a PDF wrote, where MuPDF kept only a 32-bit float of it.
double exact_decimal(float f);

// A name's text as pdfminer gives it: the bytes when they are UTF-8, else
// Python's repr of the bytes ("b'\\xcb\\xce'").
std::string pdf_name_text(std::string_view bytes);

// Guarded reads of MuPDF objects: a MuPDF error becomes MuPDFError, a
// missing or mistyped value the empty optional. Indirect objects resolve.
namespace obj {
pdf_obj* get(fz_context* ctx, pdf_obj* dict, const char* key);
bool has(fz_context* ctx, pdf_obj* dict, const char* key);
std::optional<double> number(fz_context* ctx, pdf_obj* o);
std::optional<int64_t> integer(fz_context* ctx, pdf_obj* o);
std::optional<std::string> name(fz_context* ctx, pdf_obj* o);
std::optional<std::string> string(fz_context* ctx, pdf_obj* o);
bool is_dict(fz_context* ctx, pdf_obj* o);
bool is_array(fz_context* ctx, pdf_obj* o);
bool is_stream(fz_context* ctx, pdf_obj* o);
int length(fz_context* ctx, pdf_obj* array);
pdf_obj* at(fz_context* ctx, pdf_obj* array, int i);
// The decoded stream data; empty when it cannot be read.
std::string stream_data(fz_context* ctx, pdf_obj* stream);
// The object number of an indirect reference, 0 for a direct object.
int object_number(fz_context* ctx, pdf_obj* o);
}  // namespace obj

class PdfminerFont {
 public:
  // Reads a font dictionary (null: the unknown font pdfminer uses for a
  // missing font resource). Raises MuPDFError only when MuPDF fails.
  static std::shared_ptr<const PdfminerFont> load(fz_context* ctx, pdf_obj* font_dict, int depth = 0);

  const std::string& fontname() const { return fontname_; }
  // The font dictionary's object number; 0 for a direct dictionary.
  int object_number() const { return object_number_; }
  bool is_vertical() const { return vertical_; }
  bool is_multibyte() const { return multibyte_; }
  // Descent below the baseline per unit of font size (negative).
  double descent() const { return descent_ * vscale_; }

  // Character ids of a string's bytes.
  void decode(std::string_view bytes, std::vector<int>& cids) const;
  // The id's Unicode text, or none where pdfminer prints "(cid:N)".
  std::optional<std::string> to_unichr(int cid) const;
  // Advance per unit of font size.
  double char_width(int cid) const;
  // Advance per unit of font size as PDFBox measures it. It differs from
  // char_width for Zapf Dingbats without Widths or Encoding: PDFBox takes
  // the width of the glyph the font's built-in encoding names for the
  // code, pdfminer the width listed under the code's text.
  double single_width(int cid) const;
  VerticalDisplacement char_disp(int cid) const;

 private:
  enum class Decoding { kBytes, kTwoBytes, kPredefined, kNothing };

  void load_descriptor(fz_context* ctx, pdf_obj* descriptor);
  void load_encoding(fz_context* ctx, pdf_obj* font_dict, const char* default_encoding);
  void load_widths(fz_context* ctx, pdf_obj* font_dict);
  void load_cid(fz_context* ctx, pdf_obj* font_dict);

  std::string fontname_ = "unknown";
  int object_number_ = 0;
  double descent_ = 0;
  double hscale_ = 0.001, vscale_ = 0.001;
  double default_width_ = 0;
  bool vertical_ = false;
  bool multibyte_ = false;
  Decoding decoding_ = Decoding::kBytes;

  std::unordered_map<int, double> widths_;
  const StandardFont* standard_ = nullptr;  // widths keyed by text instead
  bool builtin_dingbats_ = false;           // single_width reads the built-in encoding

  std::shared_ptr<const UnicodeMap> unicode_map_;
  std::shared_ptr<const PredefinedCMap> cmap_;  // for Decoding::kPredefined
  bool identity_unicode_ = false;
  bool simple_ = false;
  UnicodeMap cid2unicode_;  // simple fonts: encoding and Differences

  std::unordered_map<int, VerticalDisplacement> disps_;
  VerticalDisplacement default_disp_;

  // Simple fonts: the text and width of every byte code, worked out once.
  struct Glyph {
    std::optional<std::string> text;
    double width = 0;
  };
  std::vector<Glyph> glyphs_;
  std::optional<std::string> lookup_unichr(int cid) const;
  double lookup_width(int cid) const;
};

}  // namespace vorn_tessary::loader::pdf::pdfminer
