#include "versionfolder.h"

#include "pathrules.h"
#include "treeremoval.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSet>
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

namespace {

const char markerSuffix[] = ".partial";

QString markerOf(const QString &folder)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(folder)) + QLatin1String(markerSuffix);
}

} // namespace

bool markIncomplete(const QString &folder)
{
    const QString marker = markerOf(folder);
    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile file(marker);
    if (QFileInfo(marker).isSymLink() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    return true;
}

void markComplete(const QString &folder)
{
    const QString marker = markerOf(folder);
    const QFileInfo info(marker);
    if (info.isFile() || info.isSymLink())
        QFile::remove(marker);
}

void removeAbandoned(const QString &productFolder, const QStringList &recorded)
{
    QSet<QString> keep;
    for (const QString &folder : recorded) {
        if (!folder.isEmpty())
            keep.insert(QDir::cleanPath(QDir::fromNativeSeparators(folder)));
    }
    const QDir product(QDir::fromNativeSeparators(productFolder));
    const QStringList markers = product.entryList({QStringLiteral("*") + QLatin1String(markerSuffix)},
                                                  QDir::Files | QDir::Hidden);
    for (const QString &markerName : markers) {
        const QString marker = product.filePath(markerName);
        // "..partial" and "...partial" would name the product folder and its parent,
        // and anyone may put them there. Dot names are listed on purpose: Windows
        // does not hide them, so this check, not the listing, must keep them out.
        const QString stem = markerName.left(markerName.size() - int(qstrlen(markerSuffix)));
        if (QFileInfo(marker).isSymLink() || !PathRules::isPlainName(stem))
            continue;
        const QString folder = QDir::cleanPath(product.filePath(stem));
        if (keep.contains(folder)) {
            QFile::remove(marker);
            continue;
        }
        qDebug() << "removing an installation that never completed:" << QDir::toNativeSeparators(folder);
        if (QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
            TreeRemoval::remove(folder, TreeRemoval::Logged);
        QFile::remove(marker);
    }
}

} // namespace VersionFolder
