/*
 * Drives the installed updater end to end: each test lays an old installation into a fresh sandbox
 * with installOld, serves a version list and files from a local HTTP server or a real update
 * server behind a holding proxy, starts the updater as a process under the test's X session and
 * clicks its buttons. init must run before any helper, because installOld, serveVersion and
 * startUpdater all use the sandbox, server and paths it sets. The updater's "state:" log lines,
 * gathered in output, stand for what the window shows. Afterwards the server's requests, the
 * install record and the folder tree are compared; cleanup kills the updater and any client it
 * launched before the server and sandbox go.
 */
#include "confinedrun.h"
#include "holdingproxy.h"
#include "httpserver.h"
#include "installrecord.h"
#include "listsignature.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "sandbox.h"
#include "treesnapshot.h"
#include "shortcuts.h"
#include "updateserver.h"
#include "xsession.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

// The updater as a user meets it: the real program, started from an installed
// version folder with its version argument, shows its window on an X server of
// the test's own and is driven with clicks. Its state lines, the server's
// requests and what it leaves in the record and the folders are checked.
class tst_UpdateFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unusableArgumentShowsNothing_data();
    void unusableArgumentShowsNothing();
    void failureRetryAndFinish();
    void closeAfterFailureChangesNothing();
    void unusableRecordDoesNotStart_data();
    void unusableRecordDoesNotStart();
    void killedUpdateGoesOn();
    void unsignedListRefused();

private:
    void installOld(bool chinese);
    bool startUpdater(const QStringList &arguments);
    bool waitForLog(const QString &text, int timeoutMs = 30000);
    bool click(const QPoint &at);
    bool exitsCleanly(int timeoutMs = 30000);
    QString log();
    void serveVersion(const QByteArray &listStatus);
    QString newFolder() const;
    void killClients();

    XSession x;
    // Set by initTestCase when tools are lacking; when it is non-empty, init skips every test
    // instead of letting it fail.
    QString skipReason;
    QScopedPointer<Sandbox> sandbox;
    QScopedPointer<HttpServer> server;
    QScopedPointer<QProcess> updater;
    // Found on the first click and reused; it must be reset to 0 wherever a new updater process
    // starts, since the id belongs to one process.
    qulonglong window = 0;
    // Everything read so far from the updater's stderr and stdout. QProcess hands each byte out
    // only once, so log() keeps the history here and cleanup can print it on failure.
    QByteArray output;
    // Product folder that holds every version folder; newFolder looks here for 1.1.0.* builds.
    QString product;
    // Installed version folder that holds the updater; unusableRecordDoesNotStart may repoint it
    // for one row.
    QString oldDir;
};

namespace {

// Window coordinates of the controls: their form geometry plus the 3-pixel frame.
const QPoint updateButton(3 + 135 + 155, 3 + 310 + 20);
const QPoint closeButton(3 + 550 + 14, 3 + 14);

// Passed as the updater's only argument and expected in every request target; it must match the
// version attribute of the served lists.
const char version[] = "1.1.0";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which callers test with isEmpty or compare
    // against expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sha1(const QByteArray &data)
{
    // Lower-case hex, the form written into the lists' hashCode attributes.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray streamTarget(const QByteArray &path, const QByteArray &name)
{
    // Expected download target for one list entry: path "/" and name "uninstall.exe" give
    // /getVersionStream.htm?path=files///uninstall.exe&version=1.1.0, with the slashes of the
    // list's path attribute kept as they are.
    return "/getVersionStream.htm?path=files/" + path + "/" + name + "&version=" + version;
}

} // namespace

void tst_UpdateFlow::initTestCase()
{
    const QString missing = XSession::missingTools();
    // Missing tools turn into a skip remembered for init rather than a failure here.
    if (!missing.isEmpty()) {
        skipReason = QStringLiteral("needs %1 (scripts/setup installs them)").arg(missing);
        return;
    }
    // One X server serves the whole run.
    QVERIFY2(x.start(), qPrintable(x.errorString()));
    // installOld copies this binary into every installation, so it must exist before any test.
    QVERIFY(QFileInfo(Sandbox::binDir() + QStringLiteral("/update")).isExecutable());
}

void tst_UpdateFlow::init()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    server.reset(new HttpServer);
    QVERIFY(server->isListening());
    output.clear();
    window = 0;
    // Rebuilt for every test because a data row may have repointed oldDir.
    product = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK");
    oldDir = product + QStringLiteral("/1.0.0.11111");
}

void tst_UpdateFlow::cleanup()
{
    // Kill a still running updater first so no live process holds files while the sandbox is
    // removed.
    if (updater && updater->state() != QProcess::NotRunning) {
        updater->kill();
        updater->waitForFinished(3000);
    }
    // log() also drains what the killed process wrote last before it is printed.
    if (QTest::currentTestFailed() && updater)
        qDebug().noquote() << "updater log:\n" << log();
    updater.reset();
    // Clients started by Finish outlive the updater, so their pids are read from the client log
    // and killed before the sandbox is deleted.
    if (sandbox)
        killClients();
    // The server and sandbox go only after the processes that use them.
    server.reset();
    sandbox.reset();
}

// An installation as the installer leaves it, with the updater in its folder.
void tst_UpdateFlow::installOld(bool chinese)
{
    // Each run then starts the updater from oldDir, as an installed copy.
    QVERIFY(!sandbox->installProgram(QStringLiteral("update"), oldDir).isEmpty());
    QVERIFY(!sandbox->writeFile(oldDir + QStringLiteral("/ZorvaneTK.exe"), "old client").isEmpty());
    QVERIFY(!sandbox->writeFile(oldDir + QStringLiteral("/uninstall.exe"), "#!/bin/sh\n").isEmpty());
    // serveVersion lists this exact content with its hash, so a new folder must get it by copying,
    // not by download.
    QVERIFY(!sandbox->writeFile(oldDir + QStringLiteral("/config/client.ini"), "threads=0\n").isEmpty());
    {
        // The scope ends the QSettings object so the file is written before the updater reads it.
        QSettings service(oldDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
        service.setValue(QStringLiteral("server/update"), server->baseUrl() + QLatin1Char('/'));
    }
    // The language decides the shortcut name and the profile's language field: Chinese leaves it
    // empty, otherwise it is en_us.
    const QString name = chinese ? QStringLiteral("佐凡渲染") : QStringLiteral("Zorvane Render");
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    InstallRecord::Installation installation;
    installation.profile = {QStringLiteral("ZorvaneTK.exe"), name, QStringLiteral("Zorvane Render"), QString(),
                            QStringLiteral("official"), chinese ? QString() : QStringLiteral("en_us")};
    installation.chinese = chinese;
    installation.version = QStringLiteral("1.0.0");
    installation.installDir = QDir::toNativeSeparators(oldDir);
    // After a finished update both installDir and settingsInstallDir of this record must name the
    // new folder.
    QVERIFY(record.writeInstallation(installation));
    Shortcuts links(name, chinese);
    QVERIFY(links.createMenu(oldDir + QStringLiteral("/ZorvaneTK.exe"), oldDir + QStringLiteral("/uninstall.exe")));
    // The desktop link points at the old client here; failureRetryAndFinish expects it moved to
    // the new folder.
    QVERIFY(links.createDesktop(oldDir + QStringLiteral("/ZorvaneTK.exe")));
}

// The new version: the sample client (it notes its starts), the uninstaller
// and the unchanged configuration.
void tst_UpdateFlow::serveVersion(const QByteArray &listStatus)
{
    // The real sample client is served so that Finish has an executable that logs its own path and
    // pid.
    const QByteArray client = readAll(Sandbox::binDir() + QStringLiteral("/sampleclient"));
    QVERIFY(!client.isEmpty());
    const QByteArray uninstaller = "#!/bin/sh\necho new uninstaller\n";
    // Three files are listed but only two get stream routes: client.ini's hash equals the
    // installed copy's, and failureRetryAndFinish asserts that it is never requested.
    const QByteArray list = "<?xml version=\"1.0\"?><update version=\"1.1.0\"><note>Faster previews</note><files>"
                            "<file path=\"/\" name=\"ZorvaneTK.exe\" hashCode=\"" + sha1(client) + "\"/>"
                            "<file path=\"/\" name=\"uninstall.exe\" hashCode=\"" + sha1(uninstaller) + "\"/>"
                            "<file path=\"/config/\" name=\"client.ini\" hashCode=\"" + sha1("threads=0\n") + "\"/>"
                            "</files></update>";
    // listStatus is text such as "500"; toInt makes it the status answered for the list, and
    // serving again with "200" is how a test mends the server.
    server->route("/getVersionFile.htm", listStatus.toInt(), list);
    server->route(streamTarget("/", "ZorvaneTK.exe"), 200, client);
    server->route(streamTarget("/", "uninstall.exe"), 200, uninstaller);
}

bool tst_UpdateFlow::startUpdater(const QStringList &arguments)
{
    updater.reset(new QProcess);
    // The sandbox's environment with the test's display added, so the window appears on the test's
    // own X server.
    updater->setProcessEnvironment(x.environment(sandbox->environment()));
    updater->setWorkingDirectory(sandbox->root());
    updater->start(oldDir + QStringLiteral("/update"), arguments);
    // Waits only for the launch; callers then wait on log lines or on the exit.
    return updater->waitForStarted(10000);
}

QString tst_UpdateFlow::log()
{
    // updater is null before the first start, and then only the stored text is returned. Stderr is
    // appended before stdout on each drain, so lines of the two channels may interleave out of
    // their real order.
    if (updater)
        output += updater->readAllStandardError() + updater->readAllStandardOutput();
    return QString::fromUtf8(output);
}

bool tst_UpdateFlow::waitForLog(const QString &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms. An exited updater ends the wait early, with one last check because its
    // final lines may arrive together with the exit.
    while (!log().contains(text)) {
        if (timer.elapsed() > timeoutMs || updater->state() == QProcess::NotRunning)
            return log().contains(text);
        QTest::qWait(20);
    }
    return true;
}

bool tst_UpdateFlow::click(const QPoint &at)
{
    // Looked up by the updater's pid and an exact "Widget" title, once per process.
    if (!window)
        window = x.waitForWindow(updater->processId(), QStringLiteral("^Widget$"));
    if (!window) {
        qWarning("no updater window");
        return false;
    }
    // Coordinates are relative to the window, so the constants above need no screen offset.
    if (!x.click(window, at.x(), at.y())) {
        qWarning("%s", qPrintable(x.errorString()));
        return false;
    }
    return true;
}

bool tst_UpdateFlow::exitsCleanly(int timeoutMs)
{
    // A timeout leaves the process running; cleanup kills it.
    if (!updater->waitForFinished(timeoutMs))
        return false;
    // Drains the last output so later log checks see everything the process wrote.
    log();
    // Only a normal exit with code 0 counts; a crash or a kill gives CrashExit.
    return updater->exitStatus() == QProcess::NormalExit && updater->exitCode() == 0;
}

QString tst_UpdateFlow::newFolder() const
{
    // Dirs only, so a "1.1.0.x.partial" marker file is not counted. The result is empty unless
    // exactly one folder matches, so a test that gets a folder also proves no duplicate was built.
    const QStringList entries = QDir(product).entryList({QStringLiteral("1.1.0.*")}, QDir::Dirs);
    return entries.size() == 1 ? product + QLatin1Char('/') + entries.first() : QString();
}

void tst_UpdateFlow::killClients()
{
    // The sample client writes lines holding " pid <number>"; a missing log reads as empty and
    // nothing is killed.
    const QString clientLog = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                              + QStringLiteral("/ZorvaneTK/client.log");
    const QList<QByteArray> lines = readAll(clientLog).split('\n');
    for (const QByteArray &line : lines) {
        const int at = line.indexOf(" pid ");
        if (at >= 0) {
            // mid(at + 5) skips " pid ", and the first word after it is the number: "x pid 4242 y"
            // yields 4242.
            const qint64 pid = line.mid(at + 5).split(' ').value(0).toLongLong();
            // Text that is not a number parses as 0 and is skipped, so no signal goes to pid 0,
            // which would reach the whole process group.
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        }
    }
}

void tst_UpdateFlow::unusableArgumentShowsNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Having no argument at all must also end quietly.
    QTest::newRow("no argument") << QStringList();
    // The version names the new folder.
    QTest::newRow("version climbs out") << QStringList({"../../../elsewhere"});
    QTest::newRow("version with a separator") << QStringList({"2.0/x"});
    // An empty string is still an argument, unlike the row with none.
    QTest::newRow("empty version") << QStringList({""});
}

void tst_UpdateFlow::unusableArgumentShowsNothing()
{
    QFETCH(QStringList, arguments);
    installOld(true);
    // The whole sandbox tree is recorded so any file or folder written shows up in the diff.
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());
    QVERIFY(startUpdater(arguments));
    // Refusing an argument is a quiet exit with code 0, not a crash.
    QVERIFY(exitsCleanly(10000));
    QVERIFY(server->requests().isEmpty());
    // No state line means no window was built.
    QVERIFY(!log().contains(QStringLiteral("state:")));
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char(' '))));
}

void tst_UpdateFlow::failureRetryAndFinish()
{
    installOld(false);
    // The list answers 500 first, so the first run fails.
    serveVersion("500");
    // A folder that a killed update to another version left, with its marker:
    // the next start removes it.
    const QString abandoned = product + QStringLiteral("/1.0.5.12345");
    QVERIFY(!sandbox->writeFile(abandoned + QStringLiteral("/ZorvaneTK.exe"), "half").isEmpty());
    // The marker is a sibling file named after the folder plus ".partial"; both must be gone after
    // the run.
    QVERIFY(!sandbox->writeFile(abandoned + QStringLiteral(".partial"), "").isEmpty());
    QVERIFY(startUpdater({QLatin1String(version)}));

    // Running at once, with the close button there to end it; then failed: the
    // button offers a retry and the message says why.
    QVERIFY2(waitForLog(QStringLiteral("state: Updating disabled close shown min hidden message: \n")), qPrintable(log()));
    // The log joins the fixed text and the reason with " | Reason: ", where the window shows them
    // on two lines.
    QVERIFY2(waitForLog(QStringLiteral("state: Update enabled close shown min hidden message: File list error!Please retry!"
                                       " | Reason: the file list: the server answered 500")),
             qPrintable(log()));
    // Checked on its own so a missing window fails here rather than inside the retry click.
    QVERIFY(x.waitForWindow(updater->processId(), QStringLiteral("^Widget$")));

    // The server mends; the retry runs the whole update.
    serveVersion("200");
    // Requests are counted now so that only the retry's requests are compared below.
    const int before = server->requests().size();
    QVERIFY(click(updateButton));
    QVERIFY2(waitForLog(QStringLiteral("state: Finish enabled close shown")), qPrintable(log()));
    QVERIFY(log().contains(QStringLiteral("note: \"Faster previews\"")));

    // Two downloads after the list; the unchanged configuration was copied.
    QList<QByteArray> targets;
    const QList<HttpServer::Request> requests = server->requests();
    for (int i = before; i < requests.size(); ++i)
        targets << requests[i].target;
    // The list request comes first, then the two routed downloads, in list order.
    QCOMPARE(targets, QList<QByteArray>({"/getVersionFile.htm?version=1.1.0", streamTarget("/", "ZorvaneTK.exe"),
                                         streamTarget("/", "uninstall.exe")}));

    // The left-over 1.0.5 folder is removed even though it belongs to another version.
    QVERIFY(!QFileInfo::exists(abandoned));
    QVERIFY(!QFileInfo::exists(abandoned + QStringLiteral(".partial")));
    const QString fresh = newFolder();
    QVERIFY(!fresh.isEmpty());
    QVERIFY(!QFileInfo::exists(fresh + QStringLiteral(".partial"))); // the record names it now
    // The downloaded client must be executable, or Finish could not start it.
    QVERIFY(QFileInfo(fresh + QStringLiteral("/ZorvaneTK.exe")).isExecutable());
    QCOMPARE(readAll(fresh + QStringLiteral("/config/client.ini")), QByteArray("threads=0\n"));
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    // Both the record's install folder and the user settings name the new folder, in native
    // separators.
    QCOMPARE(record.installDir(), QDir::toNativeSeparators(fresh));
    QCOMPARE(record.settingsInstallDir(), QDir::toNativeSeparators(fresh));
    // The desktop link now points at the new folder's client.
    QCOMPARE(QFileInfo(Shortcuts(QStringLiteral("Zorvane Render"), false).desktopLink()).symLinkTarget(),
             QDir::toNativeSeparators(fresh + QStringLiteral("/ZorvaneTK.exe")));
    // The old version folder stays as it was.
    QCOMPARE(readAll(oldDir + QStringLiteral("/ZorvaneTK.exe")), QByteArray("old client"));

    // Finish starts the new client from its folder and ends the updater.
    QVERIFY(click(updateButton));
    QVERIFY(exitsCleanly());
    const QString clientLog = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                              + QStringLiteral("/ZorvaneTK/client.log");
    // The client logs its own path when it starts, so finding the new folder's path proves Finish
    // started it from there; the poll allows for a start after the updater has exited.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(clientLog).contains(QFile::encodeName(fresh + QStringLiteral("/ZorvaneTK.exe"))),
                             30000);
}

void tst_UpdateFlow::closeAfterFailureChangesNothing()
{
    installOld(true);
    // A Chinese installation and a 404 list, so the messages are in Chinese.
    serveVersion("404");
    // Raw bytes of both registry hive files, so any change to either fails the comparison.
    const QByteArray machineBefore = readAll(sandbox->machineHive());
    const QByteArray userBefore = readAll(sandbox->userHive());

    QVERIFY(startUpdater({QLatin1String(version)}));
    QVERIFY2(waitForLog(QStringLiteral("state: 更新 enabled close shown min hidden message: 获取更新文件列表失败！请重试！")),
             qPrintable(log()));
    // Closing after a failure must discard the half-built folder and leave the record alone.
    QVERIFY(click(closeButton));
    QVERIFY(exitsCleanly());
    QCOMPARE(readAll(sandbox->machineHive()), machineBefore);
    QCOMPARE(readAll(sandbox->userHive()), userBefore);
    // Neither the new folder nor its marker stays behind.
    QCOMPARE(QDir(product).entryList({QStringLiteral("1.1.0.*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void tst_UpdateFlow::unusableRecordDoesNotStart_data()
{
    // "%" stands for the sandbox. The updater lies in the installed version
    // folder; the record names "recorded" (empty: as the installer wrote it).
    QTest::addColumn<QString>("recorded");
    // When true, a ZV.ini profile is written beside the updater.
    QTest::addColumn<bool>("profileBeside");

    // Nothing is recorded over the installer's entry; only the profile beside the updater differs.
    QTest::newRow("ZV.ini beside the updater") << QString() << true;
    // The test makes this version folder a link to "/".
    QTest::newRow("link to the root") << "%/sys/opt/Zorvane/ZorvaneTK/1.0.0.12345" << false;
    // A real folder that holds another program's file.
    QTest::newRow("shared folder full of other programs' files") << "%/sys/usr/bin" << false;
    QTest::newRow("the temporary folder") << "/tmp" << false;
    QTest::newRow("'..' climbs out of the version folder") << "%/sys/opt/Zorvane/ZorvaneTK/1.0.0.11111/../../.."
                                                           << false;
    // oldDir moves here, so the updater lies in a folder whose parent does not name the product.
    QTest::newRow("parent not named after the product") << "%/apps/ZorvaneTK-2019/1.0.0.11111" << false;
}

void tst_UpdateFlow::unusableRecordDoesNotStart()
{
    QFETCH(QString, recorded);
    QFETCH(bool, profileBeside);
    // A fault here would build a version folder in "/" or open the permissions of
    // the whole file system: the updater runs where only the sandbox can change.
    const QString confinement = ConfinedRun::unavailable();
    if (!confinement.isEmpty())
        QSKIP(qPrintable(confinement));
    // "%" becomes the sandbox root: "%/sys/usr/bin" becomes <root>/sys/usr/bin.
    recorded.replace(QLatin1Char('%'), sandbox->root());
    // For this row the updater itself is installed in the oddly named folder.
    if (recorded.contains(QLatin1String("ZorvaneTK-2019")))
        oldDir = recorded;

    installOld(false);
    serveVersion("200");
    // Every row gets the same traps, the link to "/" and another program's file, so a run that
    // followed a record into them would change the snapshot or the system.
    QVERIFY(QDir().mkpath(product));
    QVERIFY(QFile::link(QStringLiteral("/"), product + QStringLiteral("/1.0.0.12345")));
    QVERIFY(!sandbox->writeFile(QStringLiteral("sys/usr/bin/other-program"), "theirs").isEmpty());
    if (profileBeside)
        QVERIFY(!sandbox->writeFile(oldDir + QStringLiteral("/ZV.ini"),
                                    "[info]\nexe=ZorvaneTK.exe\nname=Zorvane\nnameEN=Zorvane Render\nlang=en_us\n")
                     .isEmpty());
    if (!recorded.isEmpty()) {
        // The machine uninstall entry and the user settings both get the same folder.
        QScopedPointer<QSettings> entry(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK")));
        entry->setValue(QStringLiteral("installDir"), recorded);
        QScopedPointer<QSettings> settings(
            Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK\\Settings")));
        settings->setValue(QStringLiteral("InstallDir"), recorded);
    }
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    updater.reset(new QProcess);
    updater->setProcessEnvironment(x.environment(sandbox->environment()));
    updater->setWorkingDirectory(sandbox->root());
    // ConfinedRun is used instead of startUpdater so the process can change nothing outside the
    // sandbox.
    ConfinedRun::start(*updater, sandbox->root(), oldDir + QStringLiteral("/update"), {QLatin1String(version)});
    QVERIFY(updater->waitForStarted(10000));
    // The log is printed if the exit is late or not clean.
    QVERIFY2(exitsCleanly(10000), qPrintable(log()));
    QVERIFY(!log().contains(QStringLiteral("state:"))); // no window, no run
    QVERIFY(server->requests().isEmpty());
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char(' '))));
    // The single-instance key goes with the updater, although it ended before any window.
    const QStringList keyFiles = QDir(sandbox->path(QStringLiteral("tmp")))
                                     .entryList({QStringLiteral("ferrolin_install*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    QVERIFY2(keyFiles.isEmpty(), qPrintable(keyFiles.join(QLatin1Char(' '))));
}

namespace {

// Bytes that do not compress and that show a misplaced byte.
QByteArray noise(int size)
{
    // A xorshift generator from a fixed seed: the same size always gives the same bytes, so the
    // list's hash and the served file agree, and the transfer keeps its full size.
    QByteArray data;
    quint32 x = 2463534242u;
    while (data.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Appends the four bytes of x in host order; left(size) trims the last word when size is
        // not a multiple of 4.
        data.append(reinterpret_cast<const char *>(&x), 4);
    }
    return data.left(size);
}

// One access log entry, reduced to what the tests compare.
struct LogLine
{
    QByteArray target;
    int status = 0;
    // Body bytes sent, which for a compressed or partial answer differ from the file's size.
    qint64 bytes = 0;
};

// The access log of deploy/nginx, from byte from on: request target, status, body bytes.
QList<LogLine> accessLines(const QString &path, qint64 from)
{
    QFile file(path);
    QList<LogLine> lines;
    // A log that is missing or cannot be seeked gives no lines.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The quoted request is "METHOD target PROTOCOL", and status and body bytes follow the
        // closing quote: '"GET /x HTTP/1.1" 206 4194304' gives target /x, status 206 and 4194304
        // bytes. Lines without two quotes, such as the empty last piece, are skipped.
        const int quote = line.indexOf('"');
        const int end = line.indexOf('"', quote + 1);
        if (quote < 0 || end < 0)
            continue;
        const QList<QByteArray> request = line.mid(quote + 1, end - quote - 1).split(' ');
        const QList<QByteArray> rest = line.mid(end + 1).trimmed().split(' ');
        lines.append({request.value(1), rest.value(0).toInt(), rest.value(1).toLongLong()});
    }
    return lines;
}

} // namespace

// The updater is killed halfway through its largest download and started again:
// it goes on in the same folder, asks for nothing it verified, fetches the rest
// of the large file with a range and finishes with one version registered.
void tst_UpdateFlow::killedUpdateGoesOn()
{
    // Skips where the update server program cannot be run.
    const QString missing = UpdateServer::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    installOld(false);

    // The release tree as publish writes it; a.dat also travels compressed.
    const QString tree = sandbox->path(QStringLiteral("tree/1.1.0"));
    const QByteArray client = readAll(Sandbox::binDir() + QStringLiteral("/sampleclient"));
    const QByteArray uninstaller = "#!/bin/sh\necho new uninstaller\n";
    // Very repetitive text, so its gzip copy is far smaller; that difference shows the compressed
    // transfer in the access log.
    const QByteArray a = QByteArray("resource ").repeated(20000);
    // 8 << 20 = 8388608 bytes, so half below is 4194304.
    const QByteArray large = noise(8 << 20);
    // large.dat is listed last and is the only entry with a size attribute.
    const QByteArray list = "<?xml version=\"1.0\"?><update version=\"1.1.0\"><files>"
                            "<file path=\"/\" name=\"uninstall.exe\" hashCode=\"" + sha1(uninstaller) + "\"/>"
                            "<file path=\"/config/\" name=\"client.ini\" hashCode=\"" + sha1("threads=0\n") + "\"/>"
                            "<file path=\"/data/\" name=\"a.dat\" hashCode=\"" + sha1(a) + "\"/>"
                            "<file path=\"/\" name=\"ZorvaneTK.exe\" hashCode=\"" + sha1(client) + "\"/>"
                            "<file path=\"/data/\" name=\"large.dat\" hashCode=\"" + sha1(large) + "\" size=\""
                            + QByteArray::number(large.size()) + "\"/></files></update>";
    QVERIFY(!sandbox->writeFile(tree + QStringLiteral("/list.xml"), list).isEmpty());
    // Signed, and checked by the updater through deploy/nginx's getVersionSign.htm.
    const ListSignature::KeyPair keys = ListSignature::generateKeyPair();
    QVERIFY(!sandbox->writeFile(tree + QStringLiteral("/list.xml.sig"),
                                ListSignature::sign(list, QLatin1String(version), keys.secretKey))
                 .isEmpty());
    QVERIFY(!sandbox->writeFile(tree + QStringLiteral("/files/uninstall.exe"), uninstaller).isEmpty());
    QVERIFY(!sandbox->writeFile(tree + QStringLiteral("/files/data/a.dat"), a).isEmpty());
    // The .gz copy beside a.dat is the form sent on the wire.
    const QByteArray aPacked = HttpServer::gzip(a);
    QVERIFY(!sandbox->writeFile(tree + QStringLiteral("/files/data/a.dat.gz"), aPacked).isEmpty());
    QVERIFY(!sandbox->writeFile(tree + QStringLiteral("/files/ZorvaneTK.exe"), client).isEmpty());
    QVERIFY(!sandbox->writeFile(tree + QStringLiteral("/files/data/large.dat"), large).isEmpty());

    UpdateServer nginx;
    QVERIFY2(nginx.start(sandbox->path(QStringLiteral("tree")), sandbox->path(QStringLiteral("nginx")),
                         UpdateServer::freePort()),
             qPrintable(nginx.errorString()));
    const quint16 nginxPort = quint16(nginx.baseUrl().section(QLatin1Char(':'), 2).chopped(1).toUInt());
    // The proxy sits between the updater and the server so a transfer can be stalled on demand.
    HoldingProxy proxy(nginxPort);
    QVERIFY(proxy.isListening());
    {
        QSettings service(oldDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
        service.setValue(QStringLiteral("server/update"), proxy.baseUrl());
        service.setValue(QStringLiteral("server/listkey"), QString::fromLatin1(keys.publicKey.toBase64()));
    }

    // The first run: the network stalls halfway through large.dat, and the
    // updater is killed there.
    const qint64 half = large.size() / 2;
    // The proxy passes the first half of large.dat, then holds the connection open.
    proxy.holdAfter("large.dat", half);
    QVERIFY(startUpdater({QLatin1String(version)}));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.holding(), 60000);
    const QString folder = newFolder();
    QVERIFY(!folder.isEmpty());
    const QString partial = folder + QStringLiteral("/data/large.dat.zvpart");
    // The temporary file reaching exactly half shows that everything the proxy passed was written
    // before the kill.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), half, 30000);
    ::kill(pid_t(updater->processId()), SIGKILL);
    QVERIFY(updater->waitForFinished(10000));
    log();
    // After the kill the marker stays, large.dat is unfinished and a.dat is complete and stored
    // uncompressed.
    QVERIFY(QFileInfo::exists(folder + QStringLiteral(".partial")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/data/large.dat")));
    QCOMPARE(readAll(folder + QStringLiteral("/data/a.dat")), a);
    // nginx notes the cut request once the proxy has let its connection go.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(nginx.accessLog()).contains("large.dat"), 10000);
    const QList<LogLine> first = accessLines(nginx.accessLog(), 0);
    for (const LogLine &line : first) {
        if (line.target.contains("a.dat")) // compressed on the wire, plain on the disk
            QCOMPARE(line.bytes, qint64(aPacked.size()));
    }
    // Byte offset into the access log, so that only the second run's lines are read later.
    const qint64 logMark = QFileInfo(nginx.accessLog()).size();

    // The second run goes on in the same folder.
    output.clear();
    window = 0;
    QVERIFY(startUpdater({QLatin1String(version)}));
    // A longer wait, since the second run still has to fetch half of the large file.
    QVERIFY2(waitForLog(QStringLiteral("state: Finish enabled close shown"), 60000), qPrintable(log()));
    QCOMPARE(newFolder(), folder);
    QCOMPARE(readAll(folder + QStringLiteral("/data/large.dat")), large);
    QCOMPARE(readAll(folder + QStringLiteral("/uninstall.exe")), uninstaller);
    QVERIFY(QFileInfo(folder + QStringLiteral("/ZorvaneTK.exe")).isExecutable());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(nginx.accessLog()).size() > logMark, 10000);
    const QList<LogLine> second = accessLines(nginx.accessLog(), logMark);
    QCOMPARE(second.size(), 3); // the list, its signature and the rest of large.dat: nothing verified again
    QCOMPARE(second[0].target, QByteArray("/getVersionFile.htm?version=1.1.0"));
    QCOMPARE(second[1].target, QByteArray("/getVersionSign.htm?version=1.1.0"));
    QCOMPARE(second[1].status, 200);
    QVERIFY(second[2].target.contains("large.dat"));
    // 206 is a partial answer: the updater asked for a range starting where its kept file ended.
    QCOMPARE(second[2].status, 206);
    // 8388608 - 4194304 = 4194304 bytes, the second half only.
    QCOMPARE(second[2].bytes, large.size() - half);

    // One version registered, no marker and no temporary file left.
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    QCOMPARE(record.installDir(), QDir::toNativeSeparators(folder));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".partial")));
    // Exactly the old and the new version folders remain: no marker and no third folder.
    QCOMPARE(QDir(product).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({QFileInfo(oldDir).fileName(), QFileInfo(folder).fileName()}));
    QStringList temporary;
    // Hidden files are included, so a dot-prefixed temporary file would still be found.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String(".zvpart")))
            temporary << path;
    }
    QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(QLatin1Char(' '))));
    QVERIFY(click(closeButton));
    QVERIFY(exitsCleanly());
}

// A key in service.ini makes the program insist on a signed list: the unsigned
// one is refused with its reason, nothing is fetched and nothing stays.
void tst_UpdateFlow::unsignedListRefused()
{
    installOld(false);
    serveVersion("200");
    {
        QSettings service(oldDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
        // The served list has no signature route, so the signature request is answered with 404.
        service.setValue(QStringLiteral("server/listkey"), QString::fromLatin1(QByteArray(32, '\x11').toBase64()));
    }
    QVERIFY(startUpdater({QLatin1String(version)}));
    // The window shortens the reason in its middle; the log has it whole.
    QVERIFY2(waitForLog(QStringLiteral("state: Update enabled close shown min hidden message: File list error!Please retry!"
                                       " | Reason: the file list is not")),
             qPrintable(log()));
    QVERIFY(log().contains(QStringLiteral("update failed: the file list is not signed: its signature: the server answered 404")));
    QList<QByteArray> targets;
    for (const HttpServer::Request &request : server->requests())
        targets << request.target;
    // The list and its signature were asked for, and no file.
    QCOMPARE(targets, QList<QByteArray>({"/getVersionFile.htm?version=1.1.0", "/getVersionSign.htm?version=1.1.0"}));
    QVERIFY(click(closeButton));
    QVERIFY(exitsCleanly());
    // The pattern without a dot after 1.1.0 catches the marker as well as any folder.
    QCOMPARE(QDir(product).entryList({QStringLiteral("1.1.0*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

// No GUI in this process: the window belongs to the updater process on the test's X server.
QTEST_GUILESS_MAIN(tst_UpdateFlow)
#include "tst_updateflow.moc"
