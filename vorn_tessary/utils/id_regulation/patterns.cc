// The legal-text patterns of the regulation pipeline, composed from their
// pieces in the order the vocabulary fixes them and compiled once.
#include <map>
#include <string>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::id_regulation {
namespace {

constexpr int I = re::IGNORECASE;
constexpr int S = re::DOTALL;

// Pieces are fragments that other patterns embed; patterns map a name to its text and flags. The
// keys are views, so names must outlive the catalogue, as string literals do.
struct Catalogue {
  std::map<std::string_view, std::string> pieces;
  std::map<std::string_view, std::pair<std::string, int>> patterns;
};

// Statement order matters: a piece has to be assigned before it is used, because operator[] on a
// missing key inserts an empty string and the pattern would silently lose that part.
Catalogue build_catalogue() {
  Catalogue c;
  auto& p = c.pieces;
  // Stores text and flags without compiling them; compilation happens in compiled_pattern. A name
  // given twice keeps its last text.
  auto compiled = [&c](std::string_view name, std::string text, int flags = 0) {
    c.patterns[name] = {std::move(text), flags};
  };

  // Number words and headings.
  std::string vocab;
  // Each word brings its own "|", and the two words added after the loop close the alternation, so
  // no empty alternative is left to match nothing.
  for (const auto& [word, value] : INDONESIAN_NUMBER_MAP) vocab += std::string(word) + "|";
  vocab += "belas|puluh";
  p["_NUMBER_VOCAB"] = vocab;
  // Further number words are taken possessively: a pattern that fails later on cannot retry with a
  // shorter ordinal.
  p["_ORDINAL_NUMBER_WORD"] = "(?:ke)?(?:" + vocab + R"()(?:\s+(?:)" + vocab + R"()\b)*+)";
  p["_ORDINAL_WORD"] = "(?:" + std::string(FIRST_ORDINAL_WORD) + "|" + p["_ORDINAL_NUMBER_WORD"] + ")";
  // References into the map stay valid while more pieces are added, since std::map does not move
  // its elements.
  const std::string& ordinal = p["_ORDINAL_WORD"];
  // The space is optional here, so "Pasal12A" still gives "12A"; the Roman form below requires
  // one.
  p["ARTICLE_HEADER_CORE"] = R"(Pasal\s*(\d+[A-Z]?))";
  p["ARTICLE_ROMAN_CORE"] = R"(Pasal\s+([IVXLCDM]+))";
  const std::string& core = p["ARTICLE_HEADER_CORE"];
  const std::string& roman_core = p["ARTICLE_ROMAN_CORE"];
  compiled("ARTICLE_HEADER_RE", "^" + core + "$");
  compiled("ARTICLE_HEADER_LEAD_RE", "^" + core + R"(\b)");
  // Accepts a heading with its text on the same line but turns down references: "Pasal 5 Setiap
  // orang" passes, "Pasal 5 ayat (1)" and "Pasal 5, " do not. The \b stops "Pasal 12 ayat" from
  // passing as "Pasal 1".
  compiled("ARTICLE_HEADER_PREFIX_RE",
           "^" + core + R"(\b(?!\s+(?:ayat|huruf|angka)\b|[.;,…]|\s+[.;,…]|\s+\.{2,}|\s+[a-z]))");
  // The match is a zero-width look-ahead, so splitting on it leaves each heading at the start of
  // its own piece.
  compiled("ARTICLE_SPLIT_RE", R"((?m)(?=^Pasal\s+\d+[A-Z]?(?!\s+ayat)\b))");
  // (?-i:[A-Z]) switches case folding off for the letter suffix, because this piece is embedded in
  // a pattern compiled with I, where a small letter would otherwise pass as a suffix.
  p["_STRUCTURAL_KEYWORD_PATTERN"] =
      R"((?:BAB\s+[IVXLCDM]+(?-i:[A-Z])?|Bagian\s+)" + ordinal +
      R"((?:\s+(?-i:[A-Z]))?|Subparagraf(?:\s+(?-i:[A-Z]))?|Paragraf\s+\d+(?-i:[A-Z])?))";
  // Finds an article heading stuck to the end of a structural title. "BAB II KETENTUAN UMUM Pasal
  // 1" gives title "BAB II KETENTUAN UMUM", title_body " KETENTUAN UMUM" and pasal "Pasal 1".
  compiled("ARTICLE_STRUCTURAL_TRAILING_RE",
           "(?P<title>" + p["_STRUCTURAL_KEYWORD_PATTERN"] +
               R"((?P<title_body>(?:\s.*?\S)?))\s+(?P<pasal>Pasal[ \t]+\d+[A-Z]?))",
           I | S);
  compiled("ARTICLE_ROMAN_RE", "^" + roman_core + "$");
  compiled("EXPLANATION_AMENDMENT_ITEM_RE", R"(^Pasal\s+([IVXLCDM]+)\s+Angka\s+(\d+)$)", I);
  compiled("EXPLANATION_NUMBER_RE", R"(^Angka\s+(\d+)[\s.]*$)");
  // Takes the text after the number, without the dots and spaces between: "Angka 5. Cukup jelas."
  // gives "5" and "Cukup jelas.".
  compiled("EXPLANATION_NUMBER_PREFIX_RE", R"(^Angka\s+(\d+)[\s.]*([^\s.].*)$)", S);
  compiled("CHAPTER_RE", R"(^BAB\s+([IVXLCDM]+)(?:\s+(.+))?)");
  // A title that starts with a small letter is refused, which keeps running prose out. Case
  // folding is off inside that look-ahead, or it would refuse capitals too.
  compiled("PART_RE", R"(^Bagian\s+(?P<part_number>)" + ordinal + R"()(?:\s+(?!(?-i:[a-z]))(?P<title>.+))?$)",
           I);
  compiled("PARAGRAPH_RE", R"(^Paragraf\s+(\d+)(?:\s+(\S.*))?$)");
  compiled("SUBPARAGRAPH_RE", R"(^Subparagraf\s+(\d+)(?:\s+(\S.*))?$)");
  compiled("OFFICIAL_MEMORANDUM_TITLE_RE", R"(^SURAT EDARAN\b.*NOMOR)", I | S);
  compiled("OFFICIAL_MEMORANDUM_POINT_HEADER_RE", R"(^(\d+)\.\s)");
  // A digit followed by a full stop is left out because that shape is the point header's: "1. "
  // opens a point, "1) " or "a. " a sub-point.
  p["_OFFICIAL_MEMORANDUM_SUB_POINT_MARKER"] = R"((?:[a-z]+[.)]|\d+\)))";
  const std::string& sub_point = p["_OFFICIAL_MEMORANDUM_SUB_POINT_MARKER"];
  compiled("OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE", "^" + sub_point + R"(\s)");
  // The marker is only looked at, so "x; dan b. y" splits into "x" and "b. y" with the marker
  // kept.
  compiled("OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE",
           R"(;\s*(?:dan|atau)\s+(?=)" + sub_point + R"(\s))", I);
  compiled("OFFICIAL_MEMORANDUM_CLOSING_RE", R"(^Demikian\b)", I);
  compiled("DECISION_DECLARATION_RE", R"(^MEMUTUSKAN[\s:]*$)", I);
  // After the ordinal there may be nothing or a colon with text, so a sentence that merely begins
  // with an ordinal fails. S lets that text run over several lines.
  compiled("DECISION_CLAUSE_HEADER_RE",
           R"(^(?:Menetapkan\s*:\s*)?(?P<clause_number>)" + ordinal + R"()(?:\s*:.*)?$)", I | S);
  compiled("INSTRUCTION_DECLARATION_RE", R"((?:meng|di)instruksikan\s*:\s*$)", I);
  compiled("INSTRUCTION_HEADER_RE", R"(^(?:UNTUK\s+)?(?P<instruction_number>)" + ordinal + R"()(?:\s*:.*)?$)",
           I | S);

  // Page boilerplate, running furniture and list shape.
  p["PAGE_NUMBER_DASHES"] = "-–—−";
  // The hyphen comes first in the dash set, so inside the brackets it is a literal and not a
  // range. "- 12 -" matches.
  p["PAGE_NUMBER_BOILERPLATE_PATTERN"] =
      "[" + p["PAGE_NUMBER_DASHES"] + R"(]\s*\d+\s*[)" + p["PAGE_NUMBER_DASHES"] + "]";
  const std::string& page_number = p["PAGE_NUMBER_BOILERPLATE_PATTERN"];
  compiled("PAGE_NUMBER_BOILERPLATE_RE", page_number);
  compiled("LEADING_PAGE_NUMBER_RE", "^" + page_number + R"(\s*)");
  compiled("PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE",
           R"(PRESIDEN\s+REPUBLIK\s+INDONESIA(?:\s+)" + page_number + ")?");
  // The tool name is capped at 25 characters, which limits how much real text after the phrase can
  // be taken with it.
  compiled(
      "SCANNER_WATERMARK_BOILERPLATE_RE",
      R"((?:Scanned|Digitised|Digitized|Dipindai)\s+(?:by|with|using|dengan|oleh)\s+[a-z][\w.\- ]{0,24})", I);
  compiled("SK_NUMBER_BOILERPLATE_RE", R"(SK ?No\.? ?\d+ ?[A-Z]?\.?)", I);
  compiled("PAGE_SK_STAMP_RE", R"(^SK No \d+ A$)", I);
  compiled("IMAGE_PLACEHOLDER_ELEMENT_RE", R"(^\[image_[^\]]+\]$)");
  p["_NEXT_PAGE_PREVIEW_BRACKETED_NUMBER"] = R"(\(\d+[a-z]?\)?)";
  p["_NEXT_PAGE_PREVIEW_MARKER"] = R"((?:\(\d+[a-z]?(?:\) ?| )|(?:\d+\.|[IVXLCDM]+\.|[A-Za-z]\.) ?))";
  // [^\W\d_] is a word character that is neither digit nor underscore, that is, a letter of any
  // script the engine knows.
  p["_NEXT_PAGE_PREVIEW_WORD"] = R"([^\W\d_][\w/-]*)";
  p["_NEXT_PAGE_PREVIEW_NUMBER"] = R"((?:Rp ?)?\d+(?:[.,]\d+)*(?: \([^\W\d_]+(?: [^\W\d_]+){0,3}\))?)";
  // Matches the few words printed at a page foot to announce the next page. "(2) Setiap orang . .
  // ." splits into marker "(2) ", word "Setiap", second word " orang" and the spaced dots. The
  // ellipsis is mandatory; without it ordinary text of two words would match.
  compiled("NEXT_PAGE_PREVIEW_BOILERPLATE_RE",
           p["_NEXT_PAGE_PREVIEW_MARKER"] + "?(?:" + p["_NEXT_PAGE_PREVIEW_WORD"] + "|" +
               p["_NEXT_PAGE_PREVIEW_NUMBER"] + R"()(?: [^\W_][\w/-]*| ?)" +
               p["_NEXT_PAGE_PREVIEW_BRACKETED_NUMBER"] + R"()? ?:? ?(?:\. ?\. ?\.|…))");
  compiled("PAGE_FURNITURE_DIGIT_RUN_RE", R"(\d+)");
  compiled(
      "PAGE_FURNITURE_EXCLUDED_RE",
      R"(^(?:SALINAN\s+)?(?:LAMPIRAN|PENJELASAN|BAB|Pasal|Bagian|Paragraf|Subparagraf|Angka|Ayat|Huruf)\b)",
      I);
  compiled("DISTRIBUTION_LIST_RE", R"(^Tembusan\b)", I);
  // The look-ahead wants a first numbered item or the end of the text, so a sentence that begins
  // with "Mengingat" is not taken for a list heading.
  compiled("PREAMBLE_LIST_RE", R"(^(?:Kepada(?:\s+Yth\.?)?|Yth\.|Mengingat)\s*:?\s*(?=\d+\.\s|$))", I);

  // Annexes, elucidation, enactment tail and amendments.
  compiled("EXPLANATION_RE", R"(^PENJELASAN\b)");
  compiled("PASAL_DEMI_PASAL_RE", R"(PASAL\s+DEMI\s+PASAL)", I);
  // Carries the named group "number", and a group name may be used once per pattern, so embed this
  // piece a single time in each.
  p["ANNEX_NUMBER_PATTERN"] = R"((?P<number>(?:[IVXLCDM]+|\d+)(?:\.[A-Za-z0-9]+)?)\b)";
  const std::string& annex_number = p["ANNEX_NUMBER_PATTERN"];
  compiled("ANNEX_HEADING_RE", R"(^(?:SALINAN\s+)?LAMPIRAN(?:\s+)" + annex_number + R"()?\s*$)", I);
  compiled(
      "ANNEX_REFERENCE_HEADING_RE",
      R"(^(?:SALINAN\s+)?LAMPIRAN(?:\s+)" + annex_number +
          R"()?\s+(?:PERATURAN|UNDANG-UNDANG|KEPUTUSAN|INSTRUKSI|SURAT\s+EDARAN|KETETAPAN)\b.*\bNOMOR\b)",
      I | S);
  // The text is the same as ANNEX_HEADING_RE, but without I: here the heading must be in capitals.
  compiled("ANNEX_BARE_HEADING_LINE_RE", R"(^(?:SALINAN\s+)?LAMPIRAN(?:\s+)" + annex_number + R"()?\s*$)");
  compiled("ANNEX_SALINAN_ONLY_RE", R"(^SALINAN\s*$)", I);
  p["ANNEX_NON_HEADING_FOLLOWER_PATTERN"] = "INI|YANG|SEBAGAIMANA|MERUPAKAN";
  // The possessive ?+ matters. In "LAMPIRAN II YANG" the number is taken and "YANG" rejects the
  // match; if the number could be given back, the look-ahead would see " II" and let the sentence
  // through. The last look-ahead leaves bare headings to the patterns above.
  compiled("ANNEX_LOOSE_HEADING_RE",
           R"(^(?:SALINAN\s+)?LAMPIRAN\b(?:\s+)" + annex_number + R"()?+(?!\s+(?:)" +
               p["ANNEX_NON_HEADING_FOLLOWER_PATTERN"] + R"()\b)(?!$))",
           I);
  compiled("CLOSING_START_RE", "^Agar setiap orang mengetahuinya", I);
  compiled("ENACTMENT_START_RE",
           "^(Agar setiap orang mengetahuinya|Ditetapkan di|Dikeluarkan di|Diundangkan di)", I);
  compiled("GAZETTE_HEADER_START_RE", "^LEMBARAN NEGARA");
  compiled("AMENDMENT_ITEM_RE", R"(^(\d+)\.)");
  compiled("AMENDMENT_OPERATION_RE", R"(\b(diubah|disisipkan|ditambahkan|dihapus)\b)", I);
  p["_AMENDMENT_DIRECTIVE_LEAD_WORDS"] =
      R"((?:Ketentuan|Pasal|Bagian|BAB|Bab|Paragraf|Di\s*antara|Setelah|Judul|Penjelasan|Lampiran))";
  // Compiled without I, so the lead words need their capital; that is why the piece lists both
  // "BAB" and "Bab".
  compiled("AMENDMENT_DIRECTIVE_LEAD_RE", R"(^\d+\.[\s.]*)" + p["_AMENDMENT_DIRECTIVE_LEAD_WORDS"] + R"(\b)");
  compiled("AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE", "^" + p["_AMENDMENT_DIRECTIVE_LEAD_WORDS"] + R"(\b)");
  compiled(
      "AMENDMENT_DIRECTIVE_SUBJECT_RE",
      R"(\bPasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b|\bBAB\s+[IVXLCDM]+\b|\b(?:Bagian|Subbagian)\s+(?:Ke\w+|[IVXLCDM]+|\d+)\b|\b(?:Paragraf|Subparagraf)\s+\d+\b)",
      I);
  compiled("GROUP_INSERT_KIND_RE", R"(^\s*\d+\s*(?:\([^)]*\)\s*)?(?:Bagian|BAB|Paragraf)\b)", I);
  // One of the four named groups is set on a match, and which one tells the kind of unit. Three
  // patterns share this text, so renaming a group changes all of them.
  const std::string group_alternatives =
      R"((?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>)" + ordinal +
      R"()|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b)";
  compiled("AMENDMENT_GROUP_SUBJECT_RE", R"(^\d+\.[\s.]*Judul\s+)" + group_alternatives, I);
  compiled("AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE", R"(^Judul\s+)" + group_alternatives, I);
  compiled("AMENDMENT_GROUP_LOCATIVE_RE", R"(\bdalam\s+)" + group_alternatives, I);
  compiled("DIRECTIVE_GROUP_SUBJECT_RE",
           R"(^\s*(?:\d+\.\s*)?(?:Ketentuan\s+)?(?:Bagian|BAB|Bab|Paragraf|Judul)\b)");
  // [^.]* keeps "tetap" within the first sentence after the item number.
  compiled("TETAP_ONLY_ITEM_RE", R"(^(\d+)\.[^.]*\btetap\b)", I);
  compiled("TARGET_ARTICLE_RE", R"(\bPasal\s+(\d+[A-Z]?)\b)");
  compiled(
      "AMENDMENT_CONTAINER_LEAD_RE",
      R"(^(?:Pasal|Bagian|BAB|Bab|Paragraf|Di\s*antara|Setelah|Judul|Penjelasan|Lampiran)\b|\b(?:Beberapa\s+ketentuan|Ketentuan)\b)",
      I);
  compiled("AMENDMENT_CONTAINER_CITATION_RE",
           R"((?:Undang\s*-\s*Undang|Peraturan|Instruksi|Keputusan)[^:]*?Nomor\s+\S+\s+Tahun\s+\d{4})", I);
  // The colon has to end the text. [^:]*? cannot cross an earlier colon, so the verb belongs to
  // the same lead-in as the closing "sebagai berikut:".
  compiled("AMENDMENT_CONTAINER_TAIL_RE",
           R"(\b(?:diubah|dihapus|disisipkan|ditambahkan)\b(?:[^:]*?\bsebagai\s+berikut\b)?\s*:\s*$)", I);
  compiled("INSERT_SECTION_HEADER_RES_0", R"(^Bagian\s+(?:Ke\w+|Pertama)\b)");
  compiled("INSERT_SECTION_HEADER_RES_1", R"(^BAB\s+[IVXLCDM]+[A-Z]?\b)");
  compiled("INSERT_SECTION_HEADER_RES_2", R"(^Paragraf\s+\d+[A-Z]?\b)");

  // Metadata extraction, dates and citations.
  compiled("STATE_GAZETTE_CONTEXT_RE", "(LEMBARAN NEGARA|TAMBAHAN LEMBARAN NEGARA)", I);
  compiled("COURT_CONTEXT_RE", R"(\b(Putusan|Mahkamah)\b)", I);
  // Every gap is \s*, so words that lost their spaces, as in "LEMBARANNEGARA", still match.
  compiled(
      "STATE_GAZETTE_DECLARATION_RE",
      R"(LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*TAHUN\s*[0-9]{4}\s*NOMOR\s*[0-9]+\b|TAMBAHAN\s*LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*NOMOR\s*[0-9]+\b)");
  compiled("REGULATION_NUMBER_RE", R"(NOMOR(?:\s*:\s*|\s+)((?:[A-Z]+\s*-\s*)?\d+(?:\s*/\s*[\w.]+)*))", I);
  compiled("NOMOR_TAHUN_ALPHA_RE", R"(NOMOR\s+(?-i:([A-Z]{1,5}\.?\s+\d+[A-Z]?))\s+TAHUN\s+(\d{4}))", I);
  compiled("NOMOR_TAHUN_ROMAN_RE", R"(NOMOR\s+(?-i:([IVXLCDM]+))\s+TAHUN\s+(\d{4}))", I);
  // Allows a short abbreviation between number and year: "NOMOR 12 Drt. TAHUN 1951" gives 12 and
  // 1951.
  p["_NOMOR_TAHUN_QUALIFIER"] = R"((?:\s+[A-Za-z]{2,4}\.)?)";
  compiled("NOMOR_TAHUN_RE", R"(NOMOR\s+(\d+))" + p["_NOMOR_TAHUN_QUALIFIER"] + R"(\s+TAHUN\s+(\d{4}))", I);
  compiled("YEAR_RE", R"(\b(20\d{2}|19\d{2})\b)");
  compiled("LEGISLATION_TYPE_FROM_NUMBER_RE", R"(/([A-Z]+)\.)", I);
  p["_REGULATION_TITLE_START"] =
      "UNDANG-UNDANG|PERATURAN|SURAT EDARAN|KEPUTUSAN|INSTRUKSI MENTERI|INSTRUKSI PRESIDEN";
  p["_REGULATION_TITLE_STOP"] = "DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN REPUBLIK INDONESIA,";
  // The look-ahead is tested before each character, so the title stops just before the first stop
  // phrase instead of running to the end of the text, as S would allow.
  compiled("REGULATION_TITLE_RE",
           "(?:" + p["_REGULATION_TITLE_START"] + ")(?:(?!" + p["_REGULATION_TITLE_STOP"] + ").)+", I | S);
  compiled(
      "TENTANG_RE",
      R"((?i)TENTANG\s+((?:(?!DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN REPUBLIK INDONESIA,)[\s\S])+))");
  compiled("AMENDMENT_SUBJECT_RE", R"(^\s*PERUBAHAN(?:\s+\w+){0,2}?\s+ATAS\b)", I);
  compiled("RATIFICATION_RE", R"(^\s*PENETAPAN\b.*MENJADI\s+UNDANG)", I);
  compiled("LEGAL_BASIS_BLOCK_RE", R"((?i)Mengingat\s*:\s*((?:(?!MEMUTUSKAN)[\s\S])+))");
  compiled("LEGAL_BASIS_ITEM_SPLIT_RE", R"((?m)(?=^\d+\.\s))");
  compiled("REVOCATION_INDICATOR_RE", R"(dicabut\s+dan\s+dinyatakan\s+tidak\s+berlaku)", I);
  p["_CITED_REGULATION_TYPE"] = R"((?:Peraturan|Undang-Undang|Keputusan|Instruksi|Surat\s+Edaran|Ketetapan))";
  p["_CITED_REGULATION_NUMBER"] = R"((?:[A-Z]+[-.])?\d+(?:\s*/\s*[\w.]+)*)";
  // The type may stretch by at most 120 characters and cannot cross a comma or colon, so it stays
  // near its "Nomor". "Undang-Undang Nomor 7 Tahun 2021" gives type "Undang-Undang", number "7"
  // and year "2021"; the year group stays unset when no "Tahun" follows.
  compiled("REGULATION_CITATION_RE",
           R"(\b(?P<type>)" + p["_CITED_REGULATION_TYPE"] + R"([\w\s-]{0,120}?)\s+Nomor\s+(?P<number>)" +
               p["_CITED_REGULATION_NUMBER"] + ")" + p["_NOMOR_TAHUN_QUALIFIER"] +
               R"((?:\s+Tahun\s+(?P<year>\d{4}))?)",
           I);
  p["_REVOCATION_ITEM_OPENER"] =
      "(?:" + p["_CITED_REGULATION_TYPE"] + "|Paragraf|Subparagraf|Lampiran|Bab|Bagian|Pasal)";
  // Requiring a known opener after the marker tells a list item from a word that happens to end in
  // a full stop. The opener is part of the match, not a look-ahead.
  compiled("REVOCATION_ITEM_SPLIT_RE",
           R"((?m)(?:^|(?<=[:;])\s*)([a-z]+)[.)]\s+)" + p["_REVOCATION_ITEM_OPENER"] + R"(\b)", I);
  p["_REVOCATION_SCOPE_UNIT_CORE"] =
      R"((?:Pasal\s+(?P<pasal_num>\d+[A-Z]?|[IVXLCDM]+)|ayat\s*\(\s*\d+\s*\)|huruf\s+[A-Za-z]{1,3}|angka\s+(?:\d+|[IVXLCDM]+)|(?P<scope_anchor>Subbagian|Subparagraf|Bagian|Bab|Paragraf|Lampiran)(?:\s+(?:Ke\w+|[IVXLCDM]+|\d+))?))";
  // The $ ties the unit to the end of the text examined; the next pattern is the same core without
  // that tie.
  compiled("REVOCATION_SCOPE_UNIT_RE", p["_REVOCATION_SCOPE_UNIT_CORE"] + "$", I);
  compiled("REVOCATION_SCOPE_UNIT_LEADING_RE", p["_REVOCATION_SCOPE_UNIT_CORE"], I);
  compiled("REVOCATION_SCOPE_CONNECTOR_RE", R"((?:sampai\s+dengan|dan\s*/\s*atau|serta|\bdan\b|,|;)$)", I);
  compiled("REVOCATION_ARBITRARY_SCOPE_RE",
           R"(Pasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b.*\bsepanjang\b|,\s*sepanjang\b)", I);
  // (?m:^) limits line-start matching to the verb branch. The regulation type is only looked at,
  // so a citation search can still begin there.
  compiled("AMENDMENT_DECLARATION_RE",
           R"((?P<opener>beberapa\s+ketentuan\s+dalam)|(?P<verb>(?m:^)[ \t]*mengubah\s+(?=)" +
               p["_CITED_REGULATION_TYPE"] + "))",
           I);
  compiled("AMENDMENT_QUOTED_ITEM_RE", R"((?m)^\s*\d+\.\s)");
  compiled("AMENDMENT_ROMAN_ARTICLE_BOUND_RE", "(?m)^" + roman_core + R"(\s*$)");
  // Four patterns differ in their first word alone. A word added here needs an entry in kNames,
  // since at() throws for an unknown one.
  for (const char* word : {"Ditetapkan", "Disahkan", "Diundangkan", "Dikeluarkan"}) {
    static const std::map<std::string_view, std::string_view> kNames = {{"Ditetapkan", "DITETAPKAN_RE"},
                                                                        {"Disahkan", "DISAHKAN_RE"},
                                                                        {"Diundangkan", "DIUNDANGKAN_RE"},
                                                                        {"Dikeluarkan", "ISSUANCE_RE"}};
    // The groups are day, month and year: "Ditetapkan di Jakarta pada tanggal 5 Juni 2021" gives
    // "5", "Juni" and "2021". Up to two line breaks may separate the place from "pada".
    compiled(
        kNames.at(word),
        R"((?m)(?:^|[.;][ \t]+)[ \t]*)" + std::string(word) +
            R"([ \t]+di[ \t]+(?!dalam\b)[^\r\n]+?(?:\r?\n[ \t]*){0,2}pada[ \t]+tanggal (\d{1,2}) (\w+) (\d{4}))",
        I);
  }
  // Groups 1 to 3 hold an explicit date; group 4 or 5 is set instead when the text points to the
  // promulgation or to the enactment or issuance date.
  compiled(
      "EFFECTIVE_DATE_RE",
      R"((?:mulai|ini) berlaku pada tanggal (?:(\d{1,2}) (\w+) (\d{4})|(diundangkan)|(ditetapkan|dikeluarkan)))",
      I);
  compiled("CLAUSE_SPLIT_RE", R"((?m)^(\(\d+[a-z]?\))\s*)");
  compiled("CITATION_ARTICLE_CLAUSE_RE", R"(\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\))", I);
  // The number and its letter are possessive: the look-ahead may reject the
  // whole number ("Pasal 12 ayat (1)"), never a shortened one ("Pasal 1").
  compiled("CITATION_ARTICLE_RE", R"(\bPasal\s+(\d++[A-Z]?+)(?!\s+ayat\b))", I);
  compiled("CITATION_CLAUSE_ONLY_RE", R"(\bayat\s+\((\d+[a-z]?)\))", I);
  compiled("CITATION_COORDINATED_CLAUSE_RE", R"((?:dan|,|atau|serta)\s+ayat\s+\((\d+[a-z]?)\))", I);
  compiled("ARTICLE_KEYWORD_RE", R"(\bPasal\b)", I);
  // In "PPh Pasal 21" the article number is part of a tax's name. The $ makes this match text that
  // ends right where such a "Pasal" would begin.
  compiled("CITATION_TAX_TERM_PREFIX_RE", R"(\b(?:PPh|Pajak\s+Penghasilan)\s+$)", I);
  return c;
}

const Catalogue& catalogue() {
  static const Catalogue c = build_catalogue();
  return c;
}

// The macro list turns each name into a string, in list order. Later lookups index by enum value,
// so the enum must follow the same order.
constexpr std::string_view kPatternNames[] = {
#define VT_PATTERN_NAME_(name) #name,
    VT_REGULATION_PATTERNS(VT_PATTERN_NAME_)
#undef VT_PATTERN_NAME_
};

constexpr std::string_view kPieceNames[] = {
#define VT_PIECE_NAME_(name) #name,
    VT_REGULATION_PATTERN_PIECES(VT_PIECE_NAME_)
#undef VT_PIECE_NAME_
};

const std::vector<PatternSource>& sources() {
  static const std::vector<PatternSource> out = [] {
    std::vector<PatternSource> rows;
    for (std::string_view name : kPatternNames) {
      // at() throws std::out_of_range for a listed name the catalogue lacks, so such a gap shows
      // on first use.
      const auto& [text, flags] = catalogue().patterns.at(name);
      rows.push_back({name, text, flags});
    }
    return rows;
  }();
  return out;
}

}  // namespace

const std::vector<PatternSource>& pattern_sources() { return sources(); }

const std::vector<std::pair<std::string_view, std::string>>& pattern_pieces() {
  static const std::vector<std::pair<std::string_view, std::string>> out = [] {
    std::vector<std::pair<std::string_view, std::string>> rows;
    for (std::string_view name : kPieceNames) rows.emplace_back(name, catalogue().pieces.at(name));
    return rows;
  }();
  return out;
}

const std::string& pattern_piece(PatternPiece piece) {
  return pattern_pieces()[static_cast<size_t>(piece)].second;
}

// The first call compiles the whole set, so it is slow and a malformed pattern fails there,
// whichever id was asked for. Later calls just index the finished vector.
const re::Pattern& compiled_pattern(PatternId id) {
  static const std::vector<re::Pattern> compiled = [] {
    std::vector<re::Pattern> out;
    for (const PatternSource& s : sources()) out.emplace_back(s.text, s.flags);
    return out;
  }();
  return compiled[static_cast<size_t>(id)];
}

std::array<const re::Pattern*, 3> INSERT_SECTION_HEADER_RES() {
  return {&INSERT_SECTION_HEADER_RES_0(), &INSERT_SECTION_HEADER_RES_1(), &INSERT_SECTION_HEADER_RES_2()};
}

}  // namespace vorn_tessary::id_regulation
