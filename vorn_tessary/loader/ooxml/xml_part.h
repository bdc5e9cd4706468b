// One XML part of an OOXML package, parsed with pugixml under a depth limit,
// with element and attribute names rewritten to canonical prefixes chosen
// by namespace URI: whatever prefix a producer declared, an element of the
// WordprocessingML namespace is named "w:p", an attribute of the
// relationships namespace "r:id". Names in a namespace the table below does
// not know get the prefix "ns<N>:" (stable within one part only); names in
// no namespace keep their local name.
//   XmlPart part = parse_xml_part(bytes, "word/document.xml", 256);
//   for (pugi::xml_node p : part.root().child("w:body").children("w:p")) ...
// No DTD is loaded and no entity is expanded (only the five predefined ones
// and character references are). Values; an XmlPart is read-only once
// parsed and threads may share it.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace vorn_tessary::loader::ooxml {

// Namespace URI -> canonical prefix.
struct NamespacePrefix {
  std::string_view uri;
  std::string_view prefix;
};
// The namespaces the readers match by name. Add a row for a new one; two
// URIs may share a prefix.
inline constexpr NamespacePrefix kNamespaces[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
    {"http://schemas.openxmlformats.org/drawingml/2006/picture", "pic"},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
    {"http://schemas.openxmlformats.org/drawingml/2006/chart", "c"},
    {"http://schemas.openxmlformats.org/presentationml/2006/main", "p"},
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", "x"},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
    {"http://schemas.openxmlformats.org/package/2006/relationships", "rel"},
    {"http://schemas.openxmlformats.org/package/2006/content-types", "ct"},
    {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", "wps"},
    {"http://schemas.microsoft.com/office/word/2010/wordml", "w14"},
    {"urn:schemas-microsoft-com:vml", "v"},
    {"urn:schemas-microsoft-com:office:office", "o"},
    {"http://www.w3.org/XML/1998/namespace", "xml"},
    // A Strict Open XML workbook (ISO/IEC 29500 Strict) writes the same
    // markup under these: it reads as its transitional twin.
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", "x"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
};

class XmlPart {
 public:
  XmlPart();
  XmlPart(XmlPart&&) noexcept;
  XmlPart& operator=(XmlPart&&) noexcept;
  ~XmlPart();

  // The document element (empty node when the part has none).
  pugi::xml_node root() const;
  // The part's name in its package, for messages.
  const std::string& name() const { return name_; }

 private:
  friend XmlPart parse_xml_part(std::string_view, std::string_view, int);
  std::unique_ptr<pugi::xml_document> doc_;
  std::string name_;
};

// Throws PackageError kBadXml naming the part and the byte when `bytes`
// (not UTF-16 with its byte order mark) are not UTF-8.
void require_utf8_part(std::string_view bytes, std::string_view name);

// Parses `bytes` (UTF-8 or UTF-16 with its byte order mark). Throws
// PackageError kBadXml for malformed XML and kTooDeep when elements nest
// deeper than `max_depth`.
XmlPart parse_xml_part(std::string_view bytes, std::string_view name, int max_depth);

}  // namespace vorn_tessary::loader::ooxml
