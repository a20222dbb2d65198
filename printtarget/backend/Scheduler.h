#pragma once

#include <string>
#include <variant>

namespace vc::printtarget {

// Whether cupsd shares the queue with other computers ("printer-is-shared"), asked as the job's
// user over the scheduler's own socket; the text says why it could not be asked.
std::variant<bool, std::string> queueIsShared(const std::string& printer);

} // namespace vc::printtarget
