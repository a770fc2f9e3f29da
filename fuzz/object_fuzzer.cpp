// Fuzz target: LoadObject on arbitrary bytes: an object record of any
// registered class, or an HRC block holding one.
//
// Properties beyond "no crash, no leak, no undefined behaviour": only the
// system's own exceptions escape, and no count read from the bytes sizes an
// allocation beyond what they can hold; an object that loads saves a record
// that loads again into an object of the same class saving the same bytes.
#include <cstring>
#include <memory>

#include "engine/startup.h"
#include "foundation/baseobject.h"
#include "foundation/rscbuffer.h"
#include "fuzz/support/fuzzcheck.h"

namespace {

using kvx::TBINARYBUFFER;

// Huge but valid records (tables of millions of buckets, blocks of tens of
// megabytes) take the same paths as small ones, a thousand times slower:
// under this allowance they are refused at once.
constexpr int64_t kFuzzAllowance = 1 << 16;

// The record `object` saves.
std::unique_ptr<TBINARYBUFFER> Saved(const kvx::TBASEOBJECT& object) {
  auto record = std::make_unique<TBINARYBUFFER>();
  kvx::SaveObject(&object, *record);
  record->SetPosition(0);
  return record;
}

bool SameBytes(TBINARYBUFFER& a, TBINARYBUFFER& b) {
  if (a.GetLength() != b.GetLength()) return false;
  // Records of a fuzz input are small: their lengths are int32.
  const auto length = static_cast<int32_t>(a.GetLength());
  a.SetPosition(0);
  b.SetPosition(0);
  return std::memcmp(a.ReadToNewBuffer(length).get(), b.ReadToNewBuffer(length).get(),
                     static_cast<size_t>(length)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The class registry and the other process-wide objects, for the whole run.
  static kvx::ScopedStartUp startUp;
  static kvx::ScopedLoadMemoryAllowance allowance(kFuzzAllowance);

  TBINARYBUFFER input;
  input.Write(data, static_cast<int32_t>(size));
  input.SetPosition(0);
  std::unique_ptr<kvx::TBASEOBJECT> object;
  try {
    object = kvx::LoadObject(input);
  } catch (const kvx::EXCEPTION& e) {
    FUZZ_CHECK(e.what()[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(object != nullptr);
  FUZZ_CHECK(input.GetPosition() <= static_cast<int64_t>(size));

  std::unique_ptr<TBINARYBUFFER> first = Saved(*object);
  std::unique_ptr<kvx::TBASEOBJECT> again = kvx::LoadObject(*first);
  FUZZ_CHECK(first->GetPosition() == first->GetLength());
  FUZZ_CHECK(&again->Class() == &object->Class());
  std::unique_ptr<TBINARYBUFFER> second = Saved(*again);
  FUZZ_CHECK(SameBytes(*first, *second));
  return 0;
}
