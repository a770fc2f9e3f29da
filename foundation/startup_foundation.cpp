/*
 * Owns the process-wide environment table and search prefixes and registers the foundation's
 * streamable classes. Environment() and SearchPrefixes() return raw pointers to the objects owned
 * here, which stay valid only until StopEnvironment.
 */
#include "foundation/startup_foundation.h"

#include <memory>

#include "foundation/baseobject.h"
#include "foundation/coll.h"
#include "foundation/rscfilebank.h"

namespace kvx {

namespace {

constexpr int32_t kEnvironmentBuckets = 11113;

std::unique_ptr<TENVIRONMENT> gEnvironment;
std::unique_ptr<TARRAYANSISTRING> gSearchPrefixes;

}  // namespace

void StartClassRegistry() { RegisterObjectClass(TBASEOBJECT::kClass); }

void StopClassRegistry() { DestroyObjectClassRegistry(); }

void RegisterFoundationClasses() {
  RegisterObjectClass(TARRAYANSISTRING::kClass);
  RegisterFileBankClasses();
  RegisterObjectClass(TCOLLECTION::kClass);
  RegisterObjectClass(THASHTABLEITEM::kClass);
  RegisterObjectClass(THASHTABLEANSISTRINGITEM::kClass);
  RegisterObjectClass(THASHTABLEANSISTRING::kClass);
  // A saved environment table must load back like the other tables.
  RegisterObjectClass(TENVIRONMENTITEM::kClass);
  RegisterObjectClass(TENVIRONMENT::kClass);
}

void StartEnvironment() {
  // Both objects are built before either global is set, so a failed allocation leaves the globals
  // unchanged.
  auto environment = std::make_unique<TENVIRONMENT>(kEnvironmentBuckets);
  auto prefixes = std::make_unique<TARRAYANSISTRING>();
  // The empty prefix makes the opener try each name as given.
  prefixes->Add("");
  gEnvironment = std::move(environment);
  gSearchPrefixes = std::move(prefixes);
}

void StopEnvironment() {
  // Released in reverse order of creation.
  gSearchPrefixes.reset();
  gEnvironment.reset();
}

TENVIRONMENT* Environment() { return gEnvironment.get(); }

TARRAYANSISTRING* SearchPrefixes() { return gSearchPrefixes.get(); }

}  // namespace kvx
