// The "image" extra: image file codecs behind image_codec::Api. Each format
// reads its declared frame sizes first (probe) so that the caller can refuse
// a picture over its pixel budget before anything is decoded.
#include <new>
#include <stdexcept>

#include "vorn_tessary/mupdf/image_codec/codec.h"

namespace vorn_tessary::image_codec {

// Connects a caller's request to one of five format codecs and turns whatever a codec throws into
// a Result. Reading calls choose the codec by the file's leading bytes, while encode chooses it by
// a format name. The four operations share no mutable state and are handed out together as one
// function table through vt_extra_api.
int samples_of(const std::string& mode) {
  if (mode == "LA" || mode == "I;16") return 2;
  if (mode == "RGB") return 3;
  if (mode == "RGBA" || mode == "CMYK" || mode == "I") return 4;
  return 1;
}

// The buffer starts zeroed and holds width * height * samples_of(mode) bytes, so a 10 by 4 "RGB"
// frame gets 120. Widening w first makes the product a size_t one. Palettes are left for the
// caller to fill.
Frame new_frame(int w, int h, std::string mode) {
  Frame f;
  f.width = w;
  f.height = h;
  f.mode = std::move(mode);
  f.pixels.assign(static_cast<size_t>(w) * h * samples_of(f.mode), 0);
  return f;
}

namespace {

// The codec of the format the file's signature names; null for none.
const FormatCodec* codec_of(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return &kPngCodec;
  if (b.starts_with("\xFF\xD8\xFF")) return &kJpegCodec;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return &kGifCodec;
  // The explicit length 4 keeps the NUL byte in the comparison; a plain literal would end before
  // it.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)))
    return &kTiffCodec;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return &kWebpCodec;
  return nullptr;
}

template <class F>
Result guarded(F&& f) {
  try {
    f();
    return {};
  } catch (const CodecError& e) {
    return {e.status, e.message};
  } catch (const std::bad_alloc&) {
    // Must precede the std::exception handler, which would otherwise catch bad_alloc as its base
    // class.
    return {Status::kBroken, "out of memory"};
  } catch (const std::exception& e) {
    return {Status::kBroken, e.what()};
  }
}

Result probe(std::string_view bytes, Probe* out) {
  return guarded([&] {
    *out = Probe{};
    const FormatCodec* codec = codec_of(bytes);
    if (!codec) unidentified();
    codec->probe(bytes, out);
  });
}

Result decode(std::string_view bytes, int count, const FrameSink& sink) {
  return guarded([&] {
    // Asking for no frames succeeds before the signature is looked at, even for unknown bytes.
    if (count <= 0) return;
    const FormatCodec* codec = codec_of(bytes);
    if (!codec) unidentified();
    codec->decode(bytes, count, sink);
  });
}

Result verify(std::string_view bytes) {
  return guarded([&] {
    // The PNG and TIFF tables have a null verify entry, so this check has to come before the call.
    if (codec_of(bytes) != &kJpegCodec) throw CodecError{Status::kRefused, "only JPEG data is verified"};
    kJpegCodec.verify(bytes);
  });
}

Result encode(const Frame& frame, std::string_view format, std::string* out) {
  return guarded([&] {
    out->clear();
    if (frame.width <= 0 || frame.height <= 0) broken("tile cannot extend outside image");
    const FormatCodec* codec = format == "PNG"                       ? &kPngCodec
                               : format == "JPEG" || format == "MPO" ? &kJpegCodec
                               : format == "GIF"                     ? &kGifCodec
                               : format == "WEBP"                    ? &kWebpCodec
                               : format == "TIFF"                    ? &kTiffCodec
                                                                     : nullptr;
    if (!codec) throw CodecError{Status::kRefused, "unknown file format " + std::string(format)};
    codec->encode(frame, out);
  });
}

const Api kApi{&probe, &decode, &verify, &encode};

}  // namespace
}  // namespace vorn_tessary::image_codec

extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() {
  return &vorn_tessary::image_codec::kApi;
}
