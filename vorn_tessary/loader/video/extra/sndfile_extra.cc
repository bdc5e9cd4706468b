// The "audio" extra: libsndfile's format lists and in-memory encoding.
#include <cstring>
#include <utility>

#include <sndfile.h>

#include "vorn_tessary/loader/video/extra/media_api.h"

namespace vorn_tessary::loader::media {
namespace {

// One row of either table below. Both tables share this shape so that by_name, name_of and
// reported work on each; the strings are literals, so a row's address stays valid as long as the
// library is loaded.
struct Named {
  const char* name;
  int code;
  const char* default_subtype;  // formats only
};

// libsndfile's codes under the names they are known by.
constexpr Named kFormats[] = {
    {"WAV", SF_FORMAT_WAV, "PCM_16"},     {"AIFF", SF_FORMAT_AIFF, "PCM_16"},
    {"AU", SF_FORMAT_AU, "PCM_16"},       {"RAW", SF_FORMAT_RAW, ""},
    {"PAF", SF_FORMAT_PAF, "PCM_16"},     {"SVX", SF_FORMAT_SVX, "PCM_16"},
    {"NIST", SF_FORMAT_NIST, "PCM_16"},   {"VOC", SF_FORMAT_VOC, "PCM_16"},
    {"IRCAM", SF_FORMAT_IRCAM, "PCM_16"}, {"W64", SF_FORMAT_W64, "PCM_16"},
    {"MAT4", SF_FORMAT_MAT4, "DOUBLE"},   {"MAT5", SF_FORMAT_MAT5, "DOUBLE"},
    {"PVF", SF_FORMAT_PVF, "PCM_16"},     {"XI", SF_FORMAT_XI, "DPCM_16"},
    {"HTK", SF_FORMAT_HTK, "PCM_16"},     {"SDS", SF_FORMAT_SDS, "PCM_16"},
    {"AVR", SF_FORMAT_AVR, "PCM_16"},     {"WAVEX", SF_FORMAT_WAVEX, "PCM_16"},
    {"SD2", SF_FORMAT_SD2, "PCM_16"},     {"FLAC", SF_FORMAT_FLAC, "PCM_16"},
    {"CAF", SF_FORMAT_CAF, "PCM_16"},     {"WVE", SF_FORMAT_WVE, "ALAW"},
    {"OGG", SF_FORMAT_OGG, "VORBIS"},     {"MPC2K", SF_FORMAT_MPC2K, "PCM_16"},
    {"RF64", SF_FORMAT_RF64, "PCM_16"},   {"MP3", SF_FORMAT_MPEG, "MPEG_LAYER_III"},
};

// These codes use the low bits and the codes of kFormats the bits above them, which is what lets
// format_code join one of each with a bitwise or.
constexpr Named kSubtypes[] = {
    {"PCM_S8", SF_FORMAT_PCM_S8, ""},
    {"PCM_16", SF_FORMAT_PCM_16, ""},
    {"PCM_24", SF_FORMAT_PCM_24, ""},
    {"PCM_32", SF_FORMAT_PCM_32, ""},
    {"PCM_U8", SF_FORMAT_PCM_U8, ""},
    {"FLOAT", SF_FORMAT_FLOAT, ""},
    {"DOUBLE", SF_FORMAT_DOUBLE, ""},
    {"ULAW", SF_FORMAT_ULAW, ""},
    {"ALAW", SF_FORMAT_ALAW, ""},
    {"IMA_ADPCM", SF_FORMAT_IMA_ADPCM, ""},
    {"MS_ADPCM", SF_FORMAT_MS_ADPCM, ""},
    {"GSM610", SF_FORMAT_GSM610, ""},
    {"VOX_ADPCM", SF_FORMAT_VOX_ADPCM, ""},
    {"NMS_ADPCM_16", SF_FORMAT_NMS_ADPCM_16, ""},
    {"NMS_ADPCM_24", SF_FORMAT_NMS_ADPCM_24, ""},
    {"NMS_ADPCM_32", SF_FORMAT_NMS_ADPCM_32, ""},
    {"G721_32", SF_FORMAT_G721_32, ""},
    {"G723_24", SF_FORMAT_G723_24, ""},
    {"G723_40", SF_FORMAT_G723_40, ""},
    {"DWVW_12", SF_FORMAT_DWVW_12, ""},
    {"DWVW_16", SF_FORMAT_DWVW_16, ""},
    {"DWVW_24", SF_FORMAT_DWVW_24, ""},
    {"DWVW_N", SF_FORMAT_DWVW_N, ""},
    {"DPCM_8", SF_FORMAT_DPCM_8, ""},
    {"DPCM_16", SF_FORMAT_DPCM_16, ""},
    {"VORBIS", SF_FORMAT_VORBIS, ""},
    {"OPUS", SF_FORMAT_OPUS, ""},
    {"ALAC_16", SF_FORMAT_ALAC_16, ""},
    {"ALAC_20", SF_FORMAT_ALAC_20, ""},
    {"ALAC_24", SF_FORMAT_ALAC_24, ""},
    {"ALAC_32", SF_FORMAT_ALAC_32, ""},
    {"MPEG_LAYER_I", SF_FORMAT_MPEG_LAYER_I, ""},
    {"MPEG_LAYER_II", SF_FORMAT_MPEG_LAYER_II, ""},
    {"MPEG_LAYER_III", SF_FORMAT_MPEG_LAYER_III, ""},
};

// Matches exactly and by case, so "wav" does not find "WAV". The result points into the static
// table, and null means the name is unknown.
template <size_t N>
const Named* by_name(const Named (&table)[N], const std::string& name) {
  for (const Named& n : table) {
    if (name == n.name) return &n;
  }
  return nullptr;
}

// The reverse of by_name. A code the table lacks still gets a text, so a caller listing codes
// keeps one entry for each.
template <size_t N>
const char* name_of(const Named (&table)[N], int code) {
  for (const Named& n : table) {
    if (n.code == code) return n.name;
  }
  return "n/a";
}

// What libsndfile reports through one of its count/entry command pairs.
template <size_t N>
std::vector<std::string> reported(const Named (&table)[N], int count_command, int entry_command) {
  // Starts at zero so that a command that fills in nothing leads to an empty list.
  int count = 0;
  sf_command(nullptr, count_command, &count, sizeof(int));
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The field is used both ways: the index goes in, and the command replaces it with the code
    // found at that index.
    info.format = i;
    sf_command(nullptr, entry_command, &info, sizeof(info));
    out.emplace_back(name_of(table, info.format));
  }
  return out;
}

std::vector<std::string> available_formats() {
  return reported(kFormats, SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR);
}

std::vector<std::string> available_subtypes() {
  return reported(kSubtypes, SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE);
}

// Gives "" for an unknown name and for "RAW" alike, since raw data has no natural encoding; "FLAC"
// gives "PCM_16".
std::string default_subtype(const std::string& format) {
  const Named* f = by_name(kFormats, format);
  return f ? f->default_subtype : "";
}

// Returns 0 when either name is unknown or libsndfile refuses the pair. "WAV" with "PCM_16" joins
// 0x010000 and 0x0002 into 0x010002. Zero can stand for failure because no row of kFormats has
// that code.
int format_code(const std::string& format, const std::string& subtype) {
  const Named* f = by_name(kFormats, format);
  const Named* s = by_name(kSubtypes, subtype);
  if (!f || !s) return 0;
  SF_INFO info{};
  info.format = f->code | s->code;
  // The check also looks at the channel count and would refuse zero. One channel is what encode
  // writes.
  info.channels = 1;
  return sf_format_check(&info) ? info.format : 0;
}

bool check_format(const std::string& format, const std::string& subtype) {
  return format_code(format, subtype) != 0;
}

// A growing in-memory file for libsndfile's virtual I/O.
struct MemoryFile {
  std::string data;
  sf_count_t pos = 0;
};

// The callbacks from here to mem_tell receive the MemoryFile given to sf_open_virtual as their
// user pointer.
sf_count_t mem_length(void* user) { return static_cast<MemoryFile*>(user)->data.size(); }
// A target before the start is held at 0, while one past the end is kept: with 10 bytes, SEEK_END
// and an offset of 5 give 15. The gap is filled only if a write follows.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data.size();
  f->pos = std::max<sf_count_t>(0, base + offset);
  return f->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  // With the position past the end the difference turns negative, as in 10 - 12 = -2, and the
  // outer max makes that a read of 0 bytes.
  sf_count_t n = std::max<sf_count_t>(0, std::min<sf_count_t>(count, f->data.size() - f->pos));
  if (n > 0) std::memcpy(ptr, f->data.data() + f->pos, n);
  f->pos += n;
  return n;
}
// Overwrites in place and grows only for what reaches past the end: 8 bytes at position 40 of a
// 44-byte file leave 48 bytes. Overwriting matters because libsndfile goes back to complete
// headers. Any gap left by a seek is filled with zeros by resize.
sf_count_t mem_write(const void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  if (static_cast<size_t>(f->pos + count) > f->data.size()) f->data.resize(f->pos + count);
  std::memcpy(f->data.data() + f->pos, ptr, count);
  f->pos += count;
  return count;
}
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// Encodes mono samples into a complete file held in memory. On success only `out` is set, on
// failure only `error`. A pair that format_code refuses arrives as format 0, which makes the open
// fail.
bool encode(const float* samples, size_t count, int rate, const std::string& format,
            const std::string& subtype, std::string* out, std::string* error) {
  SF_INFO info{};
  info.format = format_code(format, subtype);
  info.channels = 1;
  info.samplerate = rate;
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  // libsndfile keeps this address and calls back through it until sf_close, so the object must
  // stay in place and outlive the handle.
  MemoryFile file;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!sf) {
    *error = sf_strerror(nullptr);
    return false;
  }
  // Samples past full scale clip rather than wrap, as soundfile writes them.
  sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Counts frames, not samples; with one channel the two are equal, so the result can be compared
  // with `count` directly.
  const sf_count_t written = sf_writef_float(sf, samples, static_cast<sf_count_t>(count));
  // The text must be fetched before sf_close, which destroys the handle.
  std::string write_error = written == static_cast<sf_count_t>(count) ? "" : sf_strerror(sf);
  // Closes after a failed write too, so the handle is freed on both paths, and an earlier error is
  // kept over this one. Closing also completes the header, so the bytes may be taken only
  // afterwards.
  if (sf_close(sf) != 0 && write_error.empty()) write_error = "closing the encoded file failed";
  if (!write_error.empty()) {
    *error = write_error;
    return false;
  }
  *out = std::move(file.data);
  return true;
}

// Filled by position, so the order here must follow the one SndfileApi declares.
const SndfileApi kApi{available_formats, available_subtypes, default_subtype, check_format, encode};

}  // namespace
}  // namespace vorn_tessary::loader::media

// C linkage and default visibility let the function be found by its plain name after the library
// is loaded. The caller must cast the result back to SndfileApi and must not free it, as it points
// to a static object.
extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() {
  return &vorn_tessary::loader::media::kApi;
}
