#pragma once

#include "platform/files/UniqueFd.h"

namespace vc::files {

// One folder of a walk below a folder the user chose, opened without following a link, and kept
// private: with create, it is made 0700 when missing and a symbolic link in its place is removed
// (it can only be stale or planted, and nothing is written or deleted through it). A folder of
// another user is refused; a folder of ours that others can enter is tightened. Invalid when the
// folder cannot be opened or passes none of that. Async-signal-safe calls only.
UniqueFd openPrivateFolder(int parentFd, const char* name, bool create);

} // namespace vc::files
