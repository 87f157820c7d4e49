/*
 * Writes into the sandbox what an installer leaves behind for a client: registry records opened
 * through Platform::openRegistryKey, plus files and links under installDir and the user's
 * application and desktop folders. writeRecord and writeFiles share no state beyond the struct's
 * fields and may be called in either order. writeRecord repeats the same uninstall and settings
 * values under every product key it is given, then writes one Run value after the loop.
 */
#include "installedclient.h"

#include "platform/registry.h"
#include "xfunc.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QScopedPointer>
#include <QSettings>
#include <QStandardPaths>

namespace {

// The caller owns the returned settings object; every use below holds it in a QScopedPointer, so
// it is deleted right after its sync.
QSettings *key(const QString &path)
{
    return Platform::openRegistryKey(path);
}

// Missing parent folders are created first. An existing file is truncated and replaced. A file
// that cannot be opened is skipped without any report.
void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

} // namespace

void InstalledClient::writeRecord(const QStringList &keys) const
{
    // The native form is stored unchanged, so every value built from dir carries the same
    // separators.
    const QString dir = QDir::toNativeSeparators(installDir);
    for (const QString &productKey : keys) {
        QScopedPointer<QSettings> uninstall(key(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + productKey));
        uninstall->setValue(QStringLiteral("DisplayName"), shownName());
        uninstall->setValue(QStringLiteral("UninstallString"), dir + QStringLiteral("/uninstall"));
        uninstall->setValue(QStringLiteral("installDir"), dir);
        uninstall->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("1.0.0"));
        uninstall->setValue(QStringLiteral("DisplayIcon"), dir + QLatin1Char('/') + exe);
        // Synced per key, so the uninstall entry is on storage before the settings of the same key
        // are written.
        uninstall->sync();
        QScopedPointer<QSettings> settings(
            key(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\%1\\Settings").arg(productKey)));
        settings->setValue(QStringLiteral("InstallDir"), dir);
        settings->setValue(QStringLiteral("ThirdPart"), third);
        // Any lang other than en_us is stored as zh_cn, e.g. an empty lang gives zh_cn.
        settings->setValue(QStringLiteral("Language"), lang == QLatin1String("en_us") ? "en_us" : "zh_cn");
        settings->setValue(QStringLiteral("info"),
                           XFunc::toJsonString(QJsonObject{{QStringLiteral("third"), third},
                                                           {QStringLiteral("name"), name},
                                                           {QStringLiteral("nameEN"), nameEN},
                                                           {QStringLiteral("exe"), exe},
                                                           {QStringLiteral("mark"), mark},
                                                           {QStringLiteral("lang"), lang}}));
        settings->sync();
    }
    // Written once for all keys, with exe as the value name and RegAutoRun appended to the
    // command.
    QScopedPointer<QSettings> run(key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run")));
    run->setValue(exe, dir + QLatin1Char('/') + exe + QStringLiteral(" RegAutoRun"));
    run->sync();
}

void InstalledClient::writeFiles() const
{
    // With an empty exe no program file is made, though the links below are still created.
    if (!exe.isEmpty())
        write(installDir + QLatin1Char('/') + exe, "client");
    // A fixed file below resources whose name has Chinese characters, so removal must handle
    // non-ASCII names.
    write(installDir + QStringLiteral("/resources/说明.txt"), "readme");
    const QString shown = shownName();
    const QString menu =
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/') + shown;
    QDir().mkpath(menu);
    // Chinese link names for every lang except en_us, the same rule as the Language value above.
    const bool chinese = lang != QLatin1String("en_us");
    // These are symbolic links that merely carry a .lnk name; a failed link is not reported.
    QFile::link(installDir + QLatin1Char('/') + exe,
                menu + QLatin1Char('/') + (chinese ? QStringLiteral("启动") : QStringLiteral("start ")) + shown
                    + QStringLiteral(".lnk"));
    QFile::link(installDir + QStringLiteral("/uninstall"),
                menu + QLatin1Char('/') + (chinese ? QStringLiteral("卸载") : QStringLiteral("uninstall ")) + shown
                    + QStringLiteral(".lnk"));
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QDir().mkpath(desktop);
    QFile::link(installDir + QLatin1Char('/') + exe, desktop + QLatin1Char('/') + shown + QStringLiteral(".lnk"));
}
