// The process environment, read for %NAME% references.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvx {

// The value of the process environment variable `name`, names compared
// without regard to letter case (the first match wins); nullopt when absent.
std::optional<std::string> ProcessEnvironmentValue(std::string_view name);

}  // namespace kvx
