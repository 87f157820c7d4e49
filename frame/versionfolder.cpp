/*
 * Builds version folder paths and manages the ".partial" markers that flag a folder still being
 * filled. markIncomplete creates the marker before filling, and markComplete deletes it once the
 * record names the folder. removeIncomplete, removeAbandoned and resumable later read leftover
 * markers in a product folder, either to delete what they mark or to pick a folder to continue. A
 * folder named in recorded is never deleted, and a link found where a marker or folder should be
 * is refused, or removed only as a link.
 */
#include "versionfolder.h"

#include "pathrules.h"
#include "platform/links.h"
#include "treeremoval.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace VersionFolder {

QString name(const QString &version, const QDateTime &when)
{
    // Version "2.1" at second 07 and millisecond 045 gives "2.1.07045".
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
    // For example, "C:/App/prod/1.0.12345/" cleans to "C:/App/prod/1.0.12345", whose parent is
    // "C:/App/prod". This gives "C:\App\prod\2.1.07045" on Windows.
    return QDir::toNativeSeparators(parent + QLatin1Char('/') + name(version, when));
}

namespace {

const char markerSuffix[] = ".partial";

QString markerOf(const QString &folder)
{
    // The marker sits beside the folder, not in it: "/p/1.0.12345" gives "/p/1.0.12345.partial".
    return QDir::cleanPath(QDir::fromNativeSeparators(folder)) + QLatin1String(markerSuffix);
}

bool isRecorded(const QString &clean, const QStringList &recorded)
{
    for (const QString &named : recorded) {
        // Both sides are compared cleaned, with forward slashes and case-sensitively; empty
        // entries never match.
        if (!named.isEmpty() && QDir::cleanPath(QDir::fromNativeSeparators(named)) == clean)
            return true;
    }
    return false;
}

} // namespace

bool markIncomplete(const QString &folder)
{
    const QString marker = markerOf(folder);
    // The product folder may not exist yet, and the marker cannot be created without it.
    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile file(marker);
    // NewOnly fails when the marker already exists, so marking the same folder twice returns
    // false.
    if (Platform::isLink(marker) || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    return true;
}

void markComplete(const QString &folder)
{
    const QString marker = markerOf(folder);
    // Anything at the marker's place that is neither a link nor a file, such as a folder, is left
    // alone.
    if (Platform::isLink(marker))
        Platform::removeLink(marker);
    else if (QFileInfo(marker).isFile())
        QFile::remove(marker);
}

void removeIncomplete(const QString &folder, const QStringList &recorded)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    // Only an absolute folder can lead to a tree removal; an empty or relative one is ignored.
    if (folder.isEmpty() || QDir::isRelativePath(clean))
        return;
    const QString marker = markerOf(clean);
    const QFileInfo markerInfo(marker);
    // Without a real marker file nothing happens, so a folder that was never marked is never
    // removed here.
    if (!markerInfo.isFile() || Platform::isLink(marker))
        return;
    if (isRecorded(clean, recorded)) {
        QFile::remove(marker);
        return;
    }
    qDebug() << "removing an installation that never completed:" << QDir::toNativeSeparators(clean);
    // The marker goes even when the removal left something behind, so the next run will not try
    // again.
    if (QFileInfo(clean).isDir() || Platform::isLink(clean))
        TreeRemoval::remove(clean, TreeRemoval::Logged);
    QFile::remove(marker);
}

namespace {

// "<version>.<sszzz>": what this version's runs name their folders.
bool isStampOf(const QString &name, const QString &version)
{
    // Version "2.1" with name "2.1.07045" leaves the stamp "07045", five digits, which matches.
    // "2.1.7045" and "2.1.0704x" do not match.
    const QString stamp = name.mid(version.size() + 1);
    if (!name.startsWith(version + QLatin1Char('.')) || stamp.size() != 5)
        return false;
    for (const QChar c : stamp) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

QString resumable(const QString &productFolder, const QString &version, const QStringList &recorded)
{
    const QDir product(QDir::fromNativeSeparators(productFolder));
    // The pattern also matches stamps that are not five digits, and isStampOf rejects those below.
    const QStringList markers = product.entryList({version + QStringLiteral(".*") + QLatin1String(markerSuffix)},
                                                  QDir::Files | QDir::Hidden);
    QString best;
    QDateTime bestTime;
    for (const QString &markerName : markers) {
        // Cutting the suffix's length off "2.1.07045.partial" leaves the folder name "2.1.07045".
        const QString stem = markerName.left(markerName.size() - int(qstrlen(markerSuffix)));
        const QString folder = QDir::cleanPath(product.absoluteFilePath(stem));
        const QFileInfo marker(markerOf(folder));
        const QFileInfo info(folder);
        // The product folder is open to everyone: a link here could lead anywhere.
        if (!isStampOf(stem, version) || !PathRules::isPlainName(stem) || Platform::isLink(marker.filePath())
            || Platform::isLink(folder) || (info.exists() && !info.isDir()) || isRecorded(folder, recorded))
            continue;
        // The marker's modification time, not the stamp in the name, picks the newest. Because the
        // comparison is strict, equal times keep the one listed first.
        const QDateTime when = marker.lastModified();
        if (best.isEmpty() || when > bestTime) {
            best = folder;
            bestTime = when;
        }
    }
    return best.isEmpty() ? QString() : QDir::toNativeSeparators(best);
}

void removeAbandoned(const QString &productFolder, const QStringList &recorded, const QString &keep)
{
    // keep is cleaned like the folders it is compared with; when keep is empty, no folder matches
    // it.
    const QString kept = keep.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(keep));
    const QDir product(QDir::fromNativeSeparators(productFolder));
    const QStringList markers = product.entryList({QStringLiteral("*") + QLatin1String(markerSuffix)},
                                                  QDir::Files | QDir::Hidden);
    for (const QString &markerName : markers) {
        // "..partial" and "...partial" would name the product folder and its parent,
        // and anyone may put them there. Dot names are listed on purpose: Windows
        // does not hide them, so this check, not the listing, must keep them out.
        const QString stem = markerName.left(markerName.size() - int(qstrlen(markerSuffix)));
        if (!PathRules::isPlainName(stem) || QDir::cleanPath(product.absoluteFilePath(stem)) == kept)
            continue;
        // removeIncomplete then applies its own checks, so a folder that is recorded or no longer
        // marked stays.
        removeIncomplete(product.filePath(stem), recorded);
    }
}

} // namespace VersionFolder
