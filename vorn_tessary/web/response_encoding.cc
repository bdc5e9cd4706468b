/*
 * Works out which codec a response body is in and turns its bytes into UTF-8, and separately sorts
 * responses into HTML, XML, other text and binary. response_text asks for a byte order mark, then
 * the header's charset, then the page's own declaration, then guesses from the bytes, and hands
 * the chosen name to decode_text. What passes between these steps is a Python codec name: the two
 * label tables yield it, and icu_name and the hand-written decoders match it by exact spelling, so
 * a codec renamed in one place must be renamed in the others. encode_text goes the other way, from
 * UTF-8 to a named encoding, and response_type uses none of the decoding. The tables and patterns
 * are statics that are only read once built, so the functions can be called in any order.
 */
#include "vorn_tessary/web/response_encoding.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::web {
namespace {

// The Encoding Standard's labels, with the Python codec of each encoding
// as w3lib's resolve_encoding names it ("iso-2022-kr" and the other labels
// of encodings no browser decodes name "replacement").
const std::map<std::string, std::string, std::less<>>& web_labels() {
  // Keys must be in lower case, because both readers, resolve_encoding and declared_label, lower
  // the label before they look it up. Several Latin-1 and ASCII names lead to cp1252, so in a page
  // labelled "iso-8859-1" the byte 0x93 comes out as the curly quote U+201C and not as a control
  // character.
  static const std::map<std::string, std::string, std::less<>> kLabels = {
      {"866", "cp866"},
      {"ansi_x3.4-1968", "cp1252"},
      {"arabic", "iso8859-6"},
      {"ascii", "cp1252"},
      {"asmo-708", "iso8859-6"},
      {"big5", "big5hkscs"},
      {"big5-hkscs", "big5hkscs"},
      {"chinese", "gbk"},
      {"cn-big5", "big5hkscs"},
      {"cp1250", "cp1250"},
      {"cp1251", "cp1251"},
      {"cp1252", "cp1252"},
      {"cp1253", "cp1253"},
      {"cp1254", "cp1254"},
      {"cp1255", "cp1255"},
      {"cp1256", "cp1256"},
      {"cp1257", "cp1257"},
      {"cp1258", "cp1258"},
      {"cp819", "cp1252"},
      {"cp866", "cp866"},
      {"csbig5", "big5hkscs"},
      {"cseuckr", "cp949"},
      {"cseucpkdfmtjapanese", "euc_jp"},
      {"csgb2312", "gbk"},
      {"csibm866", "cp866"},
      {"csiso2022jp", "iso2022_jp"},
      {"csiso2022kr", "replacement"},
      {"csiso58gb231280", "gbk"},
      {"csiso88596e", "iso8859-6"},
      {"csiso88596i", "iso8859-6"},
      {"csiso88598e", "iso8859-8"},
      {"csiso88598i", "iso8859-8"},
      {"csisolatin1", "cp1252"},
      {"csisolatin2", "iso8859-2"},
      {"csisolatin3", "iso8859-3"},
      {"csisolatin4", "iso8859-4"},
      {"csisolatin5", "cp1254"},
      {"csisolatin6", "iso8859-10"},
      {"csisolatin9", "iso8859-15"},
      {"csisolatinarabic", "iso8859-6"},
      {"csisolatincyrillic", "iso8859-5"},
      {"csisolatingreek", "iso8859-7"},
      {"csisolatinhebrew", "iso8859-8"},
      {"cskoi8r", "koi8-r"},
      {"csksc56011987", "cp949"},
      {"csmacintosh", "mac-roman"},
      {"csshiftjis", "cp932"},
      {"csunicode", "utf-16-le"},
      {"cyrillic", "iso8859-5"},
      {"dos-874", "cp874"},
      {"ecma-114", "iso8859-6"},
      {"ecma-118", "iso8859-7"},
      {"elot_928", "iso8859-7"},
      {"euc-jp", "euc_jp"},
      {"euc-kr", "cp949"},
      {"gb18030", "gb18030"},
      {"gb2312", "gbk"},
      {"gb_2312", "gbk"},
      {"gb_2312-80", "gbk"},
      {"gbk", "gbk"},
      {"greek", "iso8859-7"},
      {"greek8", "iso8859-7"},
      {"hebrew", "iso8859-8"},
      {"hz-gb-2312", "replacement"},
      {"ibm819", "cp1252"},
      {"ibm866", "cp866"},
      {"iso-10646-ucs-2", "utf-16-le"},
      {"iso-2022-cn", "replacement"},
      {"iso-2022-cn-ext", "replacement"},
      {"iso-2022-jp", "iso2022_jp"},
      {"iso-2022-kr", "replacement"},
      {"iso-8859-1", "cp1252"},
      {"iso-8859-10", "iso8859-10"},
      {"iso-8859-11", "cp874"},
      {"iso-8859-13", "iso8859-13"},
      {"iso-8859-14", "iso8859-14"},
      {"iso-8859-15", "iso8859-15"},
      {"iso-8859-16", "iso8859-16"},
      {"iso-8859-2", "iso8859-2"},
      {"iso-8859-3", "iso8859-3"},
      {"iso-8859-4", "iso8859-4"},
      {"iso-8859-5", "iso8859-5"},
      {"iso-8859-6", "iso8859-6"},
      {"iso-8859-6-e", "iso8859-6"},
      {"iso-8859-6-i", "iso8859-6"},
      {"iso-8859-7", "iso8859-7"},
      {"iso-8859-8", "iso8859-8"},
      {"iso-8859-8-e", "iso8859-8"},
      {"iso-8859-8-i", "iso8859-8"},
      {"iso-8859-9", "cp1254"},
      {"iso-ir-100", "cp1252"},
      {"iso-ir-101", "iso8859-2"},
      {"iso-ir-109", "iso8859-3"},
      {"iso-ir-110", "iso8859-4"},
      {"iso-ir-126", "iso8859-7"},
      {"iso-ir-127", "iso8859-6"},
      {"iso-ir-138", "iso8859-8"},
      {"iso-ir-144", "iso8859-5"},
      {"iso-ir-148", "cp1254"},
      {"iso-ir-149", "cp949"},
      {"iso-ir-157", "iso8859-10"},
      {"iso-ir-58", "gbk"},
      {"iso8859-1", "cp1252"},
      {"iso8859-10", "iso8859-10"},
      {"iso8859-11", "cp874"},
      {"iso8859-13", "iso8859-13"},
      {"iso8859-14", "iso8859-14"},
      {"iso8859-15", "iso8859-15"},
      {"iso8859-2", "iso8859-2"},
      {"iso8859-3", "iso8859-3"},
      {"iso8859-4", "iso8859-4"},
      {"iso8859-5", "iso8859-5"},
      {"iso8859-6", "iso8859-6"},
      {"iso8859-7", "iso8859-7"},
      {"iso8859-8", "iso8859-8"},
      {"iso8859-9", "cp1254"},
      {"iso88591", "cp1252"},
      {"iso885910", "iso8859-10"},
      {"iso885911", "cp874"},
      {"iso885913", "iso8859-13"},
      {"iso885914", "iso8859-14"},
      {"iso885915", "iso8859-15"},
      {"iso88592", "iso8859-2"},
      {"iso88593", "iso8859-3"},
      {"iso88594", "iso8859-4"},
      {"iso88595", "iso8859-5"},
      {"iso88596", "iso8859-6"},
      {"iso88597", "iso8859-7"},
      {"iso88598", "iso8859-8"},
      {"iso88599", "cp1254"},
      {"iso_8859-1", "cp1252"},
      {"iso_8859-15", "iso8859-15"},
      {"iso_8859-1:1987", "cp1252"},
      {"iso_8859-2", "iso8859-2"},
      {"iso_8859-2:1987", "iso8859-2"},
      {"iso_8859-3", "iso8859-3"},
      {"iso_8859-3:1988", "iso8859-3"},
      {"iso_8859-4", "iso8859-4"},
      {"iso_8859-4:1988", "iso8859-4"},
      {"iso_8859-5", "iso8859-5"},
      {"iso_8859-5:1988", "iso8859-5"},
      {"iso_8859-6", "iso8859-6"},
      {"iso_8859-6:1987", "iso8859-6"},
      {"iso_8859-7", "iso8859-7"},
      {"iso_8859-7:1987", "iso8859-7"},
      {"iso_8859-8", "iso8859-8"},
      {"iso_8859-8:1988", "iso8859-8"},
      {"iso_8859-9", "cp1254"},
      {"iso_8859-9:1989", "cp1254"},
      {"koi", "koi8-r"},
      {"koi8", "koi8-r"},
      {"koi8-r", "koi8-r"},
      {"koi8-ru", "koi8-u"},
      {"koi8-u", "koi8-u"},
      {"koi8_r", "koi8-r"},
      {"korean", "cp949"},
      {"ks_c_5601-1987", "cp949"},
      {"ks_c_5601-1989", "cp949"},
      {"ksc5601", "cp949"},
      {"ksc_5601", "cp949"},
      {"l1", "cp1252"},
      {"l2", "iso8859-2"},
      {"l3", "iso8859-3"},
      {"l4", "iso8859-4"},
      {"l5", "cp1254"},
      {"l6", "iso8859-10"},
      {"l9", "iso8859-15"},
      {"latin1", "cp1252"},
      {"latin2", "iso8859-2"},
      {"latin3", "iso8859-3"},
      {"latin4", "iso8859-4"},
      {"latin5", "cp1254"},
      {"latin6", "iso8859-10"},
      {"logical", "iso8859-8"},
      {"mac", "mac-roman"},
      {"macintosh", "mac-roman"},
      {"ms932", "cp932"},
      {"ms_kanji", "cp932"},
      {"replacement", "replacement"},
      {"shift-jis", "cp932"},
      {"shift_jis", "cp932"},
      {"sjis", "cp932"},
      {"sun_eu_greek", "iso8859-7"},
      {"tis-620", "cp874"},
      {"ucs-2", "utf-16-le"},
      {"unicode", "utf-16-le"},
      {"unicode-1-1-utf-8", "utf-8"},
      {"unicode11utf8", "utf-8"},
      {"unicode20utf8", "utf-8"},
      {"unicodefeff", "utf-16-le"},
      {"unicodefffe", "utf-16-be"},
      {"us-ascii", "cp1252"},
      {"utf-16", "utf-16-le"},
      {"utf-16be", "utf-16-be"},
      {"utf-16le", "utf-16-le"},
      {"utf-8", "utf-8"},
      {"utf8", "utf-8"},
      {"visual", "iso8859-8"},
      {"windows-1250", "cp1250"},
      {"windows-1251", "cp1251"},
      {"windows-1252", "cp1252"},
      {"windows-1253", "cp1253"},
      {"windows-1254", "cp1254"},
      {"windows-1255", "cp1255"},
      {"windows-1256", "cp1256"},
      {"windows-1257", "cp1257"},
      {"windows-1258", "cp1258"},
      {"windows-31j", "cp932"},
      {"windows-874", "cp874"},
      {"windows-949", "cp949"},
      {"x-cp1250", "cp1250"},
      {"x-cp1251", "cp1251"},
      {"x-cp1252", "cp1252"},
      {"x-cp1253", "cp1253"},
      {"x-cp1254", "cp1254"},
      {"x-cp1255", "cp1255"},
      {"x-cp1256", "cp1256"},
      {"x-cp1257", "cp1257"},
      {"x-cp1258", "cp1258"},
      {"x-euc-jp", "euc_jp"},
      {"x-gbk", "gbk"},
      {"x-mac-cyrillic", "mac-cyrillic"},
      {"x-mac-roman", "mac-roman"},
      {"x-mac-ukrainian", "mac-cyrillic"},
      {"x-sjis", "cp932"},
      {"x-unicode20utf8", "utf-8"},
      {"x-user-defined", "x-user-defined"},
      {"x-x-big5", "big5hkscs"},
  };
  return kLabels;
}

// Every codec name and alias of Python's codec registry, as
// encodings.normalize_encoding leaves it, whose codec stands for an
// encoding of the Encoding Standard, with that encoding's Python codec as
// resolve_encoding names it ("latin_1" is "cp1252", "gb2312_80" is
// "gbk"). Codecs that are no web encoding (UTF-32, UTF-7, "base64",
// "idna", the escape codecs) are not here.
const std::map<std::string, std::string, std::less<>>& codec_labels() {
  // Keys must have the form normalize_label produces: lower case, with "_" for other punctuation,
  // so a key with a hyphen could never be found. Dots survive normalising, which is why
  // "ansi_x3.4_1968" has one. "Latin-1" shows why this table is needed: the web table has just
  // "latin1", but the normalised "latin_1" is here and gives cp1252.
  static const std::map<std::string, std::string, std::less<>> kLabels = {
      {"1250", "cp1250"},
      {"1251", "cp1251"},
      {"1252", "cp1252"},
      {"1253", "cp1253"},
      {"1254", "cp1254"},
      {"1255", "cp1255"},
      {"1256", "cp1256"},
      {"1257", "cp1257"},
      {"1258", "cp1258"},
      {"646", "cp1252"},
      {"866", "cp866"},
      {"8859", "cp1252"},
      {"932", "cp932"},
      {"936", "gbk"},
      {"949", "cp949"},
      {"950", "big5hkscs"},
      {"ansi_x3.4_1968", "cp1252"},
      {"ansi_x3.4_1986", "cp1252"},
      {"ansi_x3_4_1968", "cp1252"},
      {"arabic", "iso8859-6"},
      {"ascii", "cp1252"},
      {"asmo_708", "iso8859-6"},
      {"big5", "big5hkscs"},
      {"big5_hkscs", "big5hkscs"},
      {"big5_tw", "big5hkscs"},
      {"big5hkscs", "big5hkscs"},
      {"chinese", "gbk"},
      {"cp1250", "cp1250"},
      {"cp1251", "cp1251"},
      {"cp1252", "cp1252"},
      {"cp1253", "cp1253"},
      {"cp1254", "cp1254"},
      {"cp1255", "cp1255"},
      {"cp1256", "cp1256"},
      {"cp1257", "cp1257"},
      {"cp1258", "cp1258"},
      {"cp367", "cp1252"},
      {"cp65001", "utf-8"},
      {"cp819", "cp1252"},
      {"cp866", "cp866"},
      {"cp874", "cp874"},
      {"cp932", "cp932"},
      {"cp936", "gbk"},
      {"cp949", "cp949"},
      {"cp950", "big5hkscs"},
      {"csascii", "cp1252"},
      {"csbig5", "big5hkscs"},
      {"csibm866", "cp866"},
      {"csiso2022jp", "iso2022_jp"},
      {"csiso2022kr", "replacement"},
      {"csiso58gb231280", "gbk"},
      {"csisolatin1", "cp1252"},
      {"csisolatin2", "iso8859-2"},
      {"csisolatin3", "iso8859-3"},
      {"csisolatin4", "iso8859-4"},
      {"csisolatin5", "cp1254"},
      {"csisolatin6", "iso8859-10"},
      {"csisolatinarabic", "iso8859-6"},
      {"csisolatincyrillic", "iso8859-5"},
      {"csisolatingreek", "iso8859-7"},
      {"csisolatinhebrew", "iso8859-8"},
      {"cskoi8r", "koi8-r"},
      {"csshiftjis", "cp932"},
      {"cyrillic", "iso8859-5"},
      {"ecma_114", "iso8859-6"},
      {"ecma_118", "iso8859-7"},
      {"elot_928", "iso8859-7"},
      {"euc_cn", "gbk"},
      {"euc_jp", "euc_jp"},
      {"euc_kr", "cp949"},
      {"euccn", "gbk"},
      {"eucgb2312_cn", "gbk"},
      {"eucjp", "euc_jp"},
      {"euckr", "cp949"},
      {"gb18030", "gb18030"},
      {"gb18030_2000", "gb18030"},
      {"gb2312", "gbk"},
      {"gb2312_1980", "gbk"},
      {"gb2312_80", "gbk"},
      {"gbk", "gbk"},
      {"greek", "iso8859-7"},
      {"greek8", "iso8859-7"},
      {"hebrew", "iso8859-8"},
      {"hkscs", "big5hkscs"},
      {"hz", "replacement"},
      {"hz_gb", "replacement"},
      {"hz_gb_2312", "replacement"},
      {"hzgb", "replacement"},
      {"ibm367", "cp1252"},
      {"ibm819", "cp1252"},
      {"ibm866", "cp866"},
      {"iso2022_jp", "iso2022_jp"},
      {"iso2022_kr", "replacement"},
      {"iso2022jp", "iso2022_jp"},
      {"iso2022kr", "replacement"},
      {"iso646_us", "cp1252"},
      {"iso8859", "cp1252"},
      {"iso8859_1", "cp1252"},
      {"iso8859_10", "iso8859-10"},
      {"iso8859_11", "cp874"},
      {"iso8859_13", "iso8859-13"},
      {"iso8859_14", "iso8859-14"},
      {"iso8859_15", "iso8859-15"},
      {"iso8859_16", "iso8859-16"},
      {"iso8859_2", "iso8859-2"},
      {"iso8859_3", "iso8859-3"},
      {"iso8859_4", "iso8859-4"},
      {"iso8859_5", "iso8859-5"},
      {"iso8859_6", "iso8859-6"},
      {"iso8859_7", "iso8859-7"},
      {"iso8859_8", "iso8859-8"},
      {"iso8859_9", "cp1254"},
      {"iso_2022_jp", "iso2022_jp"},
      {"iso_2022_kr", "replacement"},
      {"iso_646.irv_1991", "cp1252"},
      {"iso_8859_1", "cp1252"},
      {"iso_8859_10", "iso8859-10"},
      {"iso_8859_10_1992", "iso8859-10"},
      {"iso_8859_11", "cp874"},
      {"iso_8859_11_2001", "cp874"},
      {"iso_8859_13", "iso8859-13"},
      {"iso_8859_14", "iso8859-14"},
      {"iso_8859_14_1998", "iso8859-14"},
      {"iso_8859_15", "iso8859-15"},
      {"iso_8859_16", "iso8859-16"},
      {"iso_8859_16_2001", "iso8859-16"},
      {"iso_8859_1_1987", "cp1252"},
      {"iso_8859_2", "iso8859-2"},
      {"iso_8859_2_1987", "iso8859-2"},
      {"iso_8859_3", "iso8859-3"},
      {"iso_8859_3_1988", "iso8859-3"},
      {"iso_8859_4", "iso8859-4"},
      {"iso_8859_4_1988", "iso8859-4"},
      {"iso_8859_5", "iso8859-5"},
      {"iso_8859_5_1988", "iso8859-5"},
      {"iso_8859_6", "iso8859-6"},
      {"iso_8859_6_1987", "iso8859-6"},
      {"iso_8859_7", "iso8859-7"},
      {"iso_8859_7_1987", "iso8859-7"},
      {"iso_8859_8", "iso8859-8"},
      {"iso_8859_8_1988", "iso8859-8"},
      {"iso_8859_9", "cp1254"},
      {"iso_8859_9_1989", "cp1254"},
      {"iso_celtic", "iso8859-14"},
      {"iso_ir_100", "cp1252"},
      {"iso_ir_101", "iso8859-2"},
      {"iso_ir_109", "iso8859-3"},
      {"iso_ir_110", "iso8859-4"},
      {"iso_ir_126", "iso8859-7"},
      {"iso_ir_127", "iso8859-6"},
      {"iso_ir_138", "iso8859-8"},
      {"iso_ir_144", "iso8859-5"},
      {"iso_ir_148", "cp1254"},
      {"iso_ir_157", "iso8859-10"},
      {"iso_ir_166", "cp874"},
      {"iso_ir_199", "iso8859-14"},
      {"iso_ir_226", "iso8859-16"},
      {"iso_ir_58", "gbk"},
      {"iso_ir_6", "cp1252"},
      {"koi8_r", "koi8-r"},
      {"koi8_u", "koi8-u"},
      {"korean", "cp949"},
      {"ks_c_5601", "cp949"},
      {"ks_c_5601_1987", "cp949"},
      {"ks_x_1001", "cp949"},
      {"ksc5601", "cp949"},
      {"ksx1001", "cp949"},
      {"l1", "cp1252"},
      {"l10", "iso8859-16"},
      {"l2", "iso8859-2"},
      {"l3", "iso8859-3"},
      {"l4", "iso8859-4"},
      {"l5", "cp1254"},
      {"l6", "iso8859-10"},
      {"l7", "iso8859-13"},
      {"l8", "iso8859-14"},
      {"l9", "iso8859-15"},
      {"latin", "cp1252"},
      {"latin1", "cp1252"},
      {"latin10", "iso8859-16"},
      {"latin2", "iso8859-2"},
      {"latin3", "iso8859-3"},
      {"latin4", "iso8859-4"},
      {"latin5", "cp1254"},
      {"latin6", "iso8859-10"},
      {"latin7", "iso8859-13"},
      {"latin8", "iso8859-14"},
      {"latin9", "iso8859-15"},
      {"latin_1", "cp1252"},
      {"mac_cyrillic", "mac-cyrillic"},
      {"mac_roman", "mac-roman"},
      {"maccyrillic", "mac-cyrillic"},
      {"macintosh", "mac-roman"},
      {"macroman", "mac-roman"},
      {"ms932", "cp932"},
      {"ms936", "gbk"},
      {"ms949", "cp949"},
      {"ms950", "big5hkscs"},
      {"ms_kanji", "cp932"},
      {"mskanji", "cp932"},
      {"s_jis", "cp932"},
      {"shift_jis", "cp932"},
      {"shiftjis", "cp932"},
      {"sjis", "cp932"},
      {"thai", "cp874"},
      {"tis620", "cp874"},
      {"tis_620", "cp874"},
      {"tis_620_0", "cp874"},
      {"tis_620_2529_0", "cp874"},
      {"tis_620_2529_1", "cp874"},
      {"u16", "utf-16-le"},
      {"u8", "utf-8"},
      {"u_jis", "euc_jp"},
      {"uhc", "cp949"},
      {"ujis", "euc_jp"},
      {"unicodebigunmarked", "utf-16-be"},
      {"unicodelittleunmarked", "utf-16-le"},
      {"us", "cp1252"},
      {"us_ascii", "cp1252"},
      {"utf", "utf-8"},
      {"utf16", "utf-16-le"},
      {"utf8", "utf-8"},
      {"utf8_ucs2", "utf-8"},
      {"utf8_ucs4", "utf-8"},
      {"utf_16", "utf-16-le"},
      {"utf_16_be", "utf-16-be"},
      {"utf_16_le", "utf-16-le"},
      {"utf_16be", "utf-16-be"},
      {"utf_16le", "utf-16-le"},
      {"utf_8", "utf-8"},
      {"windows_1250", "cp1250"},
      {"windows_1251", "cp1251"},
      {"windows_1252", "cp1252"},
      {"windows_1253", "cp1253"},
      {"windows_1254", "cp1254"},
      {"windows_1255", "cp1255"},
      {"windows_1256", "cp1256"},
      {"windows_1257", "cp1257"},
      {"windows_1258", "cp1258"},
      {"x_mac_japanese", "cp932"},
      {"x_mac_korean", "cp949"},
      {"x_mac_simp_chinese", "gbk"},
      {"x_mac_trad_chinese", "big5hkscs"},
      // Codecs the crawl's encoding library registers with Python.
      {"replacement", "replacement"},
      {"x_user_defined", "x-user-defined"},
  };
  return kLabels;
}

// The ICU converter that decodes each codec as Python does.
const char* icu_name(std::string_view codec) {
  // The result is null for a codec without an entry, and callers must test for it. "utf-8" is left
  // out because decode_text ends in its own UTF-8 decoder, and "cp1252" because decode_cp1252 does
  // that by hand; encode_text supplies ICU's name for it itself. Some keys, such as "utf-32" and
  // "euc_kr", are values in neither label table and serve a caller who passes the codec name
  // straight to decode_text.
  static const std::map<std::string, const char*, std::less<>> kNames = {
      {"utf-16", "UTF-16"},          {"utf-16-le", "UTF-16LE"},
      {"utf-16-be", "UTF-16BE"},     {"utf-32", "UTF-32"},
      {"utf-32-le", "UTF-32LE"},     {"utf-32-be", "UTF-32BE"},
      {"cp1250", "windows-1250"},    {"cp1251", "windows-1251"},
      {"cp1253", "windows-1253"},    {"cp1254", "windows-1254"},
      {"cp1255", "windows-1255"},    {"cp1256", "windows-1256"},
      {"cp1257", "windows-1257"},    {"cp1258", "windows-1258"},
      {"koi8-r", "KOI8-R"},          {"koi8-u", "KOI8-U"},
      {"cp866", "IBM866"},           {"cp874", "windows-874"},
      {"cp932", "windows-31j"},      {"euc_jp", "EUC-JP"},
      {"cp949", "windows-949"},      {"euc_kr", "EUC-KR"},
      {"gb18030", "GB18030"},        {"big5hkscs", "Big5-HKSCS"},
      {"mac-roman", "macintosh"},    {"mac-cyrillic", "x-mac-cyrillic"},
      {"iso2022_jp", "ISO-2022-JP"}, {"iso8859-2", "ISO-8859-2"},
      {"iso8859-3", "ISO-8859-3"},   {"iso8859-4", "ISO-8859-4"},
      {"iso8859-5", "ISO-8859-5"},   {"iso8859-6", "ISO-8859-6"},
      {"iso8859-7", "ISO-8859-7"},   {"iso8859-8", "ISO-8859-8"},
      {"iso8859-9", "ISO-8859-9"},   {"iso8859-10", "ISO-8859-10"},
      {"iso8859-11", "ISO-8859-11"}, {"iso8859-13", "ISO-8859-13"},
      {"iso8859-14", "ISO-8859-14"}, {"iso8859-15", "ISO-8859-15"},
      {"iso8859-16", "ISO-8859-16"},
  };
  const auto it = kNames.find(codec);
  return it == kNames.end() ? nullptr : it->second;
}

// cp1252's bytes 0x80 to 0x9F; 0 marks the five it leaves undefined.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// windows-1252 as browsers decode it: the five bytes cp1252 leaves
// undefined read as the C1 controls of the same number.
std::string decode_cp1252(std::string_view bytes) {
  std::string out;
  // A starting size for mostly ASCII text. A byte above 0x7F takes two or three bytes in UTF-8, so
  // the string may still grow beyond this.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    if (u < 0x80) {
      out.push_back(b);
    } else if (u < 0xA0) {
      // The index is the byte less 0x80: 0x80 reads entry 0 and gives U+20AC, while 0x81 finds a
      // zero in entry 1 and falls back to its own number, U+0081. Without the fallback the five
      // undefined bytes would turn into NUL characters.
      append_utf8(kCp1252High[u - 0x80] ? kCp1252High[u - 0x80] : u, out);
    } else {
      // From 0xA0 up, windows-1252 and Unicode use the same numbers, so no table is needed: 0xE9
      // is U+00E9, written as the two bytes C3 A9.
      append_utf8(u, out);
    }
  }
  return out;
}

// x-user-defined: ASCII as it is, bytes 0x80-0xFF at U+F780-U+F7FF.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    // The low eight bits of the resulting character are the original byte, so the mapping loses
    // nothing: 0xFF becomes 0xF780 + 0x7F = U+F7FF, whose low byte is 0xFF again.
    if (u < 0x80)
      out.push_back(b);
    else
      append_utf8(0xF780 + (u - 0x80), out);
  }
  return out;
}

// The common last resort: decode_text ends here for UTF-8 itself and for names icu_name doesn't
// know, and decode_icu comes here when its converter can't be opened.
std::string decode_utf8_replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_replace(bytes, out);
  return out;
}

bool valid_utf8(std::string_view bytes) { return invalid_utf8_at(bytes) == std::string_view::npos; }

// cp1252 leaves five bytes undefined; a strict decoder refuses them.
bool cp1252_defines(std::string_view bytes) {
  // The bytes searched for are 0x81, 0x8D, 0x8F, 0x90 and 0x9D, the zeros of kCp1252High.
  // decode_cp1252 accepts these as well, so the answer here tells response_text whether cp1252 is
  // a plausible guess, not whether decoding would succeed. An empty text passes.
  return std::none_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 && u < 0xA0 && kCp1252High[u - 0x80] == 0;
  });
}

// Decodes the whole text in one call with a converter opened for that call alone, so no shift
// state carries over from one text to the next. The unique_ptr closes the converter on each way
// out.
std::string decode_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter_name, &status), ucnv_close);
  if (U_FAILURE(status)) return decode_utf8_replace(bytes);
  // Bytes the converter can't decode don't stop it: ICU's default callback writes a substitution
  // character and goes on.
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Bytes mapped so that a str pattern over them behaves as the bytes pattern
// would: bytes above 0x7F are neither word characters nor spaces, and
// 0x1C-0x1F are no spaces in a bytes pattern.
std::string as_ascii_subject(std::string_view bytes) {
  // One byte replaces one byte, so offsets in the result are also offsets in the header. Changing
  // the text costs the caller nothing, because the labels it accepts consist of word characters
  // and hyphens, and neither "`" nor 0x01 is one of those. A label with such a byte is therefore
  // refused, not misread.
  std::string out(bytes);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80)
      c = '`';
    else if (u >= 0x1C && u <= 0x1F)
      c = '\x01';
  }
  return out;
}

// Brings a label into the key form of codec_labels and of encode_text's table of wide codecs. "
// ISO_8859--1 " becomes "iso_8859_1": the underscore is itself a separator, and the double hyphen
// collapses into one. A label of punctuation alone, without a dot, gives an empty name.
std::string normalize_label(std::string_view label) {
  // encodings.normalize_encoding: runs of characters other than ASCII
  // letters, digits and "." become one "_", none at either end.
  std::string out;
  // The "_" is held back until another kept character follows, so a run at the end writes nothing.
  // The test for an empty output does the same for a run at the start.
  bool pending = false;
  for (char c : label) {
    const auto u = static_cast<unsigned char>(c);
    // The range test keeps bytes above 0x7F from counting as letters under some C locales; they
    // are separators here.
    if ((u < 0x80 && std::isalnum(u)) || c == '.') {
      if (pending && !out.empty()) out.push_back('_');
      pending = false;
      out.push_back(static_cast<char>(std::tolower(u)));
    } else {
      pending = true;
    }
  }
  return out;
}

}  // namespace

// Gives the codec name for a label from outside, such as a header's charset, or nullopt when it is
// blank or in neither table. The web table is asked first, so its reading wins for a name both
// hold. declared_label is the narrower counterpart for labels found inside a page.
std::optional<std::string> resolve_encoding(std::string_view label) {
  // An Encoding Standard label, ASCII white space around it and its case
  // aside, else a name Python's codec registry finds.
  const size_t begin = label.find_first_not_of(" \t\n\f\r");
  if (begin == std::string_view::npos) return std::nullopt;
  // Since a character other than white space was found from the front, the search from the back
  // finds one too, and adding 1 can't wrap round from npos.
  const size_t end = label.find_last_not_of(" \t\n\f\r") + 1;
  std::string web(label.substr(begin, end - begin));
  for (char& c : web) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const auto it = web_labels().find(web); it != web_labels().end()) return it->second;
  // Starts again from the label as given, not from the trimmed copy, since normalising drops the
  // white space at both ends anyway.
  std::string name = normalize_label(label);
  const auto& codecs = codec_labels();
  auto it = codecs.find(name);
  if (it == codecs.end()) {
    // Names with a dot are tried as they stand first, because some keys contain one. Only then do
    // dots become "_": "iso.8859.1" misses at first and is found as "iso_8859_1".
    std::replace(name.begin(), name.end(), '.', '_');
    it = codecs.find(name);
  }
  if (it == codecs.end()) return std::nullopt;
  return it->second;
}

// Finds the charset parameter in two stages: a single pattern settles ordinary headers, and a walk
// over the parameters is made only if a quote stands before the match. A missing charset and an
// unknown label both give nullopt, so response_text goes on to the page's own declaration in
// either case.
std::optional<std::string> http_content_type_encoding(std::string_view content_type) {
  // "charset" has to begin a parameter, and the label has to be followed by white space, ";", ","
  // or the end. The closing lookahead rejects "charset=utf-8/x" outright, where the pattern would
  // otherwise settle for "utf-8".
  static const re::Pattern kCharset(R"re((?:^|;)[ \t]*charset=(?:"([\w-]+)"|([\w-]+))(?![^\s;,]))re",
                                    re::IGNORECASE);
  // Each parameter with its quoted value or token, for a header whose
  // quotes may hide a "charset=".
  static const re::Pattern kParameter(
      R"re((?:^|;)[ \t]*(?P<name>[^\s;=]+)=(?:"(?P<quoted>[^"\\]*(?:\\.[^"\\]*)*)"(?![^\s;,])|(?P<token>[^;,\s]*)))re");
  static const re::Pattern kLabel(R"([\w-]+)");
  if (content_type.empty()) return std::nullopt;
  const std::string subject = as_ascii_subject(content_type);
  const auto m = kCharset.search(subject);
  if (!m) return std::nullopt;
  // With no quote at all, find returns npos, the largest value, and the test holds. A quote at or
  // after the start of the match belongs to the charset's own value or to something later. An
  // earlier one may enclose the match, as in "text/html; x="; charset=koi8-r; "; charset=utf-8",
  // where the first pattern hits koi8-r and the walk below gets utf-8.
  if (subject.find('"') >= m->byte_start()) {
    return resolve_encoding(m->matched(1) && !m->group(1).empty() ? m->group(1) : m->group(2));
  }
  // Quoted values are consumed whole, so a ";" within one starts no new parameter. A charset whose
  // value isn't a plain label is passed over and the walk continues, but the first one with a
  // plain label decides, even if resolve_encoding doesn't know it.
  for (const re::Match& p : kParameter.finditer(subject)) {
    if (to_lower(p.group("name")) != "charset") continue;
    const std::string_view label = p.matched("quoted") ? p.group("quoted") : p.group("token");
    if (kLabel.fullmatch(label)) return resolve_encoding(label);
  }
  return std::nullopt;
}

namespace {

// HTML's white space lacks the vertical tab that std::isspace accepts. Like ascii_lower, this test
// is written out so that it doesn't depend on the C locale.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so the prefix must be given in lower case. The min keeps the
// subtraction from wrapping when `at` lies past the end: with a size of 3 and `at` of 5 it leaves
// 3 - 3 = 0 characters, too few for any prefix that isn't empty.
bool starts_with_nocase(std::string_view s, size_t at, std::string_view prefix) {
  if (s.size() - std::min(at, s.size()) < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[at + i]) != prefix[i]) return false;
  }
  return true;
}

// The encoding an Encoding Standard label names, as a page's own
// declaration is read: Python's other codec names count for nothing here,
// and as browsers do, a page that declares UTF-16 in its own bytes is no
// UTF-16 and x-user-defined reads as windows-1252.
std::optional<std::string> declared_label(std::string_view label) {
  const size_t begin = label.find_first_not_of(" \t\n\f\r");
  if (begin == std::string_view::npos) return std::nullopt;
  std::string key(label.substr(begin, label.find_last_not_of(" \t\n\f\r") + 1 - begin));
  for (char& c : key) c = ascii_lower(c);
  const auto it = web_labels().find(key);
  // This is where a page is held to a stricter rule than a header: "latin_1" in a Content-Type
  // resolves through the codec table, but in a page it counts as no declaration.
  if (it == web_labels().end()) return std::nullopt;
  // Covers both byte orders. The declaration was found by reading the bytes as ASCII, which would
  // have failed on real UTF-16, so the label can't be right.
  if (it->second.starts_with("utf-16")) return "utf-8";
  if (it->second == "x-user-defined") return "cp1252";
  return it->second;
}

// One attribute as next_attribute reads it, already in ASCII lower case. An empty value stands
// both for an attribute without "=" and for one set to nothing; meta_charset treats the two alike.
struct Attribute {
  std::string name, value;
};

// The next attribute of a tag from `pos` (names and values in ASCII lower
// case), as the HTML encoding pre-scan reads one; nullopt at the tag's ">"
// or the end of the text. `pos` is left after the attribute.
std::optional<Attribute> next_attribute(std::string_view s, size_t& pos) {
  while (pos < s.size() && (is_html_space(s[pos]) || s[pos] == '/')) ++pos;
  // At ">" the position stays on that character, so further calls keep returning nullopt, and the
  // caller's search for the next "<" goes on from there.
  if (pos >= s.size() || s[pos] == '>') return std::nullopt;
  Attribute a;
  // Collects the name. A "=" in first place is part of the name and not a separator, so "=x=y"
  // reads as the name "=x" with the value "y".
  for (;; ++pos) {
    if (pos >= s.size()) return a;
    const char c = s[pos];
    if (c == '=' && !a.name.empty()) break;
    // White space ends the name but not yet the attribute, as "charset = utf-8" must read like
    // "charset=utf-8". If no "=" follows, `pos` already stands on the next attribute's first
    // character, ready for the next call.
    if (is_html_space(c)) {
      while (pos < s.size() && is_html_space(s[pos])) ++pos;
      if (pos >= s.size() || s[pos] != '=') return a;
      break;
    }
    if (c == '/' || c == '>') return a;
    a.name.push_back(ascii_lower(c));
  }
  ++pos;  // the "="
  while (pos < s.size() && is_html_space(s[pos])) ++pos;
  // "charset=>" has an empty value, and the ">" is left in place so that the next call sees the
  // end of the tag.
  if (pos >= s.size() || s[pos] == '>') return a;
  // Between quotes, ">" and white space are ordinary characters, and only the same kind of quote
  // closes the value. If it never comes, the value runs to the end of the text and the next call
  // returns nullopt.
  if (s[pos] == '"' || s[pos] == '\'') {
    const char quote = s[pos++];
    for (; pos < s.size(); ++pos) {
      if (s[pos] == quote) {
        ++pos;
        return a;
      }
      a.value.push_back(ascii_lower(s[pos]));
    }
    return a;
  }
  // A slash doesn't end an unquoted value: "charset=utf-8/>" yields "utf-8/", which names no
  // encoding.
  for (; pos < s.size() && !is_html_space(s[pos]) && s[pos] != '>'; ++pos)
    a.value.push_back(ascii_lower(s[pos]));
  return a;
}

// The charset a <meta content="..."> value names: the value after its first
// "charset", a "=" and optional white space, up to white space or ";". Quotes
// are no part of the syntax.
std::optional<std::string> content_charset(std::string_view content) {
  // Expects text already in lower case, as next_attribute delivers it. Only the first "charset" is
  // tried: in "charset charset=utf-8" no "=" follows it, so the result is nullopt.
  size_t pos = content.find("charset");
  if (pos == std::string_view::npos) return std::nullopt;
  pos += 7;
  while (pos < content.size() && is_html_space(content[pos])) ++pos;
  if (pos >= content.size() || content[pos] != '=') return std::nullopt;
  ++pos;
  while (pos < content.size() && is_html_space(content[pos])) ++pos;
  // Quotes are taken along as part of the label, so charset="utf-8" inside a content value fails
  // the lookup in declared_label, while "text/html; charset=utf-8" gives "utf-8".
  size_t end = pos;
  while (end < content.size() && !is_html_space(content[end]) && content[end] != ';') ++end;
  if (end == pos) return std::nullopt;
  return declared_label(content.substr(pos, end - pos));
}

// The attributes of a <meta> tag from `pos`: a charset attribute, when it
// is not empty, decides wherever it stands; else the first content
// attribute's charset, when http-equiv is "Content-Type". Each attribute
// counts once, the first time it appears. nullopt for a tag that declares
// nothing usable.
std::optional<std::string> meta_charset(std::string_view s, size_t& pos) {
  // Names already met in this tag. Repeats are skipped before their value is looked at, so the
  // second of two charset attributes has no effect, even if the first was empty or unknown.
  std::vector<std::string> seen;
  bool pragma = false, from_charset = false, from_content = false;
  std::optional<std::string> charset;
  while (std::optional<Attribute> a = next_attribute(s, pos)) {
    if (std::find(seen.begin(), seen.end(), a->name) != seen.end()) continue;
    seen.push_back(a->name);
    if (a->name == "http-equiv") {
      const size_t b = a->value.find_first_not_of(" \t\n\f\r");
      pragma = b != std::string::npos &&
               a->value.substr(b, a->value.find_last_not_of(" \t\n\f\r") + 1 - b) == "content-type";
    } else if (a->name == "content" && !from_charset) {
      if (std::optional<std::string> c = content_charset(a->value)) {
        charset = std::move(c);
        from_content = true;
      }
    } else if (a->name == "charset" && !a->value.empty()) {
      // An unknown label is stored as nullopt and still sets from_charset. That shuts out a
      // content attribute before or after it, and the tag as a whole then declares nothing.
      charset = declared_label(a->value);
      from_charset = true;
      from_content = false;
    }
  }
  // Checked only after the last attribute, because http-equiv may stand after the content it
  // applies to. A nullopt from either return sends html_body_declared_encoding on to later tags.
  if (!from_charset && !(from_content && pragma)) return std::nullopt;
  return charset;
}

// An XML declaration at the very start: the first "encoding" among its
// quoted pseudo-attributes.
std::optional<std::string> xml_declared(std::string_view s) {
  // The size test has to come before s[5] is read. Requiring white space there keeps out
  // "<?xml-stylesheet", which begins with the same five characters.
  if (!s.starts_with("<?xml") || s.size() < 6 || !is_html_space(s[5])) return std::nullopt;
  size_t pos = 5;
  for (;;) {
    while (pos < s.size() && is_html_space(s[pos])) ++pos;
    const size_t name = pos;
    while (pos < s.size() && !is_html_space(s[pos]) && s[pos] != '=' && s[pos] != '?' && s[pos] != '>') ++pos;
    // An empty name means the text is at "?", ">", "=" or its end: the declaration is over, or
    // malformed, and named no encoding.
    if (pos == name) return std::nullopt;
    const std::string_view key = s.substr(name, pos - name);
    while (pos < s.size() && is_html_space(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') return std::nullopt;
    ++pos;
    while (pos < s.size() && is_html_space(s[pos])) ++pos;
    if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) return std::nullopt;
    const size_t close = s.find(s[pos], pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // In a declaration with version="1.0" encoding="ISO-8859-1", the first round reads the version
    // and moves on, and the second returns cp1252. An encoding with an unknown label ends the
    // search here with nullopt, and the caller then looks for meta tags.
    if (key.size() == 8 && starts_with_nocase(key, 0, "encoding"))
      return declared_label(s.substr(pos + 1, close - pos - 1));
    pos = close + 1;
  }
}

}  // namespace

// Walks the body from one "<" to the next in a single forward pass and returns the first usable
// declaration. An XML declaration comes before any meta tag. Each branch of the loop must either
// move `pos` forward past the current "<" or return, or the search would find the same "<" again.
std::optional<std::string> html_body_declared_encoding(std::string_view body) {
  if (std::optional<std::string> xml = xml_declared(body)) return xml;
  // The start tags a document's head may hold; any other, or "</head>",
  // ends the head, and past the first 1024 bytes outside the head nothing
  // more is read.
  static constexpr std::array<std::string_view, 11> kHead = {
      "base", "head", "html", "link", "meta", "noscript", "script", "style", "template", "textarea", "title"};
  // Elements whose text runs to their end tag unread.
  static constexpr std::array<std::string_view, 4> kRawText = {"script", "style", "textarea", "title"};
  // Starts out true, so a page without a head tag is treated as being in its head until something
  // else appears; once false, it stays false.
  bool in_head = true;
  size_t pos = 0;
  while ((pos = body.find('<', pos)) != std::string_view::npos) {
    // The limit applies to where a tag begins: one that starts before byte 1024 is still read to
    // its end. Inside the head there is no limit, so a meta tag after a long script is found.
    if (!in_head && pos >= 1024) return std::nullopt;
    if (body.compare(pos, 4, "<!--") == 0) {
      // A comment ends at its first "-->" or "--!>"; "<!-->" and "<!--->"
      // end at once; one left open hides the rest.
      if (body.compare(pos + 4, 1, ">") == 0) {
        pos += 5;
      } else if (body.compare(pos + 4, 2, "->") == 0) {
        pos += 6;
      } else {
        // npos is the largest value, so the minimum picks whichever ending exists, or the earlier
        // of the two, and is npos only if both are missing.
        const size_t close = std::min(body.find("-->", pos + 4), body.find("--!>", pos + 4));
        if (close == std::string_view::npos) return std::nullopt;
        pos = close + (body.compare(close, 3, "-->") == 0 ? 3 : 4);
      }
      continue;
    }
    // The character after the name must be checked, or "<metadata" would be read as a meta tag. A
    // bare "<meta>" has no attributes and goes through the general path below.
    if (starts_with_nocase(body, pos, "<meta") && pos + 5 < body.size() &&
        (is_html_space(body[pos + 5]) || body[pos + 5] == '/')) {
      pos += 5;
      if (std::optional<std::string> charset = meta_charset(body, pos)) return charset;
      continue;
    }
    const bool end_tag = pos + 1 < body.size() && body[pos + 1] == '/';
    const size_t name = pos + (end_tag ? 2 : 1);
    // A "<" with no tag name after it, as in "a < b" or "<!doctype html>", is stepped over by one
    // character and doesn't end the head.
    if (name >= body.size() || !std::isalpha(static_cast<unsigned char>(body[name]))) {
      ++pos;
      continue;
    }
    pos = name;
    std::string tag;
    while (pos < body.size() && !is_html_space(body[pos]) && body[pos] != '/' && body[pos] != '>') {
      tag.push_back(ascii_lower(body[pos++]));
    }
    if (end_tag) {
      if (tag == "head") in_head = false;
    } else {
      // A start tag such as "<body>" or "<p>" ends the head, and from then on the 1024-byte limit
      // applies.
      if (std::find(kHead.begin(), kHead.end(), tag) == kHead.end()) in_head = false;
      if (std::find(kRawText.begin(), kRawText.end(), tag) != kRawText.end()) {
        // Skips the element's text, so that a "<meta charset=...>" written in a script's string or
        // a title isn't taken for a declaration. `pos` is left on the "<" of the end tag, which
        // the next round reads as a tag of its own. An element that is never closed hides the rest
        // of the page.
        size_t close = pos;
        while ((close = body.find("</", close)) != std::string_view::npos &&
               !starts_with_nocase(body, close + 2, tag)) {
          ++close;
        }
        if (close == std::string_view::npos) return std::nullopt;
        pos = close;
        continue;
      }
    }
    // The attributes are read just to get past them. Without this, a "<meta" inside a quoted
    // attribute value would be found as a tag by the next search.
    while (next_attribute(body, pos)) {
    }
  }
  return std::nullopt;
}

// Expects a codec name and not a label: "latin-1" matches none of the cases and would be read as
// UTF-8, so labels have to go through resolve_encoding first. Undecodable input doesn't fail; it
// is replaced or mapped as each decoder does it.
std::string decode_text(std::string_view bytes, std::string_view encoding) {
  // "ascii" names windows-1252 for browsers.
  if (encoding == "cp1252" || encoding == "ascii") return decode_cp1252(bytes);
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  // The encodings no browser decodes: any content is one U+FFFD.
  if (encoding == "replacement") return bytes.empty() ? "" : "\uFFFD";
  if (const char* name = icu_name(encoding)) return decode_icu(bytes, name);
  return decode_utf8_replace(bytes);
}

// Returns nullopt when the encoding can't be resolved, has no converter, or lacks a character of
// the text. Unlike decode_text it takes labels as well as codec names.
std::optional<std::string> encode_text(std::string_view text, std::string_view encoding) {
  if (encoding == "utf-8" || encoding == "utf8") return std::string(text);
  // The UTF-16 and UTF-32 codecs by their Python names: no ASCII text is
  // the same in them, and the unmarked "utf-16" and "utf-32" write a
  // little-endian byte order mark.
  static const std::map<std::string, std::pair<const char*, std::string_view>, std::less<>> kWide = {
      {"u16", {"UTF-16LE", "\xFF\xFE"}},
      {"utf16", {"UTF-16LE", "\xFF\xFE"}},
      {"utf_16", {"UTF-16LE", "\xFF\xFE"}},
      {"utf_16_le", {"UTF-16LE", ""}},
      {"utf_16le", {"UTF-16LE", ""}},
      {"unicodelittleunmarked", {"UTF-16LE", ""}},
      {"utf_16_be", {"UTF-16BE", ""}},
      {"utf_16be", {"UTF-16BE", ""}},
      {"unicodebigunmarked", {"UTF-16BE", ""}},
      {"u32", {"UTF-32LE", std::string_view("\xFF\xFE\0\0", 4)}},
      {"utf32", {"UTF-32LE", std::string_view("\xFF\xFE\0\0", 4)}},
      {"utf_32", {"UTF-32LE", std::string_view("\xFF\xFE\0\0", 4)}},
      {"utf_32_le", {"UTF-32LE", ""}},
      {"utf_32le", {"UTF-32LE", ""}},
      {"utf_32_be", {"UTF-32BE", ""}},
      {"utf_32be", {"UTF-32BE", ""}},
  };
  // The wide codecs have to be looked up before resolve_encoding, which turns "utf-16" into
  // "utf-16-le" and so loses the fact that the unmarked name calls for a byte order mark.
  const auto wide = kWide.find(normalize_label(encoding));
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Outside the wide codecs ASCII text is returned unchanged before the encoding is resolved, so
  // an unknown encoding gives nullopt only when the text has a character above 0x7F.
  if (ascii && wide == kWide.end()) return std::string(text);
  // For a wide codec the optional holds a mere placeholder that gets past the nullopt test; the
  // converter's name then comes from the table entry.
  const auto codec = wide == kWide.end() ? resolve_encoding(encoding) : std::optional<std::string>("");
  if (!codec) return std::nullopt;
  if (*codec == "utf-8") return std::string(text);
  const char* name = wide != kWide.end()  ? wide->second.first
                     : *codec == "cp1252" ? "windows-1252"
                                          : icu_name(*codec);
  // Codecs such as "replacement" and "x-user-defined" resolve but have no converter, so text
  // beyond ASCII can't be written in them.
  if (!name) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(name, &status), ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU would by default write a substitute for a character the encoding lacks. Stopping makes
  // that an error status, which becomes nullopt below, so a caller never gets silently altered
  // text.
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out(static_cast<size_t>(source.length()) * 4 + 16, '\0');
  const int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                    source.getBuffer(), source.length(), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  // The converters named with a byte order write no mark of their own, so it is put in front here.
  // "A" in "utf-16" becomes FF FE 41 00, in "utf-16-le" just 41 00.
  if (wide != kWide.end()) out.insert(0, wide->second.second);
  return out;
}

// Returns the text together with the codec name it was decoded by. The sources are asked in
// falling order of authority, and the first to give a codec known to the tables decides.
DecodedBody response_text(std::string_view content_type, std::string_view body) {
  // Browsers know no UTF-32 byte order mark: "\xFF\xFE\0\0" is UTF-16LE's.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBoms = {{
      {"\xFE\xFF", "utf-16-be"},
      {"\xFF\xFE", "utf-16-le"},
      {"\xEF\xBB\xBF", "utf-8"},
  }};
  // A mark overrules even the header, and it is cut off before decoding so that it doesn't show up
  // as a character. EF BB BF 68 69 with a header that says koi8-r still gives "hi" as utf-8.
  for (const auto& [bom, codec] : kBoms) {
    if (body.substr(0, bom.size()) == bom) {
      return {std::string(codec), decode_text(body.substr(bom.size()), codec)};
    }
  }
  std::optional<std::string> codec = http_content_type_encoding(content_type);
  if (!codec) codec = html_body_declared_encoding(body);
  if (!codec) {
    // The order of the guesses matters, because most UTF-8 text would pass as cp1252 too. The
    // bytes C3 A9 are valid UTF-8 and read as one "é"; a lone E9 is not, and becomes the same
    // letter through cp1252. An empty body counts as ASCII.
    const bool ascii =
        std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Scrapy's guess: ascii (read as cp1252), utf-8, cp1252, else its
    // default, ascii, with every byte above 0x7F replaced.
    if (ascii)
      codec = "cp1252";
    else if (valid_utf8(body))
      codec = "utf-8";
    else if (cp1252_defines(body))
      codec = "cp1252";
    else
      codec = "ascii";
  }
  return {*codec, decode_text(body, *codec)};
}

// Asks the Content-Type, the file name in Content-Disposition, the URL and finally the body.
// kBinary doubles as "not known yet": each later step runs only while the type is still kBinary,
// so "image/png" in the header settles nothing and the URL is looked at next.
ResponseType response_type(const ResponseHeaders& headers, std::string_view url, std::string_view body) {
  const auto from_mimetype = [](std::string_view mime) {
    // Expects the type trimmed, in lower case and without parameters. "text/html" and "text/xml"
    // must be tested before the "text/" prefix further down, which would claim them as plain text.
    if (mime == "text/html" || mime == "application/xhtml+xml" || mime == "application/vnd.wap.xhtml+xml") {
      return ResponseType::kHtml;
    }
    if (mime == "text/xml" || mime == "application/xml" || mime == "application/atom+xml" ||
        mime == "application/rdf+xml" || mime == "application/rss+xml") {
      return ResponseType::kXml;
    }
    if (mime == "application/json" || mime == "application/x-json" ||
        mime == "application/json-amazonui-streaming" || mime == "application/javascript" ||
        mime == "application/x-javascript" || mime.substr(0, 5) == "text/") {
      return ResponseType::kText;
    }
    return ResponseType::kBinary;
  };
  // The type registered for a file name's extension, as mimetypes'
  // guess_type finds it; a compressed file (".gz", ".bz2", ...) counts as
  // binary whatever it holds.
  const auto from_filename = [](std::string_view name) {
    // Built once, at the first call. Keys carry the dot and are in lower case, since the extension
    // is lowered for the lookup.
    static const std::map<std::string, ResponseType, std::less<>> kExtensions = [] {
      std::map<std::string, ResponseType, std::less<>> m;
      for (const char* e : {".htm", ".html", ".shtml", ".xht", ".xhtml"}) m[e] = ResponseType::kHtml;
      for (const char* e : {".atom", ".rdf", ".rss", ".wsdl", ".xml", ".xpdl", ".xsd", ".xsl"}) {
        m[e] = ResponseType::kXml;
      }
      for (const char* e :
           {".323",   ".asc", ".bib", ".boo", ".brf", ".c",    ".c++",   ".cc",  ".cls",  ".cpp",
            ".csh",   ".css", ".csv", ".cxx", ".d",   ".diff", ".etx",   ".gcd", ".h",    ".h++",
            ".hh",    ".hpp", ".hs",  ".htc", ".hxx", ".ics",  ".icz",   ".jad", ".java", ".js",
            ".json",  ".ksh", ".lhs", ".ltx", ".mjs", ".mml",  ".moc",   ".n3",  ".p",    ".pas",
            ".patch", ".pl",  ".pm",  ".pot", ".py",  ".rtx",  ".scala", ".sct", ".sgm",  ".sgml",
            ".sh",    ".srt", ".sty", ".tcl", ".tex", ".text", ".tk",    ".tm",  ".ts",   ".tsv",
            ".txt",   ".uls", ".vcf", ".vcs", ".vtt", ".wml",  ".wmls",  ".wsc"}) {
        m[e] = ResponseType::kText;
      }
      return m;
    }();
    // posixpath.splitext: the last dot of the last segment, unless only dots
    // come before it.
    const auto splitext = [](std::string_view p) -> std::pair<std::string_view, std::string_view> {
      // Both parts are views into the argument, so the string behind it must outlive them. A dot
      // before the last "/" belongs to a directory and gives no extension.
      const size_t sep = p.rfind('/');
      const size_t dot = p.rfind('.');
      if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {p, ""};
      // ".html" on its own has nothing before the dot and so no extension, while "a.tar.gz" splits
      // into "a.tar" and ".gz".
      for (size_t i = sep == std::string_view::npos ? 0 : sep + 1; i < dot; ++i) {
        if (p[i] != '.') return {p.substr(0, dot), p.substr(dot)};
      }
      return {p, ""};
    };
    const auto lower = [](std::string_view v) {
      std::string out(v);
      for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out;
    };
    // "scheme:" off the front, as urllib's splittype takes it.
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        name.substr(0, colon).find('/') == std::string_view::npos) {
      name = name.substr(colon + 1);
    }
    std::string path(name);
    auto [base, ext] = splitext(path);
    static const std::map<std::string, std::string, std::less<>> kSuffixes = {
        {".svgz", ".svg.gz"}, {".taz", ".tar.gz"}, {".tbz2", ".tar.bz2"},
        {".tgz", ".tar.gz"},  {".txz", ".tar.xz"}, {".tz", ".tar.gz"}};
    // Spells out short forms of compressed archives: "x.tgz" becomes "x.tar.gz", whose ".gz" then
    // ends the loop.
    for (auto it = kSuffixes.find(lower(ext)); it != kSuffixes.end(); it = kSuffixes.find(lower(ext))) {
      // `base` points into `path`, so the new name must be complete before it is assigned, and
      // both views must be taken afresh right after.
      path = std::string(base) + it->second;
      std::tie(base, ext) = splitext(path);
    }
    // Compared as written, since ".Z" is in upper case. Other spellings such as ".GZ" end up as
    // kBinary too, because kExtensions has no entry for them.
    for (const char* compressed : {".Z", ".br", ".bz2", ".gz", ".xz"}) {
      if (ext == compressed) return ResponseType::kBinary;
    }
    const auto it = kExtensions.find(lower(ext));
    return it == kExtensions.end() ? ResponseType::kBinary : it->second;
  };

  ResponseType type = ResponseType::kBinary;
  if (headers.content_type) {
    // With a Content-Encoding header the Content-Type is passed over altogether, and the type
    // comes from the later steps.
    if (!headers.content_encoding) {
      std::string mime = headers.content_type->substr(0, headers.content_type->find(';'));
      const size_t b = mime.find_first_not_of(" \t\r\n\f\v");
      mime = b == std::string::npos ? "" : mime.substr(b, mime.find_last_not_of(" \t\r\n\f\v") - b + 1);
      for (char& c : mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      type = from_mimetype(mime);
    }
  }
  if (type == ResponseType::kBinary && headers.content_disposition) {
    const std::string& cd = *headers.content_disposition;
    const size_t semi = cd.find(';');
    if (semi != std::string::npos) {
      // Takes the value of the first parameter, whatever its name: attachment;
      // filename="report.csv" gives report.csv and so kText. Without a further ";" or "=" the
      // count is far too large, and substr cuts it to what is there.
      const size_t eq = cd.find('=', semi + 1);
      if (eq != std::string::npos) {
        std::string name = cd.substr(eq + 1, cd.find_first_of(";=", eq + 1) - eq - 1);
        const auto quote = [](char c) { return c == '"' || c == '\''; };
        while (!name.empty() && quote(name.back())) name.pop_back();
        // Quotes have already been taken off the end, so a name made of quotes alone is empty by
        // now and this erases nothing. An empty name has no extension and leaves the type at
        // kBinary.
        name.erase(
            0, std::min(name.size(), static_cast<size_t>(std::find_if_not(name.begin(), name.end(), quote) -
                                                         name.begin())));
        type = from_filename(name);
      }
    }
  }
  if (type == ResponseType::kBinary && !url.empty()) {
    type = from_filename(url);
  }
  if (type == ResponseType::kBinary && !body.empty()) {
    // Only the first 5000 bytes count. A control byte other than NUL, tab, line feed or carriage
    // return makes the body binary; bytes above 0x7F don't, so text in other encodings still
    // passes.
    const std::string_view chunk = body.substr(0, 5000);
    const bool text = std::none_of(chunk.begin(), chunk.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u < 32 && u != 0 && u != '\t' && u != '\n' && u != '\r';
    });
    if (!text) return ResponseType::kBinary;
    std::string lower(chunk);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The order settles pages that match more than once: an XML declaration followed by a plain
    // "<html>" is HTML. With attributes, as in "<html lang=...>", the tag doesn't match this
    // search, so the same page would be XML, even if it has an HTML doctype.
    if (lower.find("<html>") != std::string::npos) return ResponseType::kHtml;
    if (lower.find("<?xml") != std::string::npos) return ResponseType::kXml;
    if (lower.find("<!doctype html>") != std::string::npos) return ResponseType::kHtml;
    return ResponseType::kText;
  }
  return type;
}

}  // namespace vorn_tessary::web
