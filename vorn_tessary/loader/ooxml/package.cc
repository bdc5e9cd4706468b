/*
 * Opens an OOXML ZIP archive held wholly in memory and serves its parts, content types and
 * relationships by name. Opening moves the bytes into Impl, hands them to libzip and builds a name
 * index that does not change afterwards. Entry names are checked at that point; sizes, encryption
 * and XML are checked when a part is read. Part data is read through Impl::read, which serialises
 * use of the archive with a mutex. Content types and relationship lists are parsed on first
 * request and then kept. Finding the main part chains package relationships, target resolution and
 * the index.
 */
#include "vorn_tessary/loader/ooxml/package.h"

#include <mutex>

#include <fmt/format.h>
#include <zip.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::ooxml {

namespace {

PackageLimits& limits_store() {
  static PackageLimits limits;
  return limits;
}

using Kind = PackageError::Kind;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Normalises a slash-separated path inside the package: "." and empty
// segments dropped, ".." removes the previous segment. nullopt when ".."
// would climb above the root.
std::optional<std::string> normalize(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes path.size(), so an empty last segment is visited and dropped; substr
  // accepts that position. For word/../customXml/item1.xml the kept parts go from [word] to [] to
  // [customXml] to [customXml, item1.xml].
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // A path that climbs out and comes back is refused too: a/../../a fails at its second "..".
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out.append(p);
  }
  return out;
}

std::string_view strip_slash(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

// word/document.xml gives word/_rels/document.xml.rels; a part at the root, such as a.xml, gives
// _rels/a.xml.rels.
std::string rels_part_of(std::string_view source_part) {
  std::string_view s = strip_slash(source_part);
  size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", s);
  return fmt::format("{}/_rels/{}.rels", s.substr(0, slash), s.substr(slash + 1));
}

}  // namespace

const PackageLimits& default_limits() { return limits_store(); }
void set_default_limits(const PackageLimits& limits) { limits_store() = limits; }

struct Package::Impl {
  PackageLimits limits;
  // libzip reads from this buffer without copying it, so it must neither change nor move while
  // `archive` is open.
  std::string data;  // the bytes of a package opened from memory
  zip_t* archive = nullptr;
  mutable std::mutex mutex;                             // libzip archives are not thread-safe
  std::unordered_map<std::string, zip_uint64_t> index;  // name -> entry
  std::vector<std::string> names;
  // Loaded on first use.
  mutable std::once_flag types_once;
  mutable std::unordered_map<std::string, std::string> overrides;  // lower-cased part name
  mutable std::unordered_map<std::string, std::string> defaults;   // lower-cased extension
  mutable std::mutex rels_mutex;
  // Callers hold references and pointers into these vectors, so a stored entry must not be
  // replaced or erased.
  mutable std::unordered_map<std::string, std::unique_ptr<std::vector<Relationship>>> rels;

  ~Impl() {
    // zip_discard closes the archive without writing anything back. It runs before the members are
    // destroyed, so `data` still exists while libzip lets go of it.
    if (archive) zip_discard(archive);
  }

  void build_index() {
    zip_int64_t n = zip_get_num_entries(archive, 0);
    if (n < 0) throw PackageError(Kind::kNotZip, "File is not a zip file");
    names.reserve(static_cast<size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (raw == nullptr) throw PackageError(Kind::kNotZip, "File is not a zip file");
      std::string_view name = raw;
      // normalize serves only as a test here; the name is indexed as spelled. a/../b.xml passes
      // and is found under just that spelling, while ../b.xml makes the whole package fail to
      // open.
      if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
          !normalize(name)) {
        throw PackageError(Kind::kUnsafeName, fmt::format("ZIP entry name '{}' leaves the package", name));
      }
      if (name.back() == '/') continue;  // a folder entry
      // emplace keeps the first entry when a name occurs twice, so reads get that one, while
      // `names` lists both.
      index.emplace(std::string(name), static_cast<zip_uint64_t>(i));
      names.emplace_back(name);
    }
  }

  std::string read(std::string_view name) const {
    std::string key(strip_slash(name));
    auto it = index.find(key);
    if (it == index.end()) {
      throw PackageError(Kind::kMissingPart, fmt::format("There is no item named '{}' in the archive", key));
    }
    // Held to the end of the method: the opened entry and the archive's error state, which the
    // messages below read, both depend on the shared zip_t.
    std::lock_guard<std::mutex> lock(mutex);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, it->second, 0, &st) != 0) {
      throw PackageError(Kind::kNotZip, fmt::format("ZIP entry '{}' cannot be read", key));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      throw PackageError(Kind::kEncrypted, fmt::format("File '{}' is encrypted, password required", key));
    }
    uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    uint64_t comp = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // The declared sizes are tested before the buffer is allocated, so an oversized declaration
    // costs no memory. An entry without a recorded size counts as 0 bytes and is refused below if
    // it yields any data.
    check_size(key, size, comp);
    zip_file_t* f = zip_fopen_index(archive, it->second, 0);
    if (f == nullptr) {
      int code = zip_error_code_zip(zip_get_error(archive));
      Kind kind = code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP
                      ? Kind::kEncrypted
                      : Kind::kNotZip;
      throw PackageError(kind, fmt::format("ZIP entry '{}' cannot be read: {}", key,
                                           zip_error_strerror(zip_get_error(archive))));
    }
    // Read no more than the declared size allows, plus one byte to notice a
    // stream that inflates past its declaration.
    std::string out;
    out.resize(static_cast<size_t>(size) + 1);
    uint64_t got = 0;
    while (got < out.size()) {
      zip_int64_t r = zip_fread(f, out.data() + got, out.size() - got);
      if (r < 0) {
        // The text belongs to `f`, so it is copied before zip_fclose releases it.
        std::string why = zip_error_strerror(zip_file_get_error(f));
        zip_fclose(f);
        throw PackageError(Kind::kNotZip, fmt::format("ZIP entry '{}' is damaged: {}", key, why));
      }
      if (r == 0) break;
      got += static_cast<uint64_t>(r);
    }
    zip_fclose(f);
    // An entry declaring 10 bytes gets a buffer of 11. If the eleventh byte is filled the
    // declaration was false, and reading has already stopped there.
    if (got > size) {
      throw PackageError(Kind::kTooLarge, fmt::format("ZIP entry '{}' inflates past its declared size", key));
    }
    out.resize(static_cast<size_t>(got));
    return out;
  }

  void check_size(const std::string& key, uint64_t size, uint64_t comp) const {
    if (size > limits.max_part_size) {
      throw PackageError::named(
          Kind::kTooLarge,
          fmt::format("its part '{}' declares {} bytes, over the size limit of {} bytes", key, size,
                      limits.max_part_size),
          "PackageLimits.max_part_size");
    }
    // The quotient is a whole number and reaching the limit is enough: at the default of 100,
    // 20,000,000 bytes from 200,000 are refused (100), from 200,001 accepted (99). A compressed
    // size of 0 is caught first, which also keeps the division defined.
    if (size > limits.ratio_check_above && (comp == 0 || size / comp >= limits.max_compression_ratio)) {
      throw PackageError::named(Kind::kTooLarge,
                                fmt::format("its part '{}' compresses {} bytes into {}, over the "
                                            "compression-ratio limit of {}:1",
                                            key, size, comp, limits.max_compression_ratio),
                                "PackageLimits.max_compression_ratio");
    }
  }

  void load_types() const {
    // If reading or parsing throws, call_once leaves the flag unset and the next call tries again.
    // After a success the maps are no longer written, so content_type can search them without a
    // lock.
    std::call_once(types_once, [&] {
      if (!index.count("[Content_Types].xml")) return;
      XmlPart part = parse_xml_part(read("[Content_Types].xml"), "[Content_Types].xml", limits.max_xml_depth);
      for (pugi::xml_node n : part.root().children()) {
        std::string_view tag = n.name();
        if (tag == "ct:Override") {
          overrides[ascii_lower(strip_slash(n.attribute("PartName").value()))] =
              n.attribute("ContentType").value();
        } else if (tag == "ct:Default") {
          defaults[ascii_lower(n.attribute("Extension").value())] = n.attribute("ContentType").value();
        }
      }
    });
  }
};

Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

namespace {

PackageError not_zip() { return PackageError(Kind::kNotZip, "File is not a zip file"); }

}  // namespace

Package Package::open_file(const std::string& path, const PackageLimits& limits) {
  // libzip takes an empty file for an empty archive; Python's zipfile
  // (and every office program) does not.
  return open_bytes(read_file(path), limits);
}

Package Package::open_bytes(std::string data, const PackageLimits& limits) {
  auto impl = std::make_unique<Impl>();
  // A copy, so a later set_default_limits does not reach packages that are already open.
  impl->limits = limits;
  impl->data = std::move(data);
  if (impl->data.empty()) throw not_zip();
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which `impl` owns. Impl lives on the heap, so
  // moving the Package leaves the buffer's address unchanged.
  zip_source_t* src = zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, &error);
  if (src == nullptr) {
    zip_error_fini(&error);
    throw not_zip();
  }
  impl->archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (impl->archive == nullptr) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and frees it.
    zip_source_free(src);
    zip_error_fini(&error);
    throw not_zip();
  }
  zip_error_fini(&error);
  impl->build_index();
  return Package(std::move(impl));
}

const PackageLimits& Package::limits() const { return impl_->limits; }

std::vector<std::string> Package::part_names() const { return impl_->names; }

bool Package::has_part(std::string_view name) const {
  return impl_->index.count(std::string(strip_slash(name))) > 0;
}

std::string Package::read_part(std::string_view name) const { return impl_->read(name); }

XmlPart Package::read_xml(std::string_view name) const {
  return parse_xml_part(impl_->read(name), strip_slash(name), impl_->limits.max_xml_depth);
}

std::optional<std::string> Package::content_type(std::string_view name) const {
  impl_->load_types();
  std::string key = ascii_lower(strip_slash(name));
  if (auto it = impl_->overrides.find(key); it != impl_->overrides.end()) return it->second;
  size_t dot = key.rfind('.');
  size_t slash = key.rfind('/');
  // A dot counts only in the last segment: a.b/c has no extension, so no Default applies to it.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    if (auto it = impl_->defaults.find(key.substr(dot + 1)); it != impl_->defaults.end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

const std::vector<Relationship>& Package::relationships(std::string_view source_part) const {
  std::string key(strip_slash(source_part));
  // Held while the part is read, so two threads do not parse the same list twice. Impl::read takes
  // the archive mutex inside this one and does not touch this one itself, so the lock order stays
  // fixed.
  std::lock_guard<std::mutex> lock(impl_->rels_mutex);
  auto it = impl_->rels.find(key);
  if (it != impl_->rels.end()) return *it->second;
  auto list = std::make_unique<std::vector<Relationship>>();
  std::string rels_name = key.empty() ? "_rels/.rels" : rels_part_of(key);
  if (has_part(rels_name)) {
    XmlPart part = read_xml(rels_name);
    for (pugi::xml_node n : part.root().children("rel:Relationship")) {
      Relationship r;
      r.id = n.attribute("Id").value();
      r.type = n.attribute("Type").value();
      r.target = n.attribute("Target").value();
      r.external = std::string_view(n.attribute("TargetMode").value()) == "External";
      list->push_back(std::move(r));
    }
  }
  // Reached only after a successful parse, so a failure is not cached and the next call tries
  // again. A part without relationships is cached as an empty list.
  return *impl_->rels.emplace(key, std::move(list)).first->second;
}

const Relationship* Package::relationship_of_type(std::string_view source_part, std::string_view type) const {
  // The braces select the initializer_list overload; passing plain `type` would make this method
  // call itself.
  return relationship_of_type(source_part, {type});
}

const Relationship* Package::relationship_of_type(std::string_view source_part,
                                                  std::initializer_list<std::string_view> types) const {
  for (const Relationship& r : relationships(source_part)) {
    for (std::string_view type : types) {
      if (r.type == type) return &r;
    }
  }
  return nullptr;
}

const Relationship* Package::relationship_by_id(std::string_view source_part, std::string_view id) const {
  for (const Relationship& r : relationships(source_part)) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::string Package::resolve_target(std::string_view source_part, std::string_view target) const {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target);
  } else {
    std::string_view s = strip_slash(source_part);
    size_t slash = s.rfind('/');
    if (slash != std::string_view::npos)
      joined = fmt::format("{}/{}", s.substr(0, slash), target);
    else
      joined = std::string(target);
  }
  // From word/document.xml, media/a.png joins to word/media/a.png, and /word/a.xml loses its slash
  // here as an empty segment. An empty result would name the root, which is no part, so it is
  // refused as well.
  std::optional<std::string> out = normalize(joined);
  if (!out || out->empty()) {
    throw PackageError(Kind::kUnsafeName, fmt::format("relationship target '{}' of '{}' leaves the package",
                                                      target, strip_slash(source_part)));
  }
  return *out;
}

std::string Package::main_part(std::initializer_list<std::string_view> types) const {
  const Relationship* r = relationship_of_type("", types);
  // Only the first match counts: if it is external, a later internal one is not tried.
  if (r == nullptr || r->external) {
    throw PackageError(Kind::kMissingPart, "the package has no main document part");
  }
  std::string name = resolve_target("", r->target);
  if (!has_part(name)) {
    throw PackageError(Kind::kMissingPart, fmt::format("There is no item named '{}' in the archive", name));
  }
  return name;
}

std::string invalid_file_message(std::string_view file_kind, std::string_view generic,
                                 std::exception_ptr error) {
  // Rethrowing recovers the concrete type from `error`, which must not be null. An unnamed
  // PackageError leaves its handler without returning and, like an exception of another type, ends
  // at the generic text.
  try {
    std::rethrow_exception(error);
  } catch (const PackageError& e) {
    if (e.is_named()) {
      return fmt::format("The {} file could not be read: {}{}.", file_kind, e.what(),
                         e.setting().empty() ? "" : " (setting " + e.setting() + ")");
    }
  } catch (...) {
  }
  return std::string(generic);
}

}  // namespace vorn_tessary::loader::ooxml
