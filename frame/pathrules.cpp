#include "pathrules.h"

#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace PathRules {

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.toUtf8().size() > 255)
        return false;
    // Windows drops a trailing dot or space from a name, so "..." or "a." would
    // name another entry there than here.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
    }
    return !hasControl(name);
}

bool hasControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

QSet<QString> protectedFolders()
{
    QSet<QString> result;
    // Both as written and with links resolved: a folder reached through a link
    // is still the folder it leads to.
    auto add = [&result](const QString &path) {
        if (path.isEmpty())
            return;
        result.insert(QDir::cleanPath(QDir(path).absolutePath()));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            result.insert(canonical);
    };
    add(QDir::homePath());
    add(QDir::rootPath());
    add(Platform::programFilesDir());
    add(Platform::systemRoot());
    // On Windows Qt lists the program's own folder and folders in it ("data", ...)
    // among the data locations. That folder is the installation the updater and the
    // uninstaller run from, not one of the user's, and must stay usable.
    const QString appDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
    for (int type = QStandardPaths::DesktopLocation; type <= QStandardPaths::AppConfigLocation; ++type) {
        const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::StandardLocation(type));
        for (const QString &location : locations) {
            const QString clean = QDir::cleanPath(location);
            if (clean != appDir && !clean.startsWith(appDir + QLatin1Char('/')))
                add(location);
        }
    }
    return result;
}

bool isProtectedFolder(const QString &path, const QSet<QString> &keep)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    return keep.contains(clean) || QDir(clean).isRoot();
}

bool isUsableBaseFolder(const QString &path)
{
    const QString unified = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression driveRoot(QStringLiteral("^[A-Za-z]:/*$"));
    if (unified.isEmpty() || QDir::isRelativePath(unified) || driveRoot.match(unified).hasMatch()
        || hasControl(unified))
        return false;
    return !isProtectedFolder(unified);
}

} // namespace PathRules
