/*
 * Runs the installed updater program in a sandbox against a local HTTP server and checks what one
 * silent run leaves behind. init builds a fresh sandbox, server and SilentProgram aimed at the
 * updater inside the old version folder. Each test then calls installOld to lay down the old
 * installation, its record and links, serveVersion to register the list and file routes, and
 * update to run the program. The successful run is judged by the new version folder, the record
 * and the links. Failure rows compare a TreeSnapshot of the sandbox taken before and after, which
 * must show no change.
 */
#include "httpserver.h"
#include "installrecord.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "readonlyfolder.h"
#include "sandbox.h"
#include "shortcuts.h"
#include "silentprogram.h"
#include "singleapp.h"
#include "treesnapshot.h"
#include "updateserver.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// The updater as a deployment script runs it: the real program, started with
// --silent and its version and no display, from an installed version folder.
// Each row checks its exit code, its log and what is left in the sandbox.
class tst_SilentUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updates();
    void failuresChangeNothing_data();
    void failuresChangeNothing();

private:
    // An installation as the installer leaves it, with the updater in its folder,
    // asking server (empty: nobody listens) for updates.
    void installOld(const QString &third, const QString &server);
    // A null list serves the list built by listOf; damagedFile serves only the first 100 bytes of
    // the client, so its hash no longer matches the list.
    void serveVersion(int listStatus, const QByteArray &list, bool damagedFile = false);
    // The bool from run is checked apart from the exit code, which the tests read through
    // updater->exitCode().
    bool update(const QStringList &arguments) { return updater->run(arguments, sandbox->root()); }
    // Empty when there is no 1.1.0.* folder under the product folder, and also when there are
    // several.
    QString newFolder() const;
    QString details() const;

    // Created in this order by init and destroyed in the reverse order by cleanup.
    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<SilentProgram> updater;
    QString product;
    QString oldDir;
};

namespace {

// Passed to the updater as its argument and repeated in every stream URL, so both must agree.
const char version[] = "1.1.0";
const QString name = QStringLiteral("佐凡渲染");

// Each value selects one deviation from the normal setup in failuresChangeNothing; Served keeps
// the normal setup, so only the row's arguments can fail.
enum Prepare { Served, NoServer, ListStatus500, BadList, DamagedFile, NoIcon, NoRecord, HoldKey, ReadOnlyHive, Unsigned };

// Hex text in lower case, the form placed in the list's hashCode attributes.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// A file that cannot be opened reads as an empty array, so a missing file compares unequal to any
// expected content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// For path "/" and name "ZorvaneTK.exe" this yields
// "/getVersionStream.htm?path=files///ZorvaneTK.exe&version=1.1.0", the exact target the server
// route must match.
QByteArray streamTarget(const QByteArray &path, const QByteArray &name)
{
    return "/getVersionStream.htm?path=files/" + path + "/" + name + "&version=" + version;
}

const QByteArray uninstaller = "#!/bin/sh\necho new uninstaller\n";

// No stream route is registered for client.ini; its hash matches the "threads=0\n" that installOld
// writes, and the updates test expects that same content in the new folder.
QByteArray listOf(const QByteArray &client)
{
    return "<?xml version=\"1.0\"?><update version=\"1.1.0\"><note>Faster previews</note><files>"
           "<file path=\"/\" name=\"ZorvaneTK.exe\" hashCode=\"" + sha1(client) + "\"/>"
           "<file path=\"/\" name=\"uninstall.exe\" hashCode=\"" + sha1(uninstaller) + "\"/>"
           "<file path=\"/config/\" name=\"client.ini\" hashCode=\"" + sha1("threads=0\n") + "\"/>"
           "</files></update>";
}

} // namespace

// Needed so Prepare can be a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Prepare)

void tst_SilentUpdate::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    server = std::make_unique<HttpServer>();
    QVERIFY(server->isListening());
    product = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK");
    oldDir = product + QStringLiteral("/1.0.0.11111");
    // The updater sits in the old version folder, as an installed copy would, and writes its log
    // inside the sandbox.
    updater = std::make_unique<SilentProgram>(oldDir + QStringLiteral("/update"),
                                              sandbox->path(QStringLiteral("tmp/update.log")));
}

void tst_SilentUpdate::cleanup()
{
    // updater is tested because init can fail before creating it, and details() dereferences it.
    if (QTest::currentTestFailed() && updater)
        qDebug().noquote() << details();
    updater.reset();
    server.reset();
    sandbox.reset();
}

QString tst_SilentUpdate::details() const
{
    // Only the last 4000 characters of the output are kept, so a long run does not flood the test
    // log.
    return QStringLiteral("exit code %1\nlog:\n%2\noutput:\n%3")
        .arg(updater->exitCode())
        .arg(updater->log(), updater->output().right(4000));
}

void tst_SilentUpdate::installOld(const QString &third, const QString &serverUrl)
{
    QVERIFY(!sandbox->installProgram(QStringLiteral("update"), oldDir).isEmpty());
    QVERIFY(!sandbox->writeFile(oldDir + QStringLiteral("/ZorvaneTK.exe"), "old client").isEmpty());
    QVERIFY(!sandbox->writeFile(oldDir + QStringLiteral("/uninstall.exe"), "#!/bin/sh\n").isEmpty());
    QVERIFY(!sandbox->writeFile(oldDir + QStringLiteral("/config/client.ini"), "threads=0\n").isEmpty());
    {
        // The block ends the QSettings object, which writes service.ini before the updater reads
        // it; a trailing slash is appended to the URL.
        QSettings service(oldDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
        service.setValue(QStringLiteral("server/update"), serverUrl + QLatin1Char('/'));
    }
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    InstallRecord::Installation installation;
    installation.profile = {QStringLiteral("ZorvaneTK.exe"), name, QStringLiteral("Zorvane Render"), third,
                            QStringLiteral("official"), QString()};
    installation.chinese = true;
    installation.version = QStringLiteral("1.0.0");
    installation.installDir = QDir::toNativeSeparators(oldDir);
    QVERIFY(record.writeInstallation(installation));
    // The second argument matches installation.chinese above.
    Shortcuts links(name, true);
    QVERIFY(links.createMenu(oldDir + QStringLiteral("/ZorvaneTK.exe"), oldDir + QStringLiteral("/uninstall.exe")));
    QVERIFY(links.createDesktop(oldDir + QStringLiteral("/ZorvaneTK.exe")));
}

void tst_SilentUpdate::serveVersion(int listStatus, const QByteArray &list, bool damagedFile)
{
    const QByteArray client = readAll(Sandbox::binDir() + QStringLiteral("/sampleclient"));
    // Every route below depends on the sample client; an empty read would make the list and the
    // download meaningless.
    QVERIFY(!client.isEmpty());
    // isNull rather than isEmpty: only a default QByteArray selects the generated list, while
    // BadList's "<update" is served as given.
    server->route("/getVersionFile.htm", listStatus, list.isNull() ? listOf(client) : list);
    server->route(streamTarget("/", "ZorvaneTK.exe"), 200, damagedFile ? client.left(100) : client);
    server->route(streamTarget("/", "uninstall.exe"), 200, uninstaller);
}

QString tst_SilentUpdate::newFolder() const
{
    const QStringList entries = QDir(product).entryList({QStringLiteral("1.1.0.*")}, QDir::Dirs);
    return entries.size() == 1 ? product + QLatin1Char('/') + entries.first() : QString();
}

void tst_SilentUpdate::updates()
{
    installOld(QString(), server->baseUrl());
    serveVersion(200, QByteArray());
    // The only argument is the version, as a deployment script passes it.
    QVERIFY(update({QLatin1String(version)}));
    QVERIFY2(updater->exitCode() == 0, qPrintable(details()));

    const QString fresh = newFolder();
    QVERIFY(!fresh.isEmpty());
    QCOMPARE(readAll(fresh + QStringLiteral("/config/client.ini")), QByteArray("threads=0\n"));
    QCOMPARE(readAll(fresh + QStringLiteral("/uninstall.exe")), uninstaller);
    // A folder with the ".partial" suffix must not survive a completed update.
    QVERIFY(!QFileInfo::exists(fresh + QStringLiteral(".partial")));
    const InstallRecord record(QStringLiteral("ZorvaneTK"));
    QCOMPARE(record.installDir(), QDir::toNativeSeparators(fresh));
    QCOMPARE(record.settingsInstallDir(), QDir::toNativeSeparators(fresh));
    const Shortcuts links(name, true);
    const QString client = QDir::toNativeSeparators(fresh + QStringLiteral("/ZorvaneTK.exe"));
    QCOMPARE(QFileInfo(links.desktopLink()).symLinkTarget(), client);
    QCOMPARE(QFileInfo(links.startLink()).symLinkTarget(), client);
    // The old folder is left in place.
    QVERIFY(QFileInfo::exists(oldDir + QStringLiteral("/ZorvaneTK.exe")));
    // No client was started: the sample client notes every start in its log.
    QVERIFY(!QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                               + QStringLiteral("/ZorvaneTK/client.log")));

    const QString log = updater->log();
    // Every log line must carry a stamp, checked by SilentProgram::linesAreStamped.
    QVERIFY2(SilentProgram::linesAreStamped(log), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("progress 10%")));
    QVERIFY(log.contains(QStringLiteral("progress 100%")));
    QVERIFY(log.contains(QStringLiteral("switched the record")));
    QVERIFY(log.trimmed().endsWith(QStringLiteral("exit code 0")));
}

void tst_SilentUpdate::failuresChangeNothing_data()
{
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged"); // the reason the window would show
    const QStringList plain{QLatin1String(version)};
    QTest::newRow("server unreachable") << NoServer << plain << 16 << QStringLiteral("File list error!");
    QTest::newRow("list answered 500") << ListStatus500 << plain << 16 << QStringLiteral("the server answered 500");
    QTest::newRow("list rejected") << BadList << plain << 17 << QStringLiteral("the file list:");
    QTest::newRow("list not signed") << Unsigned << plain << 17 << QStringLiteral("the file list is not signed");
    QTest::newRow("file rejected") << DamagedFile << plain << 17 << QStringLiteral("File download error!");
    QTest::newRow("switch-over failed") << NoIcon << plain << 18 << QStringLiteral("the icon of");
    QTest::newRow("record not writable") << ReadOnlyHive << plain << 15 << QStringLiteral("cannot be written");
    QTest::newRow("not installed") << NoRecord << plain << 19 << QStringLiteral("no usable recorded installation");
    QTest::newRow("another instance") << HoldKey << plain << 10 << QStringLiteral("another program of the suite");
    // No argument at all is reported like a malformed version, with exit code 2.
    QTest::newRow("no version") << Served << QStringList() << 2 << QStringLiteral("not a version");
    // A version that would climb out of the product folder is refused before anything is written.
    QTest::newRow("version climbs out") << Served << QStringList({"../../x"}) << 2 << QStringLiteral("not a version");
}

void tst_SilentUpdate::failuresChangeNothing()
{
    QFETCH(Prepare, prepare);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, logged);

    // For NoServer the update URL names a port from UpdateServer::freePort, where no listener is
    // expected.
    const QString url = prepare == NoServer
                            ? QStringLiteral("http://127.0.0.1:%1").arg(UpdateServer::freePort())
                            : server->baseUrl();
    // Only NoIcon installs with third "Acme", which the row expects to fail at the switch-over
    // with exit code 18.
    installOld(prepare == NoIcon ? QStringLiteral("Acme") : QString(), url);
    if (prepare == Unsigned) {
        // A key named beside the updater: the list, which the server serves unsigned, must not be used.
        QSettings service(oldDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
        service.setValue(QStringLiteral("server/listkey"), QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    }
    if (prepare == NoRecord) {
        InstallRecord record(QStringLiteral("ZorvaneTK"));
        QVERIFY(record.remove(QStringLiteral("ZorvaneTK.exe")));
    }
    serveVersion(prepare == ListStatus500 ? 500 : 200, prepare == BadList ? QByteArray("<update") : QByteArray(),
                 prepare == DamagedFile);
    // Declared outside the if so that, for HoldKey, the endpoint stays taken for the whole update
    // run.
    QLocalServer running;
    if (prepare == HoldKey)
        QVERIFY(running.listen(SingleApp::endpoint()));
    // Kept alive until the function ends so the machine hive's folder stays read-only during the
    // run; the row is skipped when that cannot be arranged.
    std::unique_ptr<ReadOnlyFolder> readOnly;
    if (prepare == ReadOnlyHive) {
        readOnly = std::make_unique<ReadOnlyFolder>(QFileInfo(sandbox->machineHive()).absolutePath());
        if (!readOnly->isReadOnly())
            QSKIP(qPrintable(readOnly->reason()));
    }
    // Taken after every preparation, so only what the updater itself writes can appear as a
    // change.
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    QVERIFY(update(arguments));
    QVERIFY2(updater->exitCode() == code, qPrintable(details()));
    QVERIFY2(updater->log().contains(logged), qPrintable(details()));
    QVERIFY(updater->log().trimmed().endsWith(QStringLiteral("exit code %1").arg(code)));
    // No new folder, and the installation as it was.
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    // The changed paths are printed so a failing row shows what the updater left behind.
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_SilentUpdate)
#include "tst_silentupdate.moc"
