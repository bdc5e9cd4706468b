/*
 * Turns MuPDF images into file bytes or packed pixels. image_block_data() either copies a stored
 * file into `bytes` or keeps the image in `source`, and image_file_bytes() and image_pixels()
 * choose their path by whether `source` is set. Pixels come from decode_image() for files and,
 * where possible, straight from the kept image's pixmap. Dimensions are checked against the pixel
 * budget before samples are decoded, and each raw MuPDF pointer goes to an owning handle once the
 * guarded call that made it has succeeded.
 */
#include "vorn_tessary/mupdf/mupdf_image.h"

#include <algorithm>
#include <cstring>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/png_writer.h"

namespace vorn_tessary::loader::pdf {
namespace {

const char* image_extension(int type) {
  switch (type) {
    case FZ_IMAGE_FAX:
      return "fax";
    case FZ_IMAGE_RAW:
      return "raw";
    case FZ_IMAGE_FLATE:
      return "flate";
    case FZ_IMAGE_LZW:
      return "lzw";
    case FZ_IMAGE_RLD:
      return "rld";
    case FZ_IMAGE_BMP:
      return "bmp";
    case FZ_IMAGE_GIF:
      return "gif";
    case FZ_IMAGE_JBIG2:
      return "jb2";
    case FZ_IMAGE_JPEG:
      return "jpeg";
    case FZ_IMAGE_JPX:
      return "jpx";
    case FZ_IMAGE_JXR:
      return "jxr";
    case FZ_IMAGE_PNG:
      return "png";
    case FZ_IMAGE_PNM:
      return "pnm";
    case FZ_IMAGE_TIFF:
      return "tiff";
    default:
      return "n/a";
  }
}

// Copies a pixmap's samples into Pixels, rows packed.
Pixels to_pixels(fz_context* ctx, fz_pixmap* pix) {
  Pixels out;
  out.width = fz_pixmap_width(ctx, pix);
  out.height = fz_pixmap_height(ctx, pix);
  out.n = fz_pixmap_components(ctx, pix);
  out.alpha = fz_pixmap_alpha(ctx, pix) != 0;
  // One byte per component, alpha included in n: 100 pixels of RGB with alpha take 400 bytes. The
  // cast comes first so that the products are computed in size_t, not int.
  const size_t row = static_cast<size_t>(out.width) * out.n;
  out.samples.resize(row * out.height);
  const unsigned char* src = fz_pixmap_samples(ctx, pix);
  const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
  for (int y = 0; y < out.height; ++y) {
    // The pixmap's stride may be larger than a packed row, so rows are copied one at a time.
    std::memcpy(out.samples.data() + row * y, src + stride * y, row);
  }
  return out;
}

}  // namespace

ImageData image_block_data(fz_image* image, fz_matrix transform) {
  fz_context* ctx = mupdf_context();
  ImageData data;
  data.width = image->w;
  data.height = image->h;
  // An image without a colour space, such as a stencil mask, reports 0.
  data.colorspace_n = image->colorspace ? fz_colorspace_n(ctx, image->colorspace) : 0;
  data.xres = image->xres;
  data.yres = image->xres;  // the binding reports the x resolution twice
  data.bpc = image->bpc;
  data.transform = transform;
  fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, image);
  int type = cbuf ? cbuf->params.type : FZ_IMAGE_UNKNOWN;
  // The types below FZ_IMAGE_BMP are bare encodings (raw, fax, flate, LZW, run-length) with no
  // file header of their own, and JBIG2 data in a PDF lacks its file header too. None can be
  // handed out as a file, so they take the PNG path below.
  if (type < FZ_IMAGE_BMP || type == FZ_IMAGE_JBIG2) type = FZ_IMAGE_UNKNOWN;
  if (cbuf && type != FZ_IMAGE_UNKNOWN) {
    data.ext = image_extension(type);
    data.bytes = buffer_bytes(ctx, cbuf->buffer);
    return data;
  }
  data.ext = "png";
  // The extra reference keeps the image alive after the structured text page that held it is
  // dropped.
  data.source = std::make_shared<ImageHandle>(fz_keep_image(ctx, image));
  return data;
}

std::string image_file_bytes(const ImageData& data) {
  if (!data.source) return data.bytes;
  fz_context* ctx = mupdf_context();
  fz_image* image = data.source->get();
  // Stays outside the try block, so an image over the budget raises its error, while a failed
  // decode gives an empty string.
  check_pixel_budget(image->w, image->h, "embedded image");
  fz_buffer* buf = nullptr;
  try {
    mupdf_guard(ctx, [&] { buf = fz_new_buffer_from_image_as_png(ctx, image, fz_default_color_params); });
  } catch (const MuPDFError&) {
    return {};  // an image MuPDF cannot decode has no bytes
  }
  BufferHandle owned(buf);
  return buffer_bytes(ctx, buf);
}

Pixels image_pixels(const ImageData& data) {
  if (!data.source) {
    try {
      return decode_image(data.bytes);
    } catch (const UnidentifiedImageError&) {
      // Some decoders refuse a PNG for its compressed text chunks alone.
      if (!std::string_view(data.bytes).starts_with(PNG_SIGNATURE)) throw;
      // With no chunk removed, a second attempt would meet the same bytes, so the first error is
      // passed on.
      auto [stripped, count] = strip_png_ztxt_chunks(data.bytes);
      if (count == 0) throw;
      return decode_image(stripped);
    }
  }
  fz_context* ctx = mupdf_context();
  fz_image* image = data.source->get();
  check_pixel_budget(image->w, image->h, "embedded image");
  fz_pixmap* px = nullptr;
  // The null arguments ask for the whole image, with no subarea and no target size.
  mupdf_guard(ctx, [&] { px = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr); });
  PixmapHandle pix(px);
  // Gray or RGB without alpha is what its PNG holds, sample for sample;
  // anything else goes the way of the file (colours converted, alpha
  // unmultiplied and multiplied again).
  fz_colorspace* cs = fz_pixmap_colorspace(ctx, px);
  const int n = fz_pixmap_components(ctx, px);
  // Colour spaces are compared by pointer, so an ICC-based RGB image is not plain even with n == 3
  // and goes through its PNG.
  const bool plain = !fz_pixmap_alpha(ctx, px) &&
                     ((cs == fz_device_gray(ctx) && n == 1) || (cs == fz_device_rgb(ctx) && n == 3));
  if (plain) return to_pixels(ctx, px);
  // Frees this pixmap before the image is decoded again for its PNG, so the two are not held
  // together; px and cs must not be used after it.
  pix.reset();
  const std::string file = image_file_bytes(data);
  // An empty string here means that MuPDF failed to decode; passed on to decode_image() it would
  // raise UnidentifiedImageError instead.
  if (file.empty()) throw MuPDFError(FZ_ERROR_GENERIC, "cannot decode the image");
  return decode_image(file);
}

Pixels decode_image(std::string_view bytes) {
  fz_context* ctx = mupdf_context();
  // The format check may read eight bytes, so shorter input is padded: "abc" becomes those three
  // bytes and five zeros.
  unsigned char head[8] = {0};
  std::memcpy(head, bytes.data(), std::min<size_t>(bytes.size(), 8));
  if (bytes.empty() || fz_recognize_image_format(ctx, head) == FZ_IMAGE_UNKNOWN) {
    throw UnidentifiedImageError("cannot identify image file");
  }
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  fz_buffer* buf = nullptr;
  mupdf_guard(ctx, [&] { buf = fz_new_buffer_from_copied_data(ctx, data, len); });
  BufferHandle owned_buf(buf);
  fz_image* img = nullptr;
  mupdf_guard(ctx, [&] { img = fz_new_image_from_buffer(ctx, buf); });
  ImageHandle image(img);
  // The image's size is known before its samples are decoded, so an oversized one is refused here.
  check_pixel_budget(img->w, img->h, "image");
  fz_pixmap* pix = nullptr;
  mupdf_guard(ctx, [&] { pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr); });
  PixmapHandle owned_pix(pix);
  fz_colorspace* cs = fz_pixmap_colorspace(ctx, pix);
  if (cs && fz_colorspace_is_cmyk(ctx, cs)) {
    fz_pixmap* rgb = nullptr;
    mupdf_guard(ctx, [&] {
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
    });
    // The old pixmap is released only now that the conversion has read it; pix must follow, since
    // to_pixels() reads through it.
    owned_pix = PixmapHandle(rgb);
    pix = rgb;
  } else if (cs && !fz_colorspace_is_gray(ctx, cs) && !fz_colorspace_is_rgb(ctx, cs)) {
    fz_pixmap* rgb = nullptr;  // Lab, ICC-based and the like: as RGB
    mupdf_guard(ctx, [&] {
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
    });
    owned_pix = PixmapHandle(rgb);
    pix = rgb;
  }
  // Gray and RGB arrive here unconverted, as does a pixmap without a colour space.
  return to_pixels(ctx, pix);
}

}  // namespace vorn_tessary::loader::pdf
