/*
 * Opens image bytes, walks their frames, and converts or re-encodes them. A CodecImage probes on
 * construction and checks the pixel budget before any pixel is decoded; its other decoding goes
 * through for_each_frame, except that JPEG verification has a codec call of its own. Codec calls
 * report a Result, which raise_for turns into exceptions. The prepare functions differ only in the
 * decoder they try, and the pixel conversions at the end need no codec.
 */
#include "vorn_tessary/mupdf/image_utils.h"

#include <cstdint>
#include <cstring>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/pixels.h"
#include "vorn_tessary/utils/extras.h"

namespace vorn_tessary::loader::pdf {
namespace {

// The retry both decoders share: `load` decodes the bytes or raises.
template <class Load>
std::string prepare_with(std::string_view image_bytes, Load&& load) {
  try {
    load(image_bytes);
    return std::string(image_bytes);
  } catch (const UnidentifiedImageError&) {
    // Only a PNG is worth the retry; the bare throw passes the first error on unchanged.
    if (!image_bytes.starts_with(PNG_SIGNATURE)) throw;
    auto [prepared, count] = strip_png_ztxt_chunks(image_bytes);
    if (count == 0) throw;
    // An error from this second load leaves the handler uncaught, so there is no third try.
    load(prepared);
    return prepared;
  }
}

const image_codec::Api& codecs(std::string_view component) {
  return extra_api<image_codec::Api>("image", component);
}

void raise_for(const image_codec::Result& r) {
  switch (r.status) {
    case image_codec::Status::kOk:
      return;
    case image_codec::Status::kUnidentified:
      throw UnidentifiedImageError("cannot identify image file");
    default:
      throw OSError(r.message);
  }
}

}  // namespace

std::string prepare_image_bytes_for_pil(std::string_view image_bytes) {
  return prepare_with(image_bytes, [](std::string_view b) { (void)decode_image(b); });
}

std::string prepare_image_bytes_with_codecs(std::string_view image_bytes, std::string_view component) {
  return prepare_with(image_bytes,
                      [&](std::string_view b) { CodecImage(b, component).verify_first_frame(); });
}

CodecImage::CodecImage(std::string_view bytes, std::string_view component)
    : bytes_(bytes), api_(&codecs(component)) {
  raise_for(api_->probe(bytes, &probe_));
  // The sum over all frames counts, so many frames can exceed the limit where one would not.
  if (probe_.total_pixels > kMaxImagePixels) {
    throw ImageTooLargeError("The image of " + std::to_string(probe_.width) + " x " +
                             std::to_string(probe_.height) + " pixels in " + std::to_string(probe_.n_frames) +
                             " frame(s) exceeds the limit of " + std::to_string(kMaxImagePixels) +
                             " pixels. Please use a smaller image or a lower resolution.");
  }
}

void CodecImage::for_each_frame(const std::function<void(Frame&)>& each, int count) const {
  if (count < 0) count = probe_.n_frames;
  // A callback's own error is carried over the codec and raised again here.
  std::exception_ptr failure;
  image_codec::Result r = api_->decode(bytes_, count, [&](Frame& f) {
    try {
      // Held only while the callback runs, so frames are reserved one at a time; an exception from
      // the reservation travels like the callback's own.
      PixelReservation hold(int64_t{f.width} * f.height);
      each(f);
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  });
  // Comes before the status, because a sink answering false is an ordinary stop to the codec and
  // `r` can be kOk.
  if (failure) std::rethrow_exception(failure);
  raise_for(r);
}

void CodecImage::verify_first_frame() const {
  // A JPEG frame is decoded without holding its pixels; the others whole.
  if (probe_.format == "JPEG" || probe_.format == "MPO") {
    raise_for(api_->verify(bytes_));
  } else {
    (void)first_frame();
  }
}

Frame CodecImage::first_frame() const {
  Frame out;
  bool got = false;
  for_each_frame(
      [&](Frame& f) {
        out = std::move(f);
        got = true;
      },
      1);
  // Decoding can succeed without handing over a frame, which `got` tells apart.
  if (!got) throw OSError("image holds no frame");
  return out;
}

std::string encode_frame(const Frame& frame, std::string_view format, std::string_view component) {
  std::string out;
  raise_for(codecs(component).encode(frame, format, &out));
  return out;
}

namespace {
// The weights add up to 65536, so equal channels keep their value; 0x8000 rounds to the nearest.
inline uint8_t luma(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}
// Divides by 255, rounding to the nearest, with shifts alone: 382 gives 1 and 383 gives 2.
inline uint8_t div255(uint32_t v) {
  v += 128;
  return static_cast<uint8_t>(((v >> 8) + v) >> 8);
}
}  // namespace

std::vector<uint8_t> grey_levels(const Frame& f) {
  const size_t n = size_t(f.width) * f.height;
  std::vector<uint8_t> out(n);
  const uint8_t* p = f.pixels.data();
  const std::string& m = f.mode;
  if (m == "1" || m == "L") {
    std::memcpy(out.data(), p, n);
  } else if (m == "LA") {
    for (size_t i = 0; i < n; ++i) out[i] = p[2 * i];
  } else if (m == "RGB" || m == "RGBA") {
    const int k = m == "RGB" ? 3 : 4;
    for (size_t i = 0; i < n; ++i) out[i] = luma(p[k * i], p[k * i + 1], p[k * i + 2]);
  } else if (m == "P") {
    // Indices past the end of a short palette stay 0, and an incomplete last triple is ignored.
    uint8_t table[256] = {0};
    for (size_t c = 0; c < 256 && 3 * c + 2 < f.palette.size(); ++c) {
      table[c] = luma(f.palette[3 * c], f.palette[3 * c + 1], f.palette[3 * c + 2]);
    }
    for (size_t i = 0; i < n; ++i) out[i] = table[p[i]];
  } else if (m == "CMYK") {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* c = p + 4 * i;
      // Each ink is taken from what black leaves: K 55 gives nk 200, and C 128 then gives 200 -
      // div255(25600) = 100.
      const int nk = 255 - c[3];
      auto ch = [&](int v) { return uint32_t(std::clamp(nk - int(div255(uint32_t(v * nk))), 0, 255)); };
      out[i] = luma(ch(c[0]), ch(c[1]), ch(c[2]));
    }
  } else if (m == "I;16") {
    for (size_t i = 0; i < n; ++i) out[i] = p[2 * i + 1] != 0 ? 255 : p[2 * i];
  } else if (m == "I") {
    for (size_t i = 0; i < n; ++i) {
      int32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      out[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  } else {
    throw ValueError("conversion from " + m + " to L not supported");
  }
  return out;
}

// Reads four bytes a pixel without looking at the mode, so the caller must pass an RGBA frame.
Frame flatten_on_white(const Frame& f) {
  Frame out;
  out.width = f.width;
  out.height = f.height;
  out.mode = "RGB";
  const size_t n = size_t(f.width) * f.height;
  out.pixels.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &f.pixels[4 * i];
    const uint32_t a = s[3];
    for (int c = 0; c < 3; ++c) out.pixels[3 * i + c] = div255(255 * (255 - a) + s[c] * a);
  }
  return out;
}

}  // namespace vorn_tessary::loader::pdf
