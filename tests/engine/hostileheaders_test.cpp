// The WAV loader against headers that lie (tests/support/hostilewavs.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/loaders.h"
#include "engine/wavtool.h"
#include "foundation/rscfile.h"
#include "tests/support/hostilewavs.h"
#include "tests/support/tempdir.h"

namespace kvx {
namespace {

// Frames per read, as the engine reads its input.
constexpr int32_t kBlockFrames = 16384;

// Checks the dynamic type with a pointer dynamic_cast, so a mismatch gives false instead of
// throwing, and any class derived from E also counts as an E.
template <class E>
bool IsA(const EXCEPTION& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

// Whether `e` is of the class the table names.
bool OfClass(const EXCEPTION& e, const std::string& name) {
  // Static, so the map is built on the first call and reused for every later case.
  static const std::map<std::string, bool (*)(const EXCEPTION&)> kClasses = {
      {"ERSCREADPASTEND", IsA<ERSCREADPASTEND>},
      {"EWAVFILEFORMEDINCORRECTLY", IsA<EWAVFILEFORMEDINCORRECTLY>},
      {"EWAVUNSUPPORTEDBLOCKALIGN", IsA<EWAVUNSUPPORTEDBLOCKALIGN>},
      {"EWAVUNSUPPORTEDIEEEFORMAT", IsA<EWAVUNSUPPORTEDIEEEFORMAT>},
      {"EWAVUNSUPPORTEDSAMPLERATE", IsA<EWAVUNSUPPORTEDSAMPLERATE>},
      {"EWAVUNSUPPORTEDCHANNELCOUNT", IsA<EWAVUNSUPPORTEDCHANNELCOUNT>},
      {"EWAVUNSUPPORTEDSUBFORMAT", IsA<EWAVUNSUPPORTEDSUBFORMAT>},
      {"EWAVUNSUPPORTEDEXTENSION", IsA<EWAVUNSUPPORTEDEXTENSION>},
  };
  auto it = kClasses.find(name);
  return it != kClasses.end() && it->second(e);
}

// Each hostile file must make the loader's constructor throw. The message must match the one the
// case builds for the full path, and the exception must belong to the named class.
TEST(HostileHeaders, EveryCaseEndsInItsMessage) {
  test::TempDir dir;
  const std::string path = dir / "in.wav";
  for (const test::HostileWav& c : test::HostileWavs()) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(path, c.file);
    try {
      TWAVLOADER loader("in.wav");
      ADD_FAILURE() << "header accepted";
    } catch (const EXCEPTION& e) {
      // The expected text comes from MessageFor(path), so it includes the full path.
      EXPECT_EQ(std::string(e.what()), c.MessageFor(path));
      EXPECT_TRUE(OfClass(e, c.exceptionClass)) << "not " << c.exceptionClass << ": " << e.what();
    }
    // Opening the file for read-write must succeed after the throw, which shows the throwing
    // constructor did not leave the input open.
    EXPECT_NO_THROW(TBINARYFILE(path, ModeReadWrite)) << "input left open";
  }
}

// The expected samples are 16-bit stereo codes scaled by 1/32768, for example 1000 becomes about
// 0.0305. Each case's first c.frames frames, two values each, must come back exactly.
TEST(HostileHeaders, SizesPromisingMoreThanTheFileHoldsReadWhatIsThere) {
  test::TempDir dir;
  const std::string path = dir / "in.wav";
  const std::vector<double> expected = {1000 / 32768.0, -1000 / 32768.0, 2000 / 32768.0,
                                        -2000 / 32768.0};
  for (const test::LyingSizeWav& c : test::LyingSizeWavs()) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(path, c.file);
    TWAVLOADER loader("in.wav");
    // ASSERT stops the case before the block below is sized and read with a wrong frame count.
    ASSERT_EQ(loader.Frames(), c.frames);
    std::vector<double> block(static_cast<size_t>(c.frames) * 2);
    loader.ReadFrames(block.data(), 0, c.frames);
    EXPECT_EQ(block, std::vector<double>(expected.begin(), expected.begin() + c.frames * 2));
  }
}
}  // namespace
}  // namespace kvx
