/*
 * Checks resample_poly against stored SciPy output for three common rates going to 16 kHz, then
 * its output lengths and its argument errors. The stored inputs and outputs are raw floats, so the
 * two are compared sample by sample once their lengths agree.
 */
#include "vorn_tessary/loader/video/resample_poly.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::loader::video {
namespace {

// A file that can't be opened gives an empty vector, not an error, which is why the caller asserts
// that the input isn't empty. Bytes past the last whole float are dropped.
std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Goldens: SciPy's resample_poly of the same input (make_goldens.py).
TEST(ResamplePoly, MatchesSciPyTo16kHz) {
  for (int rate : {44100, 48000, 22050}) {
    SCOPED_TRACE(rate);
    const std::string base = "testdata/media/goldens/resample_" + std::to_string(rate);
    const std::vector<float> x = read_floats(base + ".in.f32");
    const std::vector<float> want = read_floats(base + ".out.f32");
    ASSERT_FALSE(x.empty());
    const std::vector<float> got = resample_poly(x, 16000, rate);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], want[i], 1e-6) << "sample " << i;
    }
  }
}

TEST(ResamplePoly, LengthIsTheCeilingOfTheRatio) {
  const std::vector<float> x(1001, 0.25f);
  // 160160 / 441 is about 363.17, so the length rounds up to 364.
  EXPECT_EQ(resample_poly(x, 160, 441).size(), 364u);  // ceil(1001 * 160 / 441)
  EXPECT_EQ(resample_poly(x, 2, 2), x);                // reduced to 1/1: a copy
  EXPECT_EQ(resample_poly(std::vector<float>{}, 16000, 44100).size(), 0u);
  EXPECT_THROW(resample_poly(x, 0, 44100), ValueError);
  EXPECT_THROW(resample_poly(x, 16000, -1), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::loader::video
