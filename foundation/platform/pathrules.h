// How the system writes a path beyond its separators: the volume a path
// starts with, the leading separators of a network path, and the longest
// full path the system opens. On POSIX a path has no volume part; on Windows
// it is a drive ("C:") or a network share ("\\server\share").
#pragma once

#include <cstddef>
#include <string_view>

namespace kvx {

// Length of the volume at the start of `path`: 2 for "C:", the length of
// "\\server\share" for a network path, 0 when there is none.
size_t VolumeLength(std::string_view path);

// Whether two volumes (as VolumeLength cuts them) are one, letter case
// ignored where the system ignores it.
bool SameVolume(std::string_view a, std::string_view b);

// How many leading separators NormalizePath keeps as they are: 2 for a
// network path ("\\server..."), otherwise 0.
size_t KeptLeadingSeparators(std::string_view path);

// True when the system would not open a full path this long.
bool FullPathTooLong(std::string_view path);

// True where ".." steps out of the folder it follows as the system reaches
// that folder, through symbolic links (POSIX): "link/.." is then the parent
// of the link's target. False where ".." removes the name before it from
// the text (Windows).
bool ParentStepFollowsLinks();

}  // namespace kvx
