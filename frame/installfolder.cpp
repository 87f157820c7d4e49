#include "installfolder.h"

#include "pathrules.h"
#include "platform/links.h"
#include "platform/programs.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

// "/" or "C:/", and the components after it; false for a relative path or a
// network share (no installation of ours lies on one).
bool splitRoot(const QString &unified, QString *root, QStringList *parts)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    if (unified.startsWith(QLatin1String("//")))
        return false;
    if (QDir::isRelativePath(unified))
        return false;
    if (drive.match(unified).hasMatch())
        *root = unified.left(3);
    else if (unified.startsWith(QLatin1Char('/')))
        *root = QStringLiteral("/");
    else
        return false;
    *parts = unified.mid(root->size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return true;
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString &path, const QString &root)
{
    if (path == root)
        return root;
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < root.size() ? root : path.left(cut);
}

// Windows compares paths without case; refusing a folder that differs from a
// protected one only in case costs nothing elsewhere.
bool isOrHoldsProtected(const QString &dir)
{
    if (QDir(dir).isRoot())
        return true;
    const QSet<QString> keep = PathRules::protectedFolders();
    for (const QString &folder : keep) {
        if (folder.compare(dir, Qt::CaseInsensitive) == 0
            || folder.startsWith(joined(dir, QString()), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QString InstallFolder::canonicalPath(const QString &path)
{
    const QString unified = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (PathRules::hasControl(unified))
        return QString();
    QString root;
    QStringList parts;
    if (unified.isEmpty() || !splitRoot(unified, &root, &parts))
        return QString();

    // Walked one name at a time, as the file system does, so that ".." after a
    // link leaves the link's target and not the folder the link lies in.
    QString current = root;
    int missingFrom = -1; // depth from which nothing exists yet; -1: all of it exists
    int depth = 0;
    for (const QString &part : qAsConst(parts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            current = parentOf(current, root);
            depth = qMax(0, depth - 1);
            if (missingFrom >= 0 && depth <= missingFrom)
                missingFrom = -1;
            continue;
        }
        const QString next = joined(current, part);
        ++depth;
        if (missingFrom >= 0) {
            current = next;
            continue;
        }
        const QFileInfo info(next);
        if (info.exists()) {
            if (!QFileInfo(current).isDir())
                return QString(); // a name below a file
            current = info.canonicalFilePath();
            if (current.isEmpty())
                return QString();
            // The canonical path may be deeper or shallower than the names walked.
            depth = current.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
        } else if (Platform::isLink(next)) {
            return QString(); // a link that leads nowhere may lead anywhere later
        } else {
            if (!QFileInfo(current).isDir())
                return QString();
            missingFrom = depth - 1;
            current = next;
        }
    }
    return current;
}

InstallFolder::InstallFolder(const QString &recorded, const QString &productKey)
{
    if (recorded.isEmpty()) {
        refuse(QStringLiteral("no installation folder is recorded"));
        return;
    }
    const QString folder = canonicalPath(recorded);
    if (folder.isEmpty()) {
        refuse(QStringLiteral("%1 is no absolute path that can be resolved").arg(recorded));
        return;
    }
    static const QRegularExpression shape(QStringLiteral("^(.+)\\.[0-9]{5}$"));
    const QFileInfo info(folder);
    const QRegularExpressionMatch match = shape.match(info.fileName());
    if (!match.hasMatch() || !PathRules::isPlainName(match.captured(1))) {
        refuse(QStringLiteral("%1 is not named <version>.<sszzz>").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    const QString parent = info.path();
    if (productKey.isEmpty() || QFileInfo(parent).fileName() != productKey) {
        refuse(QStringLiteral("%1 does not lie in a folder named %2").arg(QDir::toNativeSeparators(folder), productKey));
        return;
    }
    // The version folder lies in parent, so what it is or holds, parent holds too.
    if (isOrHoldsProtected(parent)) {
        refuse(QStringLiteral("%1 is or holds a protected folder").arg(QDir::toNativeSeparators(parent)));
        return;
    }
    version = folder;
    product = parent;
}

bool InstallFolder::openProductFolder(QString *why) const
{
    if (!isValid()) {
        *why = error;
        return false;
    }
    if (!Platform::openPermissions(product)) {
        *why = QStringLiteral("the permissions of %1 could not be changed").arg(QDir::toNativeSeparators(product));
        return false;
    }
    return true;
}

void InstallFolder::refuse(const QString &why)
{
    error = why;
    qDebug().noquote() << "not a usable installation folder:" << why;
}

QString InstallFolder::usableForBase(const QString &recorded)
{
    const QString folder = canonicalPath(recorded);
    return !folder.isEmpty() && PathRules::isUsableBaseFolder(folder) ? folder : QString();
}
