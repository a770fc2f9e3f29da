// Fuzz target: a file bank of arbitrary bytes opened, its directory walked
// and every item read; then, when the first byte says so, changed and
// written back.
//
// The first byte: bit 0 set: after the walk, one item is created and one
// erased, the bank written back and opened again. The rest is the container.
// Properties beyond "no crash, no leak, no undefined behaviour": only the
// system's own exceptions escape; every file entry the walk meets is found
// again by its path and reads exactly its size; a bank that opened is still
// a bank after a change, holding the changed items.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscfilebank.h"
#include "fuzz/support/fuzzcheck.h"

namespace {

using kvx::TFILEBANK;
using kvx::TFILEBANKTREE;

// Reads every file entry of `tree` and its subdirectories; returns the
// paths of the files.
void Walk(TFILEBANK& bank, const TFILEBANKTREE& tree, const std::string& folder,
          std::vector<std::string>& files) {
  tree.ForEach([&](int32_t slot) {
    const kvx::TFILEBANKENTRY& entry = tree.Entry(slot);
    const std::string path = folder + std::string(entry.EntryName());
    if (entry.IsDirectory()) {
      if (const TFILEBANKTREE* sub = tree.SubTree(slot)) Walk(bank, *sub, path + "/", files);
      return;
    }
    files.push_back(path);
  });
}

void ReadItem(TFILEBANK& bank, const std::string& path) {
  kvx::TFILEBANKITEMREF item;
  try {
    item = bank.FindItem(path);
  } catch (const kvx::EXCEPTION&) {
    return;  // a name the path syntax cannot reach (one holding '/' or '\', say)
  }
  const int32_t size = item.Entry().Size();
  kvx::TBANKEDBINARYFILE file(bank, path, kvx::ModeRead);
  FUZZ_CHECK(file.GetLength() == size);
  std::unique_ptr<uint8_t[]> bytes = file.ReadToNewBuffer(size);
  FUZZ_CHECK(file.AtEnd());
  file.Destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The class registry (the directory is an object record).
  static kvx::ScopedStartUp startUp;
  kvx::fuzz::InputReader in(data, size);
  const bool change = (in.Byte() & 1) != 0;

  kvx::TBINARYBUFFER container;
  container.Write(in.Rest(), static_cast<int32_t>(in.RestSize()));
  container.SetPosition(0);
  std::unique_ptr<TFILEBANK> bank;
  try {
    bank = TFILEBANK::CreateOn(container);
  } catch (const kvx::EXCEPTION& e) {
    FUZZ_CHECK(e.what()[0] != '\0');
    return 0;
  }
  std::vector<std::string> files;
  Walk(*bank, bank->Tree(), "", files);
  for (const std::string& path : files) ReadItem(*bank, path);
  if (!change) {
    bank->Destroy();
    return 0;
  }

  static const char kNewItem[] = "fuzz/new item.bin";
  const std::string content = "written by the fuzz target";
  try {
    kvx::TBANKEDBINARYFILE file(*bank, kNewItem, kvx::ModeCreate);
    file.Write(content.data(), static_cast<int32_t>(content.size()));
    file.Destroy();
  } catch (const kvx::ERSCFILEBANKPATHINVALID&) {
    // The bank holds a file "fuzz", or a folder of the new item's name.
    bank->Destroy();
    return 0;
  }
  if (!files.empty()) {
    try {
      bank->EraseItem(files.front());
    } catch (const kvx::EXCEPTION&) {
      // a path the syntax cannot reach, as above
    }
  }
  bank->Destroy();
  bank.reset();

  container.SetPosition(0);
  std::unique_ptr<TFILEBANK> again = TFILEBANK::CreateOn(container);
  kvx::TBANKEDBINARYFILE file(*again, kNewItem, kvx::ModeRead);
  FUZZ_CHECK(file.GetLength() == static_cast<int64_t>(content.size()));
  std::unique_ptr<uint8_t[]> bytes = file.ReadToNewBuffer(static_cast<int32_t>(content.size()));
  FUZZ_CHECK(std::memcmp(bytes.get(), content.data(), content.size()) == 0);
  file.Destroy();
  again->Destroy();
  return 0;
}
