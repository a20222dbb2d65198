/*
 * Resolves the name a job carries to an account and then gives up root for that account;
 * becomeUser needs the name and ids that lookUpJobUser found.
 */
#include "printtarget/backend/JobUser.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vc::printtarget {

std::variant<JobUser, Refusal> lookUpJobUser(const std::string& name)
{
    if (name.empty())
        return Refusal::UnknownUser;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    // ERANGE means the account's strings did not fit, so the buffer doubles, from 16384 to 32768
    // for instance. An unknown name is no error: found just stays null.
    while ((error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found)
        return Refusal::UnknownUser;
    if (found->pw_uid == 0)
        return Refusal::RootUser;
    return JobUser{found->pw_name, found->pw_uid, found->pw_gid};
}

int becomeUser(const JobUser& user)
{
    // Groups go first, because the process may no longer set them once its uid has changed. A
    // failure can leave it half switched.
    if (initgroups(user.name.c_str(), user.gid) != 0)
        return errno;
    if (setresgid(user.gid, user.gid, user.gid) != 0)
        return errno;
    if (setresuid(user.uid, user.uid, user.uid) != 0)
        return errno;
    uid_t real, effective, saved;
    gid_t realGroup, effectiveGroup, savedGroup;
    if (getresuid(&real, &effective, &saved) != 0 || getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0)
        return errno;
    if (real != user.uid || effective != user.uid || saved != user.uid || realGroup != user.gid
        || effectiveGroup != user.gid || savedGroup != user.gid)
        return EPERM;
    if (setuid(0) == 0)
        return EPERM;
    return 0;
}

} // namespace vc::printtarget
