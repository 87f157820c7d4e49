#pragma once
// The installation record: the uninstall entry, the per-product settings and the
// autostart value. The installer writes it, the updater points it at a new version
// folder and the uninstaller removes it; every key and value name lives here only.

#include <QJsonObject>
#include <QList>
#include <QString>

class QObject;
class QSettings;

// The product profile as the record keeps it in "info".
struct ProductProfile
{
    QString exe;
    QString name;
    QString nameEN;
    QString third;
    QString mark;
    QString lang;

    QJsonObject toJson() const;
    // Members that are missing or not strings read as empty.
    static ProductProfile fromJson(const QJsonObject &object);
};

class InstallRecord
{
public:
    explicit InstallRecord(const QString &productKey);
    ~InstallRecord();
    InstallRecord(const InstallRecord &) = delete;
    InstallRecord &operator=(const InstallRecord &) = delete;

    QString productKey() const { return key; }

    // What an earlier run stored; empty when absent.
    QString installDir() const;         // the uninstall entry's "installDir"
    QString settingsInstallDir() const; // the settings' "InstallDir"
    QString thirdPart() const;
    QString info() const;               // the stored profile, as JSON text
    bool hasAutoRun(const QString &exe) const;

    struct Installation
    {
        ProductProfile profile; // name: the display name in the chosen language
        bool chinese = true;
        QString version;
        QString installDir;     // the version folder
        bool autoRun = true;
    };
    // Writes the record of a new installation and syncs every hive. On false the
    // values it changed are put back as they were and errorString() says why.
    bool writeInstallation(const Installation &installation);
    // Points the record at newDir: the uninstall entry's four path and version
    // values, the settings' folder, and the autostart value only where one exists.
    // Synced; on false the values are put back.
    bool switchTo(const QString &newDir, const QString &version, const QString &exe);
    // A part of the record that remove() could not take away.
    enum class Part { UninstallEntry, AutoRunValue, UserSettings };
    struct Leftover
    {
        Part part;
        QString key;    // where it stays, as Windows names it
        QString reason; // such as "<hive file> cannot be written"
    };
    // Removes the uninstall entry, the autostart value named exe and the per-user
    // key with its settings. False when a part that was there is still there:
    // leftovers() says which and why, errorString() says the same in one line.
    bool remove(const QString &exe);
    QList<Leftover> leftovers() const { return left; }
    QString errorString() const { return error; }

    static QString clientPath(const QString &dir, const QString &exe);
    static QString uninstallerPath(const QString &dir);
    // The client's autostart command line. A path with a space is quoted, or
    // Windows would first try to run "C:\Program.exe".
    static QString autoRunCommand(const QString &clientExe);

    // The registry keys as the windows keep them (owned by parent).
    static QSettings *openRunKey(QObject *parent);
    static QSettings *openUninstallKey(QObject *parent);
    static QSettings *openVendorKey(QObject *parent);
    static QSettings *openSettingsKey(const QString &productKey, QObject *parent);

private:
    struct Change;
    bool apply(const QList<Change> &changes);

    QString key;
    QSettings *run;
    QSettings *uninstall;
    QSettings *vendor;
    QSettings *settings;
    QString error;
    QList<Leftover> left;
};
