// The engine library against WAV headers that lie (tests/support/hostilewavs.h):
// Failed, the failure's message and no output file for every refused one; the
// frames that are there for sizes that promise more.
#include <gtest/gtest.h>

#include <cstdint>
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
    EXPECT_FALSE(FileExists("out.wav"));
    // The format query refuses the same files with the same words.
    TKvxErrorInfo query;
    std::memset(&query, 0xAA, sizeof query);
    int32_t rate = 0;
    int32_t bits = 0;
    kvx_getWAVInfo("in.wav", &rate, &bits, &query);
    EXPECT_EQ(query.Failed, 1);
    EXPECT_EQ(std::string(query.Message, strnlen(query.Message, sizeof query.Message)),
              message.substr(0, KVX_ERROR_MESSAGE_SIZE - 1));
  }
}

TEST(KvxHostileHeaders, SizesPromisingMoreConvertTheFramesThatAreThere) {
  TempDir dir;
  for (const LyingSizeWav& c : LyingSizeWavs()) {
    SCOPED_TRACE(c.name);
    WriteFileBytes("in.wav", c.file);
    TKvxErrorInfo info;
    std::memset(&info, 0xAA, sizeof info);
    kvx_execute2("in.wav", "out.wav", 44100, 32, 0, 1, 44100.0, nullptr, nullptr, nullptr, &info);
    EXPECT_EQ(info.Failed, 0);
    int32_t rate = 0;
    int32_t bits = 0;
    kvx_getWAVInfo("in.wav", &rate, &bits, &info);
    EXPECT_EQ(info.Failed, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(bits, 16);
    // Same rate: as many frames out as in, and the header says so.
    const Bytes out = ReadFileBytes("out.wav");
    const uint32_t dataBytes = static_cast<uint32_t>(c.frames) * 8;
    ASSERT_EQ(out.size(), 44u + dataBytes);
    EXPECT_EQ(GetLE32(out, 4), 36u + dataBytes);
    EXPECT_EQ(GetLE32(out, 40), dataBytes);
    std::remove("out.wav");
  }
}

}  // namespace
}  // namespace kvx::test
