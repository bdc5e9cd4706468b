#include "vorn_tessary/mupdf/char_capture.h"

#include <cmath>
#include <exception>
#include <utility>

#include "vorn_tessary/base/text.h"

namespace vorn_tessary::loader::pdf {

using pdfminer::Matrix;
using pdfminer::PdfminerFont;
namespace obj = pdfminer::obj;

namespace {

// MuPDF hands content stream numbers over as 32-bit floats; pdfminer reads
// the same decimals as doubles. The shortest decimal that gives back the
// float is the number as written for all but over-long decimals, so reading
// it as a double restores pdfminer's values and with them its decisions on
// positions that tie exactly (monospaced columns two widths apart).
double D(float f) { return pdfminer::exact_decimal(f); }

// Forms nested deeper than this, or drawing themselves, are not entered.
constexpr int kMaxFormDepth = 32;

}  // namespace

// The interpreter's state, held by CaptureRun (a friend of CharCapture, so
// not file-local itself): types with linkage, in a namespace of their own.
namespace capture_state {

struct TextState {
  std::shared_ptr<const PdfminerFont> font;
  double fontsize = 0, charspace = 0, wordspace = 0, scaling = 100, leading = 0, rise = 0;
  int render = 0;
  Matrix matrix;
  double line_x = 0, line_y = 0;
};

struct GraphicState {
  double linewidth = 0;
  int scolor = -1, ncolor = -1;  // into CapturedPage::colors
};

struct SavedState {
  Matrix ctm;
  TextState text;
  GraphicState graphic;
};

// The interpreter state of one content stream (the page's, or a form's).
struct StreamState {
  Matrix ctm;
  TextState text;
  GraphicState graphic;
  std::vector<SavedState> stack;
  std::string path_ops;
  std::vector<std::vector<PathPoint>> path_points;
  pdf_obj* resources = nullptr;
  int figure = -1;
};

}  // namespace capture_state

using capture_state::GraphicState;
using capture_state::SavedState;
using capture_state::StreamState;
using capture_state::TextState;

// One page's capture: the processor's callbacks land here.
struct CaptureRun {
  CaptureRun(CharCapture& o, fz_context* c, pdf_document* d, CapturedPage& p)
      : owner(o), ctx(c), doc(d), page(p) {}

  CharCapture& owner;
  fz_context* ctx;
  pdf_document* doc;
  CapturedPage& page;
  StreamState state;
  std::vector<int> form_stack;  // object numbers of the forms being run
  std::vector<int> cids;
  int page_index = 0;
  int64_t operations = 0;
  const PdfLimits limits = pdf_limits();

  // Forms drawing forms multiply: a few KB can ask for billions of
  // operators. Every operator counts, each time its form is drawn.
  void count_operation() {
    if (++operations > limits.max_page_operations)
      throw PdfLimitError("page " + std::to_string(page_index + 1) + " runs more than " +
                          std::to_string(limits.max_page_operations) + " content operations");
  }

  std::shared_ptr<const PdfminerFont> font_named(const char* name) {
    pdf_obj* fonts = obj::get(ctx, state.resources, "Font");
    pdf_obj* font_dict = obj::get(ctx, fonts, name);
    if (!obj::is_dict(ctx, font_dict)) font_dict = nullptr;
    int num = obj::object_number(ctx, font_dict);
    if (num > 0) {
      auto it = owner.fonts_.find(num);
      if (it != owner.fonts_.end()) return remember(it->second);
    }
    auto font = PdfminerFont::load(ctx, font_dict);
    if (num > 0) owner.fonts_[num] = font;
    return remember(font);
  }

  std::shared_ptr<const PdfminerFont> remember(std::shared_ptr<const PdfminerFont> f) {
    for (const auto& known : page.fonts)
      if (known == f) return f;
    page.fonts.push_back(f);
    return f;
  }

  // One item of a TJ array: bytes to show, or a position adjustment.
  struct TextPiece {
    std::string_view bytes;
    double adjust = 0;
    bool is_adjust = false;
  };
  struct RawPiece {
    const char* str;
    size_t len;
    float number;
    bool is_number;
  };
  std::vector<RawPiece> raw_pieces;  // reused from one operator to the next
  std::vector<TextPiece> pieces;

  void show_text(const TextPiece* seq, size_t count) {
    TextState& ts = state.text;
    if (!ts.font) return;
    const PdfminerFont& font = *ts.font;
    Matrix matrix = pdfminer::mult_matrix(ts.matrix, state.ctm);
    double scaling = ts.scaling * 0.01;
    double charspace = ts.charspace * scaling;
    double wordspace = font.is_multibyte() ? 0 : ts.wordspace * scaling;
    double dxscale = 0.001 * ts.fontsize * scaling;
    bool vertical = font.is_vertical();
    double x = ts.line_x, y = ts.line_y;
    double& pos = vertical ? y : x;
    bool needcharspace = false;
    for (size_t k = 0; k < count; ++k) {
      const TextPiece& piece = seq[k];
      if (piece.is_adjust) {
        pos -= piece.adjust * dxscale;
        needcharspace = true;
        continue;
      }
      cids.clear();
      font.decode(piece.bytes, cids);
      for (int cid : cids) {
        if (needcharspace) pos += charspace;
        if (static_cast<int64_t>(page.chars.size()) >= limits.max_page_chars)
          throw PdfLimitError("page " + std::to_string(page_index + 1) + " shows more than " +
                              std::to_string(limits.max_page_chars) + " characters");
        CapturedChar ch;
        ch.matrix = pdfminer::translate_matrix(matrix, x, y);
        ch.fontsize = ts.fontsize;
        ch.scaling = scaling;
        ch.rise = ts.rise;
        ch.cid = cid;
        if (auto text = font.to_unichr(cid)) {
          ch.text = std::move(*text);
          ch.has_unicode = true;
        } else {
          ch.text = "(cid:" + std::to_string(cid) + ")";
        }
        ch.font = &font;
        ch.textwidth = font.char_width(cid);
        pdfminer::VerticalDisplacement disp = font.char_disp(cid);
        ch.geometry = pdfminer::char_geometry(ch.matrix, ts.fontsize, scaling, ts.rise,
                                              ch.textwidth, font.descent(),
                                              vertical ? &disp : nullptr);
        ch.render_mode = ts.render;
        ch.stroking_color = state.graphic.scolor;
        ch.non_stroking_color = state.graphic.ncolor;
        ch.figure = state.figure;
        pos += ch.geometry.adv;
        page.chars.push_back(std::move(ch));
        if (cid == 32 && wordspace != 0) pos += wordspace;
        needcharspace = true;
      }
    }
    ts.line_x = x;
    ts.line_y = y;
  }

  void show_string(const char* str, size_t len) {
    TextPiece piece{std::string_view(str, len)};
    show_text(&piece, 1);
  }

  // The strings and numbers of a TJ array, read in one guarded pass; the
  // strings stay in MuPDF's objects while the operator runs.
  void show_array(pdf_obj* array) {
    pieces.clear();
    std::vector<RawPiece>& raw = raw_pieces;
    raw.clear();
    int n = obj::length(ctx, array);
    raw.reserve(n > 0 ? n : 1);
    mupdf_guard(ctx, [&] {
      if (pdf_is_string(ctx, array)) {
        raw.push_back({pdf_to_str_buf(ctx, array), pdf_to_str_len(ctx, array), 0, false});
        return;
      }
      for (int i = 0; i < n; ++i) {
        pdf_obj* item = pdf_array_get(ctx, array, i);
        if (pdf_is_string(ctx, item))
          raw.push_back({pdf_to_str_buf(ctx, item), pdf_to_str_len(ctx, item), 0, false});
        else if (pdf_is_number(ctx, item))
          raw.push_back({nullptr, 0, pdf_to_real(ctx, item), true});
      }
    });
    for (const RawPiece& r : raw) {
      if (r.is_number)
        pieces.push_back({{}, pdfminer::exact_decimal(r.number), true});
      else if (r.len > 0)  // an empty string shows nothing and moves nothing
        pieces.push_back({std::string_view(r.str, r.len)});
    }
    show_text(pieces.data(), pieces.size());
  }

  int add_color(std::initializer_list<float> v) { return add_color(v.begin(), v.end()); }
  int add_color(const float* begin, const float* end) {
    page.colors.emplace_back(begin, end);
    return static_cast<int>(page.colors.size()) - 1;
  }

  void next_line() {
    Matrix& m = state.text.matrix;
    m.e = state.text.leading * m.c + m.e;
    m.f = state.text.leading * m.d + m.f;
    state.text.line_x = state.text.line_y = 0;
  }

  void move_text(double tx, double ty) {
    Matrix& m = state.text.matrix;
    double e = tx * m.a + ty * m.c + m.e, f = tx * m.b + ty * m.d + m.f;
    m.e = e;
    m.f = f;
    state.text.line_x = state.text.line_y = 0;
  }

  void path_op(char op, std::initializer_list<double> coords) {
    state.path_ops += op;
    std::vector<PathPoint> pts;
    for (auto it = coords.begin(); it != coords.end(); it += 2) pts.push_back({it[0], it[1]});
    state.path_points.push_back(std::move(pts));
  }

  void paint(bool stroke, bool fill, bool evenodd) {
    PaintedPath p;
    p.ops = std::move(state.path_ops);
    p.points = std::move(state.path_points);
    const Matrix& m = state.ctm;
    for (auto& pts : p.points)
      for (PathPoint& pt : pts) pt = {m.a * pt.x + m.c * pt.y + m.e, m.b * pt.x + m.d * pt.y + m.f};
    p.stroke = stroke;
    p.fill = fill;
    p.evenodd = evenodd;
    p.linewidth = state.graphic.linewidth;
    p.stroking_color = state.graphic.scolor;
    p.non_stroking_color = state.graphic.ncolor;
    p.figure = state.figure;
    state.path_ops.clear();
    state.path_points.clear();
    if (!p.ops.empty()) page.paths.push_back(std::move(p));
  }

  int add_figure(const std::string& name, double x, double y, double w, double h,
                 const Matrix& m, bool image) {
    // pdfminer reads a form's BBox as (x, y, width, height).
    const double xs[] = {x, x + w, x, x + w}, ys[] = {y, y, y + h, y + h};
    pdfminer::Rect box{2147483647.0, 2147483647.0, -2147483647.0, -2147483647.0};
    for (int i = 0; i < 4; ++i) {
      double px = m.a * xs[i] + m.c * ys[i] + m.e, py = m.b * xs[i] + m.d * ys[i] + m.f;
      box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px), std::max(box.y1, py)};
    }
    page.figures.push_back({name, box, image, state.figure});
    return static_cast<int>(page.figures.size()) - 1;
  }

  void run_form(const char* name, pdf_obj* form) {
    pdf_obj* bbox = obj::get(ctx, form, "BBox");
    if (!bbox) return;
    int num = obj::object_number(ctx, form);
    if (static_cast<int>(form_stack.size()) >= kMaxFormDepth) return;
    for (int open : form_stack)
      if (num > 0 && open == num) return;
    double b[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < obj::length(ctx, bbox); ++i)
      b[i] = obj::number(ctx, obj::at(ctx, bbox, i)).value_or(0);
    Matrix fm;
    pdf_obj* mobj = obj::get(ctx, form, "Matrix");
    if (obj::length(ctx, mobj) >= 6) {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = obj::number(ctx, obj::at(ctx, mobj, i)).value_or(0);
      fm = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    Matrix ctm = pdfminer::mult_matrix(fm, state.ctm);
    int figure = add_figure(name, b[0], b[1], b[2], b[3], ctm, false);
    pdf_obj* res = obj::get(ctx, form, "Resources");
    if (!res) res = state.resources;

    StreamState outer = std::move(state);
    state = StreamState();
    state.ctm = ctm;
    state.resources = res;
    state.figure = figure;
    form_stack.push_back(num);
    pdf_processor* proc = processor;
    pdf_document* d = doc;
    try {
      mupdf_guard(ctx, [&] { pdf_process_contents(ctx, proc, d, res, form, nullptr); });
    } catch (...) {
      form_stack.pop_back();
      state = std::move(outer);
      throw;
    }
    form_stack.pop_back();
    state = std::move(outer);
  }

  void add_image(const char* name) {
    add_figure(name ? name : "", 0, 0, 1, 1, state.ctm, true);
  }

  pdf_processor* processor = nullptr;
};

namespace {

struct CaptureProcessor {
  pdf_processor super;
  CaptureRun* run;
};

CaptureRun& run_of(pdf_processor* proc) { return *reinterpret_cast<CaptureProcessor*>(proc)->run; }

// Runs a callback body; a C++ exception leaves through MuPDF's own error
// path and comes back out of the guard around pdf_process_contents.
template <class F>
void callback(fz_context* ctx, F&& body) {
  std::exception_ptr error;
  try {
    body();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) throw_through_mupdf(ctx, std::move(error));
}

#define VT_OP(name, params, ...)                                      \
  void name(fz_context* ctx, pdf_processor* proc VT_UNPAREN params) { \
    callback(ctx, [&] {                                               \
      CaptureRun& r = run_of(proc);                                   \
      r.count_operation();                                            \
      __VA_ARGS__;                                                    \
    });                                                               \
  }
#define VT_UNPAREN(...) __VA_ARGS__

VT_OP(op_q, (), r.state.stack.push_back({r.state.ctm, r.state.text, r.state.graphic}))
VT_OP(op_Q, (), {
  if (!r.state.stack.empty()) {
    SavedState s = std::move(r.state.stack.back());
    r.state.stack.pop_back();
    r.state.ctm = s.ctm;
    r.state.text = std::move(s.text);
    r.state.graphic = std::move(s.graphic);
  }
})
VT_OP(op_cm, (, float a, float b, float c, float d, float e, float f),
      r.state.ctm = pdfminer::mult_matrix({D(a), D(b), D(c), D(d), D(e), D(f)}, r.state.ctm))
VT_OP(op_w, (, float w), r.state.graphic.linewidth = D(w))

VT_OP(op_m, (, float x, float y), r.path_op('m', {D(x), D(y)}))
VT_OP(op_l, (, float x, float y), r.path_op('l', {D(x), D(y)}))
VT_OP(op_c, (, float x1, float y1, float x2, float y2, float x3, float y3),
      r.path_op('c', {D(x1), D(y1), D(x2), D(y2), D(x3), D(y3)}))
VT_OP(op_v, (, float x2, float y2, float x3, float y3), r.path_op('v', {D(x2), D(y2), D(x3), D(y3)}))
VT_OP(op_y, (, float x1, float y1, float x3, float y3), r.path_op('y', {D(x1), D(y1), D(x3), D(y3)}))
VT_OP(op_h, (), r.path_op('h', {}))
VT_OP(op_re, (, float x, float y, float w, float h), {
  double X = D(x), Y = D(y), W = D(w), H = D(h);
  r.path_op('m', {X, Y});
  r.path_op('l', {X + W, Y});
  r.path_op('l', {X + W, Y + H});
  r.path_op('l', {X, Y + H});
  r.path_op('h', {});
})
VT_OP(op_S, (), r.paint(true, false, false))
VT_OP(op_s, (), { r.path_op('h', {}); r.paint(true, false, false); })
VT_OP(op_f, (), r.paint(false, true, false))
VT_OP(op_fstar, (), r.paint(false, true, true))
VT_OP(op_B, (), r.paint(true, true, false))
VT_OP(op_Bstar, (), r.paint(true, true, true))
VT_OP(op_b, (), { r.path_op('h', {}); r.paint(true, true, false); })
VT_OP(op_bstar, (), { r.path_op('h', {}); r.paint(true, true, true); })
VT_OP(op_n, (), { r.state.path_ops.clear(); r.state.path_points.clear(); })

VT_OP(op_BT, (), { r.state.text.matrix = Matrix(); r.state.text.line_x = r.state.text.line_y = 0; })
VT_OP(op_Tc, (, float v), r.state.text.charspace = D(v))
VT_OP(op_Tw, (, float v), r.state.text.wordspace = D(v))
VT_OP(op_Tz, (, float v), r.state.text.scaling = D(v))
VT_OP(op_TL, (, float v), r.state.text.leading = -D(v))
VT_OP(op_Tf, (, const char* name, pdf_font_desc*, float size), {
  r.state.text.font = r.font_named(name);
  r.state.text.fontsize = D(size);
})
VT_OP(op_Tr, (, int v), r.state.text.render = v)
VT_OP(op_Ts, (, float v), r.state.text.rise = D(v))
VT_OP(op_Td, (, float tx, float ty), r.move_text(D(tx), D(ty)))
VT_OP(op_TD, (, float tx, float ty), {
  r.move_text(D(tx), D(ty));
  r.state.text.leading = D(ty);
})
VT_OP(op_Tm, (, float a, float b, float c, float d, float e, float f), {
  r.state.text.matrix = {D(a), D(b), D(c), D(d), D(e), D(f)};
  r.state.text.line_x = r.state.text.line_y = 0;
})
VT_OP(op_Tstar, (), r.next_line())
VT_OP(op_TJ, (, pdf_obj* array), r.show_array(array))
VT_OP(op_Tj, (, char* str, size_t len), r.show_string(str, len))
VT_OP(op_squote, (, char* str, size_t len), {
  r.next_line();
  r.show_string(str, len);
})
VT_OP(op_dquote, (, float aw, float ac, char* str, size_t len), {
  r.state.text.wordspace = D(aw);
  r.state.text.charspace = D(ac);
  r.show_string(str, len);
})

VT_OP(op_SC_color, (, int n, float* color), r.state.graphic.scolor = r.add_color(color, color + n))
VT_OP(op_sc_color, (, int n, float* color), r.state.graphic.ncolor = r.add_color(color, color + n))
VT_OP(op_G, (, float g), r.state.graphic.scolor = r.add_color({g}))
VT_OP(op_g, (, float g), r.state.graphic.ncolor = r.add_color({g}))
VT_OP(op_RG, (, float a, float b, float c), r.state.graphic.scolor = r.add_color({a, b, c}))
VT_OP(op_rg, (, float a, float b, float c), r.state.graphic.ncolor = r.add_color({a, b, c}))
VT_OP(op_K, (, float c, float m, float y, float k), r.state.graphic.scolor = r.add_color({c, m, y, k}))
VT_OP(op_k, (, float c, float m, float y, float k), r.state.graphic.ncolor = r.add_color({c, m, y, k}))

VT_OP(op_BI, (, fz_image*, const char*), r.add_image(""))
VT_OP(op_Do_image, (, const char* name, fz_image*), r.add_image(name))
VT_OP(op_Do_form, (, const char* name, pdf_obj* form, pdf_obj*), r.run_form(name, form))

#undef VT_OP
#undef VT_UNPAREN

}  // namespace

void CapturedPage::layout_chars(std::vector<pdfminer::LayoutChar>& out,
                                std::vector<int>& index) const {
  out.clear();
  index.clear();
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].figure >= 0) continue;
    out.push_back({chars[i].geometry.box, chars[i].text});
    index.push_back(static_cast<int>(i));
  }
}

void CharCapture::capture_page(int index, CapturedPage& page) {
  page.chars.clear();
  page.paths.clear();
  page.figures.clear();
  page.colors.clear();
  page.fonts.clear();
  Page p = doc_.load_page(doc_.distinct_page(index));
  check_page_content(p, false);
  fz_context* ctx = mupdf_context();
  pdf_page* ppage = nullptr;
  pdf_obj* contents = nullptr;
  pdf_obj* resources = nullptr;
  pdf_obj* mediabox = nullptr;
  pdf_obj* rotate_obj = nullptr;
  fz_page* fpage = p.get();
  mupdf_guard(ctx, [&] {
    ppage = pdf_page_from_fz_page(ctx, fpage);
    if (ppage) {
      contents = pdf_page_contents(ctx, ppage);
      resources = pdf_page_resources(ctx, ppage);
      mediabox = pdf_dict_get_inheritable(ctx, ppage->obj, PDF_NAME(MediaBox));
      rotate_obj = pdf_dict_get_inheritable(ctx, ppage->obj, PDF_NAME(Rotate));
    }
  });
  if (!ppage) throw MuPDFError(FZ_ERROR_GENERIC, "not a PDF page");

  double mb[4] = {0, 0, 612, 792};
  if (obj::length(ctx, mediabox) >= 4)
    for (int i = 0; i < 4; ++i) mb[i] = obj::number(ctx, obj::at(ctx, mediabox, i)).value_or(0);
  int rotate = static_cast<int>(((obj::integer(ctx, rotate_obj).value_or(0) + 360) % 360 + 360) % 360);
  const double x0 = mb[0], y0 = mb[1], x1 = mb[2], y1 = mb[3];
  Matrix ctm;
  switch (rotate) {
    case 90: ctm = {0, -1, 1, 0, -y0, x1}; break;
    case 180: ctm = {-1, 0, 0, -1, x1, y1}; break;
    case 270: ctm = {0, 1, -1, 0, y1, -x0}; break;
    default: ctm = {1, 0, 0, 1, -x0, -y0}; break;
  }
  double ax = ctm.a * x0 + ctm.c * y0 + ctm.e, ay = ctm.b * x0 + ctm.d * y0 + ctm.f;
  double bx = ctm.a * x1 + ctm.c * y1 + ctm.e, by = ctm.b * x1 + ctm.d * y1 + ctm.f;
  page.box = {0, 0, std::abs(ax - bx), std::abs(ay - by)};

  CaptureRun run(*this, ctx, ppage->doc, page);
  run.page_index = index;
  run.state.ctm = ctm;
  run.state.resources = resources;

  pdf_processor* proc = nullptr;
  mupdf_guard(ctx, [&] { proc = static_cast<pdf_processor*>(pdf_new_processor(ctx, sizeof(CaptureProcessor))); });
  struct ProcDrop {
    fz_context* ctx;
    pdf_processor* p;
    ~ProcDrop() { pdf_drop_processor(ctx, p); }
  } drop{ctx, proc};
  auto* cp = reinterpret_cast<CaptureProcessor*>(proc);
  cp->run = &run;
  run.processor = proc;
  proc->op_q = op_q;
  proc->op_Q = op_Q;
  proc->op_cm = op_cm;
  proc->op_w = op_w;
  proc->op_m = op_m;
  proc->op_l = op_l;
  proc->op_c = op_c;
  proc->op_v = op_v;
  proc->op_y = op_y;
  proc->op_h = op_h;
  proc->op_re = op_re;
  proc->op_S = op_S;
  proc->op_s = op_s;
  proc->op_F = op_f;
  proc->op_f = op_f;
  proc->op_fstar = op_fstar;
  proc->op_B = op_B;
  proc->op_Bstar = op_Bstar;
  proc->op_b = op_b;
  proc->op_bstar = op_bstar;
  proc->op_n = op_n;
  proc->op_BT = op_BT;
  proc->op_Tc = op_Tc;
  proc->op_Tw = op_Tw;
  proc->op_Tz = op_Tz;
  proc->op_TL = op_TL;
  proc->op_Tf = op_Tf;
  proc->op_Tr = op_Tr;
  proc->op_Ts = op_Ts;
  proc->op_Td = op_Td;
  proc->op_TD = op_TD;
  proc->op_Tm = op_Tm;
  proc->op_Tstar = op_Tstar;
  proc->op_TJ = op_TJ;
  proc->op_Tj = op_Tj;
  proc->op_squote = op_squote;
  proc->op_dquote = op_dquote;
  proc->op_SC_color = op_SC_color;
  proc->op_sc_color = op_sc_color;
  proc->op_G = op_G;
  proc->op_g = op_g;
  proc->op_RG = op_RG;
  proc->op_rg = op_rg;
  proc->op_K = op_K;
  proc->op_k = op_k;
  proc->op_BI = op_BI;
  proc->op_Do_image = op_Do_image;
  proc->op_Do_form = op_Do_form;

  if (contents) {
    pdf_document* d = ppage->doc;
    take_content_given_up();
    mupdf_guard(ctx, [&] { pdf_process_contents(ctx, proc, d, resources, contents, nullptr); });
    if (take_content_given_up() && !skipping_unknown_operators_) {
      // MuPDF stopped reading the page at its unknown operators: capture it
      // again with them skipped.
      skip_unknown_operators(p);
      skipping_unknown_operators_ = true;
      struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
      } reset{skipping_unknown_operators_};
      capture_page(index, page);
    }
  }
}

}  // namespace vorn_tessary::loader::pdf
