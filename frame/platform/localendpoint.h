#pragma once
// The single-instance guard's local endpoint (QLocalServer/QLocalSocket) and the
// lock file that goes with it.

#include <QString>

namespace Platform {

// The name to listen on and connect to for key: the key itself where it names a
// pipe, else a socket path in the temporary folder.
QString localEndpointName(const QString &key);

// The lock file that lets exactly one of two programs started together take the
// endpoint: an absolute path, in the temporary folder.
QString localEndpointLockFile(const QString &key);

} // namespace Platform
