// Metafiles (EMF, WMF) to PNG through the Inkscape command line, run as
//   inkscape <dir>/input.emf --export-type=png --export-filename <dir>/output.png
// from an argument vector (no shell) in a private temporary folder that is
// also its HOME and XDG folders, in a process group of its own that is
// killed when the time limit passes or the operation is interrupted.
//   std::string png = inkscape_metafile_to_png(emf, ".emf", 60.0);
// Safe on any thread; each call has its own folder.
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary::parser::image {

inline constexpr double kInkscapeTimeoutSeconds = 60.0;

// The PNG Inkscape writes. Raises FileNotFoundError when "inkscape" is not
// on PATH, RuntimeError for a non-zero exit, TimeoutError past
// `timeout_seconds`, FileNotFoundError when no output file was written
// (Inkscape exits 0 on input it cannot read), OSError for a file-system
// failure; an interrupt stops the child and propagates.
std::string inkscape_metafile_to_png(std::string_view metafile_bytes, std::string_view suffix,
                                     double timeout_seconds = kInkscapeTimeoutSeconds);

}  // namespace vorn_tessary::parser::image
