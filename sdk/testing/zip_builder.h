// ZIP archives built in memory for tests of the readers of ZIP files.
//   std::string archive = zip_of({{"a.json", "{}"}, {"folder/", ""}});
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

namespace vorn_testing {

// A ZIP archive of `entries` (name, bytes) in this order, deflated or stored.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries,
                          bool deflate = false) {
  // libzip writes nothing for an archive without entries: its end record alone.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buf);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    const zip_int64_t i =
        name.ends_with("/") ? zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8)
                            : zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0),
                                           ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  zip_close(z);
  zip_source_open(buf);
  zip_source_seek(buf, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buf);
  zip_source_seek(buf, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(buf, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buf);
  zip_source_free(buf);
  return out;
}

}  // namespace vorn_testing
