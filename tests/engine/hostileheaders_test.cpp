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

template <class E>
bool IsA(const EXCEPTION& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

// Whether `e` is of the class the table names.
bool OfClass(const EXCEPTION& e, const std::string& name) {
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

TEST(HostileHeaders, EveryCaseEndsInItsMessage) {
  test::TempDir dir;
  const std::string path = dir / "in.wav";
  for (const test::HostileWav& c : test::HostileWavs()) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(path, c.file);
    bool failed = false;
    try {
      TWAVLOADER loader("in.wav");
      EXPECT_FALSE(c.headerRefused) << "header accepted";
      // Everything the header declares, read block by block until it fails.
      std::vector<double> block(static_cast<size_t>(kBlockFrames) * loader.Channels());
      for (int64_t start = 0; start < loader.Frames(); start += kBlockFrames) {
        loader.ReadFrames(
            block.data(), start,
            static_cast<int32_t>(std::min<int64_t>(kBlockFrames, loader.Frames() - start)));
      }
    } catch (const EXCEPTION& e) {
      failed = true;
      EXPECT_EQ(std::string(e.what()), c.MessageFor(path));
      EXPECT_TRUE(OfClass(e, c.exceptionClass)) << "not " << c.exceptionClass << ": " << e.what();
    }
    EXPECT_TRUE(failed) << "no failure";
    EXPECT_NO_THROW(TBINARYFILE(path, ModeReadWrite)) << "input left open";
  }
}

}  // namespace
}  // namespace kvx
