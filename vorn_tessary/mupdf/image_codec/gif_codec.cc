// GIF, still and animated, through giflib.
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "vorn_tessary/mupdf/image_codec/codec.h"

namespace vorn_tessary::image_codec {
namespace {

// Reads GIF files from bytes in memory and writes single-frame ones, handing giflib read and write
// callbacks in place of files. Probing and decoding share one record walk, which pairs each image
// with the graphics control standing before it and leaves the image's raster to a callback.
// Probing skips the rasters and adds up sizes; decoding keeps an RGBA canvas across frames, so
// frames must be taken in file order from the first. Encoding first reduces a frame to palette
// indices, then writes the records in the order the format needs. Failures leave as CodecError.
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

// The deleter lets a CodecError thrown in the middle of a walk still close the giflib handle.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int e;
    DGifCloseFile(g, &e);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// `in` must outlive the handle, since giflib keeps the pointer as UserData and reads through it;
// callers therefore declare the GifIn first.
GifHandle gif_open(GifIn* in) {
  int e = 0;
  GifFileType* g = DGifOpen(in, &GifIn::read, &e);
  if (!g) unidentified();
  // Owned before the size check, so that a throw there closes it.
  GifHandle h(g);
  if (g->SWidth <= 0 || g->SHeight <= 0) broken("GIF logical screen has no size");
  return h;
}

// GifErrorString gives null for a code it does not know, hence the fallback text.
[[noreturn]] void gif_fail(GifFileType* g) {
  broken(GifErrorString(g->Error) ? GifErrorString(g->Error) : "broken GIF");
}

// Walks the GIF's records. For each image: `image(desc, control)` with its
// graphics control (transparent index, disposal), which reads or skips
// its raster; it answers false to stop.
struct GifControl {
  // -1 equals no palette index, so comparing a pixel with it never matches.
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
      // ext[0] is the block's length and its data starts at ext[1]. A flags byte of 9 (binary
      // 1001) gives disposal 2 and, with bit 0 set, takes the transparent index from ext[4].
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        control.disposal = (ext[1] >> 2) & 7;
        control.transparent = (ext[1] & 1) ? ext[4] : -1;
      }
      // The remaining sub-blocks must be read up to the null that ends them, or the next record
      // would be looked for inside the extension.
      while (ext)
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) gif_fail(g);
    } else if (rec == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(g) == GIF_ERROR) gif_fail(g);
      if (!image(control)) return;
      // A control holds for one image only; the next one starts from the defaults unless it brings
      // its own.
      control = GifControl{};
    }
  }
}

// Reads the compressed blocks without unpacking them, up to the null that ends them, which leaves
// the file at the next record.
void gif_skip_raster(GifFileType* g) {
  GifByteType* block = nullptr;
  int code_size = 0;
  if (DGifGetCode(g, &code_size, &block) == GIF_ERROR) gif_fail(g);
  while (block)
    if (DGifGetCodeNext(g, &block) == GIF_ERROR) gif_fail(g);
}

void gif_probe(std::string_view bytes, Probe* out) {
  GifIn in{bytes};
  GifHandle g = gif_open(&in);
  out->format = "GIF";
  out->width = g->SWidth;
  out->height = g->SHeight;
  out->n_frames = 0;
  // A 20x10 image on a 100x80 screen adds 8000 + 200 = 8200 to total_pixels.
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
  // The canvas keeps four bytes a pixel even while frames go out as RGB; `before` is the canvas as
  // it stood before the latest composited frame was drawn.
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
        // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2,
        // 6, then 1, 3, 5, 7, 9.
        static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int y = start[pass]; y < d.Height; y += step[pass])
            if (DGifGetLine(g, idx.data() + size_t(y) * d.Width, d.Width) == GIF_ERROR) gif_fail(g);
      } else {
        for (int y = 0; y < d.Height; ++y)
          if (DGifGetLine(g, idx.data() + size_t(y) * d.Width, d.Width) == GIF_ERROR) gif_fail(g);
      }
    } else {
      // An image without area still has raster blocks in the file, which must be consumed before
      // the next record.
      gif_skip_raster(g);
    }
    // Component c (0 red, 1 green, 2 blue) of palette entry i; an index beyond the map, or no map
    // at all, gives black.
    auto color = [&](int i, int c) -> uint8_t {
      return map && i < map->ColorCount ? (&map->Colors[i].Red)[c] : 0;
    };
    Frame f;
    if (index == 0) {
      f = new_frame(W, H, "P");
      // Screen pixels that the first image does not cover take the transparent index, or index 0
      // when there is none.
      std::fill(f.pixels.begin(), f.pixels.end(),
                uint8_t(control.transparent >= 0 ? control.transparent : 0));
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x, cy = d.Top + y;
          if (cx < W && cy < H) f.pixels[size_t(cy) * W + cx] = idx[size_t(y) * d.Width + x];
        }
      if (map)
        for (int i = 0; i < map->ColorCount; ++i)
          f.palette.insert(f.palette.end(), {color(i, 0), color(i, 1), color(i, 2)});
      if (control.transparent >= 0) {
        // The alpha list ends at the transparent entry: index 3 gives 255, 255, 255, 0.
        f.palette_alpha.assign(size_t(control.transparent) + 1, 255);
        f.palette_alpha[size_t(control.transparent)] = 0;
      }
      for (size_t i = 0; i < size_t(W) * H; ++i) {  // the canvas later frames draw on
        const int c = f.pixels[i];
        const bool clear = c == control.transparent;
        canvas[4 * i] = color(c, 0);
        canvas[4 * i + 1] = color(c, 1);
        canvas[4 * i + 2] = color(c, 2);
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
      // Saved after the previous disposal and before this frame is drawn, so that a disposal of 3
      // on this frame can be undone when the next one comes.
      before = canvas;
      rgba = rgba || control.transparent >= 0;
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x, cy = d.Top + y;
          const int c = idx[size_t(y) * d.Width + x];
          // Skipping a transparent pixel lets the earlier frames show through.
          if (cx >= W || cy >= H || c == control.transparent) continue;
          uint8_t* p = &canvas[(size_t(cy) * W + cx) * 4];
          p[0] = color(c, 0);
          p[1] = color(c, 1);
          p[2] = color(c, 2);
          p[3] = 255;
        }
      f = new_frame(W, H, rgba ? "RGBA" : "RGB");
      const int n = rgba ? 4 : 3;
      for (size_t i = 0; i < size_t(W) * H; ++i) std::memcpy(&f.pixels[i * n], &canvas[i * 4], size_t(n));
    }
    // Disposal is applied only when the next frame arrives, and by then giflib has overwritten
    // g->Image, so the rectangle is copied here.
    prev = control;
    px = d.Left;
    py = d.Top;
    pw = d.Width;
    ph = d.Height;
    ++index;
    // `index` already counts this frame: with a count of 2 the walk goes on after the first (1 <
    // 2) and stops after the second.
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
    for (size_t i = 0; i + 2 < f.palette.size() && colors.size() < 256; i += 3)
      colors.push_back({f.palette[i], f.palette[i + 1], f.palette[i + 2]});
    // GIF has a single transparent index, so the first entry with alpha 0 is taken; partial alphas
    // are written as opaque.
    for (size_t i = 0; i < f.palette_alpha.size(); ++i)
      if (f.palette_alpha[i] == 0) {
        transparent = int(i);
        break;
      }
  } else if (f.mode == "L" || f.mode == "1" || f.mode == "LA") {
    const int spp = samples_of(f.mode);
    // With a gray ramp as palette, the sample itself is the index.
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
        // RGBA keeps one of the 256 entries for transparency, and fully clear pixels, skipped
        // above, use up no colour.
        if (seen.size() == (spp == 4 ? 255u : 256u))
          exact = false;
        else
          seen.push_back(key);
      }
    }
    if (spp == 4) transparent = int(exact ? seen.size() : 255);
    if (exact) {
      // The palette follows the order of `seen`, so a colour's position there is its index.
      for (uint32_t k : seen) colors.push_back({GifByteType(k >> 16), GifByteType(k >> 8), GifByteType(k)});
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &f.pixels[i * spp];
        if (spp == 4 && p[3] == 0) {
          idx[i] = GifByteType(transparent);
          continue;
        }
        idx[i] = GifByteType(
            std::find(seen.begin(), seen.end(), uint32_t((p[0] << 16) | (p[1] << 8) | p[2])) - seen.begin());
      }
    } else {
      std::vector<GifByteType> r(n), gr(n), b(n);
      for (size_t i = 0; i < n; ++i) {
        r[i] = f.pixels[i * spp];
        gr[i] = f.pixels[i * spp + 1];
        b[i] = f.pixels[i * spp + 2];
      }
      int size = spp == 4 ? 255 : 256;
      colors.resize(256);
      if (GifQuantizeBuffer(unsigned(f.width), unsigned(f.height), &size, r.data(), gr.data(), b.data(),
                            idx.data(), colors.data()) == GIF_ERROR)
        broken("GIF quantisation failed");
      colors.resize(size_t(size));
      // The quantiser gave clear pixels a colour as well; they are moved to index 255, which it
      // was not allowed to use.
      if (spp == 4)
        for (size_t i = 0; i < n; ++i)
          if (f.pixels[i * 4 + 3] == 0) idx[i] = GifByteType(transparent);
    }
    // The transparent index needs an entry of its own, whose colour does not matter.
    if (transparent >= 0)
      while (colors.size() <= size_t(transparent)) colors.push_back({0, 0, 0});
  } else {
    throw CodecError{Status::kRefused, "cannot write mode " + f.mode + " as GIF"};
  }
  // A colour table's size must be a power of two: four opaque colours and a transparent one make 5
  // entries, so bits becomes 3 and the table is filled up to 8.
  int bits = 1;
  while ((1u << bits) < colors.size()) ++bits;
  colors.resize(size_t(1) << bits, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(int(colors.size()), colors.data());
  int e = 0;
  GifFileType* g = EGifOpen(out, &gif_write, &e);
  if (!g) {
    GifFreeMapObject(map);
    broken("cannot write GIF");
  }
  // Graphics controls, and with them transparency, belong to GIF89a.
  EGifSetGifVersion(g, true);
  bool ok = EGifPutScreenDesc(g, f.width, f.height, bits, 0, map) != GIF_ERROR;
  if (ok && transparent >= 0) {
    GraphicsControlBlock gcb{0, false, 0, transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
  }
  // Without a map of its own the image uses the screen's.
  ok = ok && EGifPutImageDesc(g, 0, 0, f.width, f.height, false, nullptr) != GIF_ERROR;
  for (int y = 0; ok && y < f.height; ++y)
    ok = EGifPutLine(g, idx.data() + size_t(y) * f.width, f.width) != GIF_ERROR;
  // Closing and freeing come before the throw, since no handle class owns these two.
  EGifCloseFile(g, &e);
  GifFreeMapObject(map);
  if (!ok) broken("cannot write GIF");
}

}  // namespace

// The extern declaration in codec.h gives this constant external linkage; a namespace-scope const
// would otherwise be local to its source file.
const FormatCodec kGifCodec{&gif_probe, &gif_decode, &gif_encode, nullptr};

}  // namespace vorn_tessary::image_codec
