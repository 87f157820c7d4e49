// POSIX implementation notes: the reason is errno; a quota counts as a full disk.

#include "writeerrors.h"

#include <cerrno>

namespace Platform {

bool lastErrorIsDiskFull()
{
    return errno == ENOSPC || errno == EDQUOT;
}

} // namespace Platform
