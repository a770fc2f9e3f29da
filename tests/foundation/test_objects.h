// Streamable classes for the object, collection and table tests, and the
// helpers that save objects to bytes and load them back through files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/baseobject.h"
#include "foundation/coll.h"
#include "foundation/rscopen.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"

namespace kvx::test {

// An integer item; counts its destructions so ownership can be checked.
class TTESTINT : public TBASEOBJECT {
 public:
  static const ObjectClass kClass;
  static inline int destroyed = 0;

  explicit TTESTINT(int32_t value) : value(value) {}
  explicit TTESTINT(LoadTag) {}
  ~TTESTINT() override { ++destroyed; }

  const ObjectClass& Class() const override { return kClass; }
  void Load(TRESOURCE& resource) override {
    TBASEOBJECT::Load(resource);
    value = ReadInt32(resource);
  }
  void Save(TRESOURCE& resource) const override {
    TBASEOBJECT::Save(resource);
    WriteInt32(resource, value);
  }

  int32_t value = 0;
};

inline const ObjectClass TTESTINT::kClass{990000001, "TTESTINT", &TBASEOBJECT::kClass,
                                          &CreateLoadObject<TTESTINT>, sizeof(TTESTINT)};

inline std::unique_ptr<TBASEOBJECT> Int(int32_t value) { return std::make_unique<TTESTINT>(value); }
inline int32_t ValueOf(const TBASEOBJECT* item) {
  return static_cast<const TTESTINT*>(item)->value;
}

// Sorted binary collection of TTESTINT in natural order (reversed when not
// Ascending). Shares the collection's class id, so it is never registered.
class TTESTSORTED : public TCOLLECTIONSORTEDBINARY {
 public:
  static const ObjectClass kClass;
  using TCOLLECTIONSORTEDBINARY::TCOLLECTIONSORTEDBINARY;

  const ObjectClass& Class() const override { return kClass; }
  int32_t Compare(const TBASEOBJECT* a, const TBASEOBJECT* b) const override {
    int32_t difference = ValueOf(a) - ValueOf(b);
    return Ascending() ? difference : -difference;
  }
};

inline const ObjectClass TTESTSORTED::kClass{104080021, "TTESTSORTED",
                                             &TCOLLECTIONSORTEDBINARY::kClass,
                                             &CreateLoadObject<TTESTSORTED>, sizeof(TTESTSORTED)};

// Registers the test classes once per process.
void RegisterTestClasses();

// The values of a collection of TTESTINT.
inline std::vector<int32_t> Values(const TCOLLECTION& collection) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < collection.Count(); ++i) values.push_back(ValueOf(collection.GetItem(i)));
  return values;
}

// The bytes an object saves (through a file in the current directory).
inline std::vector<uint8_t> SavedBytes(const TBASEOBJECT& object) {
  object.SaveToName("saved.obj");
  return ReadFileBytes("saved.obj");
}

// A resource holding `bytes`, open for reading (a file in the current directory).
inline std::unique_ptr<TBINARYRESOURCE> ResourceWith(const std::vector<uint8_t>& bytes,
                                                     const std::string& name = "record.obj") {
  WriteFileBytes(name, bytes);
  return OpenBinary(name);
}

// A string as records store it: its length, then its characters.
inline void PutString(Bytes& out, const std::string& text) {
  AppendLEInt32(out, static_cast<int32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace kvx::test
