/*
 * Runs a PDF page's content streams and records the characters, paths, figures and colours they
 * draw, without rendering them. capture_page clears the page, builds the transform for its
 * rotation and gives the joined streams to a CaptureRun, whose run_content stacks operands until a
 * keyword goes to operate. A form re-enters run_content with a fresh StreamState, and the outer
 * one is put back afterwards; the operation count and the output page are shared. Text positions
 * are kept twice, in double precision after pdfminer and in single precision after PDFBox, so a
 * change to one usually needs its counterpart in the other.
 */
#include "vorn_tessary/mupdf/char_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/mupdf/pdfminer_content.h"

namespace vorn_tessary::loader::pdf {

using pdfminer::Matrix;
using pdfminer::PdfminerFont;
namespace obj = pdfminer::obj;

namespace {

using pdfminer::ContentObject;

// Forms nested deeper than this, or drawing themselves, are not entered.
constexpr int kMaxFormDepth = 32;
// The operand stack's bound.
constexpr size_t kMaxOperands = 4096;

// A 3 x 3 matrix in single precision, row by row, multiplied term by term
// in Java's order: PDFBox's text positions carry exactly its rounding.
using SingleMatrix = std::array<float, 9>;
constexpr SingleMatrix kSingleIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

SingleMatrix multiply(const SingleMatrix& a, const SingleMatrix& b) {
  SingleMatrix c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The partial sum is stored as a float after each product; adding the terms in another order
      // could change the last bits of a position.
      float v = a[i * 3] * b[j];
      v += a[i * 3 + 1] * b[3 + j];
      v += a[i * 3 + 2] * b[6 + j];
      c[i * 3 + j] = v;
    }
  return c;
}

// Lays the six PDF matrix operands out in rows with the fixed third column 0, 0, 1. The
// translation lands in elements 6 and 7, where show_text reads x and y.
SingleMatrix single(double a, double b, double c, double d, double e, double f) {
  return {static_cast<float>(a), static_cast<float>(b), 0, static_cast<float>(c), static_cast<float>(d), 0,
          static_cast<float>(e), static_cast<float>(f), 1};
}

// The matrix moved by (tx, ty) in its own space: translate x m.
SingleMatrix translated(const SingleMatrix& m, float tx, float ty) {
  // The move stands on the left, so m scales and turns it: with m scaling by 2 and placed at x =
  // 10, a tx of 3 gives 3 * 2 + 10 = 16.
  return multiply({1, 0, 0, 0, 1, 0, tx, ty, 1}, m);
}

}  // namespace

// The interpreter's state, held by CaptureRun (a friend of CharCapture, so
// not file-local itself): types with linkage, in a namespace of their own.
namespace capture_state {

// Showing text leaves matrix alone and moves line_x and line_y, the pen's offset inside it. The
// single-precision side works the other way: single_text itself moves along with horizontal
// glyphs, and single_line remembers where the line began.
struct TextState {
  std::shared_ptr<const PdfminerFont> font;
  // scaling is a percentage. leading holds the TL operand negated, so "14 TL" is kept as -14 and
  // next_line can add it as it is.
  double fontsize = 0, charspace = 0, wordspace = 0, scaling = 100, leading = 0, rise = 0;
  int render = 0;
  Matrix matrix;
  double line_x = 0, line_y = 0;
  // The text and line matrices as PDFBox keeps them.
  SingleMatrix single_text = kSingleIdentity, single_line = kSingleIdentity;
};

struct GraphicState {
  double linewidth = 0;
  // -1 means that no colour has been set in this stream yet; a form starts from -1 again and does
  // not take over its caller's colours.
  int scolor = -1, ncolor = -1;  // into CapturedPage::colors
  // Components of the stroking and non-stroking colour spaces, which tell
  // SC, SCN, sc and scn how many operands to take.
  int scs_components = 1, ncs_components = 1;
  // A rectangle in page space. Clipping paths only narrow it, and it widens again when Q brings
  // back a saved state.
  pdfminer::Rect clip = kNoClip;
};

// What q saves and Q restores, text state included. The path under construction, a pending clip
// and the operand stack are not part of it and run on across both operators.
struct SavedState {
  Matrix ctm;
  TextState text;
  GraphicState graphic;
};

// The interpreter state of one content stream (the page's, or a form's).
struct StreamState {
  // The transform from this stream's user space to page space; a form starts with its own Matrix
  // already multiplied in.
  Matrix ctm;
  TextState text;
  GraphicState graphic;
  std::vector<SavedState> stack;
  // path_ops and path_points run in parallel: one letter and one point list per segment, the list
  // being empty for 'h'. Points stay in user space until the path is painted or ended.
  std::string path_ops;
  std::vector<std::vector<PathPoint>> path_points;
  bool clip_pending = false;  // a W or W* waits for the path's end
  // Borrowed from the document: nothing here keeps or drops it, so the loaded page must outlive
  // the run.
  pdf_obj* resources = nullptr;
  // Index into page.figures of the form being run, or -1 for the page's own content.
  int figure = -1;
  std::vector<ContentObject> args;  // the operand stack, kept across operators
};

}  // namespace capture_state

using capture_state::GraphicState;
using capture_state::SavedState;
using capture_state::StreamState;
using capture_state::TextState;

// One page's capture: the content streams' operators run here.
struct CaptureRun {
  CaptureRun(CharCapture& o, fz_context* c, pdf_document* d, CapturedPage& p)
      : owner(o), ctx(c), doc(d), page(p) {}

  CharCapture& owner;
  fz_context* ctx;
  pdf_document* doc;
  CapturedPage& page;
  StreamState state;
  std::vector<int> form_stack;  // object numbers of the forms being run
  // Scratch space for show_text, cleared for each string so that its allocation is reused.
  std::vector<int> cids;
  int page_index = 0;
  // Runs over the whole page: it lies outside StreamState, so entering or leaving a form does not
  // reset it.
  int64_t operations = 0;
  const PdfLimits limits = pdf_limits();

  // Forms drawing forms multiply: a few KB can ask for billions of
  // operators. Every operator counts, each time its form is drawn, and so
  // does each drawing of a form, as the many operators' worth of work it is
  // (its stream decoded, a figure kept): drawings alone reach the bound
  // within a few seconds and megabytes.
  static constexpr int64_t kFormDrawOperations = 64;
  // The cost is added before the test, so the operation that just reaches the limit still runs and
  // the next one throws. A Do that draws a form costs 65: 1 counted by operate and 64 by run_form.
  void count_operation(int64_t cost = 1) {
    operations += cost;
    if (operations > limits.max_page_operations)
      throw PdfLimitError("page " + std::to_string(page_index + 1) + " runs more than " +
                          std::to_string(limits.max_page_operations) + " content operations");
  }

  // Looks the name up in the current stream's resources. Fonts that are indirect objects are
  // cached in the owner under their object number, so pages sharing one load it once; a font
  // without a number is loaded again at each Tf. A name that leads to no dictionary is still
  // loaded, from a null one.
  std::shared_ptr<const PdfminerFont> font_named(const char* name) {
    pdf_obj* fonts = obj::get(ctx, state.resources, "Font");
    pdf_obj* font_dict = obj::get(ctx, fonts, name);
    if (!obj::is_dict(ctx, font_dict)) font_dict = nullptr;
    int num = obj::object_number(ctx, font_dict);
    if (num > 0) {
      auto it = owner.fonts_.find(num);
      // A cache hit must be remembered too, since the page's own font list starts empty at each
      // capture.
      if (it != owner.fonts_.end()) return remember(it->second);
    }
    auto font = PdfminerFont::load(ctx, font_dict);
    if (num > 0) owner.fonts_[num] = font;
    return remember(font);
  }

  // Captured characters hold a plain pointer to their font, so the page has to share ownership for
  // them to stay valid. Fonts are compared by pointer, which keeps each one in the list once.
  std::shared_ptr<const PdfminerFont> remember(std::shared_ptr<const PdfminerFont> f) {
    for (const auto& known : page.fonts)
      if (known == f) return f;
    page.fonts.push_back(f);
    return f;
  }

  // One item of a TJ array: bytes to show, or a position adjustment.
  struct TextPiece {
    // Looks into the operand's own text, so pieces can be read only while that operand is alive.
    std::string_view bytes;
    double adjust = 0;
    bool is_adjust = false;
  };
  std::vector<TextPiece> pieces;  // reused from one operator to the next

  // Records the strings' glyphs and moves both pens past them. Without a font nothing is recorded
  // and neither pen moves, not even for the adjustments of a TJ array.
  void show_text(const TextPiece* seq, size_t count) {
    TextState& ts = state.text;
    if (!ts.font) return;
    const PdfminerFont& font = *ts.font;
    Matrix matrix = pdfminer::mult_matrix(ts.matrix, state.ctm);
    double scaling = ts.scaling * 0.01;
    // Horizontal scaling applies to the spacings too: a character spacing of 2 under "50 Tz"
    // counts as 1. Word spacing is dropped altogether for multibyte fonts.
    double charspace = ts.charspace * scaling;
    double wordspace = font.is_multibyte() ? 0 : ts.wordspace * scaling;
    // TJ adjustments are thousandths of the font size and are subtracted: at size 12 and full
    // scaling this is 0.012, so an adjustment of -250 moves the pen forward by 3.
    double dxscale = 0.001 * ts.fontsize * scaling;
    bool vertical = font.is_vertical();
    double x = ts.line_x, y = ts.line_y;
    // Aliases the axis along which the font writes, so the loop below serves both directions; the
    // other coordinate keeps its value.
    double& pos = vertical ? y : x;
    // The double-precision pen adds character spacing before a glyph, and not before the first one
    // of a call unless an adjustment came earlier. The single-precision pen adds it after every
    // horizontal glyph instead, so the two can differ by one spacing.
    bool needcharspace = false;
    const float single_size = static_cast<float>(ts.fontsize);
    const float single_scaling = static_cast<float>(ts.scaling) / 100.0f;
    // Font size and horizontal scaling on the diagonal and the rise as a vertical shift; it is
    // multiplied in front of the text matrix to place a glyph.
    const SingleMatrix parameters{single_size * single_scaling, 0, 0, 0, single_size, 0, 0,
                                  static_cast<float>(ts.rise),  1};
    const Matrix& c = state.ctm;
    const SingleMatrix ctm = single(c.a, c.b, c.c, c.d, c.e, c.f);
    for (size_t k = 0; k < count; ++k) {
      const TextPiece& piece = seq[k];
      if (piece.is_adjust) {
        pos -= piece.adjust * dxscale;
        needcharspace = true;
        if (!vertical) {
          // Evaluated from left to right in float; regrouping the factors may round differently
          // and drift away from PDFBox's positions.
          const float tx = -static_cast<float>(piece.adjust) / 1000 * single_size * single_scaling;
          ts.single_text = translated(ts.single_text, tx, 0);
        }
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
        // The pen offset goes into a copy of the matrix, so ts.matrix keeps marking the start of
        // the line for Td and T*.
        ch.matrix = pdfminer::translate_matrix(matrix, x, y);
        ch.fontsize = ts.fontsize;
        ch.scaling = scaling;
        ch.rise = ts.rise;
        ch.cid = cid;
        // A code without a Unicode mapping is still captured, with a text such as "(cid:7)" and
        // has_unicode not set here, so readers can tell it from real text.
        if (auto text = font.to_unichr(cid)) {
          ch.text = std::move(*text);
          ch.has_unicode = true;
        } else {
          ch.text = "(cid:" + std::to_string(cid) + ")";
        }
        ch.font = &font;
        ch.textwidth = font.char_width(cid);
        pdfminer::VerticalDisplacement disp = font.char_disp(cid);
        ch.geometry = pdfminer::char_geometry(ch.matrix, ts.fontsize, scaling, ts.rise, ch.textwidth,
                                              font.descent(), vertical ? &disp : nullptr);
        if (!vertical) {
          // Text parameters, then text matrix, then CTM: elements 6 and 7 of the product are the
          // glyph's origin on the page.
          const SingleMatrix rendering = multiply(multiply(parameters, ts.single_text), ctm);
          ch.single_x = rendering[6];
          ch.single_y = rendering[7];
          // With a turned or skewed baseline the scale is the length of the x axis, as 3 and 4
          // give 5. Otherwise element 0 is taken with its sign, so mirrored text keeps a negative
          // scale.
          ch.single_scale_x =
              rendering[1] != 0.0f
                  ? static_cast<float>(std::sqrt(std::pow(rendering[0], 2.0) + std::pow(rendering[1], 2.0)))
                  : rendering[0];
          const float single_width = static_cast<float>(font.single_width(cid));
          const float advance = single_width * single_size * single_scaling;
          // The x distance on the page covered by the glyph's own width. Character and word
          // spacing are left out here and enter only the pen movement below.
          ch.single_advance =
              multiply(multiply(translated(kSingleIdentity, advance, 0), ts.single_text), ctm)[6] -
              ch.single_x;
          // Spacing is added before horizontal scaling, which then applies to the whole sum: width
          // 0.5 at size 12 with a character spacing of 1 gives 7, or 3.5 under "50 Tz".
          float tx = single_width * single_size + static_cast<float>(ts.charspace);
          if (cid == 32 && !font.is_multibyte()) tx += static_cast<float>(ts.wordspace);
          ts.single_text = translated(ts.single_text, tx * single_scaling, 0);
        }
        ch.render_mode = ts.render;
        ch.stroking_color = state.graphic.scolor;
        ch.non_stroking_color = state.graphic.ncolor;
        ch.figure = state.figure;
        // Must come before the push_back, which moves ch away.
        pos += ch.geometry.adv;
        page.chars.push_back(std::move(ch));
        if (cid == 32 && wordspace != 0) pos += wordspace;
        needcharspace = true;
      }
    }
    // Written back so that the next show operator goes on where this one stopped.
    ts.line_x = x;
    ts.line_y = y;
  }

  // A TJ array's strings and numbers (anything else in it is skipped).
  void show_array(const ContentObject& array) {
    // The pieces view the strings inside array, which therefore has to stay untouched until
    // show_text returns. Empty strings are left out, so they cannot influence the spacing.
    pieces.clear();
    auto add = [&](const ContentObject& o) {
      if (o.is_number())
        pieces.push_back({{}, o.number, true});
      else if (o.kind == ContentObject::kString && !o.text.empty())
        pieces.push_back({std::string_view(o.text)});
    };
    // Tj hands over a bare string, which is treated as an array of one item.
    if (array.kind == ContentObject::kArray)
      for (const ContentObject& o : array.items) add(o);
    else
      add(array);
    show_text(pieces.data(), pieces.size());
  }

  // Appends a new entry even when the same colour was set before, and returns its index. Earlier
  // characters and paths go on pointing at their own entries. Callers check that the operands are
  // numbers.
  int add_color(const ContentObject* args, size_t n) {
    std::vector<float>& c = page.colors.emplace_back();
    for (size_t i = 0; i < n; ++i) c.push_back(static_cast<float>(args[i].number));
    return static_cast<int>(page.colors.size()) - 1;
  }

  // The step goes through the matrix's second axis: from (72, 700) with an upright matrix and a
  // stored leading of -14, the new line starts at (72, 686).
  void next_line() {
    Matrix& m = state.text.matrix;
    m.e = state.text.leading * m.c + m.e;
    m.f = state.text.leading * m.d + m.f;
    state.text.line_x = state.text.line_y = 0;
    single_move(0, state.text.leading);
  }

  // Moves from the start of the current line, not from the pen, because matrix has not followed
  // the glyphs. Both sums are formed before either is stored; the pen offset then returns to zero.
  void move_text(double tx, double ty) {
    Matrix& m = state.text.matrix;
    double e = tx * m.a + ty * m.c + m.e, f = tx * m.b + ty * m.d + m.f;
    m.e = e;
    m.f = f;
    state.text.line_x = state.text.line_y = 0;
    single_move(tx, ty);
  }

  // Starts from single_line, since single_text has already moved past the glyphs shown; afterwards
  // both mark the new line's start.
  void single_move(double tx, double ty) {
    TextState& ts = state.text;
    ts.single_line = translated(ts.single_line, static_cast<float>(tx), static_cast<float>(ty));
    ts.single_text = ts.single_line;
  }

  // The loop steps by two and stops only on the exact end, so coords must hold an even number of
  // values. An empty list still adds an entry, which keeps letters and points aligned.
  void path_op(char op, std::initializer_list<double> coords) {
    state.path_ops += op;
    std::vector<PathPoint> pts;
    for (auto it = coords.begin(); it != coords.end(); it += 2) pts.push_back({it[0], it[1]});
    state.path_points.push_back(std::move(pts));
  }

  // Ends the current path and records it in page space. The CTM in force now applies to all of its
  // points, even those given before a cm.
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
    // Taken before end_clip: a path marked with W is painted under the old clip and narrows it
    // only for what follows.
    p.clip = state.graphic.clip;
    state.path_ops.clear();
    state.path_points.clear();
    end_clip(p.points);
    // An empty path is not recorded, though a pending clip has been used up by then.
    if (!p.ops.empty()) page.paths.push_back(std::move(p));
  }

  // Rectangles that do not meet give an inverted result, kept as it is: x from 0 to 10 and from 20
  // to 30 yields x0 = 20 and x1 = 10.
  static pdfminer::Rect intersection(const pdfminer::Rect& a, const pdfminer::Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  }

  // A pending clipping path, its points in page space, narrows the clip.
  void end_clip(const std::vector<std::vector<PathPoint>>& points) {
    if (!state.clip_pending) return;
    state.clip_pending = false;
    // Starts inverted so that the first point replaces all four sides; a path without points
    // leaves it so, and the clip becomes empty. Curve control points count as well, so the box may
    // be larger than the curve.
    pdfminer::Rect box{1e300, 1e300, -1e300, -1e300};
    for (const auto& pts : points)
      for (const PathPoint& pt : pts)
        box = {std::min(box.x0, pt.x), std::min(box.y0, pt.y), std::max(box.x1, pt.x),
               std::max(box.y1, pt.y)};
    state.graphic.clip = intersection(state.graphic.clip, box);
  }

  // Takes the bounding box of the four transformed corners, which also covers rotation. Under an
  // identity matrix a BBox of 10 20 110 220 becomes x 10 to 120 and y 20 to 240 here, while
  // run_form clips to 110 and 220.
  int add_figure(const std::string& name, double x, double y, double w, double h, const Matrix& m,
                 bool image) {
    // pdfminer reads a form's BBox as (x, y, width, height).
    const double xs[] = {x, x + w, x, x + w}, ys[] = {y, y, y + h, y + h};
    pdfminer::Rect box{2147483647.0, 2147483647.0, -2147483647.0, -2147483647.0};
    for (int i = 0; i < 4; ++i) {
      double px = m.a * xs[i] + m.c * ys[i] + m.e, py = m.b * xs[i] + m.d * ys[i] + m.f;
      box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px), std::max(box.y1, py)};
    }
    // state.figure still names the enclosing form at this point, so a nested figure records its
    // parent.
    page.figures.push_back({name, box, image, state.figure});
    return static_cast<int>(page.figures.size()) - 1;
  }

  // Draws a form by running its stream in a state of its own. A form without a BBox or beyond the
  // depth limit is passed over at no extra cost; one that is already open is refused only after
  // its drawing has been counted.
  void run_form(const std::string& name, pdf_obj* form) {
    pdf_obj* bbox = obj::get(ctx, form, "BBox");
    if (!bbox) return;
    int num = obj::object_number(ctx, form);
    if (static_cast<int>(form_stack.size()) >= kMaxFormDepth) return;
    count_operation(kFormDrawOperations);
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
    // name may refer to an operand in taken, which the form's own operators overwrite, so it must
    // be used before run_content.
    int figure = add_figure(name, b[0], b[1], b[2], b[3], ctm, false);
    pdf_obj* res = obj::get(ctx, form, "Resources");
    // A form without resources of its own looks names up in those of the stream drawing it.
    if (!res) res = state.resources;
    // run_content receives only a view, so this string has to hold the bytes until it returns.
    std::string data = obj::stream_data(ctx, form);

    // The form draws within its box (read as two corners here).
    pdfminer::Rect clip{1e300, 1e300, -1e300, -1e300};
    for (double x : {b[0], b[2]})
      for (double y : {b[1], b[3]}) {
        const double px = ctm.a * x + ctm.c * y + ctm.e, py = ctm.b * x + ctm.d * y + ctm.f;
        clip = {std::min(clip.x0, px), std::min(clip.y0, py), std::max(clip.x1, px), std::max(clip.y1, py)};
      }
    clip = intersection(state.graphic.clip, clip);

    // The form starts with default text and graphic state and an empty operand stack; just the
    // transform, clip, resources and figure are handed in. Restoring the outer state whole undoes
    // whatever the form changed.
    StreamState outer = std::move(state);
    state = StreamState();
    state.ctm = ctm;
    state.graphic.clip = clip;
    state.resources = res;
    state.figure = figure;
    form_stack.push_back(num);
    // Hitting a page limit throws from deep inside nested forms; each level restores its caller's
    // state before passing the exception on.
    try {
      run_content(data);
    } catch (...) {
      form_stack.pop_back();
      state = std::move(outer);
      throw;
    }
    form_stack.pop_back();
    state = std::move(outer);
  }

  // An image fills the unit square of user space: a CTM of 200 0 0 100 50 60 gives a box from (50,
  // 60) to (250, 160).
  void add_image(const std::string& name) { add_figure(name, 0, 0, 1, 1, state.ctm, true); }

  void do_xobject(const std::string& name) {
    pdf_obj* xobj = obj::get(ctx, obj::get(ctx, state.resources, "XObject"), name.c_str());
    if (!obj::is_stream(ctx, xobj)) return;
    std::string subtype = obj::name(ctx, obj::get(ctx, xobj, "Subtype")).value_or("");
    if (subtype == "Form")
      run_form(name, xobj);
    else if (subtype == "Image" && obj::has(ctx, xobj, "Width") && obj::has(ctx, xobj, "Height"))
      add_image(name);  // never decoded: only the box it covers counts
  }

  // The components of a colour space named in a CS or cs operator, as
  // pdfminer counts them; none for a name it does not know.
  std::optional<int> colorspace_components(const std::string& name) {
    auto predefined = [](const std::string& n) -> std::optional<int> {
      if (n == "DeviceGray" || n == "CalGray" || n == "Separation" || n == "Indexed" || n == "Pattern")
        return 1;
      if (n == "DeviceRGB" || n == "CalRGB" || n == "Lab") return 3;
      if (n == "DeviceCMYK") return 4;
      return std::nullopt;
    };
    // The resources are searched first, so an entry there takes precedence over a predefined name.
    // An entry of an unfamiliar family falls through to the name itself.
    pdf_obj* spec = obj::get(ctx, obj::get(ctx, state.resources, "ColorSpace"), name.c_str());
    if (spec) {
      if (obj::is_array(ctx, spec)) {
        std::string family = obj::name(ctx, obj::at(ctx, spec, 0)).value_or("");
        int n = obj::length(ctx, spec);
        // An ICCBased space states its count as N, taken as 0 when absent; a DeviceN space has as
        // many components as its list has names.
        if (family == "ICCBased" && n >= 2)
          return static_cast<int>(obj::integer(ctx, obj::get(ctx, obj::at(ctx, spec, 1), "N")).value_or(0));
        if (family == "DeviceN" && n >= 2) return obj::length(ctx, obj::at(ctx, spec, 1));
        if (auto c = predefined(family)) return c;
      } else if (auto n = obj::name(ctx, spec)) {
        if (auto c = predefined(*n)) return c;
      }
    }
    return predefined(name);
  }

  // Takes the operator's `n` operands off the stack; false (the operator is
  // skipped) when fewer are there, as pdfminer does, all of them gone.
  const ContentObject* take(size_t n) {
    // Operands come back in the order written, and those below them stay: with 1 2 3 on the stack,
    // take(2) gives 2 and 3 and leaves 1, while take(4) empties it and returns null. The pointer
    // holds until the next take, including one made inside a form.
    std::vector<ContentObject>& args = state.args;
    taken.clear();
    size_t k = std::min(n, args.size());
    std::move(args.end() - static_cast<std::ptrdiff_t>(k), args.end(), std::back_inserter(taken));
    args.resize(args.size() - k);
    return k == n ? taken.data() : nullptr;
  }
  std::vector<ContentObject> taken;

  static bool numbers(const ContentObject* a, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!a[i].is_number()) return false;
    return true;
  }

  // Called for the page and again for each form. Dropping 2048 of 4096 operands at once means that
  // the costly erase at the front is rarely needed in a long run of operands.
  void run_content(std::string_view data) {
    pdfminer::ContentParser parser(data);
    ContentObject o;
    while (parser.next(o)) {
      if (o.kind != ContentObject::kKeyword) {
        // Operands no operator takes pile up; past a bound the oldest go.
        if (state.args.size() >= kMaxOperands)
          state.args.erase(state.args.begin(), state.args.begin() + kMaxOperands / 2);
        state.args.push_back(std::move(o));
        continue;
      }
      // o belongs to this call, so the operator's text stays valid even if it draws a form that
      // re-enters run_content.
      operate(o.text);
    }
  }

  void operate(const std::string& op);
};

// Declares a and returns from operate when operands are missing. It expands to several statements,
// so it needs a braced block and can stand there only once.
#define VT_ARGS(n)                  \
  const ContentObject* a = take(n); \
  if (!a) return;
// Also returns when an operand is not a number; by then the operands are gone from the stack.
#define VT_NUMS(n) \
  VT_ARGS(n)       \
  if (!numbers(a, n)) return;

// ts and gs stay bound to the members of state while a form runs, because run_form assigns to
// state in place and does not replace the object.
void CaptureRun::operate(const std::string& op) {
  TextState& ts = state.text;
  GraphicState& gs = state.graphic;
  // Operators pdfminer does not know leave their operands on the stack.
  const char c0 = op[0];
  const char c1 = op.size() > 1 ? op[1] : '\0';
  const size_t len = op.size();
  auto is = [&](const char* name) { return op == name; };
  // No operator handled below is longer than three characters. Longer keywords leave before being
  // counted and so do not use up the page's limit.
  if (len > 3) return;
  count_operation();
  switch (c0) {
    case 'q':
      if (len == 1) state.stack.push_back({state.ctm, ts, gs});
      return;
    case 'Q':
      // The stack belongs to the stream, so a surplus Q in a form is ignored and cannot undo a q
      // of the page.
      if (len == 1 && !state.stack.empty()) {
        SavedState s = std::move(state.stack.back());
        state.stack.pop_back();
        state.ctm = s.ctm;
        ts = std::move(s.text);
        gs = std::move(s.graphic);
      }
      return;
    default:
      break;
  }
  if (is("cm")) {
    // The operand matrix is applied first and the old CTM after it: under a scale of 2, "1 0 0 1
    // 10 0 cm" shifts the origin by 20.
    VT_NUMS(6)
    state.ctm = pdfminer::mult_matrix(
        {a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number}, state.ctm);
  } else if (is("w")) {
    VT_NUMS(1)
    gs.linewidth = a[0].number;
  } else if (is("J") || is("j") || is("M") || is("ri") || is("i") || is("gs") || is("sh") || is("MP") ||
             is("BMC")) {
    // Taken only to clear the stack, as these have no effect on the capture. That includes gs:
    // settings in a graphics state dictionary are not read.
    take(1);
  } else if (is("d") || is("DP") || is("BDC")) {
    take(2);
  } else if (is("m") || is("l")) {
    VT_NUMS(2)
    path_op(c0, {a[0].number, a[1].number});
  } else if (is("c")) {
    VT_NUMS(6)
    path_op('c', {a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number});
  } else if (is("v") || is("y")) {
    VT_NUMS(4)
    path_op(c0, {a[0].number, a[1].number, a[2].number, a[3].number});
  } else if (is("h")) {
    path_op('h', {});
  } else if (is("re")) {
    VT_NUMS(4)
    double X = a[0].number, Y = a[1].number, W = a[2].number, H = a[3].number;
    // Stored as plain segments: "10 20 30 40 re" becomes (10, 20), (40, 20), (40, 60), (10, 60)
    // and a close, with the letters "mlllh".
    path_op('m', {X, Y});
    path_op('l', {X + W, Y});
    path_op('l', {X + W, Y + H});
    path_op('l', {X, Y + H});
    path_op('h', {});
  } else if (is("S")) {
    paint(true, false, false);
  } else if (is("s")) {
    path_op('h', {});
    paint(true, false, false);
  } else if (is("f") || is("F")) {
    paint(false, true, false);
  } else if (is("f*")) {
    paint(false, true, true);
  } else if (is("B")) {
    paint(true, true, false);
  } else if (is("B*")) {
    paint(true, true, true);
  } else if (is("b")) {
    path_op('h', {});
    paint(true, true, false);
  } else if (is("b*")) {
    path_op('h', {});
    paint(true, true, true);
  } else if (is("n")) {
    const Matrix& m = state.ctm;
    for (auto& pts : state.path_points)
      for (PathPoint& pt : pts) pt = {m.a * pt.x + m.c * pt.y + m.e, m.b * pt.x + m.d * pt.y + m.f};
    // The clip needs page-space points, hence the transform above. The path is then kept along
    // with the number of paths painted so far, which fixes its place among them.
    end_clip(state.path_points);
    if (!state.path_ops.empty())
      page.unpainted.push_back({page.paths.size(), std::move(state.path_ops), std::move(state.path_points)});
    state.path_ops.clear();
    state.path_points.clear();
  } else if (is("W") || is("W*")) {
    // Takes effect at the next painting operator or n. Both fill rules end in the same bounding
    // box, so they need not be told apart.
    state.clip_pending = true;
  } else if (is("CS") || is("cs")) {
    VT_ARGS(1)
    if (a[0].kind != ContentObject::kName) return;
    // Changes only how many operands the next SC or sc takes; the current colour index stays until
    // then. An unknown name leaves the count as it was.
    if (auto n = colorspace_components(a[0].text)) (c0 == 'C' ? gs.scs_components : gs.ncs_components) = *n;
  } else if (is("G") || is("g")) {
    VT_NUMS(1)
    (c0 == 'G' ? gs.scolor : gs.ncolor) = add_color(a, 1);
    (c0 == 'G' ? gs.scs_components : gs.ncs_components) = 1;
  } else if (is("RG") || is("rg")) {
    // The component count follows the device space, so "0 1 0 sc" after "1 0 0 rg" takes three
    // operands.
    VT_NUMS(3)
    (c0 == 'R' ? gs.scolor : gs.ncolor) = add_color(a, 3);
    (c0 == 'R' ? gs.scs_components : gs.ncs_components) = 3;
  } else if (is("K") || is("k")) {
    VT_NUMS(4)
    (c0 == 'K' ? gs.scolor : gs.ncolor) = add_color(a, 4);
    (c0 == 'K' ? gs.scs_components : gs.ncs_components) = 4;
  } else if (is("SC") || is("SCN") || is("sc") || is("scn")) {
    const bool stroke = c0 == 'S';
    // A negative N from a colour profile is raised to 0 before the cast, which would otherwise
    // turn it into a huge count. In a Pattern space n is 1 and the operand a name: it is taken
    // off, and the colour index does not change.
    const size_t n = static_cast<size_t>(std::max(0, stroke ? gs.scs_components : gs.ncs_components));
    VT_ARGS(n)
    if (numbers(a, n)) (stroke ? gs.scolor : gs.ncolor) = add_color(a, n);
  } else if (is("BT")) {
    // Only positions are reset; font, size, spacing and leading carry over from one text object to
    // the next.
    ts.matrix = Matrix();
    ts.line_x = ts.line_y = 0;
    ts.single_text = ts.single_line = kSingleIdentity;
  } else if (is("Tc") || is("Tw") || is("Tz") || is("TL") || is("Ts")) {
    VT_NUMS(1)
    double v = a[0].number;
    switch (c1) {
      case 'c':
        ts.charspace = v;
        break;
      case 'w':
        ts.wordspace = v;
        break;
      case 'z':
        ts.scaling = v;
        break;
      case 'L':
        ts.leading = -v;
        break;
      default:
        ts.rise = v;
        break;
    }
  } else if (is("Tf")) {
    VT_ARGS(2)
    ts.font = font_named(a[0].kind == ContentObject::kName ? a[0].text.c_str() : "");
    // The font has changed already; a size that is not a number leaves the old size in force.
    if (a[1].is_number()) ts.fontsize = a[1].number;
  } else if (is("Tr")) {
    VT_NUMS(1)
    ts.render = static_cast<int>(a[0].number);
  } else if (is("Td") || is("TD")) {
    VT_ARGS(2)
    if (numbers(a, 2)) {
      move_text(a[0].number, a[1].number);
    } else {
      // Operands that are not numbers move no matrix, yet still bring the double-precision pen
      // back to the start of the line.
      ts.line_x = ts.line_y = 0;
    }
    // Stored without a change of sign, since leading is kept negated: "0 -14 TD" leaves the same
    // value as "14 TL".
    if (c1 == 'D' && a[1].is_number()) ts.leading = a[1].number;
  } else if (is("Tm")) {
    VT_NUMS(6)
    ts.matrix = {a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number};
    // The new matrix is absolute, so a pen offset left over from earlier text would misplace the
    // next glyph.
    ts.line_x = ts.line_y = 0;
    ts.single_text = ts.single_line =
        single(a[0].number, a[1].number, a[2].number, a[3].number, a[4].number, a[5].number);
  } else if (is("T*")) {
    next_line();
  } else if (is("TJ") || is("Tj")) {
    VT_ARGS(1)
    show_array(a[0]);
  } else if (is("'")) {
    // The operand is taken first, so without a string there is no line move either.
    VT_ARGS(1)
    next_line();
    show_array(a[0]);
  } else if (is("\"")) {
    VT_ARGS(3)
    if (a[0].is_number()) ts.wordspace = a[0].number;
    if (a[1].is_number()) ts.charspace = a[1].number;
    show_array(a[2]);
  } else if (is("EI")) {
    VT_ARGS(1)
    if (a[0].kind == ContentObject::kInlineImage && a[0].get("W") && a[0].get("H")) add_image("");
  } else if (is("Do")) {
    VT_ARGS(1)
    if (a[0].kind == ContentObject::kName) do_xobject(a[0].text);
  }
}

#undef VT_ARGS
#undef VT_NUMS

// Gives layout just the characters drawn by the page itself, not those inside forms. index maps
// back to chars: if the second of three lies in a form, it holds 0 and 2.
void CapturedPage::layout_chars(std::vector<pdfminer::LayoutChar>& out, std::vector<int>& index) const {
  out.clear();
  index.clear();
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].figure >= 0) continue;
    out.push_back({chars[i].geometry.box, chars[i].text});
    index.push_back(static_cast<int>(i));
  }
}

// Fills page from scratch, so one CapturedPage can be reused. The box is set even for a page
// without contents; if a limit throws, page keeps what was captured up to then.
void CharCapture::capture_page(int index, CapturedPage& page) {
  page.chars.clear();
  page.paths.clear();
  page.unpainted.clear();
  page.figures.clear();
  page.colors.clear();
  page.fonts.clear();
  // Must live to the end of the function: the contents, resources and boxes fetched below belong
  // to the loaded page's document objects.
  Page p = doc_.load_page(doc_.distinct_page(index));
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

  // A media box of other than four numbers is US Letter, as in pdfminer.
  double mb[4] = {0, 0, 612, 792};
  if (obj::length(ctx, mediabox) == 4)
    for (int i = 0; i < 4; ++i) mb[i] = obj::number(ctx, obj::at(ctx, mediabox, i)).value_or(0);
  // Brings the angle into 0 to 359, negative ones included: -90 becomes 270 and 450 becomes 90.
  // Anything but 90, 180 or 270 is treated as unrotated.
  int rotate = static_cast<int>(((obj::integer(ctx, rotate_obj).value_or(0) + 360) % 360 + 360) % 360);
  const double x0 = mb[0], y0 = mb[1], x1 = mb[2], y1 = mb[3];
  Matrix ctm;
  // Each matrix turns the page and puts the media box's lower left corner at the origin. For 612 x
  // 792 turned by 90, (0, 0) goes to (0, 612) and (612, 792) to (792, 0), which makes the box 792
  // x 612.
  switch (rotate) {
    case 90:
      ctm = {0, -1, 1, 0, -y0, x1};
      break;
    case 180:
      ctm = {-1, 0, 0, -1, x1, y1};
      break;
    case 270:
      ctm = {0, 1, -1, 0, y1, -x0};
      break;
    default:
      ctm = {1, 0, 0, 1, -x0, -y0};
      break;
  }
  // Two opposite corners are enough for quarter turns; they may swap sides, hence the absolute
  // differences.
  double ax = ctm.a * x0 + ctm.c * y0 + ctm.e, ay = ctm.b * x0 + ctm.d * y0 + ctm.f;
  double bx = ctm.a * x1 + ctm.c * y1 + ctm.e, by = ctm.b * x1 + ctm.d * y1 + ctm.f;
  page.box = {0, 0, std::abs(ax - bx), std::abs(ay - by)};

  CaptureRun run(*this, ctx, ppage->doc, page);
  run.page_index = index;
  run.state.ctm = ctm;
  run.state.resources = resources;
  if (!contents) return;
  // The page's content streams read as one, as pdfminer reads them.
  std::string data;
  if (obj::is_array(ctx, contents)) {
    // Joining before parsing lets a q in one stream pair with a Q in a later one. Entries that are
    // not streams are skipped.
    for (int i = 0, n = obj::length(ctx, contents); i < n; ++i) {
      pdf_obj* part = obj::at(ctx, contents, i);
      if (obj::is_stream(ctx, part)) data += obj::stream_data(ctx, part);
    }
  } else if (obj::is_stream(ctx, contents)) {
    data = obj::stream_data(ctx, contents);
  }
  run.run_content(data);
}

}  // namespace vorn_tessary::loader::pdf
