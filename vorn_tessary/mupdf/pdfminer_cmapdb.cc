// The predefined CMaps and character-collection Unicode tables, unpacked on
// first use from the compressed data that pdfminer_cmaps.py writes.
#include <map>
#include <mutex>
#include <stdexcept>

#include <zlib.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/mupdf/pdfminer_cmap.h"

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

#include "vorn_tessary/mupdf/pdfminer_cmaps.inc"

// The payload is a view into CMapStore::data, so an entry is usable only while the store and its
// buffer stay put. CMaps and collections share one name table, which is why both lookups check the
// kind as well as the name.
struct CMapEntry {
  int kind = 0;  // 0: byte codes -> CIDs, 1: CIDs -> Unicode
  std::string_view payload;
};

// Reads the packed data front to back; a truncated field throws.
struct CMapReader {
  std::string_view s;
  size_t at = 0;

  // Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives
  // 0x2C + (2 << 7) = 300. A tenth byte that still asks for more throws.
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      unsigned char b = byte();
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    throw std::runtime_error("bad CMap data");
  }
  unsigned char byte() {
    if (at >= s.size()) throw std::runtime_error("bad CMap data");
    return static_cast<unsigned char>(s[at++]);
  }
  std::string_view bytes(size_t n) {
    // Compared with what is left instead of at + n, which could wrap around for a huge n.
    if (n > s.size() - at) throw std::runtime_error("bad CMap data");
    std::string_view out = s.substr(at, n);
    at += n;
    return out;
  }
};

// The entries are fixed once the constructor returns; the mutex guards the two caches, which fill
// on demand. The buffer must not change after construction, since the entries point into it.
struct CMapStore {
  std::string data;
  std::map<std::string, CMapEntry, std::less<>> entries;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const PredefinedCMap>, std::less<>> cmaps;
  std::map<std::string, std::shared_ptr<const UnicodeMap>, std::less<>> unicode_maps;

  CMapStore() {
    data.resize(kCMapDataSize);
    uLongf size = static_cast<uLongf>(data.size());
    if (uncompress(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(kCMapPacked),
                   kCMapPackedSize) != Z_OK ||
        size != data.size())
      throw std::runtime_error("bad CMap data");
    CMapReader r{data};
    for (uint64_t n = r.varint(); n > 0; --n) {
      std::string_view name = r.bytes(r.varint());
      CMapEntry e;
      e.kind = r.byte();
      e.payload = r.bytes(r.varint());
      entries.emplace(std::string(name), e);
    }
  }
};

// If the constructor throws, the static stays uninitialised and the next call tries again.
CMapStore& cmap_store() {
  static CMapStore store;
  static const bool guarded = (hold_across_fork(store.mutex), true);  // fork_guard.h
  (void)guarded;
  return store;
}

// CIDs ascend and are stored as gaps less one: gaps 0, 0, 3 mean CIDs 0, 1, 5. An entry already in
// the map is overwritten, which the vertical form relies on.
void read_unicode_table(CMapReader& r, UnicodeMap& map) {
  int64_t cid = -1;
  for (uint64_t n = r.varint(); n > 0; --n) {
    cid += static_cast<int64_t>(r.varint()) + 1;
    map[static_cast<int>(cid)] = std::string(r.bytes(r.varint()));
  }
}

}  // namespace

void PredefinedCMap::add(std::string_view code, int cid) {
  uint64_t value = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    value = value << 8 | static_cast<unsigned char>(code[i]);
    // The length in the key keeps <41> and <0041> apart. Adding <8175> stores <81> as -1, then
    // <8175> with its CID; emplace leaves a prefix that already has an entry as it is.
    uint64_t key = static_cast<uint64_t>(i + 1) << 32 | value;
    if (i + 1 == code.size())
      nodes_[key] = cid;
    else
      nodes_.emplace(key, -1);
  }
}

void PredefinedCMap::decode(std::string_view bytes, std::vector<int>& cids) const {
  uint64_t length = 0, value = 0;
  for (unsigned char b : bytes) {
    // The mask keeps the value from spilling into the length half of the key.
    uint64_t next = (value << 8 | b) & 0xFFFFFFFFull;
    auto it = nodes_.find((length + 1) << 32 | next);
    if (it == nodes_.end() || length >= 4) {
      length = value = 0;
    } else if (it->second >= 0) {
      cids.push_back(it->second);
      length = value = 0;
    } else {
      ++length;
      value = next;
    }
  }
}

// The lock is held while the map is built, so a second thread asking for the same name waits and
// then finds it cached.
std::shared_ptr<const PredefinedCMap> predefined_cmap(std::string_view name) {
  CMapStore& store = cmap_store();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (auto it = store.cmaps.find(name); it != store.cmaps.end()) return it->second;
  auto entry = store.entries.find(name);
  if (entry == store.entries.end() || entry->second.kind != 0) return nullptr;
  CMapReader r{entry->second.payload};
  auto cmap = std::make_shared<PredefinedCMap>(r.byte() != 0);
  std::string code, prev;
  int64_t prev_cid = 0;
  for (uint64_t runs = r.varint(); runs > 0; --runs) {
    uint64_t n = r.varint();
    if (n == 0) {
      // The same length as the previous run's last code, some codes on.
      uint64_t value = 0;
      // For example, a previous code of 81 7E and a step of 2 give 0x8180, written back as the
      // bytes 81 80.
      for (unsigned char c : prev) value = value << 8 | c;
      value += r.varint();
      code.assign(prev.size(), '\0');
      for (size_t i = code.size(); i-- > 0; value >>= 8) code[i] = static_cast<char>(value & 0xFF);
    } else {
      code = std::string(r.bytes(n));
    }
    uint64_t count = r.varint();
    uint64_t z = r.varint();
    // The signed step from the previous run's last CID is zigzag coded: z = 0, 1, 2, 3 means 0,
    // -1, 1, -2.
    int64_t cid = prev_cid + static_cast<int64_t>(z & 1 ? -static_cast<int64_t>((z + 1) / 2)
                                                        : static_cast<int64_t>(z / 2));
    for (uint64_t k = 0; k < count; ++k) {
      cmap->add(code, static_cast<int>(cid + static_cast<int64_t>(k)));
      prev = code;
      // Only the last byte counts up, without a carry, so the codes of one run share all their
      // other bytes.
      if (k + 1 < count) code.back() = static_cast<char>(static_cast<unsigned char>(code.back()) + 1);
    }
    prev_cid = cid + static_cast<int64_t>(count) - 1;
  }
  // Cached only when complete: a throw while reading leaves no half-built map behind.
  store.cmaps.emplace(std::string(name), cmap);
  return cmap;
}

// The payload holds the horizontal table, the CIDs to remove for vertical text, then the vertical
// entries. Both forms are built and cached together, whichever is asked for.
std::shared_ptr<const UnicodeMap> collection_unicode_map(std::string_view collection, bool vertical) {
  CMapStore& store = cmap_store();
  std::string key = std::string(collection) + (vertical ? "/V" : "/H");
  std::lock_guard<std::mutex> lock(store.mutex);
  if (auto it = store.unicode_maps.find(key); it != store.unicode_maps.end()) return it->second;
  auto entry = store.entries.find(collection);
  if (entry == store.entries.end() || entry->second.kind != 1) return nullptr;
  CMapReader r{entry->second.payload};
  auto horizontal = std::make_shared<UnicodeMap>();
  read_unicode_table(r, *horizontal);
  auto upright = std::make_shared<UnicodeMap>(*horizontal);
  int64_t cid = -1;
  for (uint64_t n = r.varint(); n > 0; --n) {
    cid += static_cast<int64_t>(r.varint()) + 1;
    // Without this, a CID listed here would keep its horizontal text in the vertical form.
    upright->erase(static_cast<int>(cid));
  }
  read_unicode_table(r, *upright);
  store.unicode_maps[std::string(collection) + "/H"] = horizontal;
  store.unicode_maps[std::string(collection) + "/V"] = upright;
  return vertical ? upright : horizontal;
}

}  // namespace vorn_tessary::loader::pdf::pdfminer
