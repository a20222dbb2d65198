#pragma once

#include "platform/files/UniqueFd.h"

#include <cstdint>
#include <string>

namespace vc::printtarget {

// The document as the program receives it: a memory file that nobody can change any more, so
// that what the program checks and stores is exactly what the backend read, and the program
// never holds a descriptor of the scheduler's spool.
struct SealedCopy {
    files::UniqueFd fd;      // positioned at the start
    std::int64_t size = 0;
    std::string sha256;      // hex, for the job's log
    int error = 0;           // errno of the step that failed
    bool tooLarge = false;   // more than maximumSize bytes arrived; nothing is kept
};

// Reads the source to its end, at most maximumSize bytes.
SealedCopy copyIntoSealedMemory(int source, std::int64_t maximumSize);

} // namespace vc::printtarget
