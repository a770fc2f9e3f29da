// A dark desktop palette as dark themes give it (light text on dark grey),
// for the window tests and the pictures that check Quellton's look under it.
#pragma once

#include <QPalette>

namespace kvx::test {

QPalette DarkPalette();

}  // namespace kvx::test
