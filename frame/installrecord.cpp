/*
 * Keeps the registry record of one product's installation. The record spans the Run key, the
 * uninstall entry, the vendor key and the product's settings, and each key is opened once per
 * object. writeInstallation and switchTo turn their data into lists of changes, and apply writes,
 * syncs and, on failure, restores what the keys held before. remove deletes the uninstall entry,
 * the autorun value and the vendor subkey. It then lists in left, and in error, whatever is still
 * stored. ProductProfile converts to and from the JSON kept in the settings' info value.
 */
#include "installrecord.h"

#include "platform/registry.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QSettings>

namespace {

const char runKeyPath[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char uninstallKeyPath[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char vendorKeyPath[] = "HKEY_CURRENT_USER\\Software\\Tessaly";
// %1 takes the product key, so each product's settings lie in their own subkey below the vendor
// key.
const char settingsKeyPath[] = "HKEY_CURRENT_USER\\Software\\Tessaly\\%1\\Settings";

// The uninstall entry says "installDir", the settings "InstallDir": two values
// that are easy to confuse, so each is named once.
const char entryInstallDir[] = "installDir";
const char settingsInstallDirName[] = "InstallDir";

const char urlInfoAbout[] = "https://www.zorvane.com";
const char publisher[] = "Tessaly Software Co., Ltd.";

// Uninstall values lie in a subkey named after the product key. For key "K", the name
// "DisplayName" becomes "K/DisplayName", which QSettings reads as a value inside subkey K.
QString entryValue(const QString &productKey, const char *name)
{
    return productKey + QLatin1Char('/') + QLatin1String(name);
}

// A key with values or subkeys below the settings' group, or a value there.
bool holds(QSettings *hive, const QString &name)
{
    // The targets of remove are subkeys (uninstall entry, vendor key) or a value (autorun), so
    // both kinds are checked.
    return hive->childGroups().contains(name) || hive->contains(name);
}

QString cannotWrite(const QSettings *hive)
{
    return QStringLiteral("%1 cannot be written").arg(QDir::toNativeSeparators(hive->fileName()));
}

} // namespace

QJsonObject ProductProfile::toJson() const
{
    return QJsonObject{{QStringLiteral("third"), third}, {QStringLiteral("name"), name},
                       {QStringLiteral("nameEN"), nameEN}, {QStringLiteral("exe"), exe},
                       {QStringLiteral("mark"), mark},   {QStringLiteral("lang"), lang}};
}

ProductProfile ProductProfile::fromJson(const QJsonObject &object)
{
    // A missing or non-string member gives an empty string, so a partial object still yields a
    // profile.
    auto text = [&object](const char *member) { return object.value(QLatin1String(member)).toString(); };
    ProductProfile profile;
    profile.third = text("third");
    profile.name = text("name");
    profile.nameEN = text("nameEN");
    profile.exe = text("exe");
    profile.mark = text("mark");
    profile.lang = text("lang");
    return profile;
}

// One value to set (or, with an invalid value, to remove), and what it held before.
struct InstallRecord::Change
{
    // Not owned: it is one of the four keys held by InstallRecord.
    QSettings *hive;
    QString name;
    QVariant value;
};

// The keys are opened without a parent and deleted by the destructor.
InstallRecord::InstallRecord(const QString &productKey)
    : key(productKey)
    , run(openRunKey(nullptr))
    , uninstall(openUninstallKey(nullptr))
    , vendor(openVendorKey(nullptr))
    , settings(openSettingsKey(productKey, nullptr))
{
}

InstallRecord::~InstallRecord()
{
    delete run;
    delete uninstall;
    delete vendor;
    delete settings;
}

QSettings *InstallRecord::openRunKey(QObject *parent)
{
    return Platform::openRegistryKey(QLatin1String(runKeyPath), parent);
}

QSettings *InstallRecord::openUninstallKey(QObject *parent)
{
    return Platform::openRegistryKey(QLatin1String(uninstallKeyPath), parent);
}

QSettings *InstallRecord::openVendorKey(QObject *parent)
{
    return Platform::openRegistryKey(QLatin1String(vendorKeyPath), parent);
}

QSettings *InstallRecord::openSettingsKey(const QString &productKey, QObject *parent)
{
    return Platform::openRegistryKey(QString::fromLatin1(settingsKeyPath).arg(productKey), parent);
}

QString InstallRecord::installDir() const
{
    return uninstall->value(entryValue(key, entryInstallDir)).toString();
}

QString InstallRecord::settingsInstallDir() const
{
    return settings->value(QLatin1String(settingsInstallDirName)).toString();
}

QString InstallRecord::thirdPart() const
{
    return settings->value(QStringLiteral("ThirdPart")).toString();
}

QString InstallRecord::info() const
{
    return settings->value(QStringLiteral("info")).toString();
}

bool InstallRecord::hasAutoRun(const QString &exe) const
{
    // An empty exe never counts as registered, so it is not taken as a value name.
    return !exe.isEmpty() && run->contains(exe);
}

QString InstallRecord::clientPath(const QString &dir, const QString &exe)
{
    // Joined with the native separator and not normalised: on Windows, "C:/a" and "x.exe" give
    // "C:/a\x.exe".
    return dir + QDir::separator() + exe;
}

QString InstallRecord::uninstallerPath(const QString &dir)
{
    return dir + QDir::separator() + QStringLiteral("uninstall.exe");
}

QString InstallRecord::autoRunCommand(const QString &clientExe)
{
    // Quoted only when the path has a space: C:\Program Files\a.exe becomes "C:\Program
    // Files\a.exe" RegAutoRun, while C:\a.exe stays bare.
    const QString program = clientExe.contains(QLatin1Char(' ')) ? QLatin1Char('"') + clientExe + QLatin1Char('"')
                                                                  : clientExe;
    return program + QStringLiteral(" RegAutoRun");
}

bool InstallRecord::writeInstallation(const Installation &installation)
{
    const ProductProfile &profile = installation.profile;
    const QString clientExe = clientPath(installation.installDir, profile.exe);
    auto entry = [this](const char *name) { return entryValue(key, name); };

    QList<Change> changes;
    // The autorun value is written only when asked for and when the profile names a client.
    if (installation.autoRun && !profile.exe.isEmpty())
        changes.append({run, profile.exe, autoRunCommand(clientExe)});
    changes.append({uninstall, entry("DisplayName"), profile.name});
    changes.append({uninstall, entry("UninstallString"), uninstallerPath(installation.installDir)});
    changes.append({uninstall, entry(entryInstallDir), installation.installDir});
    changes.append({uninstall, entry("DisplayVersion"), installation.version});
    // Link and publisher are written only when third is empty. A partner entry never gains them,
    // and one written earlier keeps its old values.
    if (profile.third.isEmpty()) {
        changes.append({uninstall, entry("URLInfoAbout"), QLatin1String(urlInfoAbout)});
        changes.append({uninstall, entry("Publisher"), QLatin1String(publisher)});
    }
    changes.append({uninstall, entry("DisplayIcon"), clientExe});
    changes.append({settings, QStringLiteral("ThirdPart"), profile.third});
    changes.append({settings, QStringLiteral("Language"),
                    installation.chinese ? QStringLiteral("zh_cn") : QStringLiteral("en_us")});
    changes.append({settings, QLatin1String(settingsInstallDirName), installation.installDir});
    // Compact JSON of the profile, which ProductProfile::fromJson can rebuild from the stored
    // text.
    changes.append({settings, QStringLiteral("info"),
                    QString::fromUtf8(QJsonDocument(profile.toJson()).toJson(QJsonDocument::Compact))});
    return apply(changes);
}

bool InstallRecord::switchTo(const QString &newDir, const QString &version, const QString &exe)
{
    const QString clientExe = clientPath(newDir, exe);
    QList<Change> changes;
    // The autorun value is re-pointed only when one exists; a switch never adds one. Name,
    // publisher, language and profile stay as written at installation.
    if (hasAutoRun(exe))
        changes.append({run, exe, autoRunCommand(clientExe)});
    changes.append({uninstall, entryValue(key, "UninstallString"), uninstallerPath(newDir)});
    changes.append({uninstall, entryValue(key, entryInstallDir), newDir});
    changes.append({uninstall, entryValue(key, "DisplayVersion"), version});
    changes.append({uninstall, entryValue(key, "DisplayIcon"), clientExe});
    changes.append({settings, QLatin1String(settingsInstallDirName), newDir});
    return apply(changes);
}

bool InstallRecord::apply(const QList<Change> &changes)
{
    QList<Change> previous;
    for (const Change &change : changes) {
        // Old values are prepended, so they are restored in reverse order. When a name is set
        // twice, its earliest value is restored last. A missing value comes back invalid and is
        // removed on restore.
        previous.prepend({change.hive, change.name, change.hive->value(change.name)});
        change.hive->setValue(change.name, change.value);
    }
    error.clear();
    // Every hive is synced even after one fails, and error keeps the first failure. The vendor key
    // takes no changes here, so it is not synced.
    for (QSettings *hive : {run, uninstall, settings}) {
        hive->sync();
        if (hive->status() != QSettings::NoError && error.isEmpty())
            error = cannotWrite(hive);
    }
    if (error.isEmpty())
        return true;

    // Nothing half-registered: what could be stored goes back to what it was.
    qDebug() << "installation record not stored:" << error;
    // The result stays false whatever this second sync achieves.
    for (const Change &change : previous) {
        if (change.value.isValid())
            change.hive->setValue(change.name, change.value);
        else
            change.hive->remove(change.name);
    }
    for (QSettings *hive : {run, uninstall, settings})
        hive->sync();
    return false;
}

bool InstallRecord::remove(const QString &exe)
{
    struct Target
    {
        // part and key identify the target in left; present records whether it existed before
        // removal.
        Part part;
        QSettings *hive;
        QString name;
        QString key;
        bool present;
    };
    // Only what is there can be left behind; an empty exe names no value.
    QList<Target> targets{
        {Part::UninstallEntry, uninstall, key, QLatin1String(uninstallKeyPath) + QLatin1Char('\\') + key, false},
        {Part::AutoRunValue, run, exe, QLatin1String(runKeyPath) + QLatin1Char('\\') + exe, false},
        {Part::UserSettings, vendor, key, QLatin1String(vendorKeyPath) + QLatin1Char('\\') + key, false},
    };
    for (Target &target : targets) {
        // An empty exe skips the autorun value, whose present flag stays false, so nothing is
        // reported for it.
        if (target.name.isEmpty())
            continue;
        // Checked before removal, so only what existed can be reported as left.
        target.present = holds(target.hive, target.name);
        target.hive->remove(target.name);
    }
    // The removals reach the registry only through sync.
    for (QSettings *hive : {run, uninstall, vendor})
        hive->sync();

    // A hive that cannot be stored keeps all it held, whatever this object now shows.
    left.clear();
    QStringList reasons;
    // A target counts as left when its hive could not be stored or the name is still there after
    // sync.
    for (const Target &target : qAsConst(targets)) {
        if (!target.present)
            continue;
        QString reason;
        if (target.hive->status() != QSettings::NoError)
            reason = cannotWrite(target.hive);
        else if (holds(target.hive, target.name))
            reason = QStringLiteral("it is still there");
        else
            continue;
        left.append({target.part, target.key, reason});
        reasons << QStringLiteral("%1: %2").arg(target.key, reason);
    }
    // Reasons are joined with "; ". error is empty exactly when left is empty and the call returns
    // true.
    error = reasons.join(QStringLiteral("; "));
    return left.isEmpty();
}
