// The engine library against WAV headers that lie (tests/support/hostilewavs.h):
// Failed and the failure's message for every one, no output file when the
// header is refused, a well-formed one otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvx.h"
#include "tests/support/bytes.h"
#include "tests/support/hostilewavs.h"
#include "tests/support/tempdir.h"

namespace kvx::test {
namespace {

TEST(KvxHostileHeaders, EveryCaseFailsWithItsMessage) {
  TempDir dir;
  for (const HostileWav& c : HostileWavs()) {
    SCOPED_TRACE(c.name);
    WriteFileBytes("in.wav", c.file);
    TKvxErrorInfo info;
    std::memset(&info, 0xAA, sizeof info);
    kvx_execute2("in.wav", "out.wav", 44100, 16, 0, 1, 44100.0, nullptr, nullptr, nullptr, &info);
    EXPECT_EQ(info.Failed, 1);
    // The record holds the message cut to fit with its NUL.
    const std::string message = c.MessageFor(dir / "in.wav");
    EXPECT_EQ(std::string(info.Message, strnlen(info.Message, sizeof info.Message)),
              message.substr(0, KVX_ERROR_MESSAGE_SIZE - 1));
    if (c.headerRefused) {
      EXPECT_FALSE(FileExists("out.wav"));
    } else {
      // Nothing could be read: a WAV file of no frames.
      const Bytes out = ReadFileBytes("out.wav");
      ASSERT_EQ(out.size(), 44u);
      EXPECT_EQ(GetLE32(out, 4), 36u);
      EXPECT_EQ(GetLE32(out, 40), 0u);
      std::remove("out.wav");
    }
  }
}

}  // namespace
}  // namespace kvx::test
