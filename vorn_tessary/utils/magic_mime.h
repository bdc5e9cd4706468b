// MIME types by content, through libmagic: what `file --mime-type` answers
// for a file (symlinks followed) or for bytes in memory.
//   std::string type = magic_mime_from_file("scan.tif");  // "image/tiff"
// Each thread has its own libmagic handle, opened on the thread's first
// call; the functions are safe on any thread.
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary {

// The MIME type of the file's content ("image/png", "inode/directory", ...).
// Raises the OSError subclass of the failure ("[Errno 2] No such file or
// directory: 'path'") when the file cannot be read, RuntimeError when
// libmagic fails otherwise.
std::string magic_mime_from_file(const std::string& path);

// The MIME type of the bytes ("application/octet-stream" for unknown data,
// "application/x-empty" for none). Raises RuntimeError when libmagic fails.
std::string magic_mime_from_buffer(std::string_view bytes);

}  // namespace vorn_tessary
