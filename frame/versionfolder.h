#pragma once
// Every installation and every update makes a new version folder
// "<base>/<productKey>/<version>.<sszzz>", the stamp being the local time's second
// and millisecond. Results use native separators.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace VersionFolder {

// "<version>.<sszzz>"
QString name(const QString &version, const QDateTime &when);
// The installer's: "<base>/<productKey>/<version>.<sszzz>".
QString inBase(const QString &base, const QString &productKey, const QString &version, const QDateTime &when);
// The updater's: a sibling of the installed version folder.
QString sibling(const QString &installDir, const QString &version, const QDateTime &when);

// A version folder that is being filled has a marker file beside it,
// "<folder>.partial", until the record names it. A run that is killed leaves the
// marker, and the next installation into the same product folder removes what it
// marks. False when the marker cannot be written.
bool markIncomplete(const QString &folder);
void markComplete(const QString &folder);
// Removes every marked folder of productFolder, and its marker, except those that
// recorded names (a folder a record names is never removed) and keep.
void removeAbandoned(const QString &productFolder, const QStringList &recorded, const QString &keep = QString());
// The folder that an unfinished update to version left in productFolder, to be
// gone on with: marked, named by no record, named "<version>.<sszzz>" and a real
// folder (or not made yet). The newest marker wins when there are several; empty
// when there is none. Native separators.
QString resumable(const QString &productFolder, const QString &version, const QStringList &recorded);
// Removes folder and its marker when the marker is there and recorded does not
// name folder; a recorded folder only loses a stale marker. Nothing happens to
// a folder without a marker.
void removeIncomplete(const QString &folder, const QStringList &recorded);

} // namespace VersionFolder
