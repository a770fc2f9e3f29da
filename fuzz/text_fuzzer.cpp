// Fuzz target: arbitrary bytes read line by line through a text file, then
// the lines written back through another.
//
// The input starts with control values: the buffer size (2 bytes, taken
// modulo 8192), whether
// and how far to lengthen one line to about the longest delivered whole (1
// byte, from F0h on), a position to seek to (2 bytes) and a count for partial reads (1
// byte); the rest is the file. Every line, its start and the line count are
// checked against a plain byte-by-byte model of the line rules, so faults
// at buffer boundaries show up as wrong lines, not only as crashes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rscopen.h"
#include "fuzz/support/fuzzcheck.h"
#include "fuzz/support/memfs.h"

namespace {

using kvx::TTEXTFILE;
using kvx::fuzz::MemoryFileSystem;

constexpr const char* kInput = "/fuzz/input.txt";
constexpr const char* kOutput = "/fuzz/output.txt";
constexpr size_t kLongest = TTEXTFILE::kMaximumLineLength;

struct Line {
  std::string text;
  int32_t start;  // offset of its first byte (of its end, when empty)
};

// The lines of `data` from `from` on, read with buffers of `bufferSize`
// bytes filled from `from` on. LF, CR and CR LF end a line (a CR after a CR
// ends an empty line: only the LF of a pair is skipped); a last line
// without an end counts, an end at the very end adds no empty line. A line
// still open at a buffer boundary once it holds `kLongest` bytes or more is
// delivered there, and the rest follows as the next line.
std::vector<Line> ModelLines(const std::string& data, size_t from, size_t bufferSize) {
  std::vector<Line> lines;
  // A line's bytes lie together in `data`: from `start` to where it ends.
  auto deliver = [&](size_t start, size_t end) {
    lines.push_back({data.substr(start, end - start), static_cast<int32_t>(start)});
  };
  size_t start = 0;
  bool collecting = false;
  bool afterCr = false;
  for (size_t i = from; i < data.size(); ++i) {
    if (collecting && (i - from) % bufferSize == 0 && i - start >= kLongest) {
      deliver(start, i);
      collecting = false;
    }
    const char c = data[i];
    if (c == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    if (c == '\r' || c == '\n') {
      deliver(collecting ? start : i, i);
      collecting = false;
      afterCr = c == '\r';
      continue;
    }
    if (!collecting) {
      collecting = true;
      start = i;
    }
    afterCr = false;
  }
  if (collecting) deliver(start, data.size());
  return lines;
}

// Reads every line left in `text`, checking each against `expected`; every
// `readEvery`-th line goes through Read with `count` bytes instead of ReadLine;
// Read must store no more than `count` bytes, the NUL included.
void ReadAndCheck(TTEXTFILE& text, const std::vector<Line>& expected, int32_t count,
                  size_t readEvery) {
  constexpr char kUntouched = 0x5A;
  std::vector<char> buffer(static_cast<size_t>(count) + 1);
  const int32_t firstNumber = text.GetLineNumber();
  for (size_t i = 0; i < expected.size(); ++i) {
    const Line& line = expected[i];
    FUZZ_CHECK(!text.AtEnd());
    FUZZ_CHECK(text.GetPosition() == line.start);
    FUZZ_CHECK(text.GetLength() == static_cast<int32_t>(line.text.size()) + 1);
    if (readEvery != 0 && i % readEvery == readEvery - 1) {
      std::fill(buffer.begin(), buffer.end(), kUntouched);
      text.Read(buffer.data(), count);
      FUZZ_CHECK(buffer[static_cast<size_t>(count)] == kUntouched);
      if (count > 0) {
        const size_t copied = std::min(line.text.size(), static_cast<size_t>(count) - 1);
        FUZZ_CHECK(std::memcmp(buffer.data(), line.text.data(), copied) == 0);
        FUZZ_CHECK(buffer[copied] == '\0');
      } else {
        FUZZ_CHECK(buffer[0] == kUntouched);
      }
    } else {
      FUZZ_CHECK(text.ReadLine() == line.text);
    }
    FUZZ_CHECK(text.GetLineNumber() == firstNumber + static_cast<int32_t>(i) + 1);
  }
  FUZZ_CHECK(text.AtEnd());
  FUZZ_CHECK(text.GetLength() == 0);
  bool refused = false;
  try {
    text.ReadLine();
  } catch (const kvx::ERSCREADPASTEND&) {
    refused = true;
  }
  FUZZ_CHECK(refused);
}

void WriteAndCheck(MemoryFileSystem& fs, const std::vector<Line>& lines, int32_t bufferSize) {
  std::unique_ptr<TTEXTFILE> text = kvx::CreateText("output.txt", bufferSize);
  std::string expected;
  for (const Line& line : lines) {
    if (line.text.empty())
      text->WriteEmptyLine();
    else
      text->WriteLine(line.text);
    expected += line.text;
    expected += "\r\n";
    FUZZ_CHECK(text->GetPosition() == static_cast<int32_t>(expected.size()));
  }
  FUZZ_CHECK(text->GetLineNumber() == static_cast<int32_t>(lines.size()));
  kvx::DestroyResource(text);
  const std::vector<uint8_t>& written = fs.Contents(kOutput);
  FUZZ_CHECK(std::string(written.begin(), written.end()) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvx::fuzz::InputReader in(data, size);
  // Sizes from below the minimum (which the text file raises) to twice the
  // default.
  const int32_t requestedBuffer = in.Word() % 8192;
  const int32_t bufferSize = std::max(requestedBuffer, TTEXTFILE::kMinimumBufferSize);
  const uint8_t longLine = in.Byte();
  const uint16_t seekTo = in.Word();
  const int32_t readCount = in.Byte();

  std::string content(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  const bool lengthened = longLine >= 0xF0;
  if (lengthened) {
    // One line around the longest delivered whole, from a short input: a
    // run of filler inserted into the body, which ends on either side of
    // the buffer boundaries where the line is cut.
    const size_t filler = kLongest - 256 + (longLine & 0x0F) * size_t{64};
    content.insert(seekTo % (content.size() + 1), filler, 'x');
  }

  static MemoryFileSystem fs;
  fs.Clear();
  fs.Put(kInput, reinterpret_cast<const uint8_t*>(content.data()), content.size());
  kvx::ScopedFileSystemOverride use(fs);

  const std::vector<Line> lines = ModelLines(content, 0, static_cast<size_t>(bufferSize));
  std::unique_ptr<TTEXTFILE> text = kvx::OpenText("input.txt", kvx::ModeRead, requestedBuffer);
  FUZZ_CHECK(text->BufferSize() == bufferSize);
  ReadAndCheck(*text, lines, readCount, readCount % 4);

  // A lengthened line only matters to reading ahead; seeking and writing
  // are covered by the short inputs, which run a hundred times faster.
  if (lengthened) {
    kvx::DestroyResource(text);
    FUZZ_CHECK(fs.OpenCount() == 0);
    return 0;
  }

  // Seeking: reading restarts at the position with no line end remembered.
  // Lines cut at buffer boundaries depend on where the buffer stood, so the
  // model covers seeking only where no line is that long.
  if (content.size() < kLongest) {
    const int32_t position = static_cast<int32_t>(seekTo % (content.size() + 8));
    text->SetPosition(position);
    std::vector<Line> rest =
        ModelLines(content, std::min(static_cast<size_t>(position), content.size()),
                   static_cast<size_t>(bufferSize));
    if (rest.empty()) {
      FUZZ_CHECK(text->AtEnd());
    } else {
      FUZZ_CHECK(text->GetPosition() == rest.front().start);
    }
    ReadAndCheck(*text, rest, readCount, 0);
  }
  kvx::DestroyResource(text);
  FUZZ_CHECK(fs.OpenCount() == 0);

  WriteAndCheck(fs, lines, requestedBuffer);
  FUZZ_CHECK(fs.OpenCount() == 0);
  return 0;
}
