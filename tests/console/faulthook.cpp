// Linked into kvx_console_faults only, a test build of the console: before
// main runs, puts a fake disk of tests/support/fakedisk.h in force for the
// whole run, as the environment variable KVX_TEST_FAULT says:
//   disk-full:<free blocks of 4096 bytes>
//   read-error:<bytes read before reads fail>
//   deny-create:<full path of a folder>
// Without the variable the program runs unchanged. The shipped console has
// no such hook: faults reach it here only through the platform seam.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "foundation/platform/filesystem.h"
#include "tests/support/fakedisk.h"

namespace {

std::unique_ptr<kvx::FileSystemApi> InjectorFor(const std::string& fault) {
  const size_t colon = fault.find(':');
  const std::string kind = fault.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : fault.substr(colon + 1);
  using kvx::test::FakeDisk;
  if (kind == "disk-full")
    return std::make_unique<FakeDisk>(FakeDisk::WithFreeBlocks(std::stoll(value)));
  if (kind == "read-error")
    return std::make_unique<FakeDisk>(FakeDisk::FailingReadsAfter(std::stoull(value)));
  if (kind == "deny-create") return std::make_unique<FakeDisk>(FakeDisk::DenyingCreateIn(value));
  std::fprintf(stderr, "KVX_TEST_FAULT: unknown fault \"%s\"\n", fault.c_str());
  std::abort();
}

struct FaultHook {
  FaultHook() {
    const char* fault = std::getenv("KVX_TEST_FAULT");
    if (fault == nullptr) return;
    injector = InjectorFor(fault);
    use.emplace(*injector);
  }
  ~FaultHook() { use.reset(); }

  std::unique_ptr<kvx::FileSystemApi> injector;
  std::optional<kvx::ScopedFileSystemOverride> use;
};

FaultHook hook;

}  // namespace
