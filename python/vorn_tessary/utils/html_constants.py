"""The vocabulary the HTML loaders, their utilities and the HTML structure
parsers share: inline formatting tags, the indentation unit, metadata and
content keys, tag names, error messages, table keys, and the structure of
the document model each tag stands for."""
from vorn_tessary.model.element import (AUDIO, FOOTER, HEADER, HEADING, IMAGE,
                                        TABLE, TITLE, VIDEO)

FORMATTING_TAGS = {
    "strong": "**{}**",
    "cite": "*{}*",
    "var": "*{}*",
    "em": "*{}*",
    "mark": "=={}==",
    "dfn": "*{}*",
    "q": '"{}"',
    "b": "**{}**",
    "code": "```{}```",
    "kbd": "```{}```",
    "sub": "~{}~",
    "sup": "^{}^",
    "s": "~~{}~~",
    "del": "~~{}~~",
    "samp": "```{}```",
    "blockquote": "> {}",
}

SPACING = "    "


class MetaDataKeys:
    """Keys of web page metadata."""
    CHARSET = "charset"
    PROPERTY = "property"
    CONTENT = "content"
    NAME = "name"
    HTTP_EQUIV = "http_equiv"
    URL = "url"
    TITLE = "title"
    METADATA = "metadata"
    SOURCE = "source"
    SOURCE_TYPE = "source_type"
    LOADED_DATETIME = "loaded_datetime"


class ContentDataKeys:
    """Keys of web content records and the HTML attributes the handlers read."""
    TAG = "tag"
    CONTENT = "content"
    SOURCE = "source"
    TYPE = "type"
    SRC = "src"
    PLACEHOLDER = "placeholder"
    TABLE = "table"
    HREF = "href"
    ALT = "alt"
    CLASS = "class"
    VALUE = "value"


class ItemDataKeys:
    """Keys of element metadata and of the structure parsers' records."""
    ELEMENTS = "elements"
    TEXT = "text"
    STRUCTURE = "structure"
    ELEMENT_ID = "element_id"
    INDEX = "index"
    LINK = "link"
    FORMATS = "formats"
    COMBINE_PREV = "combine_prev"
    LIST_TYPE = "list_type"
    IS_LIST_FIRST_ITEM = "is_list_first_item"
    METADATA = "metadata"
    URL = "url"
    GROUP_ID = "group_id"
    PARENT_ID = "parent_id"
    LINE_BREAK = "line_break"
    HTML_TAGS = "html_tags"
    ROW_ITEM = "row_item"
    COLSPAN = "colspan"
    ROWSPAN = "rowspan"


class HTMLTags:
    """HTML tag names, lower case as the HTML parser reports them."""
    IMG = "img"
    INPUT = "input"
    SVG = "svg"
    SOURCE = "source"
    TABLE = "table"
    A = "a"
    VIDEO = "video"
    AUDIO = "audio"
    IFRAME = "iframe"
    EMBED = "embed"
    TEXT = "text"
    UL = "ul"
    OL = "ol"
    LI = "li"
    P = "p"
    BR = "br"
    H = [None, "h1", "h2", "h3", "h4", "h5", "h6"]
    HEADER = "header"
    TITLE = "title"
    FOOTER = "footer"
    MEDIA_TAGS = (IMG, VIDEO, SVG, AUDIO, IFRAME, EMBED)
    TR = "tr"
    TD = "td"
    TH = "th"
    TBODY = "tbody"
    TFOOT = "tfoot"
    THEAD = "thead"
    IMAGE_TAGS = (IMG, SVG)


class ErrorMessage:
    """Predefined error messages."""
    ERROR_FAILED_SAVE_JSON = "Failed to save to JSON"
    ERROR_FAILED_SAVE_CSV = "Failed to save to CSV"
    ERROR_FAILED_EXTRACT_DATA = "Failed to extract data"
    ERROR_MISSING_KEY = "Missing key in dictionary"
    ERROR_FAILED_TO_PROCESS_ITEM = "Failed to process item"
    ERROR_FAILED_TO_OPEN_SPIDER = "Failed to open spider"
    ERROR_UNKNOWN_SOURCE = "unknown source"


_STRUCTURES = {
    HTMLTags.H[1]: HEADING[1],
    HTMLTags.H[2]: HEADING[2],
    HTMLTags.H[3]: HEADING[3],
    HTMLTags.H[4]: HEADING[4],
    HTMLTags.H[5]: HEADING[5],
    HTMLTags.H[6]: HEADING[6],
    HTMLTags.AUDIO: AUDIO,
    HTMLTags.VIDEO: VIDEO,
    HTMLTags.FOOTER: FOOTER,
    HTMLTags.HEADER: HEADER,
    HTMLTags.TITLE: TITLE,
    HTMLTags.TABLE: TABLE,
    HTMLTags.IMG: IMAGE,
    HTMLTags.SVG: IMAGE,
}


class Structure:
    """The structure of the document model an HTML tag stands for."""

    @classmethod
    def get_structure(cls, tag):
        """The structure for `tag` (exact match), or None."""
        try:
            return _STRUCTURES.get(tag)
        except TypeError:
            return None


class TableConstants:
    """Keys and row types of table extraction."""
    TABLE_META_KEY = "table_meta"
    TABLE_CONTENT_KEY = "table_content"
    TABLE_ROW_TYPE_KEY = "table_row_type"
    MAX_CHAR_COUNT_PER_COLUMN = "max_char_count_per_column"
    HEADER = "header"
    BODY = "body"
    FOOTER = "footer"
