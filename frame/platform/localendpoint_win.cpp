// Windows implementation notes: the endpoint is the named pipe \\.\pipe\<key>,
// one per session, which QLocalServer makes from the bare key. The lock cannot
// lie beside a pipe, so it lies in the user's temporary folder; a relative name
// would land in whatever folder the program was started from.

#include "localendpoint.h"

#include <QDir>

namespace Platform {

QString localEndpointName(const QString &key)
{
    return key;
}

QString localEndpointLockFile(const QString &key)
{
    return QDir::tempPath() + QLatin1Char('/') + key + QStringLiteral(".lock");
}

} // namespace Platform
