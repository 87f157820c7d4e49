#include "removal.h"

#include "basewidget.h"
#include "installrecord.h"
#include "pathrules.h"
#include "platform/folders.h"
#include "shortcuts.h"
#include "xfunc.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

Removal::Removal(const Product &product)
    : product(product)
{
}

void Removal::endClient() const
{
    // A recorded name with a path in it names no image of ours.
    if (PathRules::isPlainName(product.exe) && BaseWidget::processExists(product.exe))
        BaseWidget::killProcess(product.exe);
}

namespace {

const Qt::CaseSensitivity pathCase = Platform::pathCaseSensitivity();

// True when no folder from base down to path (both included) is a symbolic link,
// so a removal inside it stays where it was pointed.
bool noLinkBetween(const QString &base, const QString &path)
{
    QString current = QDir::cleanPath(path);
    const QString stop = QDir::cleanPath(base);
    while (true) {
        if (QFileInfo(current).isSymLink())
            return false;
        if (current == stop || !current.startsWith(stop + QLatin1Char('/')))
            return current == stop;
        current = QFileInfo(current).path();
    }
}

// Deletes a file or a link itself; a folder at the path stays.
void removeFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink() && !info.isFile())
        return;
    if (!info.isSymLink())
        QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    qDebug() << "remove" << QDir::toNativeSeparators(path) << QFile::remove(path);
}

} // namespace

void Removal::removeShortcuts() const
{
    Shortcuts(product.name, product.chinese).remove();
}

QString Removal::versionFolder() const
{
    if (product.installDir.isEmpty())
        return QString();
    const QString dir = QDir::cleanPath(QDir::fromNativeSeparators(product.installDir));
    return QDir::isAbsolutePath(dir) && isRemovableFolder(dir) ? dir : QString();
}

void Removal::removeInstallation() const
{
    const QString dir = versionFolder();
    if (dir.isEmpty()) {
        qDebug() << "no installation folder to remove:" << product.installDir;
        return;
    }
    qDebug() << "remove" << QDir::toNativeSeparators(dir);
    XFunc::removePath(dir);
}

bool Removal::removeRecord() const
{
    InstallRecord record(product.productKey);
    // An empty or composite name would take other autostart values with it.
    if (!record.remove(PathRules::isPlainName(product.exe) ? product.exe : QString())) {
        qDebug() << "installation record:" << record.errorString();
        return false;
    }
    return true;
}

void Removal::removePlugins() const
{
    if (product.third == QLatin1String("Pintorel"))
        return;

    // 3ds Max 2010 to 2012 load the older script name.
    static const QRegularExpression oldMax(QStringLiteral("201[0-2]"));
    const QStringList maxFolders = BaseWidget::allMaxPath();
    for (const QString &folder : maxFolders) {
        const bool old = oldMax.match(folder).hasMatch();
        removeFile(folder + (old ? QStringLiteral("/o_zorvaneMenu.ms") : QStringLiteral("/zorvaneMenu.ms")));
    }

    const QString appData = QDir::fromNativeSeparators(
        XFunc::getValue(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
                        QStringLiteral("AppData"))
            .toString());
    if (appData.isEmpty() || !QDir::isAbsolutePath(appData))
        return; // never a "/SketchUp" at the root
    const QString sketchUp = QDir::cleanPath(appData) + QStringLiteral("/SketchUp");
    const QStringList versions =
        QDir(sketchUp).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    QStringList plugins;
    for (const QString &version : versions)
        plugins << sketchUp + QLatin1Char('/') + version + QStringLiteral("/SketchUp/Plugins");
    for (const QString &folder : qAsConst(plugins)) {
        if (!noLinkBetween(sketchUp, folder))
            continue;
        XFunc::removePath(folder + QStringLiteral("/Zorvane_UI.rb"));
        XFunc::removePath(folder + QStringLiteral("/Zorvane_UI"));
    }
}

QString Removal::leftoverFolder() const
{
    const QString dir = versionFolder();
    if (dir.isEmpty())
        return QString();
    const QString parent = QFileInfo(dir).path();
    if (QFileInfo(parent).fileName() == product.productKey && isRemovableFolder(parent))
        return parent;
    return dir;
}

bool Removal::isRemovableFolder(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    const QString dir = QDir::cleanPath(path);
    if (QDir(dir).isRoot())
        return false;
    const QSet<QString> keep = PathRules::protectedFolders();
    for (const QString &folder : keep) {
        if (folder.compare(dir, pathCase) == 0 || folder.startsWith(dir + QLatin1Char('/'), pathCase))
            return false;
    }
    return true;
}
