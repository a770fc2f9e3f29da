// Setting and removing process environment variables from a test, the same
// way on every system.
#pragma once

#include <string>

namespace kvx::test {

// True when the variable now holds `value`.
bool SetProcessVariable(const std::string& name, const std::string& value);
void RemoveProcessVariable(const std::string& name);

}  // namespace kvx::test
