// The "media-info" extra: libmediainfo's C interface, narrow-character
// variant, declared here as the library exports it.
#include <cstddef>

#include "vorn_tessary/validator/media_info_api.h"

extern "C" {
void* MediaInfoA_New();
void MediaInfoA_Delete(void* handle);
size_t MediaInfoA_Open(void* handle, const char* file);
void MediaInfoA_Close(void* handle);
size_t MediaInfoA_Count_Get(void* handle, int stream_kind, size_t stream_number);
const char* MediaInfoA_Get(void* handle, int stream_kind, size_t stream_number, const char* parameter,
                           int info_kind, int search_kind);
}

namespace {

constexpr int kStreamGeneral = 0;
constexpr int kInfoName = 0;
constexpr int kInfoText = 1;

// Leaves `duration` untouched when it returns false; once the file is open it is cleared first, so
// a missing track or value gives an empty string.
bool general_duration(const char* path, std::string* duration) {
  void* mi = MediaInfoA_New();
  if (!mi) return false;
  const bool opened = MediaInfoA_Open(mi, path) != 0;
  if (opened) {
    duration->clear();
    // Stream number -1 asks for the count of General streams, not for one stream.
    if (MediaInfoA_Count_Get(mi, kStreamGeneral, static_cast<size_t>(-1)) > 0) {
      const char* text = MediaInfoA_Get(mi, kStreamGeneral, 0, "Duration", kInfoText, kInfoName);
      // Copied before Close and Delete, because the text belongs to the handle.
      if (text) *duration = text;
    }
    MediaInfoA_Close(mi);
  }
  MediaInfoA_Delete(mi);
  return opened;
}

const vorn_tessary::validator::MediaInfoApi kApi{&general_duration};

}  // namespace

// Unmangled and visible, so the table can be looked up by name; kApi is static, so the pointer
// lasts while the library is loaded.
extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() { return &kApi; }
