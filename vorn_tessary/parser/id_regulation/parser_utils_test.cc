/*
 * Checks the parser primitives against literal Indonesian regulation texts, and once together with
 * the walk list and the tagger. Inputs are built as JSON element maps or plain strings, passed to
 * a primitive, and reduced to texts, indexes or a count before they are compared. Many tests are
 * tables in which neighbouring rows differ in one detail, so that a row shows where a rule begins
 * or ends. The tests share no mutable state and depend on no order among themselves.
 */
#include "vorn_tessary/parser/id_regulation/parser_utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/parser/id_regulation/document_tagger.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using Texts = std::vector<std::string>;

// Metadata defaults to an empty object rather than null, so helpers that index into it or call
// value() on it work for elements made from a text alone.
Json element(std::string text, Json metadata = Json::object()) {
  // Each inner list is a pair that starts with a string, which makes nlohmann::json build an
  // object here and not an array of arrays.
  return {{"text", std::move(text)}, {"structure", "paragraph"}, {"metadata", std::move(metadata)}};
}

// Keeps list order, so a comparison also proves the order of split pieces. Each element must have
// "text": indexing a const JSON object with a missing key is not allowed.
Texts texts_of(const Json& elements) {
  Texts out;
  for (const Json& e : elements) out.push_back(e["text"]);
  return out;
}

// Only the id and one date are set; the other entries show what an unset field looks like in the
// output.
TEST(DocumentMetadata, WritesEveryKeyInFieldOrder) {
  IDRegulationParserMetadata r;
  r.regulation_id = "PP 5/2021";
  r.date = CalendarDate{2021, 2, 1};
  const Json out = build_document_metadata(r);
  ASSERT_EQ(out.size(), 15u);
  // Together with the size, the first and last key pin the field order. A key-sorted JSON object
  // would fail here, because "regulation_amends_regulations" sorts before "regulation_title".
  EXPECT_EQ(out.begin().key(), "regulation_title");
  EXPECT_EQ((--out.end()).key(), "version_tag");
  EXPECT_EQ(out["regulation_date"], "2021-02-01");
  // An unset date keeps its key with a null value and an unset list becomes an empty array, so a
  // reader can tell both from a missing key.
  EXPECT_EQ(out["regulation_enacted_on"], nullptr);
  EXPECT_EQ(out["regulation_amends_regulations"], Json::array());
  // The round trip must restore unset fields too, so the reader has to turn null and empty arrays
  // back into the defaults.
  EXPECT_EQ(IDRegulationParserMetadata::from_element_metadata(out), r);
}

TEST(PageBoilerplate, TextTest) {
  struct Case {
    std::string text;
    bool want;
  };
  // A page number needs a dash on both sides, so "- 2" and "2" stay content. The masthead must be
  // upper case and may be followed only by a page number: a trailing comma makes it content. The
  // stamp takes "B" but not "AB" after its number. A catchword needs the trailing dots, and "Pasal
  // 5 ayat (2) . . ." is still content. Blank text is not boilerplate.
  const Case cases[] = {
      {"- 2 -", true},
      {"-2-", true},
      {"\u2013  12  \u2013", true},
      {"- 4\n-", true},
      {"2", false},
      {"- 2", false},
      {"PRESIDEN REPUBLIK\nINDONESIA", true},
      {"PRESIDEN REPUBLIK INDONESIA - 3 -", true},
      {"PRESIDEN REPUBLIK INDONESIA,", false},
      {"presiden republik indonesia", false},
      {"dipindai dengan pemindai", true},
      {"SK No. 04 B", true},
      {"SK No 12 AB", false},
      {"Pasal 12A . . .", true},
      {"BAB IV \u2026", true},
      {"Menimbang : . . .", true},
      {"  a. bahwa .  .  .  ", true},
      {"Pasal 5", false},
      {"Pasal 5 ayat (2) . . .", false},
      {"", false},
      {" \n ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_boilerplate(c.text), c.want) << c.text;
  // The flag only adds to the text test. When true it marks an ordinary line as boilerplate; when
  // false it does not rescue a page number; an element without text or metadata is content.
  EXPECT_TRUE(is_page_boilerplate_element(element("Ketentuan Umum", {{"_regulation_page_furniture", true}})));
  EXPECT_TRUE(is_page_boilerplate_element(element("- 4 -", {{"_regulation_page_furniture", false}})));
  EXPECT_FALSE(is_page_boilerplate_element(element("Pasal 4")));
  EXPECT_FALSE(is_page_boilerplate_element(Json::object()));
}

TEST(PageBoilerplate, OutputCopyCarriesNoHierarchy) {
  const Json source = element("- 4 -", {{"page_number", 4},
                                        {"coordinates", {1, 2, 3, 4}},
                                        {"_regulation_page_furniture", true},
                                        {"regulation_article_number", "7"}});
  // The part number is put into the document metadata on purpose: it must come out null, which
  // shows that clearing the structural keys wins over the values merged in from the document.
  const Json doc = {
      {"regulation_id", "PP 5/2021"}, {"regulation_title", "T"}, {"regulation_part_number", "2"}};
  const Json out = build_page_boilerplate_element(source, doc);
  EXPECT_EQ(out["text"], "- 4 -");
  EXPECT_EQ(out["structure"], "paragraph");
  const Json& meta = out["metadata"];
  EXPECT_FALSE(meta.contains("_regulation_page_furniture"));
  EXPECT_EQ(meta["page_number"], 4);
  EXPECT_EQ(meta["regulation_id"], "PP 5/2021");
  EXPECT_EQ(meta["regulation_article_number"], nullptr);
  EXPECT_EQ(meta["regulation_part_number"], nullptr);
  EXPECT_EQ(meta["regulation_structure"], "unknown");
  // The source still holds its article number, so the clearing happened on a copy.
  EXPECT_EQ(source["metadata"]["regulation_article_number"], "7");
  const Json bare = build_page_boilerplate_element({{"text", "x"}}, doc);
  // The element has no metadata map, so one has to be created. The document map has three keys,
  // but its part number already counts among the 24, which leaves 2 + 24 + 1 = 27 keys.
  EXPECT_EQ(bare["metadata"].size(), 2u + 24u + 1u);  // the part number is structural
}

// The remainder must exist and hold only punctuation. "Subparagraf 2" alone is a real heading, and
// "- 3 -" fails because of its digit.
TEST(PageBoilerplate, FootCatchword) {
  struct Case {
    std::string text;
    bool want;
  };
  for (const Case& c :
       {Case{"Subparagraf 2 . . .", true}, Case{"Subparagraf 2 \u2026", true}, Case{"Subparagraf 2 :", true},
        Case{"Subparagraf 2", false}, Case{"Subparagraf 2 Perizinan Berusaha", false},
        Case{"Subparagraf 2 - 3 -", false}}) {
    auto m = reg::SUBPARAGRAPH_RE().match(c.text);
    // Stops the test before the optional is dereferenced below if the pattern does not match.
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(is_page_foot_catchword(*m), c.want) << c.text;
  }
}

TEST(PagePosition, CoercionAndPosition) {
  // Text is read as a number first and then tested for being whole, so "7e0" and " 7 " both give
  // 7.
  for (const Json& seven : {Json(7), Json(7.0), Json("7"), Json("7.0"), Json("+7"), Json("7e0"), Json(" 7 ")})
    EXPECT_EQ(coerce_to_page_number(seven), 7) << seven.dump();
  // Coercion does not check the range; a page number that is too small is turned down later, by
  // the position reader.
  EXPECT_EQ(coerce_to_page_number("-3"), -3);
  // A boolean is refused rather than read as 1, and "inf" is refused although it can be parsed as
  // a floating-point number.
  for (const Json& none : {Json(true), Json(7.5), Json("7.5"), Json("seven"), Json("inf"), Json(""),
                           Json(nullptr), Json::array(), Json::object()})
    EXPECT_EQ(coerce_to_page_number(none), std::nullopt) << none.dump();

  // The vertical pair sits at indexes 2 and 3 and may come in either order. Both calls give top
  // 680 and bottom 700.5, so the smaller value becomes the top.
  EXPECT_EQ(
      read_element_page_position(element("x", {{"page_number", 3}, {"coordinates", {72, 520, 700.5, 680}}})),
      (PagePosition{3, 680.0, 700.5}));
  EXPECT_EQ(read_element_page_position(
                element("x", {{"page_number", "3"}, {"coordinates", {72, 520, 680, 700.5}}})),
            (PagePosition{3, 680.0, 700.5}));
  // Each map spoils one condition: a page that is zero, fractional, boolean or missing, or
  // coordinates that are missing, five long, or hold a boolean or a string. Page numbers may be
  // numeric text, but coordinates may not.
  for (const Json& meta :
       {Json{{"page_number", 0}, {"coordinates", {1, 2, 3, 4}}},
        Json{{"page_number", 2.5}, {"coordinates", {1, 2, 3, 4}}},
        Json{{"page_number", true}, {"coordinates", {1, 2, 3, 4}}}, Json{{"coordinates", {1, 2, 3, 4}}},
        Json{{"page_number", 1}}, Json{{"page_number", 1}, {"coordinates", {1, 2, 3, 4, 5}}},
        Json{{"page_number", 1}, {"coordinates", {1, 2, true, 4}}},
        Json{{"page_number", 1}, {"coordinates", {1, 2, "680", 4}}}})
    EXPECT_EQ(read_element_page_position(element("x", meta)), std::nullopt) << meta.dump();
}

TEST(PagePosition, DensestBand) {
  using O = Occurrence;
  struct Case {
    std::vector<O> in;
    double tolerance;
    std::vector<O> want;
  };
  // Bands are ranked by distinct pages, and a tie goes to the smallest top: in the third row 20.0
  // to 21.0 and 800.0 to 801.0 both span two pages, and the first is returned. A further
  // occurrence on a page already in the band does not replace the result, so index 2 is left out
  // in the fourth row. The tolerance is inclusive: 10.0 and 12.0 fit within 2.0, while 10.0 and
  // 12.5 do not.
  const Case cases[] = {
      {{{1, 20.0, 0}, {2, 21.0, 5}, {3, 20.5, 9}, {4, 60.0, 14}},
       2.0,
       {{1, 20.0, 0}, {3, 20.5, 9}, {2, 21.0, 5}}},
      {{{1, 10.0, 0}, {2, 10.5, 1}, {3, 50.0, 2}, {4, 50.2, 3}}, 1.0, {{1, 10.0, 0}, {2, 10.5, 1}}},
      {{{1, 800.0, 3}, {2, 801.0, 7}, {3, 20.0, 9}, {4, 802.5, 11}, {5, 21.0, 15}},
       2.0,
       {{3, 20.0, 9}, {5, 21.0, 15}}},
      {{{1, 10.0, 0}, {2, 10.0, 1}, {1, 10.0, 2}}, 1.0, {{1, 10.0, 0}, {2, 10.0, 1}}},
      {{{1, 10.0, 0}, {2, 12.0, 1}}, 2.0, {{1, 10.0, 0}, {2, 12.0, 1}}},
      {{{1, 10.0, 0}, {2, 12.5, 1}}, 2.0, {{1, 10.0, 0}}},
      {{}, 2.0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_densest_page_band(c.in, c.tolerance), c.want);
}

// A document of `pages` pages, each with a body line and the given footer
// (when `footer_on` says so) at a drifting height.
Json paged_document(int pages, const std::function<bool(int)>& footer_on, double drift = 0.0) {
  Json elements = Json::array();
  for (int p = 1; p <= pages; ++p) {
    // The growing run of "x" gives each body line a different text. Without it these lines, all at
    // top 100, would repeat like a footer and spoil the counts.
    elements.push_back(element("Isi halaman yang panjang " + std::string(static_cast<size_t>(p), 'x'),
                               {{"page_number", p}, {"coordinates", {50, 500, 300, 100}}}));
    if (footer_on(p)) {
      // Drift moves odd pages only. With 30, odd pages have their footer at 810 and even pages at
      // 780, which makes two separate bands.
      const double top = 780 + drift * (p % 2);
      // The number changes with the page, so the footers count as one repeated line only when
      // digits are folded. The coordinates list the bottom before the top.
      elements.push_back(element("www.hukum.example Edisi " + std::to_string(2000 + p),
                                 {{"page_number", p}, {"coordinates", {50, 500, top + 10, top}}}));
    }
  }
  return elements;
}

// Adds each boolean as 0 or 1; a missing flag counts as false. The metadata must be an object,
// since value() throws on other JSON types.
size_t flagged(const Json& elements) {
  size_t n = 0;
  for (const Json& e : elements) n += e["metadata"].value("_regulation_page_furniture", false);
  return n;
}

TEST(RunningFurniture, FlagsRepeatedLinesInOneBand) {
  EXPECT_EQ(flagged(mark_repeated_page_furniture(paged_document(10, [](int) { return true; }))), 10u);
  // Four pages of ten are too few, while four of seven on the next check are enough, so the limit
  // is a share of the document's pages and not a fixed count.
  EXPECT_EQ(flagged(mark_repeated_page_furniture(paged_document(10, [](int p) { return p <= 4; }))), 0u);
  EXPECT_EQ(flagged(mark_repeated_page_furniture(paged_document(7, [](int p) { return p <= 4; }))), 4u);
  // The footer is on all ten pages but split over two heights with five pages each. Only one band
  // is flagged, hence 5 and not 10; it also shows that half of the pages is enough.
  EXPECT_EQ(flagged(mark_repeated_page_furniture(paged_document(
                10, [](int) { return true; }, 30.0))),
            5u);
  // The footer covers both pages, yet nothing is flagged: a document this short gives too little
  // evidence of repetition, and the list comes back equal to the input.
  const Json two_pages = paged_document(2, [](int) { return true; });
  EXPECT_EQ(mark_repeated_page_furniture(two_pages), two_pages);

  Json twice = paged_document(10, [](int) { return true; });
  // Adds the same line, once digits are folded, near the other end of each page. A text that
  // repeats at two heights of the same page is not taken for a running line, so neither copy is
  // flagged.
  for (int p = 1; p <= 10; ++p)
    twice.push_back(
        element("www.hukum.example Edisi 1", {{"page_number", p}, {"coordinates", {50, 500, 60, 50}}}));
  EXPECT_EQ(flagged(mark_repeated_page_furniture(twice)), 0u);

  // An annex heading that recurs at one height on every page must stay content. Flagged as
  // furniture, it would be treated as boilerplate and no longer open an annex.
  Json headings = Json::array();
  for (int p = 1; p <= 5; ++p)
    headings.push_back(
        element("SALINAN LAMPIRAN I", {{"page_number", p}, {"coordinates", {50, 500, 60, 50}}}));
  EXPECT_EQ(flagged(mark_repeated_page_furniture(headings)), 0u);

  const Json input = paged_document(5, [](int) { return true; });
  const Json out = mark_repeated_page_furniture(input);
  // The input is unflagged after the call and the body line at index 0 is unchanged. Index 1 is
  // the footer of page 1, because body and footer alternate.
  EXPECT_EQ(flagged(input), 0u);
  EXPECT_EQ(out[0], input[0]);
  EXPECT_EQ(out[1]["metadata"]["_regulation_page_furniture"], true);
}

TEST(RunningFurniture, GroupingKeys) {
  // Images are grouped by size, not by the number in their placeholder. Width and height are
  // counted in tens with halves going to the even number: 25 gives 2.5 and then 2, 15 gives 1.5
  // and then 2, and 35 gives 3.5 and then 4. Both images therefore share a key.
  EXPECT_EQ(build_page_furniture_key(element("[image_3]", {{"coordinates", {0, 25, 35, 0}}})), "image:2x4");
  EXPECT_EQ(build_page_furniture_key(element("[image_9]", {{"coordinates", {0, 15, 35, 0}}})), "image:2x4");
  // White space collapses, case is dropped and each run of digits becomes one "#", so the issue
  // and page numbers no longer tell two footers apart.
  EXPECT_EQ(build_page_furniture_key(element("Edisi  Juni\n2012 - 12 -")), "text:edisi juni # - # -");
  // 200 characters is the longest text that still gets a key; one more gives none, which keeps
  // long paragraphs out of the grouping.
  EXPECT_EQ(build_page_furniture_key(element(std::string(200, 'x'))), "text:" + std::string(200, 'x'));
  EXPECT_EQ(build_page_furniture_key(element(std::string(201, 'x'))), std::nullopt);
  EXPECT_EQ(build_page_furniture_key(element("angka 3 berikut")), std::nullopt);
}

// A walked list keeps boilerplate in place and each piece's origin; the
// tagged maps are written back from the origins, boilerplate tagged
// "unknown" without its furniture flag.
TEST(WalkList, BoilerplateKeepsItsPlaceAndPiecesTheirOrigin) {
  const Json elements = {element("- 1 -"), element("Pasal 1\nisi\nPasal 2\nisi", {{"page_number", 1}}),
                         element("SK No 1 A"), element("Ketentuan", {{"_regulation_page_furniture", true}})};
  std::vector<ElementFacts> facts;
  for (const Json& e : elements) facts.push_back(read_element_facts(e));
  // The splitter is applied to the walk list, not to the JSON maps, so each piece has to remember
  // the index of the element it came from.
  const WalkList list = split_walk_list(walk_list(facts), &article_boundary_pieces);
  std::vector<size_t> origins;
  std::vector<bool> boilerplate;
  for (const WalkElement& w : list) {
    origins.push_back(w.origin);
    boilerplate.push_back(w.boilerplate);
  }
  // The second element splits at "Pasal 2", so origin 1 occurs twice. The boilerplate around it
  // keeps its own entries, which lets the output be written back in document order.
  EXPECT_EQ(origins, (std::vector<size_t>{0, 1, 1, 2, 3}));
  EXPECT_EQ(boilerplate, (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(walk_content_texts(list), (Texts{"Pasal 1\nisi", "Pasal 2\nisi"}));
  const Json out = write_tagged_elements(elements, tag_elements(list, {}), {{"regulation_id", "X"}});
  EXPECT_EQ(texts_of(out), (Texts{"- 1 -", "Pasal 1\nisi", "Pasal 2\nisi", "SK No 1 A", "Ketentuan"}));
  EXPECT_EQ(out[0]["metadata"]["regulation_structure"], "unknown");
  // Index 2 is the second piece of element 1. It has a tag of its own, while its page number comes
  // from the element both pieces share.
  EXPECT_NE(out[2]["metadata"]["regulation_structure"], "unknown");
  EXPECT_EQ(out[2]["metadata"]["page_number"], 1);
  EXPECT_FALSE(out[4]["metadata"].contains("_regulation_page_furniture"));
  // Boilerplate is dropped, but an element without text still gives an empty string. Content
  // indexes would shift if it were skipped.
  EXPECT_EQ(collect_content_texts(Json::array({element(" \nPasal 1\n "), Json::object(), element("- 9 -")})),
            (Texts{"Pasal 1", ""}));

  auto tagged = [](const char* tag) { return element("x", {{"regulation_structure", tag}}); };
  // The last two entries have no structure tag, one for lack of metadata and one for lack of the
  // key; both must be passed over without an error.
  const Json tags = {tagged("article_header"),
                     tagged("body"),
                     tagged("annex"),
                     tagged("annex_header"),
                     tagged("explanation_article_header"),
                     Json::object(),
                     element("x")};
  EXPECT_EQ(count_structural_anchors(tags), 3u);
  EXPECT_TRUE(has_structure(tags, "annex"));
  EXPECT_FALSE(has_structure(tags, "part_header"));
}

TEST(PreSplitting, ArticleBoundariesAndMergedHeadings) {
  struct Case {
    std::string text;
    Texts want;
  };
  // A line start alone is not enough: "Pasal 8 ayat (1)" opens a line but is a reference, so the
  // text stays whole. A heading is split from its article only when the words between them read as
  // a title; the lower-case sentence ending in "dalam Pasal 3" is not cut. In "BAB I KETENTUAN
  // UMUM Pasal 1\nPasal 2", the cut at the line start is the only one made.
  const Case cases[] = {
      {"Pasal 6\nKetentuan lebih lanjut diatur dengan Peraturan Menteri.\nPasal 7\n(1) Setiap orang wajib "
       "...",
       {"Pasal 6\nKetentuan lebih lanjut diatur dengan Peraturan Menteri.",
        "Pasal 7\n(1) Setiap orang wajib ..."}},
      {"Pasal 1\nisi", {"Pasal 1\nisi"}},
      {"Menimbang: ...\nPasal 1\nisi", {"Menimbang: ...", "Pasal 1\nisi"}},
      {"Pasal 8 ayat (1) berlaku\nsebagaimana dimaksud dalam Pasal 9",
       {"Pasal 8 ayat (1) berlaku\nsebagaimana dimaksud dalam Pasal 9"}},
      {"BAB II KETENTUAN UMUM Pasal 3", {"BAB II KETENTUAN UMUM", "Pasal 3"}},
      {"Bagian Kedua\nTugas Pasal 5", {"Bagian Kedua\nTugas", "Pasal 5"}},
      {"BAB II ketentuan yang berlaku sebagaimana dimaksud dalam Pasal 3",
       {"BAB II ketentuan yang berlaku sebagaimana dimaksud dalam Pasal 3"}},
      {"BAB I KETENTUAN UMUM Pasal 1\nPasal 2\nisi", {"BAB I KETENTUAN UMUM Pasal 1", "Pasal 2\nisi"}},
      // The text after the merged article header stays with the article.
      {"BAB II KETENTUAN UMUM Pasal 3 Dalam Peraturan ini yang dimaksud dengan:\na. Menteri",
       {"BAB II KETENTUAN UMUM", "Pasal 3 Dalam Peraturan ini yang dimaksud dengan:\na. Menteri"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    const Json source = element(c.text, {{"page_number", 2}, {"fonts", {"Arial"}}});
    const Json out = presplit_at_article_boundaries(Json::array({source}));
    EXPECT_EQ(texts_of(out), c.want) << c.text;
    // Each piece carries the whole metadata of its source, nested lists included, so page and font
    // data survive the split.
    for (const Json& piece : out) EXPECT_EQ(piece["metadata"], source["metadata"]);
  }
}

TEST(PreSplitting, MemorandumSubPoints) {
  // The cut falls after the connective: "dan" and "atau" end the left piece and the marker opens
  // the next, so three sub-points come from two seams. The other two elements must come back
  // whole.
  const Json out = presplit_official_memorandum_inline_sub_points(Json::array(
      {element("a. menyampaikan laporan kepada Menteri; dan b. melaksanakan pengawasan; atau c) lain."),
       element("kewajiban; serta c. lain"), element("isi; dan 2. lain")}));
  EXPECT_EQ(texts_of(out),
            (Texts{"a. menyampaikan laporan kepada Menteri; dan", "b. melaksanakan pengawasan; atau",
                   "c) lain.", "kewajiban; serta c. lain", "isi; dan 2. lain"}));
}

TEST(Annexes, HeadingMatchAndLooseness) {
  struct Case {
    std::string text;
    bool loose;
    std::optional<std::string> number;  // "" for a heading without number
  };
  // An empty number means a heading without one, while no value means no heading at all. The
  // FORMULIR row appears twice and matches only when loose. Loose matching still turns down
  // running text such as "LAMPIRAN INI merupakan". A leading page number is skipped, but a page
  // number alone is no heading.
  const Case cases[] = {
      {"LAMPIRAN", false, ""},
      {"Lampiran II", false, "II"},
      {"SALINAN LAMPIRAN I.A", false, "I.A"},
      {"LAMPIRAN II PERATURAN PEMERINTAH NOMOR 5", false, "II"},
      {"LAMPIRAN I FORMULIR PERMOHONAN", false, std::nullopt},
      {"LAMPIRAN I FORMULIR PERMOHONAN", true, "I"},
      {"LAMPIRAN INI merupakan bagian tidak terpisahkan", true, std::nullopt},
      {"Lampiran yang dimaksud dalam Pasal 3", true, std::nullopt},
      {"- 7 - LAMPIRAN II", false, "II"},
      {"- 7 -", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto m = match_annex_heading(c.text, c.loose);
    // Compares presence first, so that the number is read only when both a match and an expected
    // value exist.
    ASSERT_EQ(m.has_value(), c.number.has_value()) << c.text;
    if (m) {
      EXPECT_EQ(std::string(m->group("number")), *c.number) << c.text;
    }
  }
  const BodyHeaderPredicate article = [](std::string_view t) { return is_regulation_article_header(t); };
  // An annex already reached permits loose headings, even though an article header follows.
  EXPECT_TRUE(should_allow_loose_annex_heading(true, false, Texts{"Pasal 12"}, article));
  // An article still to come means the body has not ended, so the text could be a reference to an
  // annex and the loose form is refused.
  EXPECT_FALSE(should_allow_loose_annex_heading(false, false, Texts{"Menimbang", "Pasal 12"}, article));
  // The look-ahead stops at the signature block, so the "Pasal 12" behind it does not count as
  // body. An annex heading or PENJELASAN stops it in the same way below.
  EXPECT_TRUE(
      should_allow_loose_annex_heading(false, false, Texts{"Ditetapkan di Jakarta", "Pasal 12"}, article));
  EXPECT_TRUE(should_allow_loose_annex_heading(false, false, Texts{"LAMPIRAN II", "Pasal 1"}, article));
  EXPECT_TRUE(should_allow_loose_annex_heading(false, false, Texts{"PENJELASAN", "Pasal 1"}, article));
  // With nothing left to follow, no body header can come, so the loose form is allowed.
  EXPECT_TRUE(should_allow_loose_annex_heading(false, false, Texts{}, article));
  EXPECT_TRUE(has_later_body_header(Texts{"", "   ", "Pasal 3"}, article));
}

TEST(Annexes, BareHeadingSplit) {
  struct Case {
    std::string text;
    Texts want;
  };
  // A single SALINAN line of either case stays with the heading when it is all that stands above
  // it; two such lines are split off like other text. The heading itself must be upper case and
  // fill its line. Pieces are trimmed and blank lines beside a heading are lost, so joining the
  // pieces does not always restore the text. When there is nothing to separate, the text comes
  // back unchanged, leading newlines included.
  const Case cases[] = {
      {"Ditetapkan di Jakarta\nLAMPIRAN I\nFORMULIR", {"Ditetapkan di Jakarta", "LAMPIRAN I", "FORMULIR"}},
      {"SALINAN\nLAMPIRAN I\nFORMULIR", {"SALINAN\nLAMPIRAN I", "FORMULIR"}},
      {"salinan\nLAMPIRAN I\nX", {"salinan\nLAMPIRAN I", "X"}},
      {"SALINAN\nLAMPIRAN I", {"SALINAN\nLAMPIRAN I"}},
      {"LAMPIRAN I\nFORMULIR", {"LAMPIRAN I", "FORMULIR"}},
      {"\n\nLAMPIRAN I", {"\n\nLAMPIRAN I"}},
      {"Lampiran I\nFORMULIR", {"Lampiran I\nFORMULIR"}},
      {"LAMPIRAN PERATURAN MENTERI\nNOMOR 5", {"LAMPIRAN PERATURAN MENTERI\nNOMOR 5"}},
      {"A\nLAMPIRAN I\nB\nLAMPIRAN II\nC", {"A", "LAMPIRAN I", "B", "LAMPIRAN II", "C"}},
      {"A\nLAMPIRAN I\nLAMPIRAN II", {"A", "LAMPIRAN I", "LAMPIRAN II"}},
      {"A\nB\nLAMPIRAN III\n\nC\nD", {"A\nB", "LAMPIRAN III", "C\nD"}},
      {"Y\nSALINAN LAMPIRAN I\nX", {"Y", "SALINAN LAMPIRAN I", "X"}},
      {"A\n  LAMPIRAN  \nB", {"A", "LAMPIRAN", "B"}},
      {"A\r\nLAMPIRAN I\r\nB", {"A", "LAMPIRAN I", "B"}},
      {"SALINAN\nSALINAN\nLAMPIRAN I\nX", {"SALINAN\nSALINAN", "LAMPIRAN I", "X"}},
      {"Ditetapkan di Jakarta LAMPIRAN I", {"Ditetapkan di Jakarta LAMPIRAN I"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_text_at_bare_annex_heading(c.text), c.want) << c.text;
  const Json source = element("A\nLAMPIRAN I\nB", {{"page_number", 9}});
  const Json out = presplit_at_annex_headings(Json::array({source, element("tetap")}));
  EXPECT_EQ(texts_of(out), (Texts{"A", "LAMPIRAN I", "B", "tetap"}));
  EXPECT_EQ(out[1]["metadata"]["page_number"], 9);
}

TEST(ArticleMatchers, HeadersElucidationAndTail) {
  // This matcher takes Arabic numbers only, with an optional capital suffix. A paragraph
  // reference, a full stop, dots or a lower-case continuation after the number makes it no header.
  EXPECT_EQ(match_article_header("Pasal 12A Setiap orang berhak")->group(1), "12A");
  for (const char* none :
       {"Pasal 7 ayat (2)", "Pasal 7.", "Pasal 7 . . .", "Pasal 7 yang diubah", "Pasal II"})
    EXPECT_FALSE(match_article_header(none)) << none;
  // Roman articles are accepted here, unlike in match_article_header, but not when an "Angka" item
  // follows.
  EXPECT_TRUE(is_regulation_article_header("Pasal II"));
  EXPECT_FALSE(is_regulation_article_header("Pasal II Angka 4"));
  EXPECT_FALSE(is_regulation_article_header("Bab II"));
  // The suffix letter must be a capital, whereas the words and the Roman number in the combined
  // form may be lower case and come out normalized: "pasal iii angka 12" gives "III-12".
  EXPECT_EQ(match_explanation_article("Pasal 5A"), "5A");
  EXPECT_EQ(match_explanation_article("Pasal 5a"), std::nullopt);
  EXPECT_EQ(match_explanation_article("pasal iii angka 12"), "III-12");
  EXPECT_EQ(match_explanation_article("Angka 12"), std::nullopt);
  EXPECT_EQ(match_explanation_angka_number(" Angka 3 Pasal 8 diubah "), 3);
  EXPECT_EQ(match_explanation_angka_number("angka 3"), std::nullopt);
  // Page number and stamp are skipped until real content appears. It repeats item 15, so the
  // earlier "Angka 15" was only a catchword; a different item, an article in between or an empty
  // rest makes it a real item.
  EXPECT_TRUE(is_explanation_angka_catchword(15, Texts{"- 12 -", "SK No 12 A", "Angka 15 Pasal 49 ..."}));
  EXPECT_FALSE(is_explanation_angka_catchword(15, Texts{"[image_4]", "Angka 16"}));
  EXPECT_FALSE(is_explanation_angka_catchword(15, Texts{"Pasal 49", "Angka 15"}));
  EXPECT_FALSE(is_explanation_angka_catchword(15, Texts{}));
  // Blank text counts as a boundary as well, so a caller does not need to test for it separately.
  for (const char* yes : {"", "  ", "Angka 4", "Angka 4 Pasal 12 diubah", "Pasal II Angka 1", "Pasal II",
                          "Pasal 26", "Pasal26", "Pasal 35B"})
    EXPECT_TRUE(is_amendment_explanation_item_boundary(yes)) << yes;
  EXPECT_FALSE(is_amendment_explanation_item_boundary("Cukup jelas."));
  EXPECT_FALSE(is_amendment_explanation_item_boundary("Huruf a"));
  EXPECT_TRUE(is_enactment_tail_start("Agar setiap orang mengetahuinya, ..."));
  EXPECT_FALSE(is_enactment_tail_start("Lembaran Negara Republik Indonesia"));
  // One leading space is enough to fail, so texts must be stripped before they are tested, as
  // collect_content_texts does.
  EXPECT_FALSE(is_enactment_tail_start(" Ditetapkan di Jakarta"));
}

TEST(AmendmentDirectives, OperationTargetAndScope) {
  EXPECT_EQ(
      match_amendment_directive("3. Ketentuan Pasal 5 diubah sehingga berbunyi sebagai berikut:")->group(1),
      "3");
  EXPECT_TRUE(match_amendment_directive("12.Pasal 4 dihapus."));
  for (const char* none :
       {"199. Dihapus.", "3. ketentuan Pasal 5 diubah", "a. Ketentuan ...", "Ketentuan Pasal 5 diubah"})
    EXPECT_FALSE(match_amendment_directive(none)) << none;

  using Op = std::optional<AmendmentOperation>;
  struct Case {
    std::string text;
    Op op;
    std::optional<std::string> target;
    std::set<std::string> scope;
    bool group;
  };
  const Op U = AmendmentOperation::UPDATE, I = AmendmentOperation::INSERT, D = AmendmentOperation::DELETE;
  // A deletion aimed at a paragraph is an update of its article: "ayat (3) Pasal 9 dihapus" keeps
  // article 9. For an insertion only the new article is in scope, so 6A counts and its neighbours
  // 6 and 7 do not. A directive on a chapter or part sets the group flag and names no article.
  // "tetap" gives no operation but keeps its target, and "6a" gives no target instead of being cut
  // to 6.
  const Case cases[] = {
      {"1. Ketentuan Pasal 7 dan Pasal 8 diubah sehingga berbunyi", U, "7", {"7", "8"}, false},
      {"2. Di antara Pasal 6 dan Pasal 7 disisipkan 1 (satu) pasal, yakni Pasal 6A", I, "6A", {"6A"}, false},
      {"3. Di antara Pasal 20 dan Pasal 21 disisipkan 1 (satu) Bagian, yakni Bagian Kelima",
       I,
       std::nullopt,
       {},
       true},
      {"3. Setelah Pasal 9 disisipkan 2 (dua) bagian", I, std::nullopt, {}, true},
      {"4. Pasal 12 DIHAPUS.", D, "12", {"12"}, false},
      {"5. Ketentuan ayat (3) Pasal 9 dihapus.", U, "9", {"9"}, false},
      {"6. Ketentuan BAB V diubah sehingga berbunyi sebagai berikut:", U, std::nullopt, {}, true},
      {"7. Ketentuan ANGKA 3 Pasal 1", U, "1", {"1"}, false},
      {"8. Pasal 15 tetap.", std::nullopt, "15", {"15"}, false},
      {"9. Pasal 6a dihapus.", D, std::nullopt, {}, false},
      {"5. Judul Bagian Kesatu Pengawasan dalam BAB IV PENGAWASAN DAN PEMERIKSAAN dihapus.",
       D,
       std::nullopt,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Resolution comes first because the target and the scope both depend on the operation; its
    // verb match is handed on to both.
    auto [op, verb] = resolve_amendment_operation(c.text);
    EXPECT_EQ(op, c.op);
    EXPECT_EQ(extract_amendment_target(c.text, op, verb), c.target);
    auto [scope, group] = read_directive_scope(c.text, op, verb);
    EXPECT_EQ(scope, c.scope);
    EXPECT_EQ(group, c.group);
  }
  // "tetap" must be the last whole word of a numbered item; more text after it, a missing item
  // number or "tetapkan" fails.
  EXPECT_TRUE(is_tetap_only("5. Ketentuan Pasal 10 TETAP"));
  for (const char* no : {"5. Ketentuan Pasal 10 tetap dan Pasal 11 diubah", "Pasal 10 tetap",
                         "5. Ketentuan Pasal 10 huruf a. tetap", "5. Pasal 10 tetapkan"})
    EXPECT_FALSE(is_tetap_only(no)) << no;
  // Zero is a value and becomes "0"; only an absent number stays absent.
  EXPECT_EQ(num_to_str(0), "0");
  EXPECT_EQ(num_to_str(std::nullopt), std::nullopt);
}

TEST(AmendmentDirectives, ContainersAndGroupHeadings) {
  // The sentence cites two laws. The first one is the law being amended; the 2008 law only names
  // its latest amendment and must not be returned.
  EXPECT_EQ(
      match_amendment_container(
          "Beberapa ketentuan dalam Undang-Undang Nomor 7 Tahun 1983 tentang Pajak Penghasilan (Lembaran "
          "Negara "
          "Republik Indonesia Tahun 1983 Nomor 50) sebagaimana telah beberapa kali diubah terakhir dengan "
          "Undang-Undang Nomor 36 Tahun 2008 diubah sebagai berikut:"),
      "Undang-Undang Nomor 7 Tahun 1983");
  EXPECT_EQ(
      match_amendment_container("Ketentuan Pasal 2 Peraturan Pemerintah Nomor 5 Tahun 2020 diubah sehingga "
                                "berbunyi sebagai berikut: "),
      "Peraturan Pemerintah Nomor 5 Tahun 2020");
  EXPECT_TRUE(match_amendment_container("Pasal 5 Undang-Undang Nomor 1 Tahun 2000 dihapus:"));
  // A leading item number marks a directive inside a container, not a container. A missing
  // citation, a colon before the verb or a different closing phrase also rules a text out.
  for (const char* none :
       {"1. Pasal 5 Undang-Undang Nomor 1 Tahun 2000 dihapus:", "Ketentuan Pasal 2 diubah sebagai berikut:",
        "Ketentuan dalam Undang-Undang Nomor 1 Tahun 2000: diubah sebagai berikut:",
        "Ketentuan dalam Undang-Undang Nomor 3 Tahun 2000 diubah dengan ketentuan:"})
    EXPECT_FALSE(match_amendment_container(none)) << none;

  using Header = std::tuple<AmendmentGroupLevel, std::optional<std::string>, std::optional<std::string>>;
  // Roman numbers and ordinal words both become decimal text, so IV gives "4" and Kesatu gives
  // "1", and groups can be compared whichever way they were written.
  EXPECT_EQ(match_amendment_group_header("BAB IV PENGAWASAN DAN PEMERIKSAAN"),
            (Header{AmendmentGroupLevel::CHAPTER, "4", "PENGAWASAN DAN PEMERIKSAAN"}));
  // IIII is not a valid Roman number: the heading is still recognized, but its number is left
  // empty.
  EXPECT_EQ(match_amendment_group_header("BAB IIII"),
            (Header{AmendmentGroupLevel::CHAPTER, std::nullopt, std::nullopt}));
  EXPECT_EQ(match_amendment_group_header("Bagian Kesatu Pengawasan"),
            (Header{AmendmentGroupLevel::PART, "1", "Pengawasan"}));
  // Trailing dots are a catchword sign and do not become the title.
  EXPECT_EQ(match_amendment_group_header("Subparagraf 2 . . ."),
            (Header{AmendmentGroupLevel::SUBPARAGRAPH, "2", std::nullopt}));
  for (const char* none : {"Bab IV", "Bagian Kesatu dalam BAB IV", "paragraf 3", "Paragraf 3A"})
    EXPECT_FALSE(match_amendment_group_header(none)) << none;

  using T = AmendmentGroupTarget;
  using L = AmendmentGroupLevel;
  // The values after the level are the group's own number, then its chapter, part and paragraph.
  EXPECT_EQ(
      extract_amendment_group_subject("6. Judul Bagian Kesatu Pengawasan dalam BAB IV PENGAWASAN dihapus."),
      (T{L::PART, "1", "4", std::nullopt, std::nullopt}));
  // Each "dalam" climbs one level: subparagraph 1 lies in paragraph 4, part 3 and chapter 5.
  EXPECT_EQ(extract_amendment_group_subject(
                "3. Judul Subparagraf 1 dalam Paragraf 4 dalam Bagian Ketiga dalam BAB V diubah"),
            (T{L::SUBPARAGRAPH, "1", "5", "3", "4"}));
  // A chapter has no parent, so the second BAB is ignored.
  EXPECT_EQ(extract_amendment_group_subject("3. Judul BAB V dalam BAB IV diubah"),
            (T{L::CHAPTER, "5", std::nullopt, std::nullopt, std::nullopt}));
  // A subparagraph cannot contain a paragraph, so that link is passed over and the chapter after
  // it is still read.
  EXPECT_EQ(extract_amendment_group_subject("Judul Paragraf 2 dalam Subparagraf 1 dalam BAB II diubah"),
            (T{L::PARAGRAPH, "2", "2", std::nullopt, std::nullopt}));
  // Without "dalam" before BAB the chain ends, so the chapter stays empty although it is named.
  EXPECT_EQ(extract_amendment_group_subject("Judul Paragraf 2 dalam Bagian Kedua BAB III diubah"),
            (T{L::PARAGRAPH, "2", std::nullopt, "2", std::nullopt}));
  // "Ill" is spelled with lower-case letters and is no Roman number; the search goes on and takes
  // chapter 4 from the next link.
  EXPECT_EQ(extract_amendment_group_subject("3. Judul Bagian Kedua dalam BAB Ill dalam BAB IV diubah"),
            (T{L::PART, "2", "4", std::nullopt, std::nullopt}));
  for (const char* none : {"3. Judul Bab Ill diubah", "3. Judul Paragraf 12A dalam BAB II diubah",
                           "Ketentuan Judul Bagian Kesatu diubah"})
    EXPECT_FALSE(extract_amendment_group_subject(none)) << none;
}

TEST(ListMarkers, ReadersAndWindows) {
  // A marker needs the full stop, a space and text after it, which keeps out "3.1" and a bare
  // "3.".
  EXPECT_EQ(read_point_marker("3. Kepada seluruh pimpinan"), 3);
  for (const char* none : {"3.Kepada", "3.", "3) x", "3.1 Dalam", "a. x", "III. x"})
    EXPECT_EQ(read_point_marker(none), std::nullopt) << none;
  // An introductory word and colon may come before the ordinal, but the ordinal must be upper case
  // and have its own colon.
  EXPECT_EQ(read_ordinal_marker("Menetapkan : KESATU : isi"), 1);
  EXPECT_EQ(read_ordinal_marker("UNTUK KETIGA : isi"), 3);
  EXPECT_EQ(read_ordinal_marker("KESATU:isi"), 1);
  for (const char* none : {"Untuk : KESATU", "Kesatu:isi", "Pasal 3", "3. x"})
    EXPECT_EQ(read_ordinal_marker(none), std::nullopt) << none;

  EXPECT_EQ(
      find_list_body_end(Texts{"1. Dalam rangka", "2. Setiap", "Demikian untuk dilaksanakan.", "Tembusan:"}),
      2u);
  EXPECT_EQ(find_list_body_end(Texts{"1. x", "TEMBUSAN :"}), 1u);
  // Only whole words close the body. "Demikianlah" and "Tembusannya" do not, so the end is the
  // size of the list.
  EXPECT_EQ(find_list_body_end(Texts{"Demikianlah", "Tembusannya"}), 2u);
  // The result is the index after the last preamble item. "1. x" at index 4 follows ordinary text
  // and already belongs to the body.
  EXPECT_EQ(find_preamble_block_end(
                Texts{"Kepada Yth.:", "1. Para Menteri;", "2. Para Kepala;", "Dalam rangka", "1. x"}),
            3u);
  EXPECT_EQ(
      find_preamble_block_end(Texts{"Kepada Yth.:", "1. A", "Mengingat:", "1. B", "2. C", "Dengan ini"}), 5u);
  EXPECT_EQ(find_preamble_block_end(Texts{"Mengingat : 1. Undang-Undang", "2. Peraturan", "Memperhatikan"}),
            2u);
  EXPECT_EQ(find_preamble_block_end(Texts{"Yth.", "3. A", "1. B", "Isi"}), 3u);
  // A preamble heading without any numbered item forms no block, so the result is 0.
  EXPECT_EQ(find_preamble_block_end(Texts{"Mengingat:", "Menimbang"}), 0u);
  EXPECT_EQ(find_preamble_block_end(Texts{"Kepada para Menteri agar segera:", "1. x"}), 0u);

  // Three runs compete: five addressees, three body items and four copy recipients. The body run
  // is the shortest but the only one between the preamble and "Demikian", so the answer is 7, the
  // index of its first marker.
  const Texts document = {
      "Kepada Yth.:", "1. A", "2. B", "3. C",     "4. D",      "5. E", "Dengan ini disampaikan:",
      "1. X",         "2. Y", "3. Z", "Demikian", "Tembusan:", "1. T", "2. U",
      "3. V",         "4. W"};
  EXPECT_EQ(find_longest_marker_run(document, &read_point_marker), 7u);
  EXPECT_EQ(preferred_marker_kind("Inpres"), "ordinal");
  EXPECT_EQ(preferred_marker_kind("SE"), "point");
  EXPECT_EQ(preferred_marker_kind("PP"), std::nullopt);
}

TEST(ListMarkers, LongestRunRules) {
  // Markers as texts "N. x"; a lone "isi" line carries no marker.
  auto run = [](std::vector<int> markers) {
    // A zero stands for a line without a marker, so the position in the input is also the index
    // expected in the result.
    Texts texts;
    for (int m : markers) texts.push_back(m ? std::to_string(m) + ". x" : "isi");
    return find_longest_marker_run(texts, &read_point_marker);
  };
  // Two markers are too few for a run; three are enough.
  EXPECT_EQ(run({1, 2}), std::nullopt);
  EXPECT_EQ(run({1, 2, 3}), 0u);
  // One missing number is tolerated: 4 may follow 2. A jump from 2 to 5 breaks the run and leaves
  // just two markers.
  EXPECT_EQ(run({1, 2, 4, 5}), 0u);
  EXPECT_EQ(run({1, 2, 5, 6}), std::nullopt);
  // A repeated number neither ends the run nor moves its start.
  EXPECT_EQ(run({1, 2, 2, 3, 5, 6}), 0u);
  EXPECT_EQ(run({1, 2, 5}), std::nullopt);
  EXPECT_EQ(run({1, 2, 2, 3}), 0u);
  EXPECT_EQ(run({1, 1, 2, 3}), 0u);
  // A run has to begin at 1, however long it is.
  EXPECT_EQ(run({2, 3, 4, 5}), std::nullopt);
  // Equal lengths go to the earlier run, while in the next check the longer second run wins and
  // its start, index 2, is returned.
  EXPECT_EQ(run({1, 2, 3, 1, 2, 3}), 0u);
  EXPECT_EQ(run({1, 2, 1, 2, 3}), 2u);
  EXPECT_EQ(run({1, 2, 1, 2, 3, 4, 3}), 2u);
  // Lines without a marker between items do not interrupt a run.
  EXPECT_EQ(run({1, 0, 2, 0, 3}), 0u);
  EXPECT_EQ(run({}), std::nullopt);
}

}  // namespace
}  // namespace vorn_tessary::parser::id_regulation
