// Setting and removing process environment variables from a test, the same
// way on every system.
#pragma once

#include <string>

namespace kvx::test {

// True when the variable now holds `value`.
bool SetProcessVariable(const std::string& name, const std::string& value);
void RemoveProcessVariable(const std::string& name);

// Sets a variable for a scope and restores what it held before (or removes
// it) at the scope's end.
class ScopedProcessVariable {
 public:
  ScopedProcessVariable(const std::string& name, const std::string& value);
  ~ScopedProcessVariable();
  ScopedProcessVariable(const ScopedProcessVariable&) = delete;
  ScopedProcessVariable& operator=(const ScopedProcessVariable&) = delete;

  // False when the variable could not be set.
  bool Set() const { return set_; }

 private:
  std::string name_;
  bool had_ = false;
  std::string previous_;
  bool set_ = false;
};

}  // namespace kvx::test
