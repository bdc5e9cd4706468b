/*
 * Checks the groupers by turning small hand-written JSON documents into group lists and comparing
 * their rendered text. The helper el, and directive and target_header built on it, make the tagged
 * elements; element_refs turns the array into the list a grouper takes and keeps its records
 * alive; render flattens the result to strings showing article number, element texts and amendment
 * extras. Fields that render leaves out, such as section_type, annex_number and the hierarchy
 * context, are compared directly on the groups. The order of elements in a document matters, since
 * the groupers decide by what came before.
 */
#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/chunker/id_regulation/grouper/grouper_testing.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

// An element with a tag, a text and further metadata keys given without
// their "regulation_" prefix.
Json el(const std::string& tag, const std::string& text, Json keys = Json::object()) {
  // An empty tag leaves the structure key out altogether, which gives an untagged element rather
  // than one tagged with an empty string. The prefix turns a key such as "article_number" into
  // "regulation_article_number".
  Json meta = Json::object();
  if (!tag.empty()) meta["regulation_structure"] = tag;
  for (auto& [key, value] : keys.items()) meta["regulation_" + key] = value;
  return Json{{"text", text}, {"structure", "uncategorized"}, {"metadata", meta}};
}

// Each group as "article:text|text|..." with its extras after a space.
std::vector<std::string> render(const std::vector<ArticleGroup>& groups) {
  // A null article number prints as "-". Extras that are an object add a space even when none of
  // their values is set, so "I:Pasal I " with its trailing space and "-:PENJELASAN" without one
  // tell an empty set of extras from null extras.
  std::vector<std::string> out;
  for (const ArticleGroup& g : groups) {
    std::string line = (g.article_number.is_null() ? "-" : g.article_number.get<std::string>()) + ":";
    for (size_t i = 0; i < g.elements.size(); ++i) {
      line += (i ? "|" : "") + std::string(g.elements[i]->text);
    }
    if (!g.amendment_extras.is_null()) {
      line += " ";
      // Keys are cut to three letters and null values are skipped. Several keys shorten to "ame",
      // so the expected strings rely on the order of the keys as well as on the values: in
      // "ame=1;ope=insert;tar=89A;ame=UU 8/2019;" the first is the item number and the last the
      // regulation id.
      for (auto& [key, value] : g.amendment_extras.items()) {
        if (!value.is_null())
          line +=
              key.substr(0, 3) + "=" + (value.is_string() ? value.get<std::string>() : value.dump()) + ";";
      }
    }
    out.push_back(line);
  }
  return out;
}

using Lines = std::vector<std::string>;

// The body line "antara" comes between a part header and the next article, so it is buffered with
// that header and lands in front of "Pasal 2". The second "Pasal 1" header disappears because its
// article is still open, while the second "Pasal 2" follows a part header that closed the article
// and therefore starts a new group.
TEST(StandardGrouper, GroupsArticlesWithTheHeadersBeforeThem) {
  const Json doc = Json::array({
      el("front_matter", "PERATURAN"), el("chapter_header", "BAB I"),
      el("front_matter", "Menetapkan"),  // after a header, still front matter
      el("chapter_title", "UMUM"),
      el("article_header", "Pasal 1", {{"article_number", "1"}, {"chapter_number", "I"}}),
      el("body", "isi 1"),
      el("article_header", "Pasal 1", {{"article_number", "1"}}),  // repeated at a page break
      el("body", "isi 1 lanjut"), el("part_header", "Bagian Kesatu"), el("body", "antara"),
      el("article_header", "Pasal 2", {{"article_number", "2"}, {"part_number", "1"}}),
      el("part_header", "Bagian Kedua"),
      el("article_header", "Pasal 2", {{"article_number", "2"}}),  // after a header: a new group
      el("enactment_tail", "Agar setiap orang"),
      el("article_header", "Pasal 9", {{"article_number", "9"}}),  // after the stop: no group
  });
  const std::vector<ArticleGroup> groups = group_by_article(element_refs(doc));
  EXPECT_EQ(render(groups), (Lines{"-:PERATURAN|Menetapkan", "1:BAB I|UMUM|Pasal 1|isi 1|isi 1 lanjut",
                                   "2:Bagian Kesatu|antara|Pasal 2", "2:Bagian Kedua|Pasal 2"}));
  // The hierarchy fields come from the metadata of the article header itself, not from the chapter
  // or part headers gathered before it. That is why the group of "Pasal 1" has a chapter number
  // but a null part number.
  EXPECT_EQ(groups[1].chapter_number, "I");
  EXPECT_EQ(groups[1].part_number, nullptr);
  EXPECT_EQ(groups[2].part_number, "1");
  EXPECT_EQ(groups[2].section_type, nullptr);
}

// Front matter is put out before the buffered headers although "BAB I" comes first in the
// document. An element with no tag and one whose metadata is null are both treated as ordinary
// text.
TEST(StandardGrouper, WithoutArticlesFrontMatterThenHeaders) {
  const Json doc = Json::array({el("chapter_header", "BAB I"), el("body", "a"), el("", "b"),
                                Json{{"text", "c"}, {"metadata", nullptr}}, el("part_header", "Bagian")});
  EXPECT_EQ(render(group_by_article(element_refs(doc))), (Lines{"-:a|b|c", "-:BAB I|Bagian"}));
  // An empty list gives no groups at all, not an empty front-matter group.
  EXPECT_TRUE(group_by_article({}).empty());
}

TEST(StandardGrouper, HeaderWithoutNumberKeepsItsTextInAGroup) {
  // Mended: the header opens a group of its own, and the text buffered after
  // it reaches the output even when no numbered article follows.
  const Json first =
      Json::array({el("front_matter", "PERATURAN"), el("article_header", "Pasal"), el("body", "isi")});
  EXPECT_EQ(render(group_by_article(element_refs(first))), (Lines{"-:PERATURAN", "-:Pasal|isi"}));
  // The null number of the bare "Pasal" differs from "1", so the open article is closed instead of
  // being continued. "BAB II" then closes the unnumbered group, and with no further article the
  // header and "c" come out together as a last group.
  const Json later = Json::array({el("article_header", "Pasal 1", {{"article_number", "1"}}), el("body", "a"),
                                  el("article_header", "Pasal"), el("body", "b"),
                                  el("chapter_header", "BAB II"), el("body", "c")});
  EXPECT_EQ(render(group_by_article(element_refs(later))), (Lines{"1:Pasal 1|a", "-:Pasal|b", "-:BAB II|c"}));
}

TEST(AnnexGrouper, OneGroupPerHeading) {
  const Json doc = Json::array({
      el("annex", "lost"),
      el("annex_header", "LAMPIRAN I", {{"annex_number", "I"}}),
      el("annex", "isi I"),
      el("enactment_tail", "ttd"),
      el("annex", "isi I lagi", {{"annex_number", "II"}}),
      el("annex_header", "LAMPIRAN"),
      el("annex_header", "LAMPIRAN III", {{"annex_number", "III"}}),
  });
  const std::vector<ArticleGroup> groups = group_annex(element_refs(doc));
  EXPECT_EQ(render(groups), (Lines{"-:LAMPIRAN I|isi I|isi I lagi", "-:LAMPIRAN", "-:LAMPIRAN III"}));
  // The number is taken from the heading: the "II" stored on a later body element does not replace
  // "I", and a heading without a number leaves null instead of inheriting the previous one.
  EXPECT_EQ(groups[0].annex_number, "I");
  EXPECT_EQ(groups[1].annex_number, nullptr);
  EXPECT_EQ(groups[0].section_type, "annex");
}

// Text tagged "explanation" goes to the general group even when it stands between articles, as
// "sisipan" does. A repeated "Pasal 1" header merges into the open article and keeps its own text,
// unlike in group_by_article, which drops it. With the amendment flag the two stay apart, so the
// count is one general group plus four headers, 5.
TEST(ExplanationGrouper, GeneralGroupFirstThenOnePerArticle) {
  const Json doc = Json::array({
      el("explanation_body", "pembuka"),
      el("explanation", "UMUM"),
      el("explanation_article_header", "Pasal 1", {{"article_number", "1"}}),
      el("explanation_body", "a"),
      el("explanation", "sisipan"),
      el("explanation_article_header", "Pasal 1", {{"article_number", "1"}}),
      el("explanation_body", "b"),
      el("explanation_article_header", "Pasal 2", {{"article_number", "2"}}),
      el("explanation_article_header", "Pasal 3", {{"article_number", "3"}}),
      Json{{"text", "no metadata"}},
  });
  const std::vector<ArticleGroup> groups = group_explanation(element_refs(doc));
  EXPECT_EQ(render(groups),
            (Lines{"-:pembuka|UMUM|sisipan", "1:Pasal 1|a|Pasal 1|b", "2:Pasal 2", "3:Pasal 3"}));
  EXPECT_EQ(groups[0].section_type, "explanation");
  // Amendment-aware routing never merges repeated headers.
  EXPECT_EQ(group_explanation(element_refs(doc), true).size(), 5u);
}

// The groups are numbered by the amending roman article, "I" or "II", while the amended article
// appears as the "tar" extra. The roman marker "Pasal I" is carried into the group of its first
// item and is not repeated for the second. An item with an inline body is complete by itself and
// needs no target header.
TEST(ExplanationGrouper, AmendmentItemsNumberedByTheAmendingArticle) {
  const Json doc = Json::array({
      el("explanation", "UMUM"),
      el("explanation_amendment_item", "Pasal I", {{"article_number", "I"}}),
      el("explanation_amendment_item", "Angka 1", {{"article_number", "I"}, {"amendment_item_number", 1}}),
      el("explanation_amendment_target_article_header", "Pasal 5", {{"amendment_target", "5"}}),
      el("explanation_body", "Cukup jelas."),
      el("explanation_amendment_item", "Angka 2 Pasal 7 Cukup jelas.",
         {{"article_number", "I"},
          {"amendment_item_number", 2},
          {"amendment_item_inline_body", true},
          {"amendment_target", "7"}}),
      el("explanation_amendment_item", "Pasal II", {{"article_number", "II"}}),
      el("explanation_body", "Cukup jelas."),
  });
  // Documents with amendment item markers must give the same groups whichever value the flag has.
  for (bool is_amendment : {true, false}) {
    SCOPED_TRACE(is_amendment);
    EXPECT_EQ(render(group_explanation(element_refs(doc), is_amendment)),
              (Lines{"-:UMUM", "I:Pasal I|Angka 1|Pasal 5|Cukup jelas. ame=1;tar=5;",
                     "I:Angka 2 Pasal 7 Cukup jelas. ame=2;tar=7;", "II:Pasal II|Cukup jelas. "}));
  }
}

// Covers markers left waiting when the document ends or another marker arrives. An item marker
// without a roman one gives no group, whereas a roman marker does, so its text survives.
TEST(ExplanationGrouper, MarkersThatNeverReachAHeader) {
  struct Case {
    Json doc;
    Lines want;
  };
  const Json roman = el("explanation_amendment_item", "Pasal I", {{"article_number", "I"}});
  const Json item1 =
      el("explanation_amendment_item", "Angka 1", {{"article_number", "I"}, {"amendment_item_number", 1}});
  const Json item2 =
      el("explanation_amendment_item", "Angka 2", {{"article_number", "I"}, {"amendment_item_number", 2}});
  // In the case with "x", the body line goes to the general group and the second item marker
  // closes the first item as "I:Pasal I|Angka 1 ame=1;". The target header then completes item 2
  // with target 5.
  const Case cases[] = {
      {Json::array({item1}), {}},                                   // an item marker alone is dropped
      {Json::array({roman}), {"I:Pasal I "}},                       // a roman marker keeps a group
      {Json::array({roman, item1}), {"I:Pasal I|Angka 1 ame=1;"}},  // with the item buffered after it
      {Json::array({roman, roman}), {"I:Pasal I ", "I:Pasal I "}},
      // A body line between two item markers joins the general group.
      {Json::array(
           {roman, item1, el("explanation_body", "x"), item2,
            el("explanation_amendment_target_article_header", "Pasal 5", {{"amendment_target", "5"}})}),
       {"-:x", "I:Pasal I|Angka 1 ame=1;", "I:Angka 2|Pasal 5 ame=2;tar=5;"}},
      // A header naming no amended article ends the amendment scope.
      {Json::array({roman, el("explanation_article_header", "Pasal 4", {{"article_number", "4"}})}),
       {"4:Pasal I|Pasal 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.dump());
    EXPECT_EQ(render(group_explanation(element_refs(c.doc), true)), c.want);
  }
}

// An empty target leaves the key out, so the directive counts as naming no amended article instead
// of naming an empty one.
Json directive(int item, const std::string& op, const std::string& target, const std::string& text) {
  Json keys = {{"amendment_item_number", item}, {"amendment_operation", op}};
  if (!target.empty()) keys["amendment_target"] = target;
  return el("amendment_item_directive", text, keys);
}

// The header carries its target but no item number or operation. In the amendment tests those
// extras therefore have to come from the directive before it.
Json target_header(const std::string& target) {
  return el("amendment_target_article_header", "Pasal " + target, {{"amendment_target", target}});
}

// Item 1 names two articles, so its directive text is repeated at the head of both groups and the
// target changes from 7 to 8 with the header. For item 2 the directive says 36, yet the groups
// carry the inserted numbers 35A and 35B. The section header "Bagian Keenam" goes with the article
// after it.
TEST(AmendmentGrouper, ItemsAndTargetSplitsUnderRomanArticles) {
  const Json doc = Json::array({
      el("front_matter", "PERATURAN"),
      el("article_header", "Pasal I", {{"article_number", "I"}}),
      el("body", "Beberapa ketentuan diubah:"),
      directive(1, "update", "7", "1. Pasal 7 dan Pasal 8 diubah:"),
      target_header("7"),
      el("body", "isi 7"),
      target_header("8"),
      el("body", "isi 8"),
      directive(2, "insert", "36", "2. Di antara Pasal 35 dan 36 disisipkan:"),
      target_header("35A"),
      el("body", "isi 35A"),
      el("amendment_group_header", "Bagian Keenam", {{"amendment_group_level", "part"}}),
      target_header("35B"),
      el("body", "isi 35B"),
      directive(3, "delete", "12", "3. Pasal 12 dihapus."),
      el("amendment_item_skipped", "4. Pasal 13 tetap.", {{"amendment_item_number", 4}}),
      el("body", "catatan"),
      el("article_header", "Pasal II", {{"article_number", "II"}}),
      el("article_header", "Pasal 5", {{"article_number", "5"}}),  // arabic: content
      el("explanation", "PENJELASAN"),
  });
  // The text of the skipped item 4 is absent, but its number still marks the "catatan" group that
  // follows. An arabic "Pasal 5" inside roman article II stays there as content and opens no
  // group.
  EXPECT_EQ(render(group_by_article_amendment(element_refs(doc))),
            (Lines{"-:PERATURAN ", "I:Pasal I|Beberapa ketentuan diubah: ",
                   "I:1. Pasal 7 dan Pasal 8 diubah:|Pasal 7|isi 7 ame=1;ope=update;tar=7;",
                   "I:1. Pasal 7 dan Pasal 8 diubah:|Pasal 8|isi 8 ame=1;ope=update;tar=8;",
                   "I:2. Di antara Pasal 35 dan 36 disisipkan:|Pasal 35A|isi 35A ame=2;ope=insert;tar=35A;",
                   "I:2. Di antara Pasal 35 dan 36 disisipkan:|Bagian Keenam|Pasal 35B|isi 35B "
                   "ame=2;ope=insert;tar=35B;ame=part;",
                   "I:3. Pasal 12 dihapus. ame=3;ope=delete;tar=12;", "I:catatan ame=4;",
                   "II:Pasal II|Pasal 5 ", "-:PENJELASAN"}));
}

TEST(AmendmentGrouper, OnlyCapitalNumeralLettersOpenARomanArticle) {
  struct Case {
    Json number;
    size_t groups;  // 2: the second header opened its own roman article
  };
  // The roman number must match from start to end: "IIA" fails on its last letter, and lower case,
  // arabic, empty and null numbers fail too. In those cases the second header and its body stay in
  // the group of "Pasal I", giving 1.
  const Case cases[] = {
      {"II", 2}, {"MCMXC", 2}, {"II\n", 2},  // "$" also matches before a final line break
      {"ii", 1}, {"IIA", 1},   {"2", 1},    {"", 1}, {nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number.dump());
    const Json doc =
        Json::array({el("article_header", "Pasal I", {{"article_number", "I"}}), el("body", "a"),
                     el("article_header", "Pasal", {{"article_number", c.number}}), el("body", "b")});
    EXPECT_EQ(group_by_article_amendment(element_refs(doc)).size(), c.groups);
  }
}

TEST(AmendmentGrouper, SectionHeaderOfAnInsertItemIsNeverLost) {
  // Mended: a section header no split clones stays in the open group.
  struct Case {
    Json items;
    Lines want;
  };
  const Json bab = el("amendment_group_header", "BAB IIA");
  const Json bagian = el("body", "Bagian Pertama");
  // The first case gives one group because directive and header agree on 10A, and the other two
  // give two. In the second case "BAB IIA" stays with the item group while "Bagian Pertama" moves
  // on to the group of 10A, whose copy of the directive comes first.
  const Case cases[] = {
      // The first inserted article has the directive's own target: no split.
      {Json::array({directive(1, "insert", "10A", "1. disisipkan Pasal 10A"), bab, target_header("10A"),
                    el("body", "isi")}),
       {"I:1. disisipkan Pasal 10A|BAB IIA|Pasal 10A|isi ame=1;ope=insert;tar=10A;"}},
      // Two headers in a row: the earlier one stays in the open group.
      {Json::array({directive(1, "insert", "", "1. disisipkan"), bab, bagian, target_header("10A")}),
       {"I:1. disisipkan|BAB IIA ame=1;ope=insert;",
        "I:1. disisipkan|Bagian Pertama|Pasal 10A ame=1;ope=insert;tar=10A;"}},
      // No article follows before the next directive.
      {Json::array(
           {directive(1, "insert", "", "1. disisipkan"), bab, directive(2, "delete", "3", "2. dihapus")}),
       {"I:1. disisipkan|BAB IIA ame=1;ope=insert;", "I:2. dihapus ame=2;ope=delete;tar=3;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.dump());
    // The cases list just the items, and a roman article header is put before them because items
    // are grouped under one. That header forms the "I:Pasal I " group expected at the front of
    // every result.
    Json doc = Json::array({el("article_header", "Pasal I", {{"article_number", "I"}})});
    for (const Json& e : c.items) doc.push_back(e);
    Lines want = {"I:Pasal I "};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(render(group_by_article_amendment(element_refs(doc))), want);
  }
}

// The match is case-sensitive: "UPDATE" is refused although "update" is valid.
TEST(AmendmentGrouper, RefusesAnUnknownOperation) {
  const Json doc = Json::array(
      {el("article_header", "Pasal I", {{"article_number", "I"}}), directive(1, "UPDATE", "5", "1. diubah")});
  EXPECT_THROW(group_by_article_amendment(element_refs(doc)), ValueError);
}

// The article "Pasal 2" holds three items, and item 1 inserts three articles, which gives five
// groups. Its header, introduction and first directive go to the group of 89A alone; the groups of
// 89B and 89C start at their own headers.
TEST(OmnibusGrouper, SplitsAHostArticlePerAmendmentItem) {
  // The omnibus split reads item number and operation from the target header's own metadata and
  // does not copy them from the directive, so these headers must carry both.
  auto item_header = [](const std::string& target) {
    Json e = target_header(target);
    e["metadata"]["regulation_amendment_item_number"] = 1;
    e["metadata"]["regulation_amendment_operation"] = "insert";
    return e;
  };
  // The stored regulation id is what makes a document an omnibus law and marks a host article for
  // splitting. "Pasal 1" is built without it and so passes through whole.
  auto with_id = [&](Json e) {
    e["metadata"]["regulation_amendment_regulation_id"] = "UU 8/2019";
    return e;
  };
  const Json doc = Json::array({
      el("article_header", "Pasal 1", {{"article_number", "1"}}),
      el("body", "definisi"),
      el("article_header", "Pasal 2", {{"article_number", "2"}}),
      with_id(el("body", "Beberapa ketentuan diubah:")),
      with_id(directive(1, "insert", "89C", "1. disisipkan Pasal 89A, 89B dan 89C")),
      with_id(item_header("89A")),
      with_id(el("body", "isi A")),
      with_id(item_header("89B")),
      with_id(item_header("89C")),
      with_id(el("body", "isi C")),
      with_id(el("amendment_item_directive", "2. Bagian Ketiga dihapus.",
                 {{"amendment_item_number", 2}, {"amendment_operation", "delete"}})),
      with_id(directive(3, "update", "90", "3. Pasal 90 diubah")),
      el("explanation_article_header", "Pasal 2", {{"article_number", "2"}}),
      with_id(el("explanation_body", "Cukup jelas.")),
  });
  // One list serves the test for an omnibus law, the grouping and the later comparison with
  // group_by_article, so the last compares groups over the same records.
  const ElementList refs = element_refs(doc);
  ASSERT_TRUE(is_omnibus(refs));
  const std::vector<ArticleGroup> groups = group_by_article_omnibus(refs);
  EXPECT_EQ(
      render(groups),
      (Lines{"1:Pasal 1|definisi",
             "2:Pasal 2|Beberapa ketentuan diubah:|1. disisipkan Pasal 89A, 89B dan 89C|Pasal 89A|isi A "
             "ame=1;ope=insert;tar=89A;ame=UU 8/2019;",
             "2:Pasal 89B ame=1;ope=insert;tar=89B;ame=UU 8/2019;",
             "2:Pasal 89C|isi C ame=1;ope=insert;tar=89C;ame=UU 8/2019;",
             "2:2. Bagian Ketiga dihapus. ame=2;ope=delete;ame=UU 8/2019;",
             "2:3. Pasal 90 diubah ame=3;ope=update;tar=90;ame=UU 8/2019;",
             "2:Pasal 2|Cukup jelas. ame=UU 8/2019;"}));
  EXPECT_EQ(groups[0], group_by_article(refs, true)[0]);  // unchanged groups stay as they are
  EXPECT_FALSE(is_omnibus(element_refs(Json::array({el("body", "x")}))));
}

}  // namespace
}  // namespace vorn_tessary::chunker::id_regulation
