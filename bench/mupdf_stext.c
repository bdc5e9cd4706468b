/* MuPDF's own structured-text extraction, the floor bench/pdf_mupdf.py
 * measures MuPDFLoader against: every page of a PDF through
 * fz_new_stext_page_from_page with the flags MuPDFLoader uses, then a walk of
 * blocks, lines and characters that writes each block's text as UTF-8 and
 * its box, as a text-block loader must. One thread, one process.
 *
 *   cc -O2 bench/mupdf_stext.c -lmupdf -lmupdf-third ... -o mupdf_stext
 *   ./mupdf_stext file.pdf [repeats]  ->  "<pages> <blocks> <chars> <best seconds>"
 */
#include <mupdf/fitz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s file.pdf [repeats]\n", argv[0]);
    return 2;
  }
  int repeats = argc > 2 ? atoi(argv[2]) : 5;
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  double best = 1e30;
  long pages = 0, blocks = 0, chars = 0;
  size_t cap = 1 << 16;
  char *buf = malloc(cap);
  for (int r = 0; r < repeats; ++r) {
    double t0 = now();
    fz_document *doc = fz_open_document(ctx, argv[1]);
    pages = fz_count_pages(ctx, doc);
    blocks = chars = 0;
    fz_stext_options opts = {0};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
    for (int p = 0; p < pages; ++p) {
      fz_page *page = fz_load_page(ctx, doc, p);
      fz_stext_page *tp = fz_new_stext_page_from_page(ctx, page, &opts);
      for (fz_stext_block *b = tp->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        size_t n = 0;
        fz_rect box = fz_empty_rect;
        for (fz_stext_line *l = b->u.t.first_line; l; l = l->next) {
          for (fz_stext_char *c = l->first_char; c; c = c->next) {
            if (n + 8 > cap) buf = realloc(buf, cap *= 2);
            n += fz_runetochar(buf + n, c->c);
            box = fz_union_rect(box, fz_rect_from_quad(c->quad));
            ++chars;
          }
          buf[n++] = '\n';
        }
        blocks += n > 0 && box.x1 >= box.x0;
      }
      fz_drop_stext_page(ctx, tp);
      fz_drop_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
    double t = now() - t0;
    if (t < best) best = t;
  }
  free(buf);
  fz_drop_context(ctx);
  printf("%ld %ld %ld %.6f\n", pages, blocks, chars, best);
  return 0;
}
