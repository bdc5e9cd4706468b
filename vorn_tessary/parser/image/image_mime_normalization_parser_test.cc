/*
 * Checks the image normaliser end to end: fixture files are wrapped as image elements, run through
 * parse, and the bytes written back are compared or typed again. The first tests cover codec
 * conversions and their failures. The later ones cover metafiles, once with the Inkscape found on
 * PATH and then with a fake that is missing, does nothing or hangs. Log captures confirm which
 * route was taken, since a failed conversion leaves the same bytes as no conversion at all.
 */
#include "vorn_tessary/parser/image/image_mime_normalization_parser.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "testing/log_capture.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/parser/parser_testing.h"
#include "vorn_tessary/utils/magic_mime.h"

namespace vorn_tessary::parser::image {
namespace {

namespace fs = std::filesystem;

// The path is relative, so the tests depend on the working directory. A file that cannot be opened
// gives an empty string and not an error.
std::string mime_fixture(const std::string& name) {
  std::ifstream in("testdata/image/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json image_element(const std::string& content) {
  return testing::element("[image_1]", "image",
                          {{"media", Json::array({{{"media_id", "image_1"},
                                                   {"media_type", "image"},
                                                   {"media_content", content},
                                                   {"media_content_type", "base64"}}})}});
}

// The image bytes the parser writes back for `content`.
std::string normalized(const ImageMIMENormalizationParser& parser, const std::string& content) {
  // The parse method is not const, while the tests hold const parsers. The cast bridges that, and
  // parsing changes none of the parser's members.
  Json out = const_cast<ImageMIMENormalizationParser&>(parser).parse(Json::array({image_element(content)}),
                                                                     Json::object());
  const std::string text = out[0]["metadata"]["media"][0]["media_content"].get<std::string>();
  EXPECT_EQ(text.find_first_of(",\n"), std::string::npos);  // plain Base64 always
  return base64_decode(text);
}

// Walks a table of parser, input file and expected type. An empty expected type covers two
// different outcomes: the input was already supported, or the conversion failed and the bytes were
// kept.
TEST(ImageMIMENormalizationParser, ConvertsUnsupportedTypesToTheTarget) {
  const ImageMIMENormalizationParser png, jpeg("image/jpeg");
  const ImageMIMENormalizationParser webp_too("image/png", std::vector<std::string>{"image/webp"});
  struct Case {
    const ImageMIMENormalizationParser* parser;
    std::string file;
    std::string want_mime;  // empty: the bytes unchanged
  };
  const Case cases[] = {
      {&png, "rgba.png", ""},
      {&png, "rgb.jpg", "image/png"},
      {&png, "alpha.webp", "image/png"},  // flattened onto white
      {&png, "three.gif", "image/png"},   // its first frame
      {&jpeg, "rgb.jpg", ""},
      {&jpeg, "rgba.png", "image/jpeg"},  // flattened onto white
      {&jpeg, "cmyk.jpg", ""},
      {&jpeg, "palette.png", ""},     // JPEG refuses palettes: kept, with a warning
      {&jpeg, "grey_alpha.png", ""},  // and grey with alpha
      {&webp_too, "alpha.webp", ""},
      {&webp_too, "rgb.jpg", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " to " + c.parser->target_mime_type());
    const std::string in = mime_fixture(c.file);
    // The prefix names a type that fits no fixture, which shows that the prefix is dropped and the
    // type comes from the bytes.
    const std::string out = normalized(*c.parser, "data:image/x;base64," + base64_encode(in));
    if (c.want_mime.empty()) {
      EXPECT_EQ(out, in);
    } else {
      EXPECT_EQ(magic_mime_from_buffer(out), c.want_mime);
      const loader::pdf::Frame f = loader::pdf::CodecImage(out, "test").first_frame();
      // Mode names with an alpha channel, such as RGBA or LA, contain an "A", so its absence means
      // the result is opaque.
      EXPECT_EQ(f.mode.find('A'), std::string::npos) << f.mode;
    }
  }
  // This input has no data-URI prefix, so plain Base64 is covered too, and the exact mode after
  // flattening is pinned to RGB.
  const std::string flat = normalized(png, base64_encode(mime_fixture("alpha.webp")));
  EXPECT_EQ(loader::pdf::CodecImage(flat, "test").first_frame().mode, "RGB");
  // Only webp was passed to the constructor; PNG is there because the target is always added.
  EXPECT_EQ(webp_too.supported_mime_types(), (std::set<std::string>{"image/png", "image/webp"}));
}

// Covers the failures that keep the bytes, then those that raise: an unsupported target at
// construction and broken Base64 at parse.
TEST(ImageMIMENormalizationParser, FailedConversionsKeepTheBytesAndWarn) {
  vorn_testing::LogCapture log;
  const std::string text = "just some text, no picture";
  // Plain text is not among the metafile types, so the codecs are its only attempt and Inkscape is
  // not run.
  EXPECT_EQ(normalized(ImageMIMENormalizationParser(), base64_encode(text)), text);
  EXPECT_EQ(
      normalized(ImageMIMENormalizationParser("image/jpeg"), base64_encode(mime_fixture("palette.png"))),
      mime_fixture("palette.png"));
  // One warning for each of the two calls above.
  EXPECT_EQ(log.count("Failed to normalize image with id image_1", vorn_core::kWarning), 2u);
  // The text input was aimed at PNG, so its message names another format and only the palette
  // image counts here.
  EXPECT_EQ(
      log.count("Failed to convert image to JPEG using PIL: cannot write mode P as JPEG", vorn_core::kInfo),
      1u);
  // The first target differs from a supported one only in case, the second is a real image type
  // that is not offered. The message lists the targets in the sorted order of the set.
  for (const char* target : {"IMAGE/PNG", "image/gif"}) {
    try {
      ImageMIMENormalizationParser bad(target);
      ADD_FAILURE() << target;
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("The image target format '") + target +
                                           "' is not supported. Please use one of: image/jpeg, image/png.");
    }
  }
  // Base64 works in groups of four characters. Five leave one over, which carries 6 bits and
  // cannot make a byte, so decoding fails and the call raises.
  EXPECT_THROW(ImageMIMENormalizationParser().parse(Json::array({image_element("iVBOR")}), Json::object()),
               UnexpectedError);
}

// A stand-in "inkscape" first on PATH for the duration of a test.
class FakeInkscape {
 public:
  // The directory is named after the process id, so test processes running side by side do not
  // share it. Within one process two instances would, so their lifetimes must not overlap.
  explicit FakeInkscape(const std::string& script)
      : dir_(fs::temp_directory_path() / ("vt_fake_inkscape_" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when it is run.
    std::ofstream(dir_ / "inkscape") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(dir_ / "inkscape", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Putting the directory first makes the fake win over an installed Inkscape while the script
    // can still find tools such as tail and dirname.
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  // Delegating first means the old PATH is already saved when it is replaced below, and the
  // destructor can restore it.
  explicit FakeInkscape(std::nullptr_t) : FakeInkscape(std::string("exit 0")) {
    setenv("PATH", dir_.string().c_str(), 1);  // nothing else: no inkscape at all
    fs::remove(dir_ / "inkscape");
  }
  ~FakeInkscape() {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string old_path_;
};

// Needs a working Inkscape on PATH. The WMF stops at PNG, while the EMF is encoded a second time
// to reach JPEG.
TEST(ImageMIMENormalizationParser, MetafilesGoThroughInkscape) {
  vorn_testing::LogCapture log;
  const std::string wmf = mime_fixture("shapes.wmf"), emf = mime_fixture("shapes.emf");
  const std::string png = normalized(ImageMIMENormalizationParser(), base64_encode(wmf));
  const loader::pdf::Frame f = loader::pdf::CodecImage(png, "test").first_frame();
  EXPECT_EQ(magic_mime_from_buffer(png), "image/png");
  EXPECT_GE(f.width, 32);
  EXPECT_GE(f.height, 24);
  const std::string jpeg = normalized(ImageMIMENormalizationParser("image/jpeg"), base64_encode(emf));
  EXPECT_EQ(magic_mime_from_buffer(jpeg), "image/jpeg");
  // The message appears only for bytes typed as "application/octet-stream", the one metafile type
  // without a suffix of its own. A count of one means that one of the two fixtures is typed that
  // way.
  EXPECT_EQ(log.count("; defaulting Inkscape input to EMF", vorn_core::kInfo), 1u);
  EXPECT_EQ(log.count("Failed to normalize"), 0u);
}

// Each block puts its own fake on PATH and drops it at the closing brace, so the next block starts
// from the restored PATH.
TEST(ImageMIMENormalizationParser, InkscapeMissingFailingOrHangingKeepsTheBytes) {
  const std::string wmf = mime_fixture("shapes.wmf");
  {
    FakeInkscape none(nullptr);
    vorn_testing::LogCapture log;
    EXPECT_EQ(normalized(ImageMIMENormalizationParser(), base64_encode(wmf)), wmf);
    // A program that is not installed counts as a failed conversion, logged at info level, and
    // does not fail the call.
    EXPECT_EQ(
        log.count(
            "Failed to convert WMF to PNG using Inkscape: [Errno 2] No such file or directory: 'inkscape'",
            vorn_core::kInfo),
        1u);
    EXPECT_EQ(log.count("Failed to normalize image with id image_1", vorn_core::kWarning), 1u);
  }
  {
    // Exits 0 without writing anything, as Inkscape does on input it cannot read.
    FakeInkscape silent("exit 0");
    // A zero exit status alone is not taken as success: without a result the input comes back.
    EXPECT_EQ(normalized(ImageMIMENormalizationParser(), base64_encode(wmf)), wmf);
  }
  {
    // Never finishes, and leaves a child of its own that holds its output
    // open: only the time-out ends it, and the whole group goes.
    FakeInkscape hang("tail -f /dev/null & echo $! > \"$(dirname \"$0\")/child\"; exec tail -f /dev/null");
    ImageMIMENormalizationParser parser;
    // Half a second keeps the test short, as this script would otherwise run until the normal
    // limit.
    parser.set_inkscape_timeout(0.5);
    vorn_testing::LogCapture log;
    EXPECT_EQ(normalized(parser, base64_encode(wmf)), wmf);
    EXPECT_EQ(log.count("timed out after", vorn_core::kInfo), 1u);
    std::ifstream child_file(hang.dir() / "child");
    pid_t child = 0;
    // The script writes its child's process id beside itself. Without that id there is nothing to
    // watch, so the test stops here.
    ASSERT_TRUE(child_file >> child);
    // Killed with its group: its descriptor turns readable as it ends.
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    // The descriptor cannot be opened once the child is gone and reaped, or on a kernel without
    // the call. There is then nothing to wait for.
    if (watch >= 0) {
      pollfd ended{watch, POLLIN, 0};
      // The wait has no limit, so the check does not depend on how quickly the kill takes effect.
      // A child that has ended but is not yet reaped reports readable at once.
      EXPECT_EQ(::poll(&ended, 1, -1), 1);
      ::close(watch);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::parser::image
