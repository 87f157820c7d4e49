/*
 * Writes a ProfileFixture's six profile fields to the two places the installer's windows read a
 * profile from. writeRecord puts them as one compact JSON string into each product key's user
 * Settings, and points that key's machine Uninstall entry at a fixed directory. writePackage puts
 * the same fields into a GB2312 INI file in a package folder, together with a service file that
 * names a local server address.
 */
#include "profilefixture.h"

#include "platform/registry.h"
#include "xfunc.h"

#include <QDir>
#include <QJsonObject>
#include <QScopedPointer>
#include <QSettings>
#include <QTextCodec>

void ProfileFixture::writeRecord() const
{
    // The JSON keys match the INI keys that writePackage writes, so both forms carry the same
    // profile.
    const QJsonObject info{{QStringLiteral("name"), name},   {QStringLiteral("nameEN"), nameEN},
                           {QStringLiteral("exe"), exe},     {QStringLiteral("third"), third},
                           {QStringLiteral("mark"), mark},   {QStringLiteral("lang"), lang}};
    // The same record goes under both product keys, because the windows choose their key from the
    // test program's folder.
    for (const QString &key : {QStringLiteral("ZorvaneTK"), QStringLiteral("ZorvanePN")}) {
        QScopedPointer<QSettings> uninstall(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + key));
        uninstall->setValue(QStringLiteral("installDir"), QStringLiteral("/opt/recorded"));
        // sync writes the value to the hive at this point instead of waiting for the QSettings to
        // be destroyed.
        uninstall->sync();
        QScopedPointer<QSettings> settings(Platform::openRegistryKey(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\%1\\Settings").arg(key)));
        // The compact JSON is the same single-line form that the installer itself stores.
        settings->setValue(QStringLiteral("info"), XFunc::toJsonString(info));
        settings->sync();
    }
}

void ProfileFixture::writePackage(const QString &dir) const
{
    QDir().mkpath(dir);
    QTextCodec *gb2312 = QTextCodec::codecForName("GB2312");
    const QString ini = QStringLiteral("[info]\nexe=%1\nname=%2\nnameEN=%3\nthird=%4\nmark=%5\nlang=%6\n")
                            .arg(exe, name, nameEN, third, mark, lang);
    QFile profile(dir + QStringLiteral("/ZV.ini"));
    profile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The INI is encoded with the GB2312 codec, not UTF-8.
    profile.write(gb2312->fromUnicode(ini));
    QFile service(dir + QStringLiteral("/service.ini"));
    service.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The service URL points at a fixed loopback address.
    service.write("[server]\nbs=http://127.0.0.1:9/\n");
}
