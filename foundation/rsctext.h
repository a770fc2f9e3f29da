// TTEXTFILE: a line-oriented resource chained over a binary resource.
//
// Reading delivers lines without their ends (LF, CR and CR LF each end a
// line) and keeps exactly one line read ahead; a physical line longer than
// 65,536 bytes arrives in pieces. Writing appends CR LF after every line and
// passes bytes down through one buffer; writes of at least a buffer's size
// bypass it.
#pragma once

#include <memory>
#include <string>

#include "foundation/rsc.h"

namespace kvx {

class TTEXTFILE : public TTEXTRESOURCE {
 public:
  static constexpr int32_t kDefaultBufferSize = 4096;
  static constexpr int32_t kMinimumBufferSize = 256;
  static constexpr int32_t kMaximumLineLength = 65536;

  // Chains to `lower` (not owned until SetOwnsChainedTo(true)). Modes:
  // ModeRead reads; ModeWrite, ModeCreate and ModeAppend write. On failure
  // the lower resource is left open and unchained.
  explicit TTEXTFILE(TRESOURCE& lower, int32_t mode = ModeRead,
                     int32_t bufferSize = kDefaultBufferSize);
  // Writes what is still buffered (best effort; call Destroy() to see errors).
  ~TTEXTFILE() override;

  bool CanRead() const override { return reading_; }
  bool CanWrite() const override { return !reading_; }
  bool AtEnd() override;
  // Reading: where the line the next read returns begins. Writing: bytes
  // written since opening, two per line end included.
  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  // Reading: 0 when no line is left, else the next line's length plus one.
  int64_t GetLength() override;
  void SetLength(int64_t length) override;
  // Copies the next line as a NUL-terminated string into `count` bytes (the
  // line cut to count-1 bytes, then the NUL; nothing for count 0); the
  // whole line is consumed.
  void Read(void* buffer, int32_t count) override;
  // Writes `count` bytes as one line.
  void Write(const void* buffer, int32_t count) override;
  void Flush() override;

  std::string ReadLine() override;
  void WriteEmptyLine() override;
  void WriteLine(const std::string& text) override;
  int32_t GetLineNumber() override { return lineNumber_; }

  int32_t BufferSize() const { return bufferSize_; }

 protected:
  void ReleaseMedium() override;

 private:
  void Open();
  TRESOURCE& Lower() const { return *ChainedTo(); }
  bool ReadAhead();
  void ClearLine();
  void WriteBytes(const uint8_t* source, int32_t count);
  void PassBufferDown();
  // Writes `count` bytes to the lower resource at `writeBase_` +
  // `bufferStart_`; after a failed write the lower position is uncertain, so
  // the next write first puts it back there.
  void WriteDown(const uint8_t* source, int32_t count);
  void WriteBufferedRest() noexcept;

  int32_t lineNumber_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t bufferSize_;
  int32_t bufferFill_ = 0;     // reading: bytes read in; writing: bytes waiting
  int32_t bufferLeft_ = 0;     // reading: bytes at the end not yet scanned
  int64_t bufferStart_ = 0;    // offset in the lower resource of buffer_[0]
  int32_t lastEndIndex_ = -2;  // index of the last line end consumed; -1 last byte; -2 none
  int32_t lastEndChar_ = 0;    // 13 or 10, 0 at first
  std::string lineText_;       // the line read ahead
  int64_t lineStartPos_ = 0;   // where lineText_ begins in the lower resource
  int64_t sourceLength_ = 0;   // length of the lower resource at opening
  bool reading_ = false;
  bool lineReady_ = false;
  bool writeCrLf_ = true;
  int64_t writeBase_ = 0;        // writing: where the lower resource stood at opening
  bool lowerMisplaced_ = false;  // writing: a lower write failed part-way
};

}  // namespace kvx
