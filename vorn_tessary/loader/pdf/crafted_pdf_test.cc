// Crafted files of a few KB (testdata/hostile/make_fixtures.py) that once
// crashed, hung, exhausted memory or read as an empty success.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"
#include "vorn_tessary/loader/pdf/pdf_page_loader.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::loader::pdf {
namespace {

namespace fs = std::filesystem;

std::string hostile_fixture(const std::string& name) {
  return std::string(VT_SOURCE_DIR) + "/testdata/hostile/" + name;
}

enum class Loader { kPdfMiner, kMuPDF, kPage };

Json load(Loader which, const std::string& path) {
  switch (which) {
    case Loader::kPdfMiner:
      return model::Element::to_list_dict(PDFMinerLoader().load(path, nullptr, Json::object()));
    case Loader::kMuPDF:
      return model::Element::to_list_dict(MuPDFLoader().load(path, nullptr, Json::object()));
    case Loader::kPage:
      return model::Element::to_list_dict(PDFPageLoader().load(path, nullptr, Json::object()));
  }
  return nullptr;
}

const char* loader_name(Loader which) {
  return which == Loader::kPdfMiner ? "PDFMinerLoader"
         : which == Loader::kMuPDF  ? "MuPDFLoader"
                                    : "PDFPageLoader";
}

TEST(CraftedPdf, RefusedWithTheLoadersCodedError) {
  struct Case {
    const char* file;
    Loader loader;
  };
  const Case cases[] = {
      {"deep_tounicode.pdf", Loader::kPdfMiner},  // stack overflow while parsing
      {"deep_type1.pdf", Loader::kPdfMiner},
      {"huge_mediabox.pdf", Loader::kPdfMiner},  // layout grid of 4e12 cells
      {"long_string.pdf", Loader::kPdfMiner},    // ten million characters
      {"form_bomb.pdf", Loader::kPdfMiner},      // 2^26 form draws
      {"form_bomb.pdf", Loader::kMuPDF},
      {"form_bomb.pdf", Loader::kPage},
      {"form_bomb_2m.pdf", Loader::kMuPDF},     // 2^21 form draws: ten seconds a load
      {"skewed_image.pdf", Loader::kMuPDF},     // one image redrawn 400 times
      {"root_missing.pdf", Loader::kPdfMiner},  // these three read as []
      {"root_missing.pdf", Loader::kMuPDF},
      {"prev_self.pdf", Loader::kPdfMiner},
      {"prev_self.pdf", Loader::kMuPDF},
      {"page_tree_cycle.pdf", Loader::kPdfMiner},
      {"page_tree_cycle.pdf", Loader::kMuPDF},  // was UnexpectedError
      {"page_tree_cycle.pdf", Loader::kPage},
      // MuPDF fails to render the page (was UnexpectedError).
      {"image_zero_width.pdf", Loader::kPage},
      {"image_not_stream.pdf", Loader::kPage},
      // Rendering would paint past the page's bound: a pattern cell
      // repeated every 0.001 points, 4e10 cells (minutes of drawing).
      {"tiny_tiling_step.pdf", Loader::kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + loader_name(c.loader));
    try {
      Json out = load(c.loader, hostile_fixture(c.file));
      ADD_FAILURE() << "loaded " << out.size() << " elements";
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(e.component(), loader_name(c.loader));
    }
  }
}

TEST(CraftedPdf, APageMuPDFCannotReadFailsTheTextLoaderAsUnexpected) {
  // MuPDF's Python binding fails on these pages as well.
  for (const char* file : {"image_zero_width.pdf", "image_not_stream.pdf"}) {
    SCOPED_TRACE(file);
    try {
      load(Loader::kMuPDF, hostile_fixture(file));
      ADD_FAILURE() << "loaded";
    } catch (const UnexpectedError& e) {
      EXPECT_EQ(e.component(), "MuPDFLoader");
    }
  }
}

TEST(CraftedPdf, SizesStatedByTheFileCostOnlyWhatItHolds) {
  // Each loads its one page quickly instead of looping over the stated size.
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"wide_w_array.pdf", nullptr},            // /W over two billion codes
      {"cmap_full_range.pdf", nullptr},         // bfrange over the 4-byte space
      {"truetype_cmap.pdf", nullptr},           // 32,767 full cmap segments
      {"count_huge.pdf", "one page"},           // /Count 100000000
      {"same_page_100k.pdf", "the same page"},  // one page listed 100,000 times (below)
      // Kids that the cross-reference puts in an object stream lacking
      // them: MuPDF reads the whole stream again for each lookup.
      {"objstm_missing_kid.pdf", "the readable page"},   // one, listed 100,000 times
      {"objstm_missing_kids.pdf", "the readable page"},  // 10,000 different ones
      {"kids_not_dicts.pdf", "the one page"},            // 50,000 numbers among the kids
      // 2,000 cmap subtables of 2,000 segments that each cover all codes:
      // each code is settled once, not once per segment and subtable.
      {"truetype_cmap_tables.pdf", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (Loader which : {Loader::kPdfMiner, Loader::kMuPDF}) {
      SCOPED_TRACE(loader_name(which));
      // MuPDF shows a page object as often as the tree lists it.
      if (which == Loader::kMuPDF && std::string(c.file) == "same_page_100k.pdf") continue;
      Json out = load(which, hostile_fixture(c.file));
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0]["metadata"]["page_number"], 1);
      if (c.text) {
        EXPECT_EQ(out[0]["text"], c.text);
      }
    }
  }
}

TEST(CraftedPdf, APageListedOftenIsFoundAtOnceUnderEachNumber) {
  // MuPDF shows the page listed 100,000 times as 100,000 pages.
  Document doc = Document::open_pdf(hostile_fixture("same_page_100k.pdf"));
  EXPECT_EQ(doc.page_count(), 100000);
  EXPECT_EQ(doc.distinct_page_count(), 1);
  EXPECT_EQ(extract_text_dict(doc.load_page(99999)).blocks.size(), 1u);
}

TEST(CraftedPdf, UndecodableImageCostsOnlyItself) {
  // Page 2 of 3 shows a JPEG of garbage: every page keeps its text.
  Json out = model::Element::to_list_dict(
      MuPDFLoader().load(hostile_fixture("bad_image_page2.pdf"), nullptr, Json::object()));
  std::vector<std::string> texts;
  for (const Json& e : out) texts.push_back(e["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"page 1 text", "page 2 text", "page 3 text"}));
}

TEST(CraftedPdf, PagesAreReadPastWhatCannotBe) {
  // Each file's readable text is kept: none reads as an empty success.
  struct Case {
    const char* file;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      // /Count -1 over a tree holding one page.
      {"count_negative.pdf", {"counted below zero"}},
      // Page 2 also draws a 100000 x 100000 image of 100 bytes: the image
      // is skipped (past the pixel budget, never decoded), no page is lost.
      {"huge_image_pages.pdf", {"page 1 text", "page 2 text", "page 3 text"}},
      // A million unknown operators between two texts: MuPDF ignores the
      // rest of a page after a hundred of them.
      {"unknown_operators.pdf", {"before the noise", "after the noise"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (Loader which : {Loader::kMuPDF, Loader::kPdfMiner}) {
      SCOPED_TRACE(loader_name(which));
      std::vector<std::string> texts;
      for (const Json& e : load(which, hostile_fixture(c.file))) {
        if (e["structure"] != "image") texts.push_back(e["text"]);
      }
      EXPECT_EQ(texts, c.texts);
    }
  }
}

TEST(CraftedPdf, UnloadablePageObjectsAreSkippedWithAWarning) {
  // Page 2's dictionary nests 100,000 deep, past what MuPDF parses: the
  // other pages are read and the skipped page is told, not lost silently.
  vorn_testing::LogCapture log;
  const std::string path = hostile_fixture("deep_page_dict.pdf");
  for (Loader which : {Loader::kMuPDF, Loader::kPdfMiner}) {
    SCOPED_TRACE(loader_name(which));
    log.clear();
    std::vector<std::string> texts;
    for (const Json& e : load(which, path)) texts.push_back(e["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"page 1 text", "page 3 text"}));
    std::vector<Json> warnings;
    for (const auto& r : log.records()) {
      if (r.level == vorn_core::kWarning) warnings.push_back({r.logger, r.format, r.args});
    }
    EXPECT_EQ(
        warnings,
        (std::vector<Json>{{"vorn_tessary.loader.pdf.mupdf_utils",
                            "Skipped %s page objects of %s that could not be loaded (the first is object %s)",
                            Json::array({1, path, 12})}}));
  }
}

TEST(CraftedPdf, RenderedPaintIsBoundedPerPage) {
  // 32 pages of 6400 x 6400 points, each filled whole 2,000 times: at 18
  // dpi a fill paints 2.56 million pixels, so a bound of 100 million stops
  // page 1 at its 40th fill (all pages drawn: 164 billion pixels).
  PdfLimits saved = pdf_limits();
  pdf_limits().max_page_paint_pixels = 100'000'000;
  try {
    model::Element::to_list_dict(
        PDFPageLoader(18).load(hostile_fixture("huge_page_fills.pdf"), nullptr, Json::object()));
    ADD_FAILURE() << "rendered every page";
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.component(), "PDFPageLoader");
  }
  // A page under the bound renders whole.
  pdf_limits().max_page_paint_pixels = 20'000;  // 200 x 200 points at 36 dpi paint 10,000
  Document doc = Document::open_pdf(hostile_fixture("eight_pages_a.pdf"));
  EXPECT_FALSE(convert_page_to_image_base64(doc.load_page(0), 36).empty());
  pdf_limits().max_page_paint_pixels = 10;  // its text alone paints more
  EXPECT_THROW(convert_page_to_image_base64(doc.load_page(0), 36), PdfLimitError);
  pdf_limits() = saved;
}

TEST(CraftedPdf, AnImageDrawnManyTimesIsRedrawnOnce) {
  // 150 drawings of one 2000x2000 image, under the page's pixel bound: each
  // drawing inside the page is an element of its own, all with the same
  // picture (about two minutes when every drawing was encoded, decoded and
  // redrawn again).
  Json out = model::Element::to_list_dict(
      MuPDFLoader().load(hostile_fixture("skewed_image_150.pdf"), nullptr, Json::object()));
  std::set<std::string> ids, pictures;
  for (const Json& e : out) {
    if (e["structure"] != "image") continue;
    const Json& media = e["metadata"]["media"][0];
    ids.insert(media["media_id"].get<std::string>());
    pictures.insert(media["media_content"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), out.size() - 1);
  EXPECT_GT(ids.size(), 50u);
  EXPECT_EQ(pictures.size(), 1u);
  EXPECT_EQ(out.back()["text"], "text");
}

TEST(CraftedPdf, PageLimitsAreSettings) {
  PdfLimits saved = pdf_limits();
  pdf_limits().max_page_chars = 5;  // "first page 1" has 12
  EXPECT_THROW(load(Loader::kPdfMiner, hostile_fixture("eight_pages_a.pdf")), InvalidFileError);
  pdf_limits() = saved;
  EXPECT_EQ(load(Loader::kPdfMiner, hostile_fixture("eight_pages_a.pdf")).size(), 8u);
}

TEST(CraftedPdf, WorkersReadTheBytesTheLoadOpened) {
  // The file is replaced after the load opened it: other threads must not
  // open the path again and mix in pages of the new file.
  const fs::path dir = fs::temp_directory_path() / ("vt_replaced_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "doc.pdf";
  fs::copy_file(hostile_fixture("eight_pages_a.pdf"), path, fs::copy_options::overwrite_existing);
  const int64_t saved = whole_file_bytes();
  whole_file_bytes() = 0;  // read as pages need it, as a long file is
  Document doc = Document::open_pdf(path.string());
  whole_file_bytes() = saved;
  fs::copy_file(hostile_fixture("eight_pages_b.pdf"), dir / "next.pdf", fs::copy_options::overwrite_existing);
  fs::rename(dir / "next.pdf", path);

  std::vector<std::string> texts(8);
  for_each_page(
      doc, path.string(),
      [&](const Page& page, int i) {
        std::string text;
        for (const TextBlock& b : extract_text_dict(page).blocks)
          for (const TextLine& l : b.lines)
            for (const TextSpan& s : l.spans) text += s.text;
        texts[static_cast<size_t>(i)] = text;
      },
      4);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(texts[i], "first page " + std::to_string(i + 1));
  fs::remove_all(dir);
}

TEST(PageDpi, BelowOneIsRefused) {
  EXPECT_THROW(PDFPageLoader(0), InvalidConfigError);
  EXPECT_THROW(MuPDFLoader(true, 0).load(hostile_fixture("eight_pages_a.pdf"), nullptr, Json::object()),
               InvalidConfigError);
  Document doc = Document::open_pdf(hostile_fixture("eight_pages_a.pdf"));
  EXPECT_THROW(convert_page_to_image_base64(doc.load_page(0), 0), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
