#include "removal.h"

#include "basewidget.h"
#include "platform/registry.h"
#include "xfunc.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

Removal::Removal(const Product &product)
    : product(product)
{
}

void Removal::endClient() const
{
    if (BaseWidget::processExists(product.exe))
        BaseWidget::killProcess(product.exe);
}

namespace {

// A name that stays one path component inside the folder it is joined to.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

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
    if (!isPlainName(product.name))
        return;
    const QString menu = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/')
                         + product.name;
    if (QFileInfo(menu).isDir() && !QFileInfo(menu).isSymLink())
        XFunc::removePath(menu);
    const QString link = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') + QStringLiteral("%1.lnk").arg(product.name);
    if (QFileInfo(link).isSymLink())
        XFunc::removePath(link);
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
    const QString uninstallKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    const QString runKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const QString vendorKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly");
    QScopedPointer<QSettings> uninstall(Platform::openRegistryKey(uninstallKey));
    uninstall->remove(product.productKey);
    uninstall->sync();
    QScopedPointer<QSettings> run(Platform::openRegistryKey(runKey));
    if (isPlainName(product.exe))
        run->remove(product.exe);
    run->sync();
    QScopedPointer<QSettings> vendor(Platform::openRegistryKey(vendorKey));
    vendor->remove(product.productKey);
    vendor->sync();
    return uninstall->status() == QSettings::NoError && run->status() == QSettings::NoError
           && vendor->status() == QSettings::NoError;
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
    const QSet<QString> keep = XFunc::protectedFolders();
    for (const QString &folder : keep) {
        if (folder == dir || folder.startsWith(dir + QLatin1Char('/')))
            return false;
    }
    return true;
}
