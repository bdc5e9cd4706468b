// JPEG, and MPO (a JPEG file holding more, indexed ones), through libjpeg.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "vorn_tessary/mupdf/image_codec/codec.h"

namespace vorn_tessary::image_codec {
namespace {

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
  struct Done {
    jpeg_decompress_struct& d;
    ~Done() { jpeg_destroy_decompress(&d); }
  } done{d};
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
  if (d.jpeg_color_space == JCS_GRAYSCALE) {
    d.out_color_space = JCS_GRAYSCALE;
    mode = "L";
  } else if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    d.out_color_space = JCS_CMYK;
    mode = "CMYK";
  } else {
    d.out_color_space = JCS_RGB;
    mode = "RGB";
  }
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
  if (mode == "CMYK" && d.saw_Adobe_marker)
    for (auto& v : frame->pixels) v = uint8_t(255 - v);
  jpeg_finish_decompress(&d);
}

void jpeg_encode(const Frame& f, std::string* out) {
  const std::string& m = f.mode;
  int comps;
  J_COLOR_SPACE cs;
  if (m == "1" || m == "L") {
    comps = 1;
    cs = JCS_GRAYSCALE;
  } else if (m == "RGB") {
    comps = 3;
    cs = JCS_RGB;
  } else if (m == "CMYK") {
    comps = 4;
    cs = JCS_CMYK;
  } else
    throw CodecError{Status::kRefused, "cannot write mode " + m + " as JPEG"};
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  err.error_exit = &jpeg_throw;
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  struct Done {
    jpeg_compress_struct& c;
    unsigned char*& mem;
    ~Done() {
      jpeg_destroy_compress(&c);
      free(mem);
    }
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

// MPO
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

// A JPEG's declared size, or an MPO's: the sizes of the images its index
// lists.
void jpeg_file_probe(std::string_view bytes, Probe* out) {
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

void jpeg_file_decode(std::string_view bytes, int count, const FrameSink& sink) {
  auto images = mpo_images(bytes);
  if (images.empty()) images.emplace_back(0, bytes.size());
  for (int i = 0; i < count && i < int(images.size()); ++i) {
    Frame f;
    jpeg_probe_or_decode(bytes.substr(images[i].first, images[i].second), nullptr, &f);
    if (!sink(f)) break;
  }
}

void jpeg_file_verify(std::string_view bytes) {
  auto images = mpo_images(bytes);
  if (images.empty()) images.emplace_back(0, bytes.size());
  jpeg_probe_or_decode(bytes.substr(images[0].first, images[0].second), nullptr, nullptr);
}

}  // namespace

const FormatCodec kJpegCodec{&jpeg_file_probe, &jpeg_file_decode, &jpeg_encode, &jpeg_file_verify};

}  // namespace vorn_tessary::image_codec
