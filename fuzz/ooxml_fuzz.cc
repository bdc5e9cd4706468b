// The OOXML package and the Word, PowerPoint and Excel loaders over
// arbitrary parts. An input is a list of parts, each "\x01" name "\x02"
// bytes (no XML part holds \x01, so a mutation of the XML keeps the list
// whole); the first byte picks the format the package is named as. The
// parts are stored (not deflated) in a ZIP made here, so mutations reach
// the XML rather than dying in the inflater's checks. The package layer
// reads every part as XML too, and each loader reads the package as a file.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>
#include <zlib.h>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/loader/docx/docx_object_model_loader.h"
#include "vorn_tessary/loader/docx/docx_text_tree_loader.h"
#include "vorn_tessary/loader/ooxml/package.h"
#include "vorn_tessary/loader/pptx/pptx_object_model_loader.h"
#include "vorn_tessary/loader/xlsx/xlsx_workbook_loader.h"

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

Parts split_parts(std::string_view in) {
  Parts parts;
  size_t at = in.find('\x01');
  while (at != std::string_view::npos) {
    const size_t next = in.find('\x01', at + 1);
    const std::string_view item = in.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    const size_t sep = item.find('\x02');
    if (sep != std::string_view::npos && sep > 0 && sep < 512) {
      parts.emplace_back(std::string(item.substr(0, sep)), std::string(item.substr(sep + 1)));
    }
    at = next;
  }
  return parts;
}

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A ZIP archive of the parts, each stored as it is.
std::string stored_zip(const Parts& parts) {
  std::string out, central;
  for (const auto& [name, data] : parts) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<uint32_t>(data.size())),
        put32(out, static_cast<uint32_t>(data.size()));
    put16(out, static_cast<uint32_t>(name.size())), put16(out, 0);
    out += name;
    out += data;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0),
        put16(central, 0);
    put32(central, crc), put32(central, static_cast<uint32_t>(data.size())),
        put32(central, static_cast<uint32_t>(data.size()));
    put16(central, static_cast<uint32_t>(name.size())), put16(central, 0), put16(central, 0),
        put16(central, 0), put16(central, 0);
    put32(central, 0), put32(central, offset);
    central += name;
  }
  const uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<uint32_t>(parts.size())), put16(out, static_cast<uint32_t>(parts.size()));
  put32(out, static_cast<uint32_t>(central.size())), put32(out, central_at);
  put16(out, 0);
  return out;
}

// What the package layer offers, over every part.
void read_parts(const std::string& zip) {
  namespace ooxml = vorn_tessary::loader::ooxml;
  std::optional<ooxml::Package> pkg;
  try {
    pkg.emplace(ooxml::Package::open_bytes(zip));
  } catch (const ooxml::PackageError&) {
    return;
  }
  VT_FUZZ_EXPECTED_ERRORS
  if (!pkg) return;
  for (const std::string& name : pkg->part_names()) {
    try {
      (void)pkg->content_type(name);
      for (const ooxml::Relationship& r : pkg->relationships(name)) {
        if (!r.external) (void)pkg->resolve_target(name, r.target);
      }
      (void)pkg->read_xml(name);
    } catch (const ooxml::PackageError&) {
    }
    VT_FUZZ_EXPECTED_ERRORS
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace loader = vorn_tessary::loader;
  if (size == 0) return 0;
  static const char* const kExtensions[] = {"docx", "pptx", "xlsx"};
  const int kind = data[0] % 3;
  const std::string zip = stored_zip(split_parts(fuzz_text(data + 1, size - 1)));
  read_parts(zip);
  const std::string path = "/tmp/vt_fuzz_" + std::to_string(getpid()) + "." + kExtensions[kind];
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(zip.data(), 1, zip.size(), f);
    std::fclose(f);
  }
  const vorn_tessary::Json options = vorn_tessary::Json::object();
  try {
    switch (kind) {
      case 0:
        try {
          loader::docx::DOCXTextTreeLoader().load(path, nullptr, options);
        }
        VT_FUZZ_EXPECTED_ERRORS
        loader::docx::DOCXObjectModelLoader().load(path, nullptr, options);
        break;
      case 1:
        loader::pptx::PPTXObjectModelLoader(true).load(path, nullptr, options);
        break;
      case 2:
        loader::xlsx::XLSXWorkbookLoader().load(path, nullptr, options);
        break;
    }
  }
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
