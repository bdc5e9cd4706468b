#include "vorn_tessary/mupdf/png_writer.h"

#include <cstring>

#include <zlib.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/run_deflate.h"

namespace vorn_tessary::loader::pdf {

namespace {

void put32(std::string& s, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  s.append(b, 4);
}

// Ends the chunk that starts at `at` (its length field) and runs to the
// end of `s`: sets its length and appends its CRC.
void close_chunk(std::string& s, size_t at) {
  const auto length = static_cast<uint32_t>(s.size() - at - 8);
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(length >> (24 - 8 * k));
  const auto* type = reinterpret_cast<const unsigned char*>(s.data() + at + 4);
  put32(s, static_cast<uint32_t>(crc32(0, type, static_cast<uInt>(s.size() - at - 4))));
}

// Calls chunk(type, data, whole) for each whole chunk after the signature,
// up to IEND, and answers what is to be kept after the last: a chunk cut
// short and what follows it, the bytes after IEND, nothing for fewer than
// 12 trailing bytes.
template <class F>
std::string_view walk_chunks(std::string_view d, F&& chunk) {
  const size_t L = d.size();
  size_t p = 8;
  while (p + 12 <= L) {
    const auto* u = reinterpret_cast<const unsigned char*>(d.data() + p);
    const uint64_t length = (uint64_t{u[0]} << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
    const std::string_view type = d.substr(p + 4, 4);
    const uint64_t end = p + 8 + length + 4;
    if (end > L) return d.substr(p);
    chunk(type, d.substr(p + 8, length), d.substr(p, end - p));
    p = end;
    if (type == "IEND") return d.substr(end);
  }
  return {};
}

}  // namespace

std::pair<std::string, int> strip_png_ztxt_chunks(std::string_view d) {
  std::string out(PNG_SIGNATURE);
  int count = 0;
  const std::string_view rest =
      walk_chunks(d, [&](std::string_view type, std::string_view, std::string_view whole) {
        if (type == "zTXt") {
          ++count;
        } else {
          out.append(whole);
        }
      });
  out.append(rest);
  return {std::move(out), count};
}

std::string join_idat_chunks(std::string_view d) {
  std::string out(PNG_SIGNATURE);
  out.reserve(d.size());
  size_t idat = std::string::npos;  // where the open IDAT chunk starts in `out`
  auto close_idat = [&] {
    if (idat == std::string::npos) return;
    close_chunk(out, idat);
    idat = std::string::npos;
  };
  const std::string_view rest =
      walk_chunks(d, [&](std::string_view type, std::string_view data, std::string_view whole) {
        if (type != "IDAT") {
          close_idat();
          out.append(whole);
          return;
        }
        if (idat == std::string::npos) {
          idat = out.size();
          put32(out, 0);
          out += "IDAT";
        }
        out.append(data);
      });
  close_idat();
  out.append(rest);
  return out;
}

std::string mupdf_png_bytes(int w, int h, int n, int alpha, int xres, int yres, fz_colorspace* cs,
                            fz_separations* seps, const unsigned char* samples, ptrdiff_t stride, int band) {
  fz_context* ctx = mupdf_context();
  fz_buffer* png = nullptr;
  mupdf_guard(ctx, [&] { png = fz_new_buffer(ctx, 1024); });
  BufferHandle owned_png(png);
  mupdf_guard(ctx, [&] {
    fz_output* out = fz_new_output_with_buffer(ctx, png);
    fz_band_writer* writer = nullptr;
    fz_var(writer);
    fz_try(ctx) {
      writer = fz_new_png_band_writer(ctx, out);
      fz_write_header(ctx, writer, w, h, n, alpha, xres, yres, 0, cs, seps);
      if (samples) {
        for (int y = 0; y < h; y += band) {
          fz_write_band(ctx, writer, static_cast<int>(stride), band, samples + y * stride);
        }
        fz_close_band_writer(ctx, writer);
      }
      fz_close_output(ctx, out);
    }
    fz_always(ctx) {
      fz_drop_band_writer(ctx, writer);
      fz_drop_output(ctx, out);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  return buffer_bytes(ctx, png);
}

std::string encode_png(const Pixels& px) {
  const int colors = px.n - (px.alpha ? 1 : 0);
  if (colors != 1 && colors != 3) throw ValueError("cannot write mode as PNG");
  if (!px.alpha) {
    PngRows png(px.width, px.height, px.n);
    const size_t row = static_cast<size_t>(px.width) * px.n;
    for (int y = 0; y < px.height; ++y) png.add(px.samples.data() + row * y);
    return png.finish();
  }
  // Samples with alpha are premultiplied, as MuPDF keeps them: its writer
  // undoes that.
  fz_context* ctx = mupdf_context();
  fz_colorspace* cs = colors == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
  unsigned char* samples = const_cast<unsigned char*>(px.samples.data());
  const int stride = px.width * px.n;
  const int w = px.width, h = px.height;
  fz_pixmap* pix = nullptr;
  mupdf_guard(ctx, [&] { pix = fz_new_pixmap_with_data(ctx, cs, w, h, nullptr, 1, stride, samples); });
  PixmapHandle owned_pix(pix);
  fz_buffer* png = nullptr;
  mupdf_guard(ctx, [&] { png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params); });
  BufferHandle owned_png(png);
  return buffer_bytes(ctx, png);
}

struct PngRows::State {
  int width, height, n;
  std::string file;  // signature and header chunks, then the IDAT chunk
  size_t idat = 0;   // where the IDAT chunk starts in `file`
  RunDeflate z;
  std::vector<uint8_t> line;  // filter byte, then the filtered row
  std::vector<uint8_t> prev;  // the row before, unfiltered
  int rows = 0;
};

namespace {

// How far a filtered row is from all zeros: the sum of its bytes read as
// signed, the usual guess at what compresses best.
inline uint64_t filtered_cost(const uint8_t* d, size_t size) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += d[i] < 128 ? d[i] : 256 - d[i];
  return sum;
}

}  // namespace

PngRows::PngRows(int width, int height, int n) : state_(std::make_unique<State>()) {
  if (n != 1 && n != 3) throw ValueError("cannot write mode as PNG");
  const int colors = n;
  State& st = *state_;
  st.width = width;
  st.height = height;
  st.n = n;
  st.line.assign(static_cast<size_t>(width) * n + 1, 0);
  // The signature and header chunks as MuPDF's PNG writer makes them.
  fz_context* ctx = mupdf_context();
  fz_colorspace* cs = colors == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
  st.file = mupdf_png_bytes(width, height, n, 0, 96, 96, cs, nullptr, nullptr, 0, 0);
  st.idat = st.file.size();
  put32(st.file, 0);  // the length, set by finish()
  st.file += "IDAT";
  // Filtered rows are mostly runs (an image drawn larger than it is stored
  // repeats its rows and pixels): run-length matching compresses them about
  // as small as the default search does, several times faster.
}

PngRows::~PngRows() = default;

void PngRows::add(const uint8_t* row) {
  State& st = *state_;
  const size_t size = st.line.size() - 1;
  const size_t bpp = static_cast<size_t>(st.n);
  uint8_t* out = st.line.data() + 1;
  const bool has_prev = st.rows > 0;
  if (has_prev && std::memcmp(row, st.prev.data(), size) == 0) {
    // The row again: "up" leaves nothing but zeros.
    st.line[0] = 2;
    std::memset(out, 0, size);
  } else {
    // Of "none", "sub" (minus the pixel to the left) and "up" (minus the
    // pixel above), the filter that leaves the row nearest to zeros.
    uint64_t best = filtered_cost(row, size);
    uint8_t kind = 0;
    uint64_t sub = 0;
    for (size_t i = 0; i < size; ++i) {
      const uint8_t d = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      sub += d < 128 ? d : 256 - d;
    }
    if (sub < best) best = sub, kind = 1;
    if (has_prev) {
      uint64_t up = 0;
      for (size_t i = 0; i < size; ++i) {
        const uint8_t d = static_cast<uint8_t>(row[i] - st.prev[i]);
        up += d < 128 ? d : 256 - d;
      }
      if (up < best) best = up, kind = 2;
    }
    st.line[0] = kind;
    if (kind == 0) {
      std::memcpy(out, row, size);
    } else if (kind == 1) {
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
    } else {
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - st.prev[i]);
    }
    st.prev.assign(row, row + size);
  }
  st.z.add(st.line.data(), st.line.size(), st.file);
  ++st.rows;
}

std::string PngRows::finish() {
  State& st = *state_;
  if (st.rows != st.height) throw ValueError("a PNG is given fewer or more rows than it holds");
  st.z.finish(st.file);
  close_chunk(st.file, st.idat);
  const size_t end = st.file.size();
  put32(st.file, 0);
  st.file += "IEND";
  close_chunk(st.file, end);
  return std::move(st.file);
}

}  // namespace vorn_tessary::loader::pdf
