// The OOXML package layer shared by the Word, PowerPoint and Excel readers:
// a ZIP archive of parts, its content types and relationships, and XML
// parts parsed under bounds (xml_part.h).
//   Package pkg = Package::open_file("report.docx");
//   std::string main = pkg.main_part();                    // "word/document.xml"
//   XmlPart doc = pkg.read_xml(main);
//   for (const Relationship& r : pkg.relationships(main)) ...
//   std::string image = pkg.read_part(pkg.resolve_target(main, "media/a.png"));
// What it reads is bounded: each part's uncompressed size and compression
// ratio, and each XML part's element depth (PackageLimits, a process-wide
// setting). Every failure to read the package is a PackageError whose kind
// tells "not a readable ZIP archive" from the rest; a loader turns it into
// its InvalidFileError.
// A Package is read-only after opening; threads may share one (reads take
// an internal lock on the archive).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn_tessary/loader/ooxml/package_error.h"
#include "vorn_tessary/loader/ooxml/xml_part.h"

namespace vorn_tessary::loader::ooxml {

// Bounds on what a package may make us read.
struct PackageLimits {
  // Largest uncompressed size of one part, in bytes.
  uint64_t max_part_size = uint64_t{256} << 20;
  // Largest uncompressed:compressed ratio of a part ...
  uint64_t max_compression_ratio = 100;
  // ... checked only for parts larger than this many bytes (small parts of
  // repeated markup compress well and cannot exhaust memory).
  uint64_t ratio_check_above = uint64_t{10} << 20;
  // Deepest element nesting of an XML part (the root is depth 1).
  int max_xml_depth = 256;
};

// The limits a package opened without explicit limits uses. Process-wide;
// set them before loading, not while loads run on other threads.
const PackageLimits& default_limits();
void set_default_limits(const PackageLimits& limits);

struct Relationship {
  std::string id;
  std::string type;       // the relationship type URI
  std::string target;     // as written (resolve with Package::resolve_target)
  bool external = false;  // TargetMode="External" (a URL, not a part)
};

// Well-known relationship types.
namespace reltype {
inline constexpr std::string_view kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kImage =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr std::string_view kHyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr std::string_view kHeader =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
inline constexpr std::string_view kFooter =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
inline constexpr std::string_view kFootnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";
inline constexpr std::string_view kEndnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";
// A Strict Open XML package (ISO/IEC 29500 Strict) names the same relations
// under its own base: "http://purl.oclc.org/ooxml/officeDocument/relationships/"
// followed by the same last segment.
inline constexpr std::string_view kStrictOfficeDocument =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
}  // namespace reltype

class Package {
 public:
  // Opens the ZIP archive at `path` (kNotZip for an empty, damaged or
  // non-ZIP file, kUnsafeName when an entry name is absolute or climbs out
  // with ".."). FileNotFoundError/OSError when the file cannot be opened.
  static Package open_file(const std::string& path, const PackageLimits& limits = default_limits());
  // The same over bytes in memory (kept by the package).
  static Package open_bytes(std::string data, const PackageLimits& limits = default_limits());

  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  const PackageLimits& limits() const;

  // Part names as stored, without a leading "/" ("word/document.xml").
  std::vector<std::string> part_names() const;
  bool has_part(std::string_view name) const;

  // The part's bytes. kMissingPart when absent, kTooLarge over the caps,
  // kEncrypted for a password-protected entry, kNotZip when its data is
  // damaged.
  std::string read_part(std::string_view name) const;
  // The part parsed under the depth limit, names canonical by namespace
  // URI (xml_part.h). kBadXml, kTooDeep, and read_part's errors.
  XmlPart read_xml(std::string_view name) const;

  // The content type of a part from [Content_Types].xml (Override first,
  // then Default by extension, compared without case), or nullopt.
  std::optional<std::string> content_type(std::string_view name) const;

  // The relationships of a part ("" for the package's own, _rels/.rels),
  // in stored order; empty when the part has no relationships part.
  const std::vector<Relationship>& relationships(std::string_view source_part) const;
  // The first relationship of `type` from `source_part`, or nullptr.
  const Relationship* relationship_of_type(std::string_view source_part, std::string_view type) const;
  // The first relationship, in stored order, whose type is one of `types`.
  const Relationship* relationship_of_type(std::string_view source_part,
                                           std::initializer_list<std::string_view> types) const;
  // The relationship `id` of `source_part`, or nullptr.
  const Relationship* relationship_by_id(std::string_view source_part, std::string_view id) const;

  // The part name an internal target refers to, relative to the source
  // part's folder ("/x" from the package root). kUnsafeName when it climbs
  // out of the package.
  std::string resolve_target(std::string_view source_part, std::string_view target) const;

  // The main part: the target of the package's first relationship of one
  // of `types` (the transitional officeDocument type unless a reader asks
  // for more). kMissingPart when there is none or its part is absent.
  std::string main_part(std::initializer_list<std::string_view> types = {reltype::kOfficeDocument}) const;

 private:
  struct Impl;
  explicit Package(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn_tessary::loader::ooxml
