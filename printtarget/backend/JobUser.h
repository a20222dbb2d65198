#pragma once

#include "printtarget/backend/BackendJob.h"

#include <string>
#include <sys/types.h>
#include <variant>

namespace vc::printtarget {

struct JobUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account the job names. Root is refused: the backend runs as root precisely so that it can
// stop being root, and a document printed as root belongs to no desktop session of ours.
std::variant<JobUser, Refusal> lookUpJobUser(const std::string& name);

// Becomes the user for good (supplementary groups, group, user; real, effective and saved).
// Answers 0, or the errno of the step that failed; also fails when root could still be regained.
int becomeUser(const JobUser& user);

} // namespace vc::printtarget
