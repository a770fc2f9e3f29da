/*
 * Wraps the C library's environment calls for each platform. ScopedProcessVariable records a
 * variable's old value before setting the new one, so its destructor can put that value back or
 * remove the variable.
 */
#include "tests/support/processvars.h"

#include <cstdlib>

namespace kvx::test {

#ifdef _WIN32
// _putenv_s updates the C library's copy and the system's environment block.
bool SetProcessVariable(const std::string& name, const std::string& value) {
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

// _putenv_s with an empty value removes the variable.
void RemoveProcessVariable(const std::string& name) { _putenv_s(name.c_str(), ""); }
#else
bool SetProcessVariable(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

void RemoveProcessVariable(const std::string& name) { unsetenv(name.c_str()); }
#endif

ScopedProcessVariable::ScopedProcessVariable(const std::string& name, const std::string& value)
    : name_(name) {
  // The pointer from getenv may not survive the set below, so the old value is copied first.
  if (const char* old = std::getenv(name.c_str())) {
    had_ = true;
    previous_ = old;
  }
  set_ = SetProcessVariable(name, value);
}

ScopedProcessVariable::~ScopedProcessVariable() {
  if (had_) {
    SetProcessVariable(name_, previous_);
  } else {
    RemoveProcessVariable(name_);
  }
}

}  // namespace kvx::test
