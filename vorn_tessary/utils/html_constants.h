// The HTML vocabulary the native HTML components use: metadata and content
// keys, tag names, table keys. The
// same values make the Python module vorn_tessary.utils.html_constants.
#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace vorn_tessary::html_constants {

namespace MetaDataKeys {
// The views point at string literals, so they stay valid for the whole run and may be kept or
// returned. Comparisons with them are case-sensitive.
inline constexpr std::string_view CHARSET = "charset";
inline constexpr std::string_view PROPERTY = "property";
inline constexpr std::string_view CONTENT = "content";
inline constexpr std::string_view NAME = "name";
// Spelled with an underscore, unlike the HTML attribute "http-equiv", so it cannot be passed to
// Node::attr to read that attribute.
inline constexpr std::string_view HTTP_EQUIV = "http_equiv";
inline constexpr std::string_view URL = "url";
inline constexpr std::string_view TITLE = "title";
inline constexpr std::string_view METADATA = "metadata";
inline constexpr std::string_view SOURCE = "source";
inline constexpr std::string_view SOURCE_TYPE = "source_type";
inline constexpr std::string_view LOADED_DATETIME = "loaded_datetime";
}  // namespace MetaDataKeys

namespace ContentDataKeys {
inline constexpr std::string_view TAG = "tag";
// CONTENT and SOURCE have the same values here as in MetaDataKeys, so the two vocabularies would
// collide in one shared map.
inline constexpr std::string_view CONTENT = "content";
inline constexpr std::string_view SOURCE = "source";
inline constexpr std::string_view TYPE = "type";
inline constexpr std::string_view SRC = "src";
inline constexpr std::string_view PLACEHOLDER = "placeholder";
inline constexpr std::string_view TABLE = "table";
inline constexpr std::string_view HREF = "href";
inline constexpr std::string_view ALT = "alt";
inline constexpr std::string_view CLASS = "class";
inline constexpr std::string_view VALUE = "value";
}  // namespace ContentDataKeys

namespace ItemDataKeys {
inline constexpr std::string_view HTML_TAGS = "html_tags";
inline constexpr std::string_view ROW_ITEM = "row_item";
// COLSPAN and ROWSPAN are spelled like the HTML attributes, so they also match the attribute names
// on td and th cells.
inline constexpr std::string_view COLSPAN = "colspan";
inline constexpr std::string_view ROWSPAN = "rowspan";
}  // namespace ItemDataKeys

namespace HTMLTags {
// Lower case, as libxml2's HTML parser reports tag names; the node queries compare names exactly,
// so "TR" would find nothing.
inline constexpr std::string_view IMG = "img";
inline constexpr std::string_view SVG = "svg";
inline constexpr std::string_view TABLE = "table";
inline constexpr std::string_view TITLE = "title";
inline constexpr std::string_view TR = "tr";
inline constexpr std::string_view TD = "td";
inline constexpr std::string_view TH = "th";
// libxml2 does not add a tbody that the page leaves out, so rows may sit directly under the table.
inline constexpr std::string_view TBODY = "tbody";
inline constexpr std::string_view TFOOT = "tfoot";
inline constexpr std::string_view THEAD = "thead";
}  // namespace HTMLTags

namespace TableConstants {
inline constexpr std::string_view TABLE_META_KEY = "table_meta";
inline constexpr std::string_view TABLE_CONTENT_KEY = "table_content";
inline constexpr std::string_view TABLE_ROW_TYPE_KEY = "table_row_type";
inline constexpr std::string_view MAX_CHAR_COUNT_PER_COLUMN = "max_char_count_per_column";
// HEADER, BODY and FOOTER differ from the tags THEAD, TBODY and TFOOT, so a tag name has to be
// mapped before it is compared with them.
inline constexpr std::string_view HEADER = "header";
inline constexpr std::string_view BODY = "body";
inline constexpr std::string_view FOOTER = "footer";
}  // namespace TableConstants

}  // namespace vorn_tessary::html_constants
