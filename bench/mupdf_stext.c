/* MuPDF's own structured-text extraction, the floor bench/pdf_mupdf.py
 * measures MuPDFLoader against: every page of a PDF through
 * fz_new_stext_page_from_page with the flags MuPDFLoader uses, then a walk of
 * blocks, lines and characters that writes each block's text as UTF-8 and
 * its box, as a text-block loader must, and the page's links read with the
 * web and mail addresses among them picked out, as a loader that keeps a
 * block's links must. One thread, one process.
 *
 * With "images" as the third argument it also does the image work an image
 * element needs: each image drawn on a page (once per image and placement
 * shape, however often the page draws it) is decoded, drawn through its
 * placement matrix at the density of its denser axis by MuPDF's own
 * scaler, and the picture encoded as PNG and the PNG as Base64; a page that
 * gives no element (no text block with a character other than white space,
 * no image) is rendered at 150 dpi and its picture encoded the same way, as
 * MuPDFLoader's page image for such a page.
 *
 *   cc -O2 bench/mupdf_stext.c -lmupdf -lmupdf-third ... -o mupdf_stext
 *   ./mupdf_stext file.pdf [repeats [images]]
 *     ->  "<pages> <blocks> <chars> <best seconds> <images encoded> <pages rendered>
 *          <links> <best CPU seconds>"
 * Seconds are those of the clock on the wall; CPU seconds those the process
 * ran, which a busy machine's other processes do not lengthen.
 */
#include <math.h>
#include <mupdf/fitz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double clock_seconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Reads the page's links and counts those to web and mail addresses. */
static long count_uri_links(fz_context* ctx, fz_page* page) {
  static const char* schemes[] = {"http://", "https://", "mailto:", "ftp://"};
  long n = 0;
  fz_link* links = fz_load_links(ctx, page);
  for (fz_link* l = links; l; l = l->next) {
    if (!l->uri || !fz_is_external_link(ctx, l->uri)) continue;
    for (size_t k = 0; k < sizeof schemes / sizeof *schemes; ++k)
      if (strncmp(l->uri, schemes[k], strlen(schemes[k])) == 0) {
        ++n;
        break;
      }
  }
  fz_drop_link(ctx, links);
  return n;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Base64 of `n` bytes into a fresh buffer; returns its length. */
static size_t base64(const unsigned char* in, size_t n, char** out) {
  size_t len = 4 * ((n + 2) / 3), o = 0;
  char* b = malloc(len + 1);
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = in[i] << 16 | (i + 1 < n ? in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
    b[o++] = kB64[v >> 18 & 63];
    b[o++] = kB64[v >> 12 & 63];
    b[o++] = i + 1 < n ? kB64[v >> 6 & 63] : '=';
    b[o++] = i + 2 < n ? kB64[v & 63] : '=';
  }
  b[o] = 0;
  *out = b;
  return o;
}

/* Writes the pixmap as PNG and the PNG as Base64. */
static void encode_pixmap(fz_context* ctx, fz_pixmap* pix) {
  fz_buffer* png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
  unsigned char* data;
  size_t n = fz_buffer_storage(ctx, png, &data);
  char* text;
  base64(data, n, &text);
  free(text);
  fz_drop_buffer(ctx, png);
}

/* Renders the page at `dpi` (RGB on white) and encodes the picture. */
static void encode_page(fz_context* ctx, fz_page* page, float dpi) {
  fz_matrix m = fz_scale(dpi / 72, dpi / 72);
  fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), m));
  fz_pixmap* pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, NULL, 0);
  fz_clear_pixmap_with_value(ctx, pix, 0xFF);
  fz_device* dev = fz_new_draw_device(ctx, m, pix);
  fz_run_page(ctx, page, dev, fz_identity, NULL);
  fz_close_device(ctx, dev);
  fz_drop_device(ctx, dev);
  encode_pixmap(ctx, pix);
  fz_drop_pixmap(ctx, pix);
}

/* White space as Python's str.strip() takes it. */
static int is_space(int c) {
  return (c >= 9 && c <= 13) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

/* Draws the image as placed by `m` (its 2x2 part) at the density of its
 * denser axis, writes the picture as PNG and the PNG as Base64. Returns 1
 * when done, 0 when MuPDF cannot decode it. */
static int encode_image(fz_context* ctx, fz_image* image, fz_matrix m) {
  fz_pixmap* pix = NULL;
  fz_device* dev = NULL;
  int done = 0;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    float su = hypotf(m.a, m.b), sv = hypotf(m.c, m.d);
    float density = su > 0 && sv > 0 ? fmaxf(image->w / su, image->h / sv) : 1;
    fz_matrix shape = fz_make_matrix(m.a * density, m.b * density, m.c * density, m.d * density, 0, 0);
    fz_irect box = fz_round_rect(fz_transform_rect(fz_unit_rect, shape));
    if (box.x1 <= box.x0) box.x1 = box.x0 + 1;
    if (box.y1 <= box.y0) box.y1 = box.y0 + 1;
    shape.e = -box.x0;
    shape.f = -box.y0;
    box = fz_make_irect(0, 0, box.x1 - box.x0, box.y1 - box.y0);
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, NULL, 0);
    fz_clear_pixmap(ctx, pix);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_fill_image(ctx, dev, image, shape, 1, fz_default_color_params);
    fz_close_device(ctx, dev);
    encode_pixmap(ctx, pix);
    done = 1;
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) { done = 0; }
  return done;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s file.pdf [repeats [images]]\n", argv[0]);
    return 2;
  }
  int repeats = argc > 2 ? atoi(argv[2]) : 5;
  int images = argc > 3 && strcmp(argv[3], "images") == 0;
  fz_context* ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  double best = 1e30, best_cpu = 1e30;
  long pages = 0, blocks = 0, chars = 0, encoded = 0, rendered = 0, links = 0;
  size_t cap = 1 << 16;
  char* buf = malloc(cap);
  struct drawn {
    fz_image* image;
    fz_matrix m;
  }* seen = NULL;
  size_t seen_cap = 0;
  for (int r = 0; r < repeats; ++r) {
    double t0 = clock_seconds(CLOCK_MONOTONIC), c0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    fz_document* doc = fz_open_document(ctx, argv[1]);
    pages = fz_count_pages(ctx, doc);
    blocks = chars = encoded = rendered = links = 0;
    fz_stext_options opts = {0};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
    if (images) opts.flags |= FZ_STEXT_PRESERVE_IMAGES;
    for (int p = 0; p < pages; ++p) {
      fz_page* page = fz_load_page(ctx, doc, p);
      fz_stext_page* tp = fz_new_stext_page_from_page(ctx, page, &opts);
      links += count_uri_links(ctx, page);
      size_t nseen = 0;
      int elements = 0;
      for (fz_stext_block* b = tp->first_block; b; b = b->next) {
        if (b->type == FZ_STEXT_BLOCK_IMAGE) {
          ++elements;
          fz_matrix m = b->u.i.transform;
          size_t k = 0;
          while (k < nseen && !(seen[k].image == b->u.i.image && seen[k].m.a == m.a && seen[k].m.b == m.b &&
                                seen[k].m.c == m.c && seen[k].m.d == m.d))
            ++k;
          if (k < nseen) continue;
          if (nseen == seen_cap) seen = realloc(seen, (seen_cap = seen_cap * 2 + 16) * sizeof *seen);
          seen[nseen].image = b->u.i.image;
          seen[nseen++].m = m;
          encoded += encode_image(ctx, b->u.i.image, m);
          continue;
        }
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        size_t n = 0;
        fz_rect box = fz_empty_rect;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
          for (fz_stext_char* c = l->first_char; c; c = c->next) {
            if (n + 8 > cap) buf = realloc(buf, cap *= 2);
            n += fz_runetochar(buf + n, c->c);
            if (!is_space(c->c)) ++elements;
            box = fz_union_rect(box, fz_rect_from_quad(c->quad));
            ++chars;
          }
          buf[n++] = '\n';
        }
        blocks += n > 0 && box.x1 >= box.x0;
      }
      fz_drop_stext_page(ctx, tp);
      if (images && !elements) {
        encode_page(ctx, page, 150);
        ++rendered;
      }
      fz_drop_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
    double t = clock_seconds(CLOCK_MONOTONIC) - t0;
    double c = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    if (t < best) best = t;
    if (c < best_cpu) best_cpu = c;
  }
  free(seen);
  free(buf);
  fz_drop_context(ctx);
  printf("%ld %ld %ld %.6f %ld %ld %ld %.6f\n", pages, blocks, chars, best, encoded, rendered, links,
         best_cpu);
  return 0;
}
