/*
 * Reads and writes lines of text over a chained binary resource through one byte buffer, whose
 * fields mean different things in each direction; Open fixes the direction once. Reading:
 * ReadAhead fills the buffer from the lower resource and uses FindLineEnd to build one line ahead
 * in lineText_, and GetLength, AtEnd, ReadLine and Read answer from it, reading ahead again after
 * each line is consumed. Writing: Write adds the text and a line end through WriteBytes, which
 * hands full buffers to WriteDown, and PassBufferDown writes the rest on Flush, ReleaseMedium or
 * destruction.
 */
#include "foundation/rsctext.h"

#include <algorithm>
#include <cstring>

namespace kvx {

namespace {

constexpr auto Msg() { return RscMessages(); }

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

// Index of the first CR or LF in [from, to), or -1. Two library scans (the
// search for CR stops at the first LF) instead of a byte loop: lines are
// often thousands of bytes long.
int32_t FindLineEnd(const uint8_t* buffer, int32_t from, int32_t to) {
  // Example: "ab\r\n" scanned from 0 finds the LF at 3, then searches for CR only in [0, 3), finds
  // it at 2 and returns 2.
  if (from >= to) return -1;
  const uint8_t* begin = buffer + from;
  const auto* lf =
      static_cast<const uint8_t*>(std::memchr(begin, kLF, static_cast<size_t>(to - from)));
  const uint8_t* limit = lf != nullptr ? lf : buffer + to;
  const auto* cr =
      static_cast<const uint8_t*>(std::memchr(begin, kCR, static_cast<size_t>(limit - begin)));
  const uint8_t* end = cr != nullptr ? cr : lf;
  return end != nullptr ? static_cast<int32_t>(end - buffer) : -1;
}

const char* ResourceClassName(const TRESOURCE& r) {
  // TTEXTFILE is tested first because it derives from TTEXTRESOURCE; the name only fills the error
  // message.
  if (dynamic_cast<const TTEXTFILE*>(&r)) return "TTEXTFILE";
  if (dynamic_cast<const TTEXTRESOURCE*>(&r)) return "TTEXTRESOURCE";
  return "TRESOURCE";
}

}  // namespace

TTEXTFILE::TTEXTFILE(TRESOURCE& lower, int32_t mode, int32_t bufferSize)
    : TTEXTRESOURCE(lower.Name(), lower, mode),
      bufferSize_(std::max(bufferSize, kMinimumBufferSize)) {
  try {
    Open();
  } catch (...) {
    Destroy();  // unchains; the lower resource is not owned yet
    throw;
  }
}

void TTEXTFILE::Open() {
  TRESOURCE& lower = Lower();
  if (dynamic_cast<TBINARYRESOURCE*>(&lower) == nullptr)
    Raise<ERSCINVALIDTYPE>(Msg(), "srscchainedresourceunsupported",
                           {ResourceClassName(lower), Name(), lower.Name()});
  writeCrLf_ = true;
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize_));
  switch (Mode()) {
    case ModeRead:
      if (!lower.CanRead())
        Raise<ERSCINVALIDMODECHAINED>(Msg(), "srscinvalidmodechained",
                                      {Name(), lower.Name(), lower.Mode()});
      reading_ = true;
      break;
    case ModeWrite:
    case ModeCreate:
    case ModeAppend:
      if (!lower.CanWrite())
        Raise<ERSCINVALIDMODECHAINED>(Msg(), "srscinvalidmodechained",
                                      {Name(), lower.Name(), lower.Mode()});
      break;
    default:
      Raise<ERSCINVALIDMODE>(Msg(), "srscinvalidmode", {Name(), Mode()});
  }
  // Reading takes the lower length once, so bytes added to the lower resource later are not read;
  // no line is read here, and the first GetLength reads ahead.
  if (Mode() == ModeRead) {
    lastEndIndex_ = -2;
    sourceLength_ = lower.GetLength();
  } else if (Mode() == ModeCreate) {
    lower.SetLength(0);
  }
  // Append starts at the lower resource's end, and every later lower position is writeBase_ plus
  // bufferStart_; reading rewinds the lower resource to 0, where bufferStart_ counts from.
  writeBase_ = Mode() == ModeAppend ? lower.GetLength() : 0;
  lower.SetPosition(writeBase_);
}

TTEXTFILE::~TTEXTFILE() { WriteBufferedRest(); }

void TTEXTFILE::ReleaseMedium() {
  if (!reading_ && buffer_ && ChainedTo() != nullptr) PassBufferDown();
  buffer_.reset();
}

void TTEXTFILE::WriteBufferedRest() noexcept {
  if (!buffer_) return;
  if (!reading_ && bufferFill_ > 0 && ChainedTo() != nullptr) {
    try {
      PassBufferDown();
    } catch (...) {
      // Best effort here; Flush() or Destroy() on the normal path reports it.
    }
  }
  buffer_.reset();
}

bool TTEXTFILE::AtEnd() {
  if (!reading_) return true;
  return !lineReady_ && bufferStart_ >= sourceLength_;
}

int64_t TTEXTFILE::GetPosition() { return reading_ ? lineStartPos_ : bufferStart_ + bufferFill_; }

void TTEXTFILE::SetPosition(int64_t position) {
  if (!reading_) Raise<ERSCUNSUPPORTEDOPERATION>(Msg(), "srscunsupportedoperationsetpos", {Name()});
  CheckPosition(position);
  // Example: with bufferStart_ 4096 and bufferFill_ 4096, position 5000 leaves bufferLeft_ 3192,
  // so scanning resumes at index 904 without reading the lower resource.
  if (position >= bufferStart_ && position < bufferStart_ + bufferFill_) {
    bufferLeft_ = bufferFill_ - static_cast<int32_t>(position - bufferStart_);
  } else {
    Lower().SetPosition(position);
    bufferStart_ = position;
    bufferFill_ = bufferLeft_ = 0;
  }
  ClearLine();
  lastEndIndex_ = -2;
  lineStartPos_ = position;
  ReadAhead();
}

int64_t TTEXTFILE::GetLength() {
  if (!reading_) return 0;
  if (!lineReady_) ReadAhead();
  // The +1 tells an empty line (1) from no line left (0).
  return lineReady_ ? static_cast<int64_t>(lineText_.size()) + 1 : 0;
}

void TTEXTFILE::SetLength(int64_t) {
  Raise<ERSCUNSUPPORTEDOPERATION>(Msg(), "srscunsupportedoperationsetlen", {Name()});
}

bool TTEXTFILE::ReadAhead() {
  for (;;) {
    // The limit is checked only between appended pieces of at most one buffer, so a piece can run
    // up to one buffer past it; the rest of the physical line comes as the next line.
    if (static_cast<int32_t>(lineText_.size()) >= kMaximumLineLength) return lineReady_;
    if (bufferLeft_ == 0) {
      bufferStart_ += bufferFill_;
      bufferFill_ = 0;
      // At the source's end a last line without a line end is still delivered, as lineReady_ is
      // already true.
      if (sourceLength_ - bufferStart_ <= 0) return lineReady_;
      const auto n =
          static_cast<int32_t>(std::min<int64_t>(bufferSize_, sourceLength_ - bufferStart_));
      Lower().Read(buffer_.get(), n);
      bufferFill_ = bufferLeft_ = n;
    }
    int32_t start = bufferFill_ - bufferLeft_;
    int32_t i = FindLineEnd(buffer_.get(), start, bufferFill_);
    // Only the LF of a CR LF pair is skipped; a CR after a CR ends an empty
    // line, so text with CR-only line ends keeps its empty lines.
    if (i == start && i - lastEndIndex_ == 1 && lastEndChar_ == kCR && buffer_[i] == kLF) {
      lastEndChar_ = buffer_[i];
      bufferLeft_ -= 1;
      lastEndIndex_ = bufferLeft_ == 0 ? -1 : i;
      continue;
    }
    int32_t end = i < 0 ? bufferFill_ : i;
    if (!lineReady_) {
      lineStartPos_ = bufferStart_ + start;
      lineReady_ = true;
    }
    lineText_.append(reinterpret_cast<const char*>(buffer_.get() + start),
                     static_cast<size_t>(end - start));
    // No line end in the rest of the buffer: all of it joins the line, and -2 makes a LF opening
    // the next buffer end this line instead of being skipped.
    if (i < 0) {
      bufferLeft_ = bufferFill_ - end;
      lastEndIndex_ = -2;
      continue;
    }
    bufferLeft_ -= (i - start) + 1;
    lastEndChar_ = buffer_[i];
    // -1 marks an end in the buffer's last byte, so after the refill a LF at index 0 gives i -
    // lastEndIndex_ of 1 and a CR LF split across two reads is still one line end.
    lastEndIndex_ = bufferLeft_ == 0 ? -1 : i;
    return true;
  }
}

void TTEXTFILE::ClearLine() {
  lineText_.clear();
  lineReady_ = false;
}

std::string TTEXTFILE::ReadLine() {
  if (!reading_) Raise<ERSCREADDENIED>(Msg(), "srscreaddenied", {Name()});
  if (!AtEnd()) ++lineNumber_;
  if (GetLength() == 0) Raise<ERSCREADPASTEND>(Msg(), "srscreadpastend", {Name()});
  std::string line = std::move(lineText_);
  ClearLine();
  GetLength();
  return line;
}

void TTEXTFILE::Read(void* buffer, int32_t count) {
  if (!reading_) Raise<ERSCREADDENIED>(Msg(), "srscreaddenied", {Name()});
  CheckCount(count);
  // Long lines arrive in pieces of about kMaximumLineLength bytes: an int32.
  const auto n = static_cast<int32_t>(GetLength());
  if (n == 0) Raise<ERSCREADPASTEND>(Msg(), "srscreadpastend", {Name()});
  if (count > 0) {
    // Example: line "hello" gives n 6; count 4 copies "hel" and a NUL, count 10 all five bytes and
    // a NUL.
    size_t copied = static_cast<size_t>(std::min(count - 1, n - 1));
    auto* out = static_cast<char*>(buffer);
    std::memcpy(out, lineText_.data(), copied);
    out[copied] = '\0';
  }
  ClearLine();
  ++lineNumber_;
  GetLength();
}

void TTEXTFILE::Write(const void* buffer, int32_t count) {
  if (reading_) Raise<ERSCWRITEDENIED>(Msg(), "srscwritedenied", {Name()});
  ++lineNumber_;
  CheckCount(count);
  WriteBytes(static_cast<const uint8_t*>(buffer), count);
  static constexpr uint8_t kCrLf[2] = {kCR, kLF};
  if (writeCrLf_)
    WriteBytes(kCrLf, 2);
  else
    WriteBytes(kCrLf + 1, 1);
}

void TTEXTFILE::WriteLine(const std::string& text) {
  Write(text.data(), static_cast<int32_t>(text.size()));
}

void TTEXTFILE::WriteEmptyLine() { Write(nullptr, 0); }

void TTEXTFILE::WriteDown(const uint8_t* source, int32_t count) {
  // After a write that threw, the lower position is unknown, so it is first put back at the offset
  // of buffer_[0].
  if (lowerMisplaced_) {
    Lower().SetPosition(writeBase_ + bufferStart_);
    lowerMisplaced_ = false;
  }
  lowerMisplaced_ = true;
  Lower().Write(source, count);
  lowerMisplaced_ = false;
}

void TTEXTFILE::PassBufferDown() {
  // bufferFill_ is cleared only after the write succeeds, so after a failure the same bytes are
  // written again next time.
  if (bufferFill_ > 0) WriteDown(buffer_.get(), bufferFill_);
  bufferStart_ += bufferFill_;
  bufferFill_ = 0;
}

void TTEXTFILE::WriteBytes(const uint8_t* source, int32_t count) {
  if (count >= bufferSize_) {
    PassBufferDown();
    WriteDown(source, count);
    bufferStart_ += count;
    return;
  }
  // A buffer that would be filled exactly is written too, so bufferFill_ stays below bufferSize_
  // between calls. Example: size 256, fill 200, count 100: 56 bytes complete the buffer, it is
  // written, and the other 44 start a new one.
  while (bufferSize_ - bufferFill_ <= count) {
    int32_t room = bufferSize_ - bufferFill_;
    std::memcpy(buffer_.get() + bufferFill_, source, static_cast<size_t>(room));
    // The full buffer is what a retry after a failure must write.
    bufferFill_ = bufferSize_;
    WriteDown(buffer_.get(), bufferSize_);
    bufferFill_ = 0;
    bufferStart_ += bufferSize_;
    source += room;
    count -= room;
  }
  if (count > 0) std::memcpy(buffer_.get() + bufferFill_, source, static_cast<size_t>(count));
  bufferFill_ += count;
}

void TTEXTFILE::Flush() {
  // Only this file's buffer is passed down; the lower resource's own Flush is not called.
  if (reading_) Raise<ERSCWRITEDENIED>(Msg(), "srscwritedenied", {Name()});
  PassBufferDown();
}

}  // namespace kvx
