// PNG and animated PNG (APNG) through libpng.
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "vorn_tessary/mupdf/image_codec/codec.h"

namespace vorn_tessary::image_codec {
namespace {

// Reads and writes PNG data held in memory, with libpng's errors turned into C++ exceptions.
// Probing and decoding both walk the chunks for an animation first; a still picture goes straight
// to libpng. Each frame of an animation is rebuilt as a small PNG, sent through the same still
// decoder and drawn onto a canvas that lives across frames, so frames have to be processed in file
// order. Encoding writes one still image.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view data;
  // Starts after the 8-byte signature, which png_set_sig_bytes tells libpng not to expect.
  // codec_of has already matched those 8 bytes, so data.size() - pos does not wrap.
  size_t pos = 8;
  // Decides how on_error reports a failure: before the header chunks are read the file is
  // unidentified, afterwards it is broken.
  bool identified = false;

  explicit PngReader(std::string_view bytes) : data(bytes) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::on_error, &PngReader::on_warning);
    if (!png) broken("out of memory");
    info = png_create_info_struct(png);
    png_set_read_fn(png, this, &PngReader::read);
    png_set_sig_bytes(png, 8);
    // Replaces libpng's own smaller width and height limits with the largest values PNG permits;
    // the 0 below lifts the chunk memory limit as well. Refusing large pictures is thus left to
    // the caller, who has the probed size.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, 0);
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }

  static void read(png_structp p, png_bytep out, png_size_t n) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(p));
    // Comparing with the bytes left, rather than adding n to pos, keeps the test from overflowing.
    if (self->data.size() - self->pos < n) png_error(p, "image file is truncated");
    std::memcpy(out, self->data.data() + self->pos, n);
    self->pos += n;
  }
  static void on_error(png_structp p, png_const_charp msg) {
    auto* self = static_cast<PngReader*>(png_get_error_ptr(p));
    // libpng requires that an error handler does not return, and the throw meets that. It also
    // unwinds through the PngReader, whose destructor frees the libpng structs.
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
    // Returning before the length check leaves cut-off image data for libpng to report.
    if (type == "IDAT") return;
    // The 12 is the length, type and CRC fields of 4 bytes each. An IHDR at 8 with 13 data bytes
    // therefore puts the next chunk at 33.
    if (len > b.size() || pos + 12 + size_t(len) > b.size()) broken("Truncated File Read");
    const std::string_view data = b.substr(pos + 8, len);
    // A chunk's CRC covers its type and data but not its length field.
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

void png_probe_image(std::string_view bytes, Probe* out) {
  png_check_head(bytes);
  PngReader r(bytes);
  r.read_info();
  out->format = "PNG";
  out->n_frames = 1;
  out->width = static_cast<int>(png_get_image_width(r.png, r.info));
  out->height = static_cast<int>(png_get_image_height(r.png, r.info));
  out->total_pixels = int64_t{out->width} * out->height;
}

Frame png_decode_image(std::string_view bytes) {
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
      // Gray below 8 bits is scaled to the full byte range: 1-bit samples become 0 or 255, and
      // 2-bit ones 0, 85, 170 or 255. Only 16-bit gray keeps its full precision, as "I".
      mode = depth == 1 ? "1" : depth == 16 ? "I" : "L";
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      mode = "LA";
      break;
    case PNG_COLOR_TYPE_RGB:
      mode = "RGB";
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      mode = "RGBA";
      break;
    case PNG_COLOR_TYPE_PALETTE:
      mode = "P";
      // Spreads packed indices to one per byte without scaling them, since they must still point
      // into the palette.
      png_set_packing(png);
      break;
    default:
      broken("unknown PNG colour type");
  }
  if (depth == 16 && mode != "I") png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Has to follow all the transform settings above, because png_get_rowbytes then reports the
  // transformed row. A 16-bit RGB row of 10 pixels shrinks from 60 bytes to 30.
  png_read_update_info(png, info);
  Frame f = new_frame(w, h, mode);
  const size_t rowbytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> raw(rowbytes * h);
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = raw.data() + rowbytes * y;
  png_read_image(png, rows.data());
  if (mode == "I") {  // 16-bit big-endian samples into 32-bit integers
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      // Bytes 0x12 0x34 become 0x1234, or 4660, stored in the machine's own byte order as
      // png_encode reads it back.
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
    // The alpha list may be shorter than the palette; by the PNG standard the entries beyond it
    // are opaque.
    if (png_get_tRNS(png, info, &alpha, &na, nullptr) && alpha) f.palette_alpha.assign(alpha, alpha + na);
  }
  // Reads on to IEND, so a file cut off after its last pixel still fails and no frame is returned.
  png_read_end(png, nullptr);
  return f;
}

// APNG
// Debian's libpng reads only an animated PNG's default image; the frames
// are found by our own walk over its chunks (acTL, fcTL, fdAT) and each is
// decoded as a PNG of its own made of the file's header chunks and the
// frame's data, then drawn onto the canvas as the imaging library does.

struct ApngFrame {
  // The frame's rectangle on the canvas, with x and y as its top left corner.
  uint32_t width = 0, height = 0, x = 0, y = 0;
  // dispose: 1 clears the rectangle after the frame is shown, 2 puts back what was there before,
  // anything else leaves it. blend: 1 mixes by alpha, anything else overwrites.
  uint8_t dispose = 0, blend = 0;
  std::string data;  // the frame's zlib stream (IDAT or fdAT payloads)
};

struct Apng {
  std::string ihdr;     // the IHDR chunk's data
  // Kept with lengths and CRCs so that apng_decode can splice them unchanged into each rebuilt
  // PNG.
  std::string palette;  // PLTE and tRNS chunks, whole, as found
  // The frame count from acTL, used only as a sign that the file is animated; the real count comes
  // from the fcTL chunks found.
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
    // The loop condition guarantees 12 bytes here, so the subtraction cannot wrap. A chunk running
    // past the end stops the walk and keeps the frames gathered so far.
    if (size_t(len) > b.size() - pos - 12) break;
    const std::string_view type = b.substr(pos + 4, 4), data = b.substr(pos + 8, len);
    if (type == "IHDR")
      a.ihdr = std::string(data);
    else if (type == "PLTE" || type == "tRNS")
      a.palette += b.substr(pos, 12 + size_t(len));
    else if (type == "acTL" && len >= 8)
      a.declared = be32(data, 0);
    else if (type == "fcTL" && len >= 26) {
      // Bytes 0 to 3 of the chunk are a sequence number and 20 to 23 the delay; neither is kept.
      ApngFrame f;
      f.width = be32(data, 4);
      f.height = be32(data, 8);
      f.x = be32(data, 12);
      f.y = be32(data, 16);
      f.dispose = uint8_t(data[24]);
      f.blend = uint8_t(data[25]);
      a.frames.push_back(std::move(f));
      // Taken again after every push_back, which may move the vector's elements and leave the old
      // pointer dangling.
      current = &a.frames.back();
    } else if (type == "IDAT") {
      // An IDAT with no fcTL before it is a picture outside the animation. With one before it, the
      // IDAT data belongs to the first frame, and successive chunks are joined because one zlib
      // stream may be split over several.
      if (!seen_idat && !current) a.default_image = true;
      if (current && a.frames.size() == 1 && !a.default_image) current->data += data;
      seen_idat = true;
    } else if (type == "fdAT" && len >= 4 && current) {
      // Drops the 4-byte sequence number; the rest is the same kind of data as in an IDAT.
      current->data += data.substr(4);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + size_t(len);
  }
  return a;
}

// A separate default image counts as one more frame, so with three fcTL chunks the result is 4.
// apng_decode hands out the same number.
int apng_frame_count(const Apng& a) { return int(a.frames.size()) + (a.default_image ? 1 : 0); }

void apng_decode(std::string_view bytes, const Apng& a, int count, const std::function<bool(Frame&)>& sink) {
  int index = 0;
  // The default image goes out first and counts towards `count`, but is never drawn on the canvas.
  if (a.default_image) {
    Frame f = png_decode_image(bytes);
    ++index;
    if (!sink(f) || index >= count) return;
  }
  const uint32_t W = be32(a.ihdr, 0), H = be32(a.ihdr, 4);
  Frame canvas, before;
  for (size_t k = 0; k < a.frames.size() && index < count; ++k) {
    const ApngFrame& fr = a.frames[k];
    // Testing x and y first keeps W - fr.x and H - fr.y from wrapping. With W 100 and x 60, a
    // width of 50 exceeds the remaining 40 and is refused.
    if (fr.width == 0 || fr.height == 0 || fr.x > W || fr.y > H || fr.width > W - fr.x ||
        fr.height > H - fr.y) {
      broken("APNG frame outside the image");
    }
    std::string ihdr = a.ihdr;
    // Only the size fields change, written big-endian: a width of 300 becomes 0, 0, 1, 44. Bit
    // depth, colour type and interlacing stay the file's own, so every part decodes to the same
    // mode as the canvas.
    for (int i = 0; i < 4; ++i) {
      ihdr[i] = char(fr.width >> (24 - 8 * i));
      ihdr[4 + i] = char(fr.height >> (24 - 8 * i));
    }
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + a.palette +
                            png_chunk("IDAT", fr.data) + png_chunk("IEND", "");
    Frame part = png_decode_image(png);
    if (canvas.pixels.empty()) {
      canvas = new_frame(int(W), int(H), part.mode);
      canvas.palette = part.palette;
      canvas.palette_alpha = part.palette_alpha;
    }
    // Saved before drawing, for a frame whose disposal restores the earlier picture.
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
            // A rounded division by 255 without dividing. For d 100, s 200 and m 128 the sum is
            // 38428, and the next line gives 150. The alpha sample is mixed by the same formula.
            uint32_t v = uint32_t(d[c]) * (255 - m) + uint32_t(s[c]) * m + 128;
            d[c] = uint8_t(((v >> 8) + v) >> 8);
          }
        } else {
          std::memcpy(d, s, size_t(n));
        }
      }
    }
    // The sink takes a mutable frame, so it gets a copy and cannot disturb the canvas that later
    // frames build on.
    Frame out = canvas;
    ++index;
    if (!sink(out)) return;
    // The frame's disposal prepares the canvas for the next one.
    const uint8_t dispose = (k == 0 && fr.dispose == 2) ? 1 : fr.dispose;
    // The first frame has no earlier picture to restore, so its disposal 2 was turned into 1
    // above. Only the frame's own rectangle is zeroed, which in "P" mode means index 0.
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
  if (m == "1") {
    type = PNG_COLOR_TYPE_GRAY;
    depth = 1;
  } else if (m == "L")
    type = PNG_COLOR_TYPE_GRAY;
  else if (m == "I" || m == "I;16") {
    type = PNG_COLOR_TYPE_GRAY;
    depth = 16;
  } else if (m == "LA")
    type = PNG_COLOR_TYPE_GRAY_ALPHA;
  else if (m == "P")
    type = PNG_COLOR_TYPE_PALETTE;
  else if (m == "RGB")
    type = PNG_COLOR_TYPE_RGB;
  else if (m == "RGBA")
    type = PNG_COLOR_TYPE_RGB_ALPHA;
  else
    throw CodecError{Status::kRefused, "cannot write mode " + m + " as PNG"};
  PngWriter w{out};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngWriter::on_error, &PngWriter::on_warning);
  png_infop info = png_create_info_struct(png);
  // Frees both structs on the normal path and when on_error throws midway.
  struct Done {
    png_structp& p;
    png_infop& i;
    ~Done() { png_destroy_write_struct(&p, &i); }
  } done{png, info};
  png_set_write_fn(png, &w, &PngWriter::write, &PngWriter::flush);
  png_set_IHDR(png, info, f.width, f.height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  if (m == "P") {
    // PLTE needs from 1 to 256 entries. An empty palette yields a single black one, and a trailing
    // partial triple is ignored.
    const size_t n = std::max<size_t>(1, std::min<size_t>(256, f.palette.size() / 3));
    pal.resize(n);
    for (size_t i = 0; i < n && 3 * i + 2 < f.palette.size(); ++i)
      pal[i] = {f.palette[3 * i], f.palette[3 * i + 1], f.palette[3 * i + 2]};
    png_set_PLTE(png, info, pal.data(), static_cast<int>(n));
    if (!f.palette_alpha.empty()) {
      // Capped at n because tRNS may not have more entries than the palette.
      png_set_tRNS(png, info, f.palette_alpha.data(), static_cast<int>(std::min(n, f.palette_alpha.size())),
                   nullptr);
    }
  }
  png_write_info(png, info);
  const int spp = samples_of(m);
  std::vector<uint8_t> row;
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* src = f.pixels.data() + size_t(y) * f.width * spp;
    if (m == "1") {
      // Ten pixels take 2 bytes, and pixel 9 sets bit 0x40 of the second. The row is zeroed each
      // time because bits are only ever switched on; any nonzero sample counts as white.
      row.assign((f.width + 7) / 8, 0);
      for (int x = 0; x < f.width; ++x)
        if (src[x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    } else if (m == "I" || m == "I;16") {
      row.resize(size_t(f.width) * 2);
      for (int x = 0; x < f.width; ++x) {
        int32_t v;
        if (m == "I")
          std::memcpy(&v, src + 4 * x, 4);
        else
          v = src[2 * x] | (src[2 * x + 1] << 8);
        // Values PNG's 16 bits cannot hold are limited, not wrapped: 70000 becomes 65535 and -5
        // becomes 0.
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

// A PNG's declared size: its frames' when it is an animation of more than
// one frame, else its image's.
void png_file_probe(std::string_view bytes, Probe* out) {
  png_probe_image(bytes, out);
  const Apng a = apng_walk(bytes);
  if (a.declared > 0 && apng_frame_count(a) > 1) {
    out->n_frames = apng_frame_count(a);
    // Each animation frame is handed out at full canvas size, however small its own rectangle.
    // Three frames of 100 by 50 count as 15000 pixels.
    out->total_pixels = int64_t{out->width} * out->height * out->n_frames;
  }
}

void png_file_decode(std::string_view bytes, int count, const FrameSink& sink) {
  const Apng a = apng_walk(bytes);
  // The same test as in png_file_probe, so the probed frame count matches what is decoded. An
  // animation of one frame is treated as a still picture.
  if (a.declared > 0 && apng_frame_count(a) > 1) {
    apng_decode(bytes, a, count, sink);
  } else {
    Frame f = png_decode_image(bytes);
    sink(f);
  }
}

}  // namespace

const FormatCodec kPngCodec{&png_file_probe, &png_file_decode, &png_encode, nullptr};

}  // namespace vorn_tessary::image_codec
