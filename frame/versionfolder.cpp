#include "versionfolder.h"

#include <QDir>
#include <QFileInfo>

namespace VersionFolder {

QString name(const QString &version, const QDateTime &when)
{
    return version + QLatin1Char('.') + when.toString(QStringLiteral("sszzz"));
}

QString inBase(const QString &base, const QString &productKey, const QString &version, const QDateTime &when)
{
    const QChar sep = QDir::separator();
    return base + sep + productKey + sep + name(version, when);
}

QString sibling(const QString &installDir, const QString &version, const QDateTime &when)
{
    // Worked out on the text, so it holds whether or not the folder is still there.
    const QString parent = QFileInfo(QDir::cleanPath(QDir::fromNativeSeparators(installDir))).absolutePath();
    return QDir::toNativeSeparators(parent + QLatin1Char('/') + name(version, when));
}

} // namespace VersionFolder
