#pragma once
// The reasons the updater's POSIX file back-ends give, from errno.

#include "platform/writeerrors.h"

#include <QString>

#include <cerrno>
#include <cstring>

namespace FileErrors {

// "<what> <path>: <system text>".
inline QString errnoText(const char *what, const QString &path)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(strerror(errno)));
}

// A full disk (or quota) is the usual cause of a failed write, and the one a user
// can act on.
inline QString writeError(const QString &path)
{
    return Platform::lastErrorIsDiskFull() ? QStringLiteral("the disk is full") : errnoText("write", path);
}

} // namespace FileErrors
