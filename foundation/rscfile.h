// TBINARYFILE: the resource for one file on disk.
//
// Each operation maps to one or two system calls (through FileSystem()) and
// turns every failure into the resource layer's exception; nothing is
// buffered here. The file is held exclusively: a second open of the same
// file, in this process or another of ours, fails while this one exists.
#pragma once

#include "foundation/rsc.h"

namespace kvx {

class TBINARYFILE : public TBINARYRESOURCE {
 public:
  // Opens `name` (passed to the system unchanged) in `mode`; mode 5 deletes
  // the file (refused while another resource holds it) and leaves the
  // resource erased. Only regular files open. Raises on failure, leaving no
  // object.
  explicit TBINARYFILE(const std::string& name, int32_t mode = ModeRead);
  ~TBINARYFILE() override;

  bool AtEnd() override;
  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetLength() override;
  void SetLength(int64_t length) override;
  void Read(void* buffer, int32_t count) override;
  // A full disk raises ERSCDISKFULL; a file the file system refuses to
  // grow (EFBIG) raises ERSCFILETOOLARGE.
  void Write(const void* buffer, int32_t count) override;
  void Flush() override;

  bool Erased() const { return erased_; }

 protected:
  void ReleaseMedium() noexcept override;

 private:
  void OpenMedium();
  void EraseMedium();
  void CheckNotErased() const;
  void CloseHandle() noexcept;

  bool erased_ = false;
  int handle_ = -1;  // open file descriptor, -1 when none
};

}  // namespace kvx
