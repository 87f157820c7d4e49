#pragma once
// Every installation and every update makes a new version folder
// "<base>/<productKey>/<version>.<sszzz>", the stamp being the local time's second
// and millisecond. Results use native separators.

#include <QDateTime>
#include <QString>

namespace VersionFolder {

// "<version>.<sszzz>"
QString name(const QString &version, const QDateTime &when);
// The installer's: "<base>/<productKey>/<version>.<sszzz>".
QString inBase(const QString &base, const QString &productKey, const QString &version, const QDateTime &when);
// The updater's: a sibling of the installed version folder.
QString sibling(const QString &installDir, const QString &version, const QDateTime &when);

} // namespace VersionFolder
