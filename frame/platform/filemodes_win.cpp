// Windows implementation notes: access is a matter of the folder's ACL, which the
// permission step sets; there are no mode bits to restrict or to make executable.

#include "filemodes.h"

#include <QFile>
#include <QFileInfo>

namespace Platform {

void restrictNewFileModes()
{
}

bool makeExecutable(const QString &)
{
    return true;
}

// DeleteFile refuses a read-only file, so its read-only state is cleared first.
// Qt counts a .lnk shortcut as a link; it is removed as it is.
void makeRemovable(const QString &path)
{
    if (!QFileInfo(path).isSymLink())
        QFile::setPermissions(path, QFile::WriteOwner);
}

} // namespace Platform
