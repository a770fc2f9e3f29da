// The WAV loader against headers that lie (tests/support/hostilewavs.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "loaders.h"
#include "rscfile.h"
#include "support/hostilewavs.h"
#include "support/tempdir.h"

namespace kvx {
namespace {

// Frames per read, as the engine reads its input.
constexpr int32_t kBlockFrames = 16384;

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
      for (int32_t start = 0; start < loader.Frames(); start += kBlockFrames)
        loader.ReadFrames(block.data(), start, std::min(kBlockFrames, loader.Frames() - start));
    } catch (const EXCEPTION& e) {
      failed = true;
      EXPECT_EQ(std::string(e.what()), c.MessageFor(path));
      EXPECT_TRUE(c.ofClass(e)) << "unexpected class for: " << e.what();
    }
    EXPECT_TRUE(failed) << "no failure";
    EXPECT_NO_THROW(TBINARYFILE(path, ModeReadWrite)) << "input left open";
  }
}

}  // namespace
}  // namespace kvx
