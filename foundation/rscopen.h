// The resource opener: turns a resource name and an open mode into a
// resource the caller owns, and keeps the process-wide list of open banks.
//
// A name beginning with "mem:" gives a new, empty memory buffer. Any other
// name is "container path[>item path]": it is normalised, looked up behind
// each search prefix (except when creating or erasing), and its container
// path expanded to the full disk path, which names the resource. Without an
// item path that is a disk file; with one, a file inside the file bank kept
// in the container, opened once and shared through the bank list
// (rscbanklist.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/rsc.h"
#include "foundation/rsctext.h"

namespace kvx {

// Opens `name` in `mode`. A name beginning exactly with "mem:" gives a new
// TBINARYBUFFER named "mem:" in any mode. With `diskOnly` only names without
// an item path are accepted. Raises ERSCNOTFOUND (quoting `name` as passed)
// when the name is not present, except in ModeCreate and ModeErase, which
// look nothing up. ModeCreate on a bank path whose container cannot be
// opened creates a new, empty bank there.
std::unique_ptr<TBINARYRESOURCE> OpenBinary(std::string_view name, int32_t mode = ModeRead,
                                            bool diskOnly = false);
std::unique_ptr<TBINARYRESOURCE> CreateBinary(std::string_view name);
// True for a name that OpenBinary takes as a memory buffer.
bool IsMemoryName(std::string_view name);
std::unique_ptr<TBINARYRESOURCE> AppendBinary(std::string_view name);
// Opens in ModeErase and destroys the result at once.
void EraseResource(std::string_view name);

// Opens `name` as a binary resource in `mode` and a text file over it that
// owns it. If the text file cannot be made, the binary resource is destroyed.
std::unique_ptr<TTEXTFILE> OpenText(std::string_view name, int32_t mode = ModeRead,
                                    int32_t bufferSize = TTEXTFILE::kDefaultBufferSize);
std::unique_ptr<TTEXTFILE> CreateText(std::string_view name,
                                      int32_t bufferSize = TTEXTFILE::kDefaultBufferSize);
std::unique_ptr<TTEXTFILE> AppendText(std::string_view name,
                                      int32_t bufferSize = TTEXTFILE::kDefaultBufferSize);

// True when the name, behind one of the search prefixes, is present (an
// item of a bank left changed is not).
bool ResourceExists(std::string_view name);

// Presence of a split name: false for an empty container path; for an empty
// item path, whether a directory entry of that name exists; otherwise
// whether the bank in the container holds the item. A bank not yet listed
// is opened and listed for that (idle banks are released first); a
// container that cannot be opened as a bank answers false, except that a
// bank whose header says it was left changed raises ERSCFILEBANKNOTACTUAL,
// so that the cause reaches whoever asked for the name.
bool ResourcePresent(const std::string& containerPath, const std::string& itemPath);

inline constexpr MessageEntry kRscOpenMessages[] = {
    {"srscbankedfilesstillused", "Not all banked files were disposed in \"%s\"!"},
    {"srscnotfound", "Resource \"%s\" not found"},
    {"srscpathtoolong", "Path too long (\"%s\")"},
    {"srscnobanklist", "No bank list for \"%s\": file banks are used before start-up"},
};
constexpr UnitMessageTable<kRscOpenMessages> RscOpenMessages() { return {}; }

KVX_DECLARE_EXCEPTION(ERSCNOTFOUND, EXCEPTION);
// A name inside a bank used while there is no bank list (before start-up).
KVX_DECLARE_EXCEPTION(ERSCNOBANKLIST, EREFERENCEERROR);
// A path that expands beyond what the system accepts. Derives from the open
// failure so that callers handling failed opens handle it too.
KVX_DECLARE_EXCEPTION(ERSCPATHTOOLONG, ERSCFILEOPENFAILED);

}  // namespace kvx
