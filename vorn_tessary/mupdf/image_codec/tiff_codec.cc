// TIFF, each directory a frame, through libtiff.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "vorn_tessary/mupdf/image_codec/codec.h"

namespace vorn_tessary::image_codec {
namespace {

// Lets libtiff read from and write to memory through a set of stream callbacks. Probing and
// decoding follow the chain of directories, one frame each; decoding has libtiff convert the
// pixels to RGBA and then keeps only the samples the frame's mode needs. Encoding writes a single
// directory. The stream object must outlive the handle opened on it, because closing still uses
// the callbacks. Error text passes through a per-thread string that each open clears.
struct TiffMem {
  std::string_view in;
  // When set, this string is the file that size, seek and write work on; when null, writes are
  // refused.
  std::string* out = nullptr;
  toff_t pos = 0;
  static tsize_t read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<TiffMem*>(h);
    // seek does not limit the position, so this test also keeps the subtraction below from
    // wrapping.
    if (m->pos >= m->in.size()) return 0;
    const size_t k = std::min<size_t>(size_t(n), m->in.size() - m->pos);
    std::memcpy(buf, m->in.data() + m->pos, k);
    m->pos += k;
    return tsize_t(k);
  }
  static tsize_t write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<TiffMem*>(h);
    if (!m->out) return 0;
    // Grows the string only when the write passes its end, so libtiff can go back and overwrite
    // earlier bytes. At position 8 of an 8-byte string, 100 bytes make it 108.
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
  // Returning 0 says that mapping is unavailable, so libtiff uses read instead.
  static int map(thandle_t, tdata_t*, toff_t*) { return 0; }
  static void unmap(thandle_t, tdata_t, toff_t) {}
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Holds the latest message only. Being per thread, it keeps decodes running in different threads
// from mixing their errors.
thread_local std::string g_tiff_error;

int tiff_error(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  g_tiff_error = buf;
  // A nonzero result tells libtiff the message is handled, so its global handler is not called
  // too.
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
  // Opening for reading has already loaded the first directory, hence the test at the end.
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    if (out->n_frames == 0) {
      out->width = int(w);
      out->height = int(h);
    }
    // Adds to the value in *out, which probe in image_codec.cc resets beforehand. Directories of
    // 100 by 50 and 20 by 10 give 5200; a directory without size tags adds nothing.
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
    // The defaulted getter supplies the standard's value for tags the file omits.
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    std::vector<uint32_t> rgba(size_t(w) * h);
    // The final 1 makes libtiff stop at the first error, so a damaged image is reported instead of
    // returned half filled. Empty sizes are caught before the call.
    if (w == 0 || h == 0 || !TIFFReadRGBAImageOriented(t.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 1)) {
      broken(g_tiff_error.empty() ? "cannot decode TIFF" : g_tiff_error);
    }
    std::string mode = "RGB";
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
      // libtiff's conversion has already turned white-is-zero data round, so both gray kinds can
      // be handled alike here.
      mode = spp >= 2 ? "LA" : bps == 1 ? "1" : "L";
    } else if (extra > 0 || spp >= 4) {
      mode = "RGBA";
    }
    Frame f = new_frame(int(w), int(h), mode);
    const int n = samples_of(mode);
    for (size_t i = 0; i < rgba.size(); ++i) {
      const uint32_t p = rgba[i];
      const uint8_t c[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)),
                            uint8_t(TIFFGetA(p))};
      // Gray pixels arrive with equal red, green and blue, so red alone is enough. For "RGB" the
      // copy below takes three bytes and drops alpha.
      if (n == 1)
        f.pixels[i] = c[0];
      else if (n == 2) {
        f.pixels[2 * i] = c[0];
        f.pixels[2 * i + 1] = c[3];
      } else
        std::memcpy(&f.pixels[i * n], c, size_t(n));
    }
    ++index;
    // Once enough frames are delivered, this returns before another directory is read.
    if (!sink(f) || index >= count) return;
  } while (TIFFReadDirectory(t.get()));
}

// Uncompressed, as the imaging library writes TIFF by default.
void tiff_encode(const Frame& f, std::string* out) {
  uint16_t spp, photometric, bps = 8;
  const std::string& m = f.mode;
  // "1" is written as 8-bit gray, because a frame holds one byte per pixel in that mode too.
  if (m == "L" || m == "1") {
    spp = 1;
    photometric = PHOTOMETRIC_MINISBLACK;
  } else if (m == "LA") {
    spp = 2;
    photometric = PHOTOMETRIC_MINISBLACK;
  } else if (m == "RGB") {
    spp = 3;
    photometric = PHOTOMETRIC_RGB;
  } else if (m == "RGBA") {
    spp = 4;
    photometric = PHOTOMETRIC_RGB;
  } else if (m == "CMYK") {
    spp = 4;
    photometric = PHOTOMETRIC_SEPARATED;
  } else if (m == "P") {
    spp = 1;
    photometric = PHOTOMETRIC_PALETTE;
  } else if (m == "I;16") {
    spp = 1;
    bps = 16;
    photometric = PHOTOMETRIC_MINISBLACK;
  } else
    throw CodecError{Status::kRefused, "cannot write mode " + m + " as TIFF"};
  out->clear();
  // Declared before the handle so that it is destroyed after it, also when an error unwinds.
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
    // Marks the last sample as alpha that the colours have not been multiplied by.
    uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tf, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  std::vector<uint16_t> r(256), g(256), b(256);
  if (m == "P") {
    for (size_t i = 0; i < 256 && 3 * i + 2 < f.palette.size(); ++i) {
      // TIFF colour maps are 16-bit, and 257 maps the range exactly: 255 becomes 65535 and 128
      // becomes 32896. Entries the palette lacks stay black.
      r[i] = uint16_t(f.palette[3 * i] * 257);
      g[i] = uint16_t(f.palette[3 * i + 1] * 257);
      b[i] = uint16_t(f.palette[3 * i + 2] * 257);
    }
    TIFFSetField(tf, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  const size_t line = size_t(f.width) * samples_of(m);
  std::vector<uint8_t> row(line);
  for (int y = 0; y < f.height; ++y) {
    // TIFFWriteScanline takes a writable buffer, so it works on a copy and not on the const frame.
    std::memcpy(row.data(), f.pixels.data() + line * y, line);
    if (TIFFWriteScanline(tf, row.data(), uint32_t(y), 0) < 0) broken("cannot write TIFF");
  }
  t.reset();  // writes the directory
}

}  // namespace

const FormatCodec kTiffCodec{&tiff_probe, &tiff_decode, &tiff_encode, nullptr};

}  // namespace vorn_tessary::image_codec
