#pragma once
// One publication: a client build folder and a version become an installer
// package per edition and an update release in a static tree.
//
//   <out>/packages/<version>/<edition>/   install, files.zip, version, ZV.ini,
//                                         service.ini, ZV.ico, SPCache, runtime libraries
//                                         (from a programs folder: install.exe and its DLLs)
//   <out>/updates/<version>/list.xml      the file list (list-qrn.xml: client=qrn)
//   <out>/updates/<version>/list.xml.sig  its signature, with signing keys
//   <out>/updates/<version>/files/<path>/<name>
//   <out>/updates/<version>/bats/<name>
// and "<file>.gz" beside each list and release file where that saves enough.
//
// Both version folders are built under hidden names and renamed into place at
// the end, so a failed or interrupted run never leaves a half release to serve.

#include "archivebuilder.h"
#include "edition.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class ProgressBar;

class Publisher
{
public:
    struct Settings
    {
        QString clientDir;
        QString clientExe = QStringLiteral("ZorvaneTK.exe"); // the client's name in clientDir
        QString version;
        QString outDir;
        QString notesFile;      // update notes, UTF-8 rich text
        QStringList bats;       // batch files, in the order they run
        QString updateUrl;      // service.ini "server/update"
        QString channelUrl;     // service.ini "server/channel"
        QString feedbackUrl;    // service.ini "server/bs"
        QString streamPrefix;   // the list's "prefix"
        QList<Edition> editions;
        QString installer;
        QString updater;
        QString uninstaller;
        QString programsDir;    // a Windows deploy folder (install/, update/, uninstall/); overrides the three above
        QString runtimeDir;     // holds the runtime libraries; empty: the client folder, those present
        QString spcache;
        QString icon;           // ZV.ico of editions that name none
        QStringList signKeys;   // secret key files; each list gets a signature line per key
        QString authenticodeCert; // with authenticodeKey: sign the programs and the client
        QString authenticodeKey;
        QDateTime stamp;        // time of every archive entry
        bool force = false;
        int jobs = 2;
        int level = 6;
    };

    explicit Publisher(const Settings &settings);

    // False, with errorString() set, when the input is refused or a step fails;
    // nothing of this run is left in the output folder then, and an earlier
    // output of this version (--force) is back in place.
    bool run(ProgressBar *progress = nullptr);
    QString errorString() const { return m_error; }
    // Notes for the user (missing optional parts), one line each.
    QStringList warnings() const { return m_warnings; }

    QString packagesDir() const; // <out>/packages/<version>
    QString updatesDir() const;  // <out>/updates/<version>

    // Names inside files.zip that publish adds beside the client.
    static QString updaterEntry();
    static QString uninstallerEntry();
    static QString serviceEntry();
    static QStringList runtimeLibraries();

private:
    // One output folder: built at partial, moved to target, an earlier one kept at aside meanwhile.
    struct Swap
    {
        QString partial;
        QString target;
        QString aside;
        bool replacing = false;
    };

    bool check();
    bool checkBasics();
    bool checkPrograms();
    bool takePrograms();
    bool checkEditions();
    bool readNotes();
    bool checkBats();
    bool checkUrls();
    bool makeServiceFile();
    bool findRuntime();
    bool checkSigning();
    bool checkTargets();
    bool collectEntries(QList<ArchiveEntry> *entries);
    bool checkGzipNames(const QSet<QString> &names, const QString &holder);
    bool signPrograms(const QString &work, QList<ArchiveEntry> *entries);
    bool build(const QString &packages, const QString &updates, const QString &work, ProgressBar *progress);
    bool writeBats(const QString &updates, QStringList *names);
    bool writeLists(const QString &updates, const QByteArray &xml);
    bool writePackage(const Edition &edition, const QString &folder, const QString &zip);
    bool writeInstallerFiles(const QString &folder, const QString &first);
    bool linkOrCopy(const QString &source, const QString &first, const QString &folder, const QString &name);
    bool swapIn(QList<Swap> swaps);
    bool fail(const QString &message);

    Settings m_settings;
    QString m_error;
    QStringList m_warnings;
    QByteArray m_service;
    QString m_notes;
    QStringList m_runtime; // absolute paths
    QList<ArchiveEntry> m_installerFiles; // beside install.exe in the package (programsDir)
    QList<ArchiveEntry> m_programFiles;   // beside update.exe and uninstall.exe in files.zip (programsDir)
    QList<QByteArray> m_signKeys;
};
