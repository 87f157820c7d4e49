// POSIX implementation notes: the endpoint is a socket file in the temporary
// folder. Its path has room for 107 bytes; beyond that the endpoint would not
// exist and the guard would let everyone in, so a long temporary folder gets a
// short name of its own in /tmp, still one per temporary folder. The lock lies
// beside the socket.

#include "localendpoint.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace Platform {

QString localEndpointName(const QString &key)
{
    const QString natural = QDir::tempPath() + QLatin1Char('/') + key;
    if (QFile::encodeName(natural).size() <= 100)
        return natural;
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(QDir::tempPath()), QCryptographicHash::Sha1);
    return QStringLiteral("/tmp/%1-%2").arg(key, QLatin1String(hash.toHex().left(16)));
}

QString localEndpointLockFile(const QString &key)
{
    return localEndpointName(key) + QStringLiteral(".lock");
}

} // namespace Platform
