// POSIX implementation notes: programs are installed below /opt, moved under the
// system root when a sandbox sets one.

#include "folders.h"

#include <QDir>

namespace Platform {

QString systemRoot()
{
    QString root = QDir::fromNativeSeparators(qEnvironmentVariable("ZV_SYSROOT"));
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

QString programFilesDir()
{
    const QString env = qEnvironmentVariable("PROGRAMFILES");
    return env.isEmpty() ? systemRoot() + QStringLiteral("/opt") : env;
}

} // namespace Platform
