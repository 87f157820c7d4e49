/*
 * Each test builds a fresh sandbox, a local HTTP server that answers the report path, and a
 * SilentProgram set to run the package's install binary with its log under the sandbox's tmp
 * folder. A test has the samplepackage tool write a package aimed at that server, then runs the
 * installer from the package folder. Results are judged by exit code, log text, the install
 * record, links, the requests the server saw, and a TreeSnapshot of the sandbox taken just before
 * the run being judged. On failure, cleanup prints the run's details, then tears the three objects
 * down in reverse order.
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

#include <QLocalServer>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

// The installer as a deployment script runs it: the real program, started from
// a package folder in a sandbox with --silent and no display. Each row checks
// its exit code, its log and what it left in the sandbox.
class tst_SilentInstall : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so no registry key, file or request
    // carries over from one row to the next.
    void init();
    void cleanup();

    void installs_data();
    void installs();
    void overwriteOnlyWithYes();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void failedInstallationRegistersNothing_data();
    void failedInstallationRegistersNothing();
    void unwritableRecord();
    void logToStandardOutput();
    void logReaderGoingAwayDoesNotStopTheRun();

private:
    // Runs samplepackage into packageDir(). Returns true only if the tool exits normally with code
    // 0 within 30 seconds, so a hung or crashed tool fails the calling QVERIFY.
    bool makePackage(const QStringList &options);
    // True means only that the program ran. Callers check installer->exitCode() and the log
    // themselves, because refusals are expected runs with nonzero codes.
    bool install(const QStringList &arguments);
    void recordStandardEdition();
    // What every machine has before an installer runs: the registry's hive
    // folders (a start opens them) and the program-files folder.
    void prepareMachine();
    // Yields a path only when exactly one "1.0.0.*" folder exists. Callers use it after a single
    // installation; a product folder holding two versions gives an empty string.
    QString versionFolderIn(const QString &productFolder) const;
    QString packageDir() const { return sandbox->path(QStringLiteral("package")); }
    // The failure message for QVERIFY2: exit code, full log, and the tail of the program's output.
    QString details() const;

    // Owned per test function: made in init and released in cleanup.
    QScopedPointer<Sandbox> sandbox;
    QScopedPointer<HttpServer> server;
    QScopedPointer<SilentProgram> installer;
};

namespace {

// Path the server answers; tests count requests to it to tell whether the installer sent its
// report.
const char reportPath[] = "/clientChannel/clientChannelInfo";
const QString chineseName = QStringLiteral("佐凡渲染");

// How a row sets up the machine before the run: nothing, a standard edition already recorded,
// another suite program holding the single-instance endpoint, or an archive cut to half its size.
enum Prepare { Nothing, RecordedStandard, HoldKey, DamageArchive };

} // namespace

Q_DECLARE_METATYPE(Prepare)

void tst_SilentInstall::init()
{
    sandbox.reset(new Sandbox);
    // A failed check here stops the test before its body runs.
    QVERIFY(sandbox->isValid());
    server.reset(new HttpServer);
    QVERIFY(server->isListening());
    // Routed before any run, so a successful installation gets status 200 and body "ok" for its
    // report.
    server->route(reportPath, 200, "ok");
    // The installer binary sits in the package folder made by makePackage, so it exists only after
    // a test has called makePackage.
    installer.reset(new SilentProgram(packageDir() + QStringLiteral("/install"),
                                      sandbox->path(QStringLiteral("tmp/install.log"))));
}

void tst_SilentInstall::cleanup()
{
    // The installer check matters because init can fail before it creates the installer.
    if (QTest::currentTestFailed() && installer)
        qDebug().noquote() << details();
    // Reverse of the order init creates them in.
    installer.reset();
    server.reset();
    sandbox.reset();
}

QString tst_SilentInstall::details() const
{
    // Only the last 4000 characters of output are kept, so a long run does not bury the exit code
    // and log.
    return QStringLiteral("exit code %1\nlog:\n%2\noutput:\n%3")
        .arg(installer->exitCode())
        .arg(installer->log(), installer->output().right(4000));
}

bool tst_SilentInstall::makePackage(const QStringList &options)
{
    QProcess tool;
    // The tool's error output goes straight to the test's own stderr, where a failing package
    // build can be read.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Arguments come out as: --channel, the server's base URL, the row's options, then the package
    // folder last.
    tool.start(Sandbox::binDir() + QStringLiteral("/samplepackage"),
               QStringList{QStringLiteral("--channel"), server->baseUrl()} + options + QStringList{packageDir()});
    // False on timeout, abnormal exit or any nonzero exit code.
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool tst_SilentInstall::install(const QStringList &arguments)
{
    // "version" is read from the current folder.
    return installer->run(arguments, packageDir());
}

// A standard edition as an earlier installation left it.
void tst_SilentInstall::recordStandardEdition()
{
    // A 0.9.0 folder does not match the "1.0.0.*" pattern, so versionFolderIn and the overwrite
    // checks never count this earlier version.
    const QString previous = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK/0.9.0.12345");
    // The check expects a non-empty result from writeFile for the fake client file.
    QVERIFY(!sandbox->writeFile(previous + QStringLiteral("/ZorvaneTK.exe"), "old client").isEmpty());
    QScopedPointer<QSettings> settings(Platform::openRegistryKey(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK\\Settings")));
    // Stored in native separators, the same form installs() expects the installer to record.
    settings->setValue(QStringLiteral("InstallDir"), QDir::toNativeSeparators(previous));
    // An empty ThirdPart is the standard edition. A package made with --third then meets the
    // edition conflict, code 13.
    settings->setValue(QStringLiteral("ThirdPart"), QString());
}

void tst_SilentInstall::prepareMachine()
{
    // The returned settings objects are deleted at once: only the side effect of opening them is
    // wanted.
    delete Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software"));
    delete Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software"));
    // mkpath also succeeds when the folder exists already, so calling this after an earlier
    // installation is harmless.
    QVERIFY(QDir().mkpath(Platform::programFilesDir()));
}

QString tst_SilentInstall::versionFolderIn(const QString &productFolder) const
{
    // For example, a single entry "1.0.0.4711" gives productFolder + "/1.0.0.4711"; no entries or
    // two entries give an empty string.
    const QStringList entries = QDir(productFolder).entryList({QStringLiteral("1.0.0.*")}, QDir::Dirs);
    return entries.size() == 1 ? productFolder + QLatin1Char('/') + entries.first() : QString();
}

void tst_SilentInstall::installs_data()
{
    QTest::addColumn<QStringList>("arguments");
    // For a non-empty base, installs() passes the sandbox path as the argument after --dir.
    QTest::addColumn<QString>("base"); // relative to the sandbox; empty: the default folder
    QTest::addColumn<bool>("startMenu");
    QTest::addColumn<bool>("autoRun");
    QTest::newRow("defaults") << QStringList() << QString() << true << true;
    QTest::newRow("options off") << QStringList({"--no-start-menu", "--no-autostart"}) << QString() << false << false;
    // A non-ASCII folder name, to show the chosen path reaches the file system and the record
    // intact.
    QTest::newRow("chosen base") << QStringList({"--dir"}) << QStringLiteral("目标 folder") << true << true;
}

void tst_SilentInstall::installs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, base);
    QFETCH(bool, startMenu);
    QFETCH(bool, autoRun);
    QVERIFY(makePackage({}));
    const QString baseDir = base.isEmpty() ? Platform::programFilesDir() + QStringLiteral("/Zorvane")
                                           : sandbox->path(base);
    if (!base.isEmpty())
        arguments << baseDir;

    QVERIFY2(install(arguments), qPrintable(details()));
    QVERIFY2(installer->exitCode() == 0, qPrintable(details()));

    // The installer creates base/ZorvaneTK/<version>; exactly one version folder must exist after
    // one run.
    const QString installDir = versionFolderIn(baseDir + QStringLiteral("/ZorvaneTK"));
    QVERIFY2(!installDir.isEmpty(), qPrintable(details()));
    const QString clientExe = QDir::toNativeSeparators(installDir + QStringLiteral("/ZorvaneTK.exe"));
    QVERIFY(QFileInfo(clientExe).isExecutable());
    const InstallRecord record(QStringLiteral("ZorvaneTK"));
    // The install record and the settings key must both name the new version folder in native
    // form.
    QCOMPARE(record.installDir(), QDir::toNativeSeparators(installDir));
    QCOMPARE(record.settingsInstallDir(), QDir::toNativeSeparators(installDir));
    // Autostart is registered only when --no-autostart is absent.
    QCOMPARE(record.hasAutoRun(QStringLiteral("ZorvaneTK.exe")), autoRun);
    // The desktop link is a symlink that must point at the installed client.
    const Shortcuts links(chineseName, true);
    QCOMPARE(QFileInfo(links.desktopLink()).symLinkTarget(), clientExe);
    QCOMPARE(QFileInfo::exists(links.menuFolder()), startMenu);
    // The report went out and was answered before the program ended.
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().first().path(), QByteArray(reportPath));
    // No client was started: the sample client notes every start in its log.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QVERIFY(!QFileInfo::exists(dataHome + QStringLiteral("/ZorvaneTK/client.log")));

    const QString log = installer->log();
    // Every log line must carry a stamp, including the last one with the exit code.
    QVERIFY2(SilentProgram::linesAreStamped(log), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("wrote the installation record")));
    QVERIFY(log.contains(QStringLiteral("progress 40%")));
    QVERIFY(log.contains(QStringLiteral("progress 100%")));
    // trimmed() drops a trailing newline, so the last logged line must be the exit code.
    QVERIFY(log.trimmed().endsWith(QStringLiteral("exit code 0")));
}

void tst_SilentInstall::overwriteOnlyWithYes()
{
    QVERIFY(makePackage({}));
    QVERIFY(install({}));
    QCOMPARE(installer->exitCode(), 0);
    const QString product = Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK");
    const QString first = versionFolderIn(product);
    QVERIFY(!first.isEmpty());
    // Taken after the first installation, so the second run is judged against an installed
    // machine.
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    // Without --yes: its own code, and nothing changes.
    QVERIFY(install({}));
    // 12 is the "already installed" refusal, the same code refusalsChangeNothing expects.
    QVERIFY2(installer->exitCode() == 12, qPrintable(details()));
    QVERIFY(installer->log().contains(QStringLiteral("客户端已安装，是否覆盖安装？")));
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    // Still one request: the refused run sent no report.
    QCOMPARE(server->requests().size(), 1);

    // With it: a sibling version folder, which the record now names.
    QTest::qWait(20); // the version folders differ in their millisecond stamp
    QVERIFY(install({QStringLiteral("--yes")}));
    QVERIFY2(installer->exitCode() == 0, qPrintable(details()));
    // Sorted by name. The old version folder stays beside the new one rather than being replaced.
    const QStringList folders = QDir(product).entryList({QStringLiteral("1.0.0.*")}, QDir::Dirs, QDir::Name);
    QCOMPARE(folders.size(), 2);
    const InstallRecord record(QStringLiteral("ZorvaneTK"));
    QVERIFY(record.installDir() != QDir::toNativeSeparators(first));
    // The record's path is stored in native form, so it is converted back before checking that the
    // folder exists.
    QVERIFY(QFileInfo(QDir::fromNativeSeparators(record.installDir())).isDir());
    // Each successful run sends one report.
    QCOMPARE(server->requests().size(), 2);
}

void tst_SilentInstall::refusalsChangeNothing_data()
{
    QTest::addColumn<QStringList>("package");
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("already installed") << QStringList() << RecordedStandard << QStringList() << 12
                                       << QStringLiteral("--yes installs anew");
    // The package is made as another edition, while the machine records the standard one; even
    // --yes cannot pass this.
    QTest::newRow("edition conflict") << QStringList({"--third", "Acme"}) << RecordedStandard
                                      << QStringList({"--yes"}) << 13 << QStringLiteral("已安装通用版客户端");
    // A profile whose exe climbs out of the folder is refused as a damaged profile, code 11.
    QTest::newRow("damaged profile") << QStringList({"--exe", "../Zorvane.exe"}) << Nothing << QStringList() << 11
                                     << QStringLiteral("ZV.ini \"exe\"");
    QTest::newRow("another instance") << QStringList() << HoldKey << QStringList() << 10
                                      << QStringLiteral("another program of the suite is running");
    // Argument errors (unknown option, relative --dir) exit with 2 before anything else happens.
    QTest::newRow("unknown option") << QStringList() << Nothing << QStringList({"--quiet"}) << 2
                                    << QStringLiteral("unknown option --quiet");
    QTest::newRow("relative folder") << QStringList() << Nothing << QStringList({"--dir", "apps"}) << 2
                                     << QStringLiteral("absolute");
}

void tst_SilentInstall::refusalsChangeNothing()
{
    QFETCH(QStringList, package);
    QFETCH(Prepare, prepare);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, logged);

    QVERIFY(makePackage(package));
    // Recorded before the snapshot, so the earlier installation counts as existing state, not as a
    // change.
    if (prepare == RecordedStandard)
        recordStandardEdition();
    // The key of a running program of the suite, in this sandbox.
    QLocalServer running;
    // Listening on the suite's endpoint makes the installer see a running program. The server
    // closes when `running` leaves scope.
    if (prepare == HoldKey)
        QVERIFY(running.listen(SingleApp::endpoint()));
    // Done before the snapshot, so hive and program-files folders that a start merely opens do not
    // show up as changes.
    prepareMachine();
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    QVERIFY(install(arguments));
    QVERIFY2(installer->exitCode() == code, qPrintable(details()));
    QVERIFY2(installer->log().contains(logged), qPrintable(details()));
    // The last log line must carry the row's exit code, not only some line in the middle.
    QVERIFY(installer->log().trimmed().endsWith(QStringLiteral("exit code %1").arg(code)));
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    // No refusal may send the report.
    QVERIFY(server->requests().isEmpty());
}

void tst_SilentInstall::failedInstallationRegistersNothing_data()
{
    QTest::addColumn<QStringList>("package");
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("damaged archive") << QStringList() << DamageArchive << 14 << QStringLiteral("安装文件已损坏");
    QTest::newRow("client missing from archive") << QStringList({"--client-entry", "Other.exe"}) << Nothing << 11
                                                 << QStringLiteral("安装文件中没有客户端程序");
    // The profile names Partner.exe while the archive's client entry is Other.exe, and the run is
    // expected to fail with code 20 at the renaming step.
    QTest::newRow("rename failure") << QStringList({"--exe", "Partner.exe", "--client-entry", "Other.exe"})
                                    << Nothing << 20 << QStringLiteral("cannot be renamed to");
}

void tst_SilentInstall::failedInstallationRegistersNothing()
{
    QFETCH(QStringList, package);
    QFETCH(Prepare, prepare);
    QFETCH(int, code);
    QFETCH(QString, reason);

    QVERIFY(makePackage(package));
    if (prepare == DamageArchive) {
        QFile zip(packageDir() + QStringLiteral("/files.zip"));
        // Halving the zip cuts off its end, where the zip central directory lies, so the archive
        // can no longer be read.
        QVERIFY(zip.resize(zip.size() / 2));
    }
    prepareMachine();
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    QVERIFY(install({}));
    QVERIFY2(installer->exitCode() == code, qPrintable(details()));
    QVERIFY2(installer->log().contains(reason), qPrintable(details()));
    // No record, link or version folder; only the per-user data folder, which the
    // steps before the failing one made, may be new.
    const QString userData = QStringLiteral("home/.local/share/ZorvaneTK");
    // Only additions ("+ path", so mid(2) is the path) of the per-user data folder, anything
    // inside it, or its parent home/.local/share are dropped. For example, "+
    // home/.local/share/ZorvaneTK/x" is dropped, while any removal or any addition elsewhere stays
    // and fails the check.
    QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    changed.erase(std::remove_if(changed.begin(), changed.end(),
                                 [&](const QString &line) {
                                     const QString path = line.mid(2);
                                     return line.startsWith(QLatin1Char('+'))
                                            && (path == userData || path.startsWith(userData + QLatin1Char('/'))
                                                || QStringLiteral("home/.local/share") == path);
                                 }),
                  changed.end());
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    QVERIFY(server->requests().isEmpty());
}

void tst_SilentInstall::unwritableRecord()
{
    QVERIFY(makePackage({}));
    QVERIFY(install({}));
    QCOMPARE(installer->exitCode(), 0);
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    // Makes the folder holding the machine hive read-only. Where that cannot be done, the test
    // skips with the reason rather than passing vacuously.
    ReadOnlyFolder readOnly(QFileInfo(sandbox->machineHive()).absolutePath());
    if (!readOnly.isReadOnly())
        QSKIP(qPrintable(readOnly.reason()));
    QVERIFY(install({QStringLiteral("--yes")}));
    // 15 is the code for failing to write the record; the log must name the hive file it could not
    // write.
    QVERIFY2(installer->exitCode() == 15, qPrintable(details()));
    QVERIFY2(installer->log().contains(QFileInfo(sandbox->machineHive()).fileName()), "the log names the hive");
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    // The failed run must leave the sandbox exactly as the first installation did, with no second
    // version folder.
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

// "--log -": the log on standard output, for a script that pipes it.
void tst_SilentInstall::logToStandardOutput()
{
    QVERIFY(makePackage({}));
    // Uses a bare QProcess instead of SilentProgram, so standard output is read directly rather
    // than from a log file.
    QProcess process;
    process.setWorkingDirectory(packageDir());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY and QT_QPA_PLATFORM, the run has no display, as in a deployment script.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(packageDir() + QStringLiteral("/install"), {"--silent", "--log", "-"});
    // The whole installation runs inside this wait, hence the 120-second limit.
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(SilentProgram::linesAreStamped(out), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("progress 100%")));
}

// A script that reads only the first line of the log ("| head -1") must not
// end the installation half-way.
void tst_SilentInstall::logReaderGoingAwayDoesNotStopTheRun()
{
    QVERIFY(makePackage({}));
    QProcess shell;
    shell.setWorkingDirectory(packageDir());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    shell.setProcessEnvironment(environment);
    // head exits after the first line and closes the pipe, so every later log write by the
    // installer goes to a pipe with no reader.
    shell.start(QStringLiteral("/bin/sh"),
                {"-c", "./install --silent --log - 2>/dev/null | head -1 >/dev/null"});
    QVERIFY(shell.waitForStarted());
    // The shell waits for every command of its pipeline, so the shell ending means the installer
    // ended too.
    QTRY_VERIFY_WITH_TIMEOUT(shell.state() == QProcess::NotRunning, 120000);
    const InstallRecord record(QStringLiteral("ZorvaneTK"));
    QVERIFY(!record.installDir().isEmpty());
    // No ".partial" folder may be left next to the recorded one, which shows the installation ran
    // to its end.
    QVERIFY(!QFileInfo::exists(QDir::fromNativeSeparators(record.installDir()) + QStringLiteral(".partial")));
    // Polled for up to 10 seconds, in case the report is still arriving when the shell has
    // finished.
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 10000);
}

QTEST_GUILESS_MAIN(tst_SilentInstall)
#include "tst_silentinstall.moc"
