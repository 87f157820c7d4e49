#include "xfunc.h"

#include "platform/folders.h"
#include "platform/machineinfo.h"
#include "platform/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QScopedPointer>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

QJsonObject XFunc::toJson(QString text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString XFunc::toJsonString(QJsonObject object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariant XFunc::getValue(QString key, QString name)
{
    QScopedPointer<QSettings> reg(
        Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + key));
    const QVariant value = reg->value(name);
    return value.isValid() ? value : Platform::systemRegistryValue(key, name);
}

void XFunc::removePath(QString path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        QFile::setPermissions(path, QFile::WriteOwner);
        QFile::remove(path);
    }
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return;

    QDirIterator files(path, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QFile::setPermissions(file, QFile::WriteOwner);
        QFile::remove(file);
    }
    const QSet<QString> keep = protectedFolders();
    QDirIterator dirs(path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext())
        removeEmptyParents(dirs.next(), keep);
    removeEmptyParents(path, keep);
}

QSet<QString> XFunc::protectedFolders()
{
    QSet<QString> result;
    auto add = [&result](const QString &path) {
        if (!path.isEmpty())
            result.insert(QDir::cleanPath(QDir(path).absolutePath()));
    };
    add(QDir::homePath());
    add(QDir::rootPath());
    add(Platform::programFilesDir());
    add(Platform::systemRoot());
    for (int type = QStandardPaths::DesktopLocation; type <= QStandardPaths::AppConfigLocation; ++type) {
        const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::StandardLocation(type));
        for (const QString &location : locations)
            add(location);
    }
    return result;
}

bool XFunc::removeEmptyParents(const QString &path, const QSet<QString> &keep)
{
    if (path.isEmpty())
        return false;
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    const QString start = current;
    QDir dir;
    while (!keep.contains(current) && !QDir(current).isRoot()) {
        if (QFileInfo(current).isSymLink() ? !QFile::remove(current) : !dir.rmdir(current))
            break;
        current = QFileInfo(current).absolutePath();
    }
    return !QFileInfo::exists(start) && !QFileInfo(start).isSymLink();
}

QString XFunc::getMacAddress()
{
    QList<NetworkAdapter> adapters;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        adapters.append({iface.humanReadableName(), iface.hardwareAddress(),
                         iface.flags().testFlag(QNetworkInterface::IsLoopBack)});
    }
    return chooseMacAddress(adapters);
}

QString XFunc::chooseMacAddress(const QList<NetworkAdapter> &adapters)
{
    static const char *const virtualNames[] = {"VMware", "Tunnel", "Tunneling", "Loopback", "Pseudo", "isatap"};
    QString result;
    for (const NetworkAdapter &adapter : adapters) {
        bool skip = false;
        for (const char *word : virtualNames)
            skip = skip || adapter.name.contains(QLatin1String(word), Qt::CaseInsensitive);
#ifndef Q_OS_WIN
        skip = skip || adapter.loopback; // here loopback is called "lo", which no word above catches
#endif
        if (skip)
            continue;
        const QString address = adapter.hardwareAddress.toUpper();
        if (address.size() == 17)
            result = address;
    }
    return result;
}

bool XFunc::getHardwareInfo(HardwareInfo &record)
{
    record.cpu = Platform::processorDescription();
    return !record.cpu.isEmpty();
}

QString XFunc::escapeUrlPart(QString text)
{
    static const struct { char c; const char *code; } table[] = {
        {':', "%3A"}, {'/', "%2F"}, {'?', "%3F"}, {'&', "%26"}, {'=', "%3D"},
    };
    for (const auto &entry : table)
        text.replace(QLatin1Char(entry.c), QLatin1String(entry.code));
    return text;
}
