// The "image" extra: image file codecs behind image_codec::Api. Each format
// reads its declared frame sizes first (probe) so that the caller can refuse
// a picture over its pixel budget before anything is decoded.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "vorn_tessary/mupdf/image_codec_api.h"

namespace vorn_tessary::image_codec {
namespace {

// Thrown inside this module only; the Api functions turn it into a Result.
struct CodecError {
  Status status;
  std::string message;
};

[[noreturn]] void broken(std::string message) { throw CodecError{Status::kBroken, std::move(message)}; }
[[noreturn]] void unidentified() { throw CodecError{Status::kUnidentified, "cannot identify image file"}; }

int samples_of(const std::string& mode) {
  if (mode == "LA" || mode == "I;16") return 2;
  if (mode == "RGB") return 3;
  if (mode == "RGBA" || mode == "CMYK" || mode == "I") return 4;
  return 1;
}

Frame new_frame(int w, int h, std::string mode) {
  Frame f;
  f.width = w;
  f.height = h;
  f.mode = std::move(mode);
  f.pixels.assign(static_cast<size_t>(w) * h * samples_of(f.mode), 0);
  return f;
}

std::string format_of(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "PNG";
  if (b.starts_with("\xFF\xD8\xFF")) return "JPEG";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "GIF";
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return "TIFF";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "WEBP";
  return "";
}

// ---------------------------------------------------------------- PNG

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view data;
  size_t pos = 8;
  bool identified = false;

  explicit PngReader(std::string_view bytes) : data(bytes) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::on_error, &PngReader::on_warning);
    if (!png) broken("out of memory");
    info = png_create_info_struct(png);
    png_set_read_fn(png, this, &PngReader::read);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, 0);
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }

  static void read(png_structp p, png_bytep out, png_size_t n) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(p));
    if (self->data.size() - self->pos < n) png_error(p, "image file is truncated");
    std::memcpy(out, self->data.data() + self->pos, n);
    self->pos += n;
  }
  static void on_error(png_structp p, png_const_charp msg) {
    auto* self = static_cast<PngReader*>(png_get_error_ptr(p));
    throw CodecError{self->identified ? Status::kBroken : Status::kUnidentified,
                     self->identified ? std::string(msg) : "cannot identify image file"};
  }
  static void on_warning(png_structp, png_const_charp) {}

  void read_info() {
    png_read_info(png, info);
    identified = true;
  }
};

uint32_t be32(std::string_view b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The chunks before the first IDAT, checked as the Python imaging library
// checks them when it opens a PNG: a wrong CRC, or a zTXt chunk whose
// compression method is not deflate, leaves the file unidentified; a chunk
// that runs past the end is a broken file.
void png_check_head(std::string_view b) {
  size_t pos = 8;
  while (pos + 8 <= b.size()) {
    const uint32_t len = be32(b, pos);
    const std::string_view type = b.substr(pos + 4, 4);
    if (type == "IDAT") return;
    if (len > b.size() || pos + 12 + size_t(len) > b.size()) broken("Truncated File Read");
    const std::string_view data = b.substr(pos + 8, len);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(len));
    if (crc != be32(b, pos + 8 + len)) unidentified();
    if (type == "zTXt") {
      const size_t nul = data.find('\0');
      if (nul != std::string_view::npos && nul + 1 < data.size() && data[nul + 1] != 0) unidentified();
    }
    if (type == "IEND") return;
    pos += 12 + size_t(len);
  }
}

void png_probe(std::string_view bytes, Probe* out) {
  png_check_head(bytes);
  PngReader r(bytes);
  r.read_info();
  out->format = "PNG";
  out->n_frames = 1;
  out->width = static_cast<int>(png_get_image_width(r.png, r.info));
  out->height = static_cast<int>(png_get_image_height(r.png, r.info));
  out->total_pixels = int64_t{out->width} * out->height;
}

Frame png_decode(std::string_view bytes) {
  png_check_head(bytes);
  PngReader r(bytes);
  r.read_info();
  png_structp png = r.png;
  png_infop info = r.info;
  const int w = static_cast<int>(png_get_image_width(png, info));
  const int h = static_cast<int>(png_get_image_height(png, info));
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  std::string mode;
  switch (type) {
    case PNG_COLOR_TYPE_GRAY:
      mode = depth == 1 ? "1" : depth == 16 ? "I" : "L";
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: mode = "LA"; break;
    case PNG_COLOR_TYPE_RGB: mode = "RGB"; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: mode = "RGBA"; break;
    case PNG_COLOR_TYPE_PALETTE: mode = "P"; png_set_packing(png); break;
    default: broken("unknown PNG colour type");
  }
  if (depth == 16 && mode != "I") png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  Frame f = new_frame(w, h, mode);
  const size_t rowbytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> raw(rowbytes * h);
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = raw.data() + rowbytes * y;
  png_read_image(png, rows.data());
  if (mode == "I") {  // 16-bit big-endian samples into 32-bit integers
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      uint32_t v = (raw[2 * i] << 8) | raw[2 * i + 1];
      std::memcpy(&f.pixels[4 * i], &v, 4);
    }
  } else {
    const size_t line = size_t(w) * samples_of(mode);
    for (int y = 0; y < h; ++y) std::memcpy(&f.pixels[line * y], rows[y], line);
  }
  if (mode == "P") {
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n)) {
      for (int i = 0; i < n; ++i) f.palette.insert(f.palette.end(), {pal[i].red, pal[i].green, pal[i].blue});
    }
    png_bytep alpha = nullptr;
    int na = 0;
    if (png_get_tRNS(png, info, &alpha, &na, nullptr) && alpha) f.palette_alpha.assign(alpha, alpha + na);
  }
  png_read_end(png, nullptr);
  return f;
}

// ---------------------------------------------------------------- APNG
// Debian's libpng reads only an animated PNG's default image; the frames
// are found by our own walk over its chunks (acTL, fcTL, fdAT) and each is
// decoded as a PNG of its own made of the file's header chunks and the
// frame's data, then drawn onto the canvas as the imaging library does.

struct ApngFrame {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  uint8_t dispose = 0, blend = 0;
  std::string data;  // the frame's zlib stream (IDAT or fdAT payloads)
};

struct Apng {
  std::string ihdr;     // the IHDR chunk's data
  std::string palette;  // PLTE and tRNS chunks, whole, as found
  uint32_t declared = 0;
  bool default_image = false;  // an IDAT image that is not a frame
  std::vector<ApngFrame> frames;
};

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  const uint32_t n = uint32_t(data.size());
  out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  out += type;
  out += data;
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  out += {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  return out;
}

// The animation's chunks; declared == 0 when the file has no acTL chunk.
Apng apng_walk(std::string_view b) {
  Apng a;
  size_t pos = 8;
  bool seen_idat = false;
  ApngFrame* current = nullptr;
  while (pos + 12 <= b.size()) {
    const uint32_t len = be32(b, pos);
    if (size_t(len) > b.size() - pos - 12) break;
    const std::string_view type = b.substr(pos + 4, 4), data = b.substr(pos + 8, len);
    if (type == "IHDR") a.ihdr = std::string(data);
    else if (type == "PLTE" || type == "tRNS") a.palette += b.substr(pos, 12 + size_t(len));
    else if (type == "acTL" && len >= 8) a.declared = be32(data, 0);
    else if (type == "fcTL" && len >= 26) {
      ApngFrame f;
      f.width = be32(data, 4); f.height = be32(data, 8); f.x = be32(data, 12); f.y = be32(data, 16);
      f.dispose = uint8_t(data[24]); f.blend = uint8_t(data[25]);
      a.frames.push_back(std::move(f));
      current = &a.frames.back();
    } else if (type == "IDAT") {
      if (!seen_idat && !current) a.default_image = true;
      if (current && a.frames.size() == 1 && !a.default_image) current->data += data;
      seen_idat = true;
    } else if (type == "fdAT" && len >= 4 && current) {
      current->data += data.substr(4);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + size_t(len);
  }
  return a;
}

int apng_frame_count(const Apng& a) {
  return int(a.frames.size()) + (a.default_image ? 1 : 0);
}

void apng_decode(std::string_view bytes, const Apng& a, int count, const std::function<bool(Frame&)>& sink) {
  int index = 0;
  if (a.default_image) {
    Frame f = png_decode(bytes);
    ++index;
    if (!sink(f) || index >= count) return;
  }
  const uint32_t W = be32(a.ihdr, 0), H = be32(a.ihdr, 4);
  Frame canvas, before;
  for (size_t k = 0; k < a.frames.size() && index < count; ++k) {
    const ApngFrame& fr = a.frames[k];
    if (fr.width == 0 || fr.height == 0 || fr.x > W || fr.y > H || fr.width > W - fr.x || fr.height > H - fr.y) {
      broken("APNG frame outside the image");
    }
    std::string ihdr = a.ihdr;
    for (int i = 0; i < 4; ++i) {
      ihdr[i] = char(fr.width >> (24 - 8 * i));
      ihdr[4 + i] = char(fr.height >> (24 - 8 * i));
    }
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + a.palette +
                            png_chunk("IDAT", fr.data) + png_chunk("IEND", "");
    Frame part = png_decode(png);
    if (canvas.pixels.empty()) {
      canvas = new_frame(int(W), int(H), part.mode);
      canvas.palette = part.palette;
      canvas.palette_alpha = part.palette_alpha;
    }
    before = canvas;
    const int n = samples_of(canvas.mode);
    const bool alpha = canvas.mode == "RGBA" || canvas.mode == "LA";
    for (uint32_t y = 0; y < fr.height; ++y) {
      for (uint32_t x = 0; x < fr.width; ++x) {
        uint8_t* d = &canvas.pixels[(size_t(fr.y + y) * W + fr.x + x) * n];
        const uint8_t* s = &part.pixels[(size_t(y) * fr.width + x) * n];
        if (fr.blend == 1 && alpha) {  // over: pasted through its own alpha
          const uint32_t m = s[n - 1];
          for (int c = 0; c < n; ++c) {
            uint32_t v = uint32_t(d[c]) * (255 - m) + uint32_t(s[c]) * m + 128;
            d[c] = uint8_t(((v >> 8) + v) >> 8);
          }
        } else {
          std::memcpy(d, s, size_t(n));
        }
      }
    }
    Frame out = canvas;
    ++index;
    if (!sink(out)) return;
    // The frame's disposal prepares the canvas for the next one.
    const uint8_t dispose = (k == 0 && fr.dispose == 2) ? 1 : fr.dispose;
    if (dispose == 1) {
      for (uint32_t y = 0; y < fr.height; ++y)
        std::memset(&canvas.pixels[(size_t(fr.y + y) * W + fr.x) * n], 0, size_t(fr.width) * n);
    } else if (dispose == 2) {
      canvas = before;
    }
  }
}

struct PngWriter {
  std::string* out;
  static void write(png_structp p, png_bytep data, png_size_t n) {
    static_cast<PngWriter*>(png_get_io_ptr(p))->out->append(reinterpret_cast<char*>(data), n);
  }
  static void flush(png_structp) {}
  static void on_error(png_structp, png_const_charp msg) { broken(msg); }
  static void on_warning(png_structp, png_const_charp) {}
};

void png_encode(const Frame& f, std::string* out) {
  int type, depth = 8;
  const std::string& m = f.mode;
  if (m == "1") { type = PNG_COLOR_TYPE_GRAY; depth = 1; }
  else if (m == "L") type = PNG_COLOR_TYPE_GRAY;
  else if (m == "I" || m == "I;16") { type = PNG_COLOR_TYPE_GRAY; depth = 16; }
  else if (m == "LA") type = PNG_COLOR_TYPE_GRAY_ALPHA;
  else if (m == "P") type = PNG_COLOR_TYPE_PALETTE;
  else if (m == "RGB") type = PNG_COLOR_TYPE_RGB;
  else if (m == "RGBA") type = PNG_COLOR_TYPE_RGB_ALPHA;
  else throw CodecError{Status::kRefused, "cannot write mode " + m + " as PNG"};
  PngWriter w{out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngWriter::on_error,
                                            &PngWriter::on_warning);
  png_infop info = png_create_info_struct(png);
  struct Done {
    png_structp& p; png_infop& i;
    ~Done() { png_destroy_write_struct(&p, &i); }
  } done{png, info};
  png_set_write_fn(png, &w, &PngWriter::write, &PngWriter::flush);
  png_set_IHDR(png, info, f.width, f.height, depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  if (m == "P") {
    const size_t n = std::max<size_t>(1, std::min<size_t>(256, f.palette.size() / 3));
    pal.resize(n);
    for (size_t i = 0; i < n && 3 * i + 2 < f.palette.size(); ++i) pal[i] = {f.palette[3 * i], f.palette[3 * i + 1], f.palette[3 * i + 2]};
    png_set_PLTE(png, info, pal.data(), static_cast<int>(n));
    if (!f.palette_alpha.empty()) {
      png_set_tRNS(png, info, f.palette_alpha.data(),
                   static_cast<int>(std::min(n, f.palette_alpha.size())), nullptr);
    }
  }
  png_write_info(png, info);
  const int spp = samples_of(m);
  std::vector<uint8_t> row;
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* src = f.pixels.data() + size_t(y) * f.width * spp;
    if (m == "1") {
      row.assign((f.width + 7) / 8, 0);
      for (int x = 0; x < f.width; ++x) if (src[x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    } else if (m == "I" || m == "I;16") {
      row.resize(size_t(f.width) * 2);
      for (int x = 0; x < f.width; ++x) {
        int32_t v;
        if (m == "I") std::memcpy(&v, src + 4 * x, 4); else v = src[2 * x] | (src[2 * x + 1] << 8);
        v = std::clamp(v, 0, 65535);
        row[2 * x] = uint8_t(v >> 8);
        row[2 * x + 1] = uint8_t(v);
      }
    } else {
      row.assign(src, src + size_t(f.width) * spp);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
}

// ---------------------------------------------------------------- JPEG

struct JpegErr {
  jpeg_error_mgr mgr;
};

void jpeg_throw(j_common_ptr c) {
  char msg[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, msg);
  broken(msg);
}

// A file cut short is an error, as it is in the Python imaging library,
// not a picture padded with grey.
void jpeg_message(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) broken("image file is truncated");
}

// Reads a JPEG's header, then, unless `probe` takes only the header, its
// pixels: into `frame`, or, when `frame` is null, a few lines at a time
// into one small buffer that is dropped (the same decoding and errors).
void jpeg_probe_or_decode(std::string_view bytes, Probe* probe, Frame* frame) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  err.error_exit = &jpeg_throw;
  err.emit_message = &jpeg_message;
  jpeg_create_decompress(&d);
  struct Done { jpeg_decompress_struct& d; ~Done() { jpeg_destroy_decompress(&d); } } done{d};
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  try {
    jpeg_read_header(&d, TRUE);
  } catch (const CodecError&) {
    unidentified();
  }
  if (probe) {
    probe->format = "JPEG";
    probe->n_frames = 1;
    probe->width = static_cast<int>(d.image_width);
    probe->height = static_cast<int>(d.image_height);
    probe->total_pixels = int64_t{probe->width} * probe->height;
    return;
  }
  std::string mode;
  if (d.jpeg_color_space == JCS_GRAYSCALE) { d.out_color_space = JCS_GRAYSCALE; mode = "L"; }
  else if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) { d.out_color_space = JCS_CMYK; mode = "CMYK"; }
  else { d.out_color_space = JCS_RGB; mode = "RGB"; }
  jpeg_start_decompress(&d);
  if (!frame) {
    const size_t line = size_t(d.output_width) * samples_of(mode);
    const int rows = std::max(1, d.rec_outbuf_height);
    std::vector<uint8_t> strip(line * rows);
    std::vector<JSAMPROW> pointers(rows);
    for (int r = 0; r < rows; ++r) pointers[r] = strip.data() + line * r;
    while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, pointers.data(), JDIMENSION(rows));
    jpeg_finish_decompress(&d);
    return;
  }
  *frame = new_frame(static_cast<int>(d.output_width), static_cast<int>(d.output_height), mode);
  const size_t line = size_t(frame->width) * samples_of(mode);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = frame->pixels.data() + line * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  // Adobe files store CMYK inverted; the imaging library's CMYK is not.
  if (mode == "CMYK" && d.saw_Adobe_marker) for (auto& v : frame->pixels) v = uint8_t(255 - v);
  jpeg_finish_decompress(&d);
}

void jpeg_encode(const Frame& f, std::string* out) {
  const std::string& m = f.mode;
  int comps;
  J_COLOR_SPACE cs;
  if (m == "1" || m == "L") { comps = 1; cs = JCS_GRAYSCALE; }
  else if (m == "RGB") { comps = 3; cs = JCS_RGB; }
  else if (m == "CMYK") { comps = 4; cs = JCS_CMYK; }
  else throw CodecError{Status::kRefused, "cannot write mode " + m + " as JPEG"};
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  err.error_exit = &jpeg_throw;
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  struct Done {
    jpeg_compress_struct& c; unsigned char*& mem;
    ~Done() { jpeg_destroy_compress(&c); free(mem); }
  } done{c, mem};
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(f.width);
  c.image_height = static_cast<JDIMENSION>(f.height);
  c.input_components = comps;
  c.in_color_space = cs;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(f.width) * comps);
  const size_t line = row.size();
  while (c.next_scanline < c.image_height) {
    const uint8_t* src = f.pixels.data() + line * c.next_scanline;
    for (size_t i = 0; i < line; ++i) row[i] = cs == JCS_CMYK ? uint8_t(255 - src[i]) : src[i];
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  out->assign(reinterpret_cast<char*>(mem), size);
}

// ---------------------------------------------------------------- MPO
// A JPEG with an MPF index (APP2 "MPF\0") of more than one image is a
// sequence of JPEG files, each frame one of them.

uint32_t mpf_u32(std::string_view b, size_t at, bool le) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return le ? (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]
            : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The images (start, size) the MPF index lists, the first at the file's
// start; empty when there is no index of more than one image.
std::vector<std::pair<size_t, size_t>> mpo_images(std::string_view b) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t pos = 2;
  while (pos + 4 <= b.size() && uint8_t(b[pos]) == 0xFF) {
    const uint8_t marker = uint8_t(b[pos + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t len = (size_t(uint8_t(b[pos + 2])) << 8) | uint8_t(b[pos + 3]);
    if (len < 2 || pos + 2 + len > b.size()) break;
    const std::string_view seg = b.substr(pos + 4, len - 2);
    if (marker == 0xE2 && seg.size() >= 12 && seg.starts_with(std::string_view("MPF\0", 4))) {
      const std::string_view tiff = seg.substr(4);
      const size_t base = pos + 8;  // where the index's offsets count from
      const bool le = tiff.starts_with("II");
      size_t ifd = mpf_u32(tiff, 4, le);
      if (ifd + 2 > tiff.size()) break;
      const size_t n = le ? (uint8_t(tiff[ifd]) | (uint8_t(tiff[ifd + 1]) << 8))
                          : ((uint8_t(tiff[ifd]) << 8) | uint8_t(tiff[ifd + 1]));
      for (size_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = le ? (uint8_t(tiff[e]) | (uint8_t(tiff[e + 1]) << 8))
                                : ((uint8_t(tiff[e]) << 8) | uint8_t(tiff[e + 1]));
        if (tag != 0xB002) continue;
        const size_t count = mpf_u32(tiff, e + 4, le), at = mpf_u32(tiff, e + 8, le);
        if (count % 16 != 0 || at + count > tiff.size()) break;
        for (size_t k = 0; k < count / 16; ++k) {
          const size_t size = mpf_u32(tiff, at + 16 * k + 4, le);
          const size_t start = k == 0 ? 0 : base + mpf_u32(tiff, at + 16 * k + 8, le);
          if (start >= b.size() || size > b.size() - start) broken("MPO image outside the file");
          out.emplace_back(start, size);
        }
      }
      break;
    }
    pos += 2 + len;
  }
  if (out.size() < 2) out.clear();
  return out;
}

// ---------------------------------------------------------------- GIF

struct GifIn {
  std::string_view data;
  size_t pos = 0;
  static int read(GifFileType* g, GifByteType* out, int n) {
    auto* self = static_cast<GifIn*>(g->UserData);
    const size_t k = std::min<size_t>(size_t(n), self->data.size() - self->pos);
    std::memcpy(out, self->data.data() + self->pos, k);
    self->pos += k;
    return static_cast<int>(k);
  }
};

struct GifCloser {
  void operator()(GifFileType* g) const { int e; DGifCloseFile(g, &e); }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

GifHandle gif_open(GifIn* in) {
  int e = 0;
  GifFileType* g = DGifOpen(in, &GifIn::read, &e);
  if (!g) unidentified();
  GifHandle h(g);
  if (g->SWidth <= 0 || g->SHeight <= 0) broken("GIF logical screen has no size");
  return h;
}

[[noreturn]] void gif_fail(GifFileType* g) { broken(GifErrorString(g->Error) ? GifErrorString(g->Error) : "broken GIF"); }

// Walks the GIF's records. For each image: `image(desc, control)` with its
// graphics control (transparent index, disposal), which reads or skips
// its raster; it answers false to stop.
struct GifControl {
  int transparent = -1;
  int disposal = 0;
};

template <class OnImage>
void gif_walk(GifFileType* g, OnImage&& image) {
  GifControl control;
  for (;;) {
    GifRecordType rec;
    if (DGifGetRecordType(g, &rec) == GIF_ERROR) gif_fail(g);
    if (rec == TERMINATE_RECORD_TYPE) return;
    if (rec == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) gif_fail(g);
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        control.disposal = (ext[1] >> 2) & 7;
        control.transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      while (ext) if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) gif_fail(g);
    } else if (rec == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(g) == GIF_ERROR) gif_fail(g);
      if (!image(control)) return;
      control = GifControl{};
    }
  }
}

void gif_skip_raster(GifFileType* g) {
  GifByteType* block = nullptr;
  int code_size = 0;
  if (DGifGetCode(g, &code_size, &block) == GIF_ERROR) gif_fail(g);
  while (block) if (DGifGetCodeNext(g, &block) == GIF_ERROR) gif_fail(g);
}

void gif_probe(std::string_view bytes, Probe* out) {
  GifIn in{bytes};
  GifHandle g = gif_open(&in);
  out->format = "GIF";
  out->width = g->SWidth;
  out->height = g->SHeight;
  out->n_frames = 0;
  gif_walk(g.get(), [&](const GifControl&) {
    ++out->n_frames;
    // Each frame is a whole screen, and its raster is read whole first.
    out->total_pixels += int64_t{g->SWidth} * g->SHeight + int64_t{g->Image.Width} * g->Image.Height;
    gif_skip_raster(g.get());
    return true;
  });
  if (out->n_frames == 0) broken("GIF holds no image");
}

// Frames as the imaging library gives them: the first as a palette image
// of the screen's size, the later ones composited over what came before,
// in RGB (RGBA once a frame has a transparent colour).
void gif_decode(std::string_view bytes, int count, const std::function<bool(Frame&)>& sink) {
  GifIn in{bytes};
  GifHandle gh = gif_open(&in);
  GifFileType* g = gh.get();
  const int W = g->SWidth, H = g->SHeight;
  std::vector<uint8_t> canvas(size_t(W) * H * 4, 0), before;
  GifControl prev;
  int px = 0, py = 0, pw = 0, ph = 0;
  bool rgba = false;
  int index = 0;
  gif_walk(g, [&](const GifControl& control) {
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    std::vector<uint8_t> idx(size_t(d.Width) * d.Height);
    if (d.Width > 0 && d.Height > 0) {
      if (d.Interlace) {
        static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int y = start[pass]; y < d.Height; y += step[pass])
            if (DGifGetLine(g, idx.data() + size_t(y) * d.Width, d.Width) == GIF_ERROR) gif_fail(g);
      } else {
        for (int y = 0; y < d.Height; ++y)
          if (DGifGetLine(g, idx.data() + size_t(y) * d.Width, d.Width) == GIF_ERROR) gif_fail(g);
      }
    } else {
      gif_skip_raster(g);
    }
    auto color = [&](int i, int c) -> uint8_t {
      return map && i < map->ColorCount ? (&map->Colors[i].Red)[c] : 0;
    };
    Frame f;
    if (index == 0) {
      f = new_frame(W, H, "P");
      std::fill(f.pixels.begin(), f.pixels.end(), uint8_t(control.transparent >= 0 ? control.transparent : 0));
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x, cy = d.Top + y;
          if (cx < W && cy < H) f.pixels[size_t(cy) * W + cx] = idx[size_t(y) * d.Width + x];
        }
      if (map) for (int i = 0; i < map->ColorCount; ++i) f.palette.insert(f.palette.end(), {color(i, 0), color(i, 1), color(i, 2)});
      if (control.transparent >= 0) {
        f.palette_alpha.assign(size_t(control.transparent) + 1, 255);
        f.palette_alpha[size_t(control.transparent)] = 0;
      }
      for (size_t i = 0; i < size_t(W) * H; ++i) {  // the canvas later frames draw on
        const int c = f.pixels[i];
        const bool clear = c == control.transparent;
        canvas[4 * i] = color(c, 0); canvas[4 * i + 1] = color(c, 1); canvas[4 * i + 2] = color(c, 2);
        canvas[4 * i + 3] = clear ? 0 : 255;
      }
      rgba = control.transparent >= 0;
    } else {
      // The previous frame's disposal, then this frame over the canvas.
      if (prev.disposal == 2) {
        for (int y = py; y < std::min(H, py + ph); ++y)
          for (int x = px; x < std::min(W, px + pw); ++x) std::memset(&canvas[(size_t(y) * W + x) * 4], 0, 4);
      } else if (prev.disposal == 3 && !before.empty()) {
        canvas = before;
      }
      before = canvas;
      rgba = rgba || control.transparent >= 0;
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x, cy = d.Top + y;
          const int c = idx[size_t(y) * d.Width + x];
          if (cx >= W || cy >= H || c == control.transparent) continue;
          uint8_t* p = &canvas[(size_t(cy) * W + cx) * 4];
          p[0] = color(c, 0); p[1] = color(c, 1); p[2] = color(c, 2); p[3] = 255;
        }
      f = new_frame(W, H, rgba ? "RGBA" : "RGB");
      const int n = rgba ? 4 : 3;
      for (size_t i = 0; i < size_t(W) * H; ++i) std::memcpy(&f.pixels[i * n], &canvas[i * 4], size_t(n));
    }
    prev = control;
    px = d.Left; py = d.Top; pw = d.Width; ph = d.Height;
    ++index;
    return sink(f) && index < count;
  });
  if (index == 0) broken("GIF holds no image");
}

int gif_write(GifFileType* g, const GifByteType* data, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
  return n;
}

// A frame as a GIF: palette images keep their palette; others get an exact
// palette of their colours when there are at most 256, else giflib's
// median-cut palette (lossy, as any GIF of a true-colour picture is).
void gif_encode(const Frame& f, std::string* out) {
  const size_t n = size_t(f.width) * f.height;
  std::vector<GifByteType> idx(n);
  std::vector<GifColorType> colors;
  int transparent = -1;
  if (f.mode == "P") {
    idx.assign(f.pixels.begin(), f.pixels.end());
    for (size_t i = 0; i + 2 < f.palette.size() && colors.size() < 256; i += 3) colors.push_back({f.palette[i], f.palette[i + 1], f.palette[i + 2]});
    for (size_t i = 0; i < f.palette_alpha.size(); ++i) if (f.palette_alpha[i] == 0) { transparent = int(i); break; }
  } else if (f.mode == "L" || f.mode == "1" || f.mode == "LA") {
    const int spp = samples_of(f.mode);
    for (int i = 0; i < 256; ++i) colors.push_back({GifByteType(i), GifByteType(i), GifByteType(i)});
    for (size_t i = 0; i < n; ++i) idx[i] = f.pixels[i * spp];
  } else if (f.mode == "RGB" || f.mode == "RGBA") {
    const int spp = samples_of(f.mode);
    std::vector<uint32_t> seen;
    bool exact = true;
    for (size_t i = 0; i < n && exact; ++i) {
      const uint8_t* p = &f.pixels[i * spp];
      if (spp == 4 && p[3] == 0) continue;
      const uint32_t key = (p[0] << 16) | (p[1] << 8) | p[2];
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
        if (seen.size() == (spp == 4 ? 255u : 256u)) exact = false; else seen.push_back(key);
      }
    }
    if (spp == 4) transparent = int(exact ? seen.size() : 255);
    if (exact) {
      for (uint32_t k : seen) colors.push_back({GifByteType(k >> 16), GifByteType(k >> 8), GifByteType(k)});
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &f.pixels[i * spp];
        if (spp == 4 && p[3] == 0) { idx[i] = GifByteType(transparent); continue; }
        idx[i] = GifByteType(std::find(seen.begin(), seen.end(), uint32_t((p[0] << 16) | (p[1] << 8) | p[2])) - seen.begin());
      }
    } else {
      std::vector<GifByteType> r(n), gr(n), b(n);
      for (size_t i = 0; i < n; ++i) { r[i] = f.pixels[i * spp]; gr[i] = f.pixels[i * spp + 1]; b[i] = f.pixels[i * spp + 2]; }
      int size = spp == 4 ? 255 : 256;
      colors.resize(256);
      if (GifQuantizeBuffer(unsigned(f.width), unsigned(f.height), &size, r.data(), gr.data(), b.data(), idx.data(), colors.data()) == GIF_ERROR) broken("GIF quantisation failed");
      colors.resize(size_t(size));
      if (spp == 4) for (size_t i = 0; i < n; ++i) if (f.pixels[i * 4 + 3] == 0) idx[i] = GifByteType(transparent);
    }
    if (transparent >= 0) while (colors.size() <= size_t(transparent)) colors.push_back({0, 0, 0});
  } else {
    throw CodecError{Status::kRefused, "cannot write mode " + f.mode + " as GIF"};
  }
  int bits = 1;
  while ((1u << bits) < colors.size()) ++bits;
  colors.resize(size_t(1) << bits, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(int(colors.size()), colors.data());
  int e = 0;
  GifFileType* g = EGifOpen(out, &gif_write, &e);
  if (!g) { GifFreeMapObject(map); broken("cannot write GIF"); }
  EGifSetGifVersion(g, true);
  bool ok = EGifPutScreenDesc(g, f.width, f.height, bits, 0, map) != GIF_ERROR;
  if (ok && transparent >= 0) {
    GraphicsControlBlock gcb{0, false, 0, transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
  }
  ok = ok && EGifPutImageDesc(g, 0, 0, f.width, f.height, false, nullptr) != GIF_ERROR;
  for (int y = 0; ok && y < f.height; ++y) ok = EGifPutLine(g, idx.data() + size_t(y) * f.width, f.width) != GIF_ERROR;
  EGifCloseFile(g, &e);
  GifFreeMapObject(map);
  if (!ok) broken("cannot write GIF");
}

// ---------------------------------------------------------------- WebP

void webp_probe(std::string_view bytes, Probe* out) {
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) unidentified();
  out->format = "WEBP";
  out->width = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
  out->height = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
  out->n_frames = int(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
  out->total_pixels = int64_t{out->width} * out->height * out->n_frames;
  WebPDemuxDelete(demux);
  if (out->n_frames < 1) broken("WebP holds no frame");
}

void webp_decode(std::string_view bytes, int count, const std::function<bool(Frame&)>& sink) {
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK) unidentified();
  WebPAnimDecoderOptions opts;
  WebPAnimDecoderOptionsInit(&opts);
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (!dec) broken("cannot decode WebP");
  struct Done { WebPAnimDecoder* d; ~Done() { WebPAnimDecoderDelete(d); } } done{dec};
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(dec, &info);
  const bool alpha = features.has_alpha;
  for (int i = 0; i < count && WebPAnimDecoderHasMoreFrames(dec); ++i) {
    uint8_t* buf = nullptr;
    int ts = 0;
    if (!WebPAnimDecoderGetNext(dec, &buf, &ts)) broken("cannot decode WebP frame");
    Frame f = new_frame(int(info.canvas_width), int(info.canvas_height), alpha ? "RGBA" : "RGB");
    const size_t n = size_t(f.width) * f.height;
    if (alpha) std::memcpy(f.pixels.data(), buf, n * 4);
    else for (size_t k = 0; k < n; ++k) std::memcpy(&f.pixels[k * 3], buf + k * 4, 3);
    if (!sink(f)) return;
  }
}

// Lossy at quality 80, the imaging library's default for WebP.
void webp_encode(const Frame& f, std::string* out) {
  uint8_t* mem = nullptr;
  size_t size = 0;
  if (f.mode == "RGBA") size = WebPEncodeRGBA(f.pixels.data(), f.width, f.height, f.width * 4, 80, &mem);
  else if (f.mode == "RGB") size = WebPEncodeRGB(f.pixels.data(), f.width, f.height, f.width * 3, 80, &mem);
  else throw CodecError{Status::kRefused, "cannot write mode " + f.mode + " as WEBP"};
  if (size == 0) broken("cannot write WebP");
  out->assign(reinterpret_cast<char*>(mem), size);
  WebPFree(mem);
}

// ---------------------------------------------------------------- TIFF

struct TiffMem {
  std::string_view in;
  std::string* out = nullptr;
  toff_t pos = 0;
  static tsize_t read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<TiffMem*>(h);
    if (m->pos >= m->in.size()) return 0;
    const size_t k = std::min<size_t>(size_t(n), m->in.size() - m->pos);
    std::memcpy(buf, m->in.data() + m->pos, k);
    m->pos += k;
    return tsize_t(k);
  }
  static tsize_t write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<TiffMem*>(h);
    if (!m->out) return 0;
    if (m->out->size() < m->pos + size_t(n)) m->out->resize(m->pos + size_t(n));
    std::memcpy(m->out->data() + m->pos, buf, size_t(n));
    m->pos += toff_t(n);
    return n;
  }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMem*>(h);
    const toff_t size = m->out ? m->out->size() : m->in.size();
    m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : size + off;
    return m->pos;
  }
  static int close(thandle_t) { return 0; }
  static toff_t size(thandle_t h) {
    auto* m = static_cast<TiffMem*>(h);
    return m->out ? m->out->size() : m->in.size();
  }
  static int map(thandle_t, tdata_t*, toff_t*) { return 0; }
  static void unmap(thandle_t, tdata_t, toff_t) {}
};

struct TiffCloser { void operator()(TIFF* t) const { TIFFClose(t); } };
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

thread_local std::string g_tiff_error;

int tiff_error(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  g_tiff_error = buf;
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TiffHandle tiff_open(TiffMem* m, const char* mode) {
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(o, &tiff_error, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(o, &tiff_warning, nullptr);
  g_tiff_error.clear();
  TIFF* t = TIFFClientOpenExt("memory", mode, m, &TiffMem::read, &TiffMem::write, &TiffMem::seek,
                              &TiffMem::close, &TiffMem::size, &TiffMem::map, &TiffMem::unmap, o);
  TIFFOpenOptionsFree(o);
  return TiffHandle(t);
}

// Each directory's size, by walking the chain; a chain that loops back on
// itself ends there (libtiff refuses to follow it), as in Pillow.
void tiff_probe(std::string_view bytes, Probe* out) {
  TiffMem m{bytes};
  TiffHandle t = tiff_open(&m, "rm");
  if (!t) unidentified();
  out->format = "TIFF";
  out->n_frames = 0;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    if (out->n_frames == 0) { out->width = int(w); out->height = int(h); }
    out->total_pixels += int64_t{w} * h;
    ++out->n_frames;
  } while (TIFFReadDirectory(t.get()));
}

void tiff_decode(std::string_view bytes, int count, const std::function<bool(Frame&)>& sink) {
  TiffMem m{bytes};
  TiffHandle t = tiff_open(&m, "rm");
  if (!t) unidentified();
  int index = 0;
  do {
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, photometric = 0, extra = 0;
    uint16_t* extra_types = nullptr;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    std::vector<uint32_t> rgba(size_t(w) * h);
    if (w == 0 || h == 0 || !TIFFReadRGBAImageOriented(t.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 1)) {
      broken(g_tiff_error.empty() ? "cannot decode TIFF" : g_tiff_error);
    }
    std::string mode = "RGB";
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
      mode = spp >= 2 ? "LA" : bps == 1 ? "1" : "L";
    } else if (extra > 0 || spp >= 4) {
      mode = "RGBA";
    }
    Frame f = new_frame(int(w), int(h), mode);
    const int n = samples_of(mode);
    for (size_t i = 0; i < rgba.size(); ++i) {
      const uint32_t p = rgba[i];
      const uint8_t c[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))};
      if (n == 1) f.pixels[i] = c[0];
      else if (n == 2) { f.pixels[2 * i] = c[0]; f.pixels[2 * i + 1] = c[3]; }
      else std::memcpy(&f.pixels[i * n], c, size_t(n));
    }
    ++index;
    if (!sink(f) || index >= count) return;
  } while (TIFFReadDirectory(t.get()));
}

// Uncompressed, as the imaging library writes TIFF by default.
void tiff_encode(const Frame& f, std::string* out) {
  uint16_t spp, photometric, bps = 8;
  const std::string& m = f.mode;
  if (m == "L" || m == "1") { spp = 1; photometric = PHOTOMETRIC_MINISBLACK; }
  else if (m == "LA") { spp = 2; photometric = PHOTOMETRIC_MINISBLACK; }
  else if (m == "RGB") { spp = 3; photometric = PHOTOMETRIC_RGB; }
  else if (m == "RGBA") { spp = 4; photometric = PHOTOMETRIC_RGB; }
  else if (m == "CMYK") { spp = 4; photometric = PHOTOMETRIC_SEPARATED; }
  else if (m == "P") { spp = 1; photometric = PHOTOMETRIC_PALETTE; }
  else if (m == "I;16") { spp = 1; bps = 16; photometric = PHOTOMETRIC_MINISBLACK; }
  else throw CodecError{Status::kRefused, "cannot write mode " + m + " as TIFF"};
  out->clear();
  TiffMem mem{std::string_view(), out};
  TiffHandle t = tiff_open(&mem, "w");
  if (!t) broken("cannot write TIFF");
  TIFF* tf = t.get();
  TIFFSetField(tf, TIFFTAG_IMAGEWIDTH, uint32_t(f.width));
  TIFFSetField(tf, TIFFTAG_IMAGELENGTH, uint32_t(f.height));
  TIFFSetField(tf, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tf, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tf, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tf, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tf, TIFFTAG_ROWSPERSTRIP, uint32_t(f.height));
  if (m == "LA" || m == "RGBA") {
    uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tf, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  std::vector<uint16_t> r(256), g(256), b(256);
  if (m == "P") {
    for (size_t i = 0; i < 256 && 3 * i + 2 < f.palette.size(); ++i) {
      r[i] = uint16_t(f.palette[3 * i] * 257); g[i] = uint16_t(f.palette[3 * i + 1] * 257); b[i] = uint16_t(f.palette[3 * i + 2] * 257);
    }
    TIFFSetField(tf, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  const size_t line = size_t(f.width) * samples_of(m);
  std::vector<uint8_t> row(line);
  for (int y = 0; y < f.height; ++y) {
    std::memcpy(row.data(), f.pixels.data() + line * y, line);
    if (TIFFWriteScanline(tf, row.data(), uint32_t(y), 0) < 0) broken("cannot write TIFF");
  }
  t.reset();  // writes the directory
}

// ---------------------------------------------------------------- Api

template <class F>
Result guarded(F&& f) {
  try {
    f();
    return {};
  } catch (const CodecError& e) {
    return {e.status, e.message};
  } catch (const std::bad_alloc&) {
    return {Status::kBroken, "out of memory"};
  } catch (const std::exception& e) {
    return {Status::kBroken, e.what()};
  }
}

Result probe(std::string_view bytes, Probe* out) {
  return guarded([&] {
    *out = Probe{};
    const std::string format = format_of(bytes);
    if (format == "PNG") {
      png_probe(bytes, out);
      const Apng a = apng_walk(bytes);
      if (a.declared > 0 && apng_frame_count(a) > 1) {
        out->n_frames = apng_frame_count(a);
        out->total_pixels = int64_t{out->width} * out->height * out->n_frames;
      }
    }
    else if (format == "JPEG") {
      const auto images = mpo_images(bytes);
      jpeg_probe_or_decode(bytes, out, nullptr);
      if (!images.empty()) {
        out->format = "MPO";
        out->n_frames = int(images.size());
        out->total_pixels = 0;
        for (const auto& [start, size] : images) {
          Probe one;
          jpeg_probe_or_decode(bytes.substr(start, size), &one, nullptr);
          out->total_pixels += one.total_pixels;
        }
      }
    }
    else if (format == "GIF") gif_probe(bytes, out);
    else if (format == "WEBP") webp_probe(bytes, out);
    else if (format == "TIFF") tiff_probe(bytes, out);
    else unidentified();
  });
}

Result decode(std::string_view bytes, int count, const std::function<bool(Frame&)>& sink) {
  return guarded([&] {
    if (count <= 0) return;
    const std::string format = format_of(bytes);
    if (format == "PNG") {
      const Apng a = apng_walk(bytes);
      if (a.declared > 0 && apng_frame_count(a) > 1) {
        apng_decode(bytes, a, count, sink);
      } else {
        Frame f = png_decode(bytes);
        sink(f);
      }
    }
    else if (format == "JPEG") {
      auto images = mpo_images(bytes);
      if (images.empty()) images.emplace_back(0, bytes.size());
      for (int i = 0; i < count && i < int(images.size()); ++i) {
        Frame f;
        jpeg_probe_or_decode(bytes.substr(images[i].first, images[i].second), nullptr, &f);
        if (!sink(f)) break;
      }
    }
    else if (format == "GIF") gif_decode(bytes, count, sink);
    else if (format == "WEBP") webp_decode(bytes, count, sink);
    else if (format == "TIFF") tiff_decode(bytes, count, sink);
    else unidentified();
  });
}

Result verify(std::string_view bytes) {
  return guarded([&] {
    if (format_of(bytes) != "JPEG") throw CodecError{Status::kRefused, "only JPEG data is verified"};
    auto images = mpo_images(bytes);
    if (images.empty()) images.emplace_back(0, bytes.size());
    jpeg_probe_or_decode(bytes.substr(images[0].first, images[0].second), nullptr, nullptr);
  });
}

Result encode(const Frame& frame, std::string_view format, std::string* out) {
  return guarded([&] {
    out->clear();
    if (frame.width <= 0 || frame.height <= 0) broken("tile cannot extend outside image");
    if (format == "PNG") png_encode(frame, out);
    else if (format == "JPEG" || format == "MPO") jpeg_encode(frame, out);
    else if (format == "GIF") gif_encode(frame, out);
    else if (format == "WEBP") webp_encode(frame, out);
    else if (format == "TIFF") tiff_encode(frame, out);
    else throw CodecError{Status::kRefused, "unknown file format " + std::string(format)};
  });
}

const Api kApi{&probe, &decode, &verify, &encode};

}  // namespace
}  // namespace vorn_tessary::image_codec

extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() {
  return &vorn_tessary::image_codec::kApi;
}
