/*
 * Checks how elements and metadata records convert to and from JSON dictionaries and chunks, and
 * which error malformed input raises. The element cases splice JSON text together with
 * element_json, run it through Element and compare the result, often as dumped text so that key
 * order counts too. The later cases work on the metadata record alone: shared fields, replaced
 * values, key names past the interning bound and values held by the caller. The last one pins the
 * sizes and some members of the fixed vocabularies.
 */
#include "vorn_tessary/model/element.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/model/loader_type.h"
#include "vorn_tessary/model/parser_type.h"

namespace vorn_tessary::model {
namespace {

// Must stay an object whose last character is the closing brace: element_json cuts that one
// character off to add more keys.
const char* kMeta = R"({"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"})";

// Builds an element dictionary with the text "t" and no structure. The argument is raw JSON
// members without braces, so "chunk_id": "c1" ends up after loaded_datetime inside the same
// metadata object.
Json element_json(const std::string& extra_metadata = "") {
  std::string md = kMeta;
  if (!extra_metadata.empty()) md = md.substr(0, md.size() - 1) + ", " + extra_metadata + "}";
  return loads(R"({"text": "t", "metadata": )" + md + "}");
}

// The input has page_number before source, yet the output starts with the three required fields
// and then keeps page_number, z and a in input order. The unknown top-level key is dropped, a
// missing structure becomes "uncategorized", and "weird" passes because source_type only has to be
// text.
TEST(Element, DictRoundTripPutsRequiredKeysFirst) {
  Json in = loads(R"([{"metadata": {"page_number": 3, "source": "a.pdf", "loaded_datetime": "x",
                       "source_type": "weird", "z": [1, {"k": null}], "a": 1.5},
                       "text": "hello", "ignored": 1}])");
  Json out = Element::to_list_dict(Element::from_list_dict(in));
  EXPECT_EQ(
      dumps(out),
      R"([{"text": "hello", "structure": "uncategorized", "metadata": {"source": "a.pdf", )"
      R"("source_type": "weird", "loaded_datetime": "x", "page_number": 3, "z": [1, {"k": null}], "a": 1.5}}])");
  EXPECT_EQ(Element::to_list_dict({}), Json::array());
}

TEST(Element, MalformedDictionariesFailAsPythonWould) {
  EXPECT_THROW(Element::from_dict(loads("{}")), KeyError);
  // The throw itself is asserted just above; this second call only looks at which key the error
  // carries.
  try {
    Element::from_dict(loads("{}"));
  } catch (const KeyError& e) {
    EXPECT_EQ(e.key(), "text");  // "text" is read first
  }
  EXPECT_THROW(Element::from_dict(loads(R"({"text": "t"})")), KeyError);
  EXPECT_THROW(Element::from_dict(loads("[1]")), TypeError);
  EXPECT_THROW(Element::from_dict(loads(R"({"text": "t", "metadata": [1]})")), TypeError);
  // A missing structure gets a default, but one that is present and null is rejected.
  Json none_structure = element_json();
  none_structure["structure"] = nullptr;
  EXPECT_THROW(Element::from_dict(none_structure), ValidationError);
  Json bad_text = element_json();
  bad_text["text"] = 5;
  EXPECT_THROW(Element::from_dict(bad_text), ValidationError);
  try {
    Element::from_dict(loads(R"({"text": "t", "metadata": {"source": "a"}})"));
    FAIL();
  } catch (const ValidationError& e) {
    std::string msg = e.what();
    // Searching backwards from position 0 can match only at position 0, so this is a "starts with"
    // test. The count is 2 because source is present and valid.
    EXPECT_EQ(msg.rfind("2 validation errors for ElementMetadata\nsource_type\n", 0), 0u) << msg;
    EXPECT_NE(msg.find("\nloaded_datetime\n"), std::string::npos);
  }
}

TEST(Element, ChunkConversions) {
  Element e = Element::from_dict(element_json(R"("chunk_id": "c1", "structure": "own")"));
  e.structure = "title";
  // The element's structure, "title", goes into the chunk's metadata and wins there over the
  // record's own "structure" key, which holds "own".
  vorn_core::Chunk c = e.to_chunk();
  EXPECT_EQ(c.id, "c1");
  EXPECT_EQ(c.content, "t");
  EXPECT_EQ(c.metadata["structure"], "title");
  EXPECT_EQ(e.metadata->get("structure"), "own");  // the record keeps its own key
  // The way back lifts "structure" out of the metadata into the element, while chunk_id stays an
  // ordinary extra key.
  Element back = Element::from_chunk(c);
  EXPECT_EQ(back.structure, "title");
  EXPECT_FALSE(back.metadata->contains("structure"));
  EXPECT_EQ(back.metadata->get("chunk_id"), "c1");

  // The chunk has an id, but its metadata has no chunk_id. from_chunk does not copy the id across,
  // so converting back fails.
  vorn_core::Chunk bare{"x", loads(kMeta), "id-only"};
  Element no_id = Element::from_chunk(bare);
  EXPECT_EQ(no_id.structure, "uncategorized");
  EXPECT_THROW(no_id.to_chunk(), AttributeError);
}

TEST(Element, UnusableChunkIds) {
  struct Case {
    const char* chunk_id;
    bool type_error;
  };
  // Each chunk_id is JSON text. Values that are false in Python (empty text, null, 0, an empty
  // list) count as missing and raise AttributeError; 7 and ["c"] are true but not text, so they
  // raise TypeError.
  const Case cases[] = {{"\"\"", false}, {"null", false}, {"0", false},
                        {"[]", false},   {"7", true},     {"[\"c\"]", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk_id);
    Element e = Element::from_dict(element_json(std::string("\"chunk_id\": ") + c.chunk_id));
    if (c.type_error) {
      EXPECT_THROW(e.to_chunk(), TypeError);
    } else {
      try {
        e.to_chunk();
        ADD_FAILURE();
      } catch (const AttributeError& err) {
        EXPECT_STREQ(err.what(), "Missing required metadata field: 'chunk_id'");
      }
    }
  }
  // One element without a chunk_id, here the middle one, fails the whole list instead of being
  // skipped.
  std::vector<Element> three = {Element::from_dict(element_json(R"("chunk_id": "a")")),
                                Element::from_dict(element_json()),
                                Element::from_dict(element_json(R"("chunk_id": "c")"))};
  EXPECT_THROW(Element::to_list_chunk(three), AttributeError);
}

TEST(Element, SharedMetadataRecord) {
  // Both elements point at one record, so a change made through either is seen by the other.
  auto md = std::make_shared<ElementMetadata>("s", "pdf", "now");
  Element a("a", "title", md), b("b", "title", md);
  a.metadata->set("k", 1);
  EXPECT_EQ(b.metadata->get("k"), 1);
  a.metadata->set("source", 5);  // setting is not validated
  EXPECT_EQ(b.to_dict()["metadata"].begin().key(), "source");
}

TEST(ElementMetadata, RecordsOfOneDocumentShareFieldsButNotChangesToThem) {
  ElementMetadata base("a.pdf", "pdf", "now");
  base.set("page_number", 1);
  ElementMetadata page = ElementMetadata::with_fields_of(base);
  // Compares identity, not text: the new record points at the very same value, and the extra key
  // page_number is not carried over.
  EXPECT_EQ(page.field(0).id(), base.field(0).id());
  EXPECT_EQ(page.dump().dump(), R"({"source":"a.pdf","source_type":"pdf","loaded_datetime":"now"})");
  // Setting a field swaps this record's pointer to a new value; the shared one is const and stays
  // as it was for the base. A field set to null still counts as present.
  page.set("source", 5);  // not validated, and the base keeps its own
  page.set("loaded_datetime", nullptr);
  EXPECT_EQ(page.dump().dump(), R"({"source":5,"source_type":"pdf","loaded_datetime":null})");
  EXPECT_EQ(base.get("source"), "a.pdf");
  EXPECT_TRUE(page.contains("loaded_datetime"));
  EXPECT_FALSE(page == base);
  // These values are equal to the base's but made apart, so their identities differ and equality
  // has to compare contents.
  page.set("source", "a.pdf");
  page.set("loaded_datetime", "now");
  page.set("page_number", 1);
  EXPECT_TRUE(page == base);  // equal values made apart
}

TEST(ElementMetadata, KeysKeepTheirPlaceAndNamesPastTheInterningBoundWork) {
  // The required fields arrive in another order and after page_number, but still come out in their
  // fixed places.
  ElementMetadata md = ElementMetadata::from_json(
      loads(R"({"page_number": 3, "loaded_datetime": "d", "source": "s", "source_type": "t"})"));
  md.set("chunk_id", "c");
  md.set("page_number", 4);  // set again: stays where it was
  md.erase("source");        // required: stays
  EXPECT_EQ(md.dump().dump(),
            R"({"source":"s","source_type":"t","loaded_datetime":"d","page_number":4,"chunk_id":"c"})");
  // The same by keys made once.
  md.set(MetadataKey("page_number"), 5);
  md.set(MetadataKey::source_type(), "u");
  md.set(MetadataKey("order"), 1.0);
  EXPECT_EQ(
      md.dump().dump(),
      R"({"source":"s","source_type":"u","loaded_datetime":"d","page_number":5,"chunk_id":"c","order":1.0})");
  // Far more distinct names than the process interns: the later ones keep
  // their own text and behave the same.
  const ElementMetadata::Fields xs{SharedValue("x"), SharedValue("x"), SharedValue("x")};
  std::vector<ElementMetadata::Entry> entries;
  // The count must exceed the process-wide bound on interned names, or the last key would be
  // interned and the next check would fail.
  for (int i = 0; i < 20000; ++i) entries.push_back({MetadataKey("k" + std::to_string(i)), i, nullptr});
  EXPECT_EQ(entries.back().key.interned(), nullptr);
  ElementMetadata many = ElementMetadata::from_entries(xs, std::move(entries));
  EXPECT_EQ(many.get("k19999"), 19999);
  // This key is made afresh and holds its own text, so its pointer differs from the stored key's
  // and the match has to fall back to comparing text.
  many.set(MetadataKey("k19999"), "by key");
  EXPECT_EQ(many.get("k19999"), "by key");
  many.set("k19999", "again");
  many.erase("k19998");
  EXPECT_FALSE(many.contains("k19998"));
  const Json dumped = many.dump();
  // Three fields plus 20000 keys less the erased k19998; setting k19999 twice replaced its value
  // and added nothing.
  EXPECT_EQ(dumped.size(), 3u + 19999u);
  EXPECT_EQ(dumped["k19999"], "again");
}

TEST(ElementMetadata, ValuesHeldOutsideAreNeverReadNatively) {
  int outside = 0;
  std::vector<ElementMetadata::Entry> entries;
  // A non-null pointer marks the value as held outside, so the key is present while its value
  // cannot be read here.
  entries.push_back({MetadataKey("box"), Json(), &outside});
  ElementMetadata md = ElementMetadata::from_entries({SharedValue("x"), SharedValue("x"), SharedValue("x")},
                                                     std::move(entries));
  EXPECT_TRUE(md.contains("box"));
  EXPECT_THROW(md.find("box"), std::logic_error);
  EXPECT_THROW(md.dump(), std::logic_error);
  md.set("box", 1);  // a native value replaces it
  EXPECT_EQ(md.get("box"), 1);
  ElementMetadata by_key = ElementMetadata::from_entries(
      {SharedValue("x"), SharedValue("x"), SharedValue("x")}, {{MetadataKey("box"), Json(), &outside}});
  // Setting by a ready-made key must clear the held mark just as setting by name does, or the read
  // below would throw.
  by_key.set(MetadataKey("box"), 2);
  EXPECT_EQ(by_key.get("box"), 2);
  // Three fields and "box"; dumping works now that no value is held outside.
  EXPECT_EQ(md.dump().size(), 4u);
}

TEST(Vocabularies, EnumsAndConstants) {
  EXPECT_EQ(HEADING.size(), 7u);
  EXPECT_EQ(HEADING[0], "heading");
  EXPECT_EQ(HEADING[MAX_HEADING_LEVEL], "heading 6");
  // Adding a loader kind means raising this count; the checks on the first loader and last parser
  // also pin the order of the lists.
  EXPECT_EQ(members<LoaderType>().size(), 21u);
  EXPECT_EQ(members<LoaderType>().front().text, "audio_loader");
  EXPECT_EQ(to_string(LoaderType::PDF_LOADER), "pdf_loader");
  // Parsing matches the text "pdf_loader", not the enumerator's name.
  EXPECT_EQ(from_text<LoaderType>("PDF_LOADER"), std::nullopt);
  EXPECT_EQ(members<ParserType>().back().text, "uncategorized");
  EXPECT_EQ(std::size(source_type::kAll), 13u);
}

}  // namespace
}  // namespace vorn_tessary::model
