// WebP, still and animated, through libwebp.
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include "vorn_tessary/mupdf/image_codec/codec.h"

namespace vorn_tessary::image_codec {
namespace {

// Takes size and frame count from the demuxer, which parses the container without decoding pixels.
// Each frame is charged the full canvas, since webp_decode hands out whole canvases: 3 frames of
// 100 x 50 count 15,000.
void webp_probe(std::string_view bytes, Probe* out) {
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) unidentified();
  out->format = "WEBP";
  out->width = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
  out->height = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
  out->n_frames = int(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
  out->total_pixels = int64_t{out->width} * out->height * out->n_frames;
  // Freed ahead of the frame check, so that leaving through broken() cannot skip it.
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
  // Frees the decoder on each way out: the end of the loop, a sink that stops, and a frame that
  // fails.
  struct Done {
    WebPAnimDecoder* d;
    ~Done() { WebPAnimDecoderDelete(d); }
  } done{dec};
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(dec, &info);
  // One answer from the header sets the mode for the whole file, so its frames all share it.
  const bool alpha = features.has_alpha;
  for (int i = 0; i < count && WebPAnimDecoderHasMoreFrames(dec); ++i) {
    // The buffer belongs to the decoder, which reuses it for the next frame, so the pixels are
    // copied into the Frame. It holds RGBA either way; for "RGB" the fourth byte is dropped.
    uint8_t* buf = nullptr;
    int ts = 0;
    if (!WebPAnimDecoderGetNext(dec, &buf, &ts)) broken("cannot decode WebP frame");
    Frame f = new_frame(int(info.canvas_width), int(info.canvas_height), alpha ? "RGBA" : "RGB");
    const size_t n = size_t(f.width) * f.height;
    if (alpha)
      std::memcpy(f.pixels.data(), buf, n * 4);
    else
      for (size_t k = 0; k < n; ++k) std::memcpy(&f.pixels[k * 3], buf + k * 4, 3);
    if (!sink(f)) return;
  }
}

// Lossy at quality 80, the imaging library's default for WebP.
void webp_encode(const Frame& f, std::string* out) {
  uint8_t* mem = nullptr;
  size_t size = 0;
  if (f.mode == "RGBA")
    size = WebPEncodeRGBA(f.pixels.data(), f.width, f.height, f.width * 4, 80, &mem);
  else if (f.mode == "RGB")
    size = WebPEncodeRGB(f.pixels.data(), f.width, f.height, f.width * 3, 80, &mem);
  else
    throw CodecError{Status::kRefused, "cannot write mode " + f.mode + " as WEBP"};
  if (size == 0) broken("cannot write WebP");
  // libwebp allocated the file, so it is copied out and then released with WebPFree.
  out->assign(reinterpret_cast<char*>(mem), size);
  WebPFree(mem);
}

}  // namespace

const FormatCodec kWebpCodec{&webp_probe, &webp_decode, &webp_encode, nullptr};

}  // namespace vorn_tessary::image_codec
