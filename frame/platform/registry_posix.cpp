// POSIX implementation notes: each registry root is one INI hive file written by
// QSettings in UTF-8. HKEY_LOCAL_MACHINE lies under the system root (ZV_SYSROOT when
// set), HKEY_CURRENT_USER in the user's configuration folder. A key's path below the
// root becomes a group path, so removing a key removes its subkeys, and handles on
// overlapping keys share QSettings' per-file cache. There is one view only.

#include "registry.h"
#include "folders.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace Platform {

static QString hiveFile(const QString &root)
{
    if (root == QLatin1String("HKEY_LOCAL_MACHINE"))
        return systemRoot() + QStringLiteral("/var/lib/tessaly/registry/HKEY_LOCAL_MACHINE.ini");
    if (root == QLatin1String("HKEY_CURRENT_USER"))
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/tessaly/registry/HKEY_CURRENT_USER.ini");
    return QString();
}

QSettings *openRegistryKey(const QString &windowsPath, QObject *parent, RegistryView)
{
    QStringList parts = windowsPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    const QString root = parts.isEmpty() ? QString() : parts.takeFirst();
    QString file = hiveFile(root);
    if (file.isEmpty())
        file = QStringLiteral("/dev/null"); // nothing to read, nothing kept
    else
        QDir().mkpath(QFileInfo(file).absolutePath());

    auto *settings = new QSettings(file, QSettings::IniFormat, parent);
    settings->setIniCodec("UTF-8");
    if (!parts.isEmpty())
        settings->beginGroup(parts.join(QLatin1Char('/')));
    return settings;
}

QVariant systemRegistryValue(const QString &keyBelowCurrentUser, const QString &name)
{
    const QString shellFolders =
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    if (keyBelowCurrentUser.compare(shellFolders, Qt::CaseInsensitive) == 0
        && name.compare(QLatin1String("AppData"), Qt::CaseInsensitive) == 0) {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }
    return QVariant();
}

} // namespace Platform
