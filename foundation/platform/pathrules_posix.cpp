#include <climits>

#include "foundation/platform/pathrules.h"

namespace kvx {

size_t VolumeLength(std::string_view /*path*/) { return 0; }

bool SameVolume(std::string_view a, std::string_view b) { return a == b; }

size_t KeptLeadingSeparators(std::string_view /*path*/) { return 0; }

// PATH_MAX counts the terminating NUL.
bool FullPathTooLong(std::string_view path) { return path.size() >= PATH_MAX; }

bool ParentStepFollowsLinks() { return true; }

}  // namespace kvx
