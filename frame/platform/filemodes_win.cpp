// Windows implementation notes: access is a matter of the folder's ACL, which the
// permission step sets; there are no mode bits to restrict or to make executable.

#include "filemodes.h"

namespace Platform {

void restrictNewFileModes()
{
}

bool makeExecutable(const QString &)
{
    return true;
}

} // namespace Platform
