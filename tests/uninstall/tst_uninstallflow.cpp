// The uninstaller as a user meets it: the real program, started from the version
// folder that the installation record names, shows its window on an X server of
// the test's own and is driven with mouse clicks. The test then reads what is left.

#include "httpserver.h"
#include "confinedrun.h"
#include "installedclient.h"
#include "platform/registry.h"
#include "readonlyfolder.h"
#include "sandbox.h"
#include "treesnapshot.h"
#include "xsession.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QScopedPointer>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class tst_UninstallFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelChangesNothing();
    void reasonsCommitFinish();
    void unusableRecordRemovesNothing_data();
    void unusableRecordRemovesNothing();
    void unregisteredProduct();
    void secondStartEndsAtOnce();
    void deadServiceDoesNotDelayTheExit();
    void profileBesideTheProgramRemovesNothing();
    void readOnlyHiveIsNamed_data();
    void readOnlyHiveIsNamed();

private:
    // Installs the uninstaller into the version folder and records the installation.
    void installClient(const QString &productFolder);
    bool start();
    bool click(const QPoint &at);
    bool exitsCleanly(int timeoutMs = 30000);
    QString log();
    QStringList registryKeys(const QString &key) const;
    // Reaps the helpers this test adopted once they ended; their number, or -1
    // when one is still running after timeoutMs.
    int reapHelpers(int timeoutMs = 5000);
    // This process's children by pid, with their state letter (Z: ended).
    static QMap<qint64, char> children();
    QList<HttpServer::Request> posts() const;
    // What changed below the sandbox, apart from the (empty) registry hive folders
    // that a start opens.
    QStringList changesApartFromNewFolders(const TreeSnapshot::State &before) const;
    // The single-instance endpoint and lock files left in the sandbox's TMPDIR.
    QStringList keyFilesLeft() const;

    XSession x;
    QString skipReason;
    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<QProcess> program;
    InstalledClient client;
    qulonglong window = 0;
    QByteArray output;
    QSet<qint64> ownChildren; // the X server and what else the test started itself
};

namespace {

const char reasonsPath[] = "/cms/uninstallReason/getPresent";
const char submissionPath[] = "/cms/uninstallReason/getUserUninstallReason";
const char uninstallKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Window coordinates: the form geometry plus the 3-pixel frame; the pages sit 40
// pixels down, the reason panel 90 pixels in.
const QPoint uninstallButton(3 + 135 + 70, 3 + 40 + 200 + 20);
const QPoint cancelButton(3 + 300 + 70, 3 + 40 + 200 + 20);
const QPoint firstReason(3 + 90 + 10 + 7, 3 + 40 + 40 + 8);
const QPoint commitButton(3 + 410 + 70, 3 + 40 + 280 + 20);
const QPoint finishButton(3 + 130 + 155, 3 + 290 + 20);

} // namespace

void tst_UninstallFlow::initTestCase()
{
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty()) {
        skipReason = QStringLiteral("needs %1 (scripts/setup installs them)").arg(missing);
        return;
    }
    QVERIFY2(x.start(), qPrintable(x.errorString()));
    QVERIFY(QFileInfo(Sandbox::binDir() + QStringLiteral("/uninstall")).isExecutable());
    // The helper that removes the product folder is orphaned on purpose; adopted
    // here, the test sees it end and reaps it.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void tst_UninstallFlow::init()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    server = std::make_unique<HttpServer>();
    QVERIFY(server->isListening());
    server->route(reasonsPath, 200,
                  "{\"rows\":[{\"id\":11,\"reason\":\"太慢\",\"order\":1},{\"id\":12,\"reason\":\"太贵\",\"order\":2}]}");
    server->route(submissionPath, 200, "{}");
    client = InstalledClient();
    const QMap<qint64, char> before = children();
    ownChildren = QSet<qint64>(before.keyBegin(), before.keyEnd());
    window = 0;
    output.clear();
}

void tst_UninstallFlow::cleanup()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(3000);
    }
    if (QTest::currentTestFailed() && program)
        qDebug().noquote() << "uninstaller log:\n" << log();
    program.reset();
    reapHelpers(0);
    server.reset();
    sandbox.reset();
}

void tst_UninstallFlow::installClient(const QString &productFolder)
{
    client.installDir = productFolder + QStringLiteral("/1.0.0.12345");
    client.writeRecord();
    client.writeFiles();
    QVERIFY(!sandbox->installProgram(QStringLiteral("uninstall"), client.installDir).isEmpty());
    QVERIFY(!sandbox->writeFile(client.installDir + QStringLiteral("/service.ini"),
                                "[server]\nbs=" + server->baseUrl().toUtf8() + "\n")
                 .isEmpty());
    QVERIFY(!sandbox->writeFile(productFolder + QStringLiteral("/0.9.0.54321/old.txt"), "older").isEmpty());
}

bool tst_UninstallFlow::start()
{
    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(x.environment(sandbox->environment()));
    program->setWorkingDirectory(sandbox->root());
    program->start(client.installDir + QStringLiteral("/uninstall"), QStringList());
    return program->waitForStarted(10000);
}

bool tst_UninstallFlow::click(const QPoint &at)
{
    if (!window)
        window = x.waitForWindow(program->processId(), QStringLiteral("^Widget$"));
    if (!window) {
        qWarning("no uninstaller window");
        return false;
    }
    if (!x.click(window, at.x(), at.y())) {
        qWarning("%s", qPrintable(x.errorString()));
        return false;
    }
    return true;
}

bool tst_UninstallFlow::exitsCleanly(int timeoutMs)
{
    if (!program->waitForFinished(timeoutMs))
        return false;
    log();
    return program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0;
}

QString tst_UninstallFlow::log()
{
    if (program)
        output += program->readAllStandardError() + program->readAllStandardOutput();
    return QString::fromUtf8(output);
}

QStringList tst_UninstallFlow::registryKeys(const QString &key) const
{
    QScopedPointer<QSettings> settings(Platform::openRegistryKey(key));
    settings->sync();
    return settings->allKeys();
}

QMap<qint64, char> tst_UninstallFlow::children()
{
    QMap<qint64, char> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == ::getpid())
            found.insert(pid.toLongLong(), fields[0].at(0));
    }
    return found;
}

int tst_UninstallFlow::reapHelpers(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QList<qint64> ended, running;
        const QMap<qint64, char> found = children();
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            if (ownChildren.contains(it.key()) || (program && it.key() == program->processId()))
                continue;
            (it.value() == 'Z' ? ended : running) << it.key();
        }
        if (running.isEmpty() || timer.elapsed() > timeoutMs) {
            for (qint64 pid : qAsConst(ended))
                ::waitpid(pid_t(pid), nullptr, 0);
            return running.isEmpty() ? ended.size() : -1;
        }
        QTest::qWait(20);
    }
}

QList<HttpServer::Request> tst_UninstallFlow::posts() const
{
    QList<HttpServer::Request> found;
    const QList<HttpServer::Request> all = server->requests();
    for (const HttpServer::Request &request : all) {
        if (request.method == "POST")
            found << request;
    }
    return found;
}

void tst_UninstallFlow::cancelChangesNothing()
{
    installClient(sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK")));
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());
    QVERIFY(start());
    QVERIFY(click(cancelButton));
    QVERIFY(exitsCleanly());
    QCOMPARE(TreeSnapshot::sandboxState(sandbox->root()), before);
    QCOMPARE(reapHelpers(), 0);
    QVERIFY(posts().isEmpty());
}

void tst_UninstallFlow::reasonsCommitFinish()
{
    const QString product = sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK"));
    installClient(product);
    sandbox->writeFile(QStringLiteral("sys/opt/Zorvane/notes.txt"), "beside the product folder");
    const QString menu = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/')
                         + client.name;
    QVERIFY(QFileInfo(menu).isDir());

    QVERIFY(start());
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 30000);
    QVERIFY(click(uninstallButton));
    QTest::qWait(100); // the reason page takes the place of the confirmation page
    QVERIFY(click(firstReason));
    QVERIFY(click(commitButton));

    // The record is gone once the removal ran; the uninstaller's own folder goes
    // only after its exit.
    QTRY_VERIFY_WITH_TIMEOUT(!registryKeys(QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK")).size(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(client.installDir + QStringLiteral("/resources")), 30000);
    QVERIFY(!QFileInfo::exists(menu));
    QVERIFY(QFileInfo::exists(product + QStringLiteral("/0.9.0.54321/old.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 1, 30000);
    QCOMPARE(posts().at(0).body, QByteArray("{\"rows\":[{\"id\":11}]}"));

    QTest::qWait(200); // let Finish appear under the pointer
    QVERIFY(click(finishButton));
    QVERIFY(exitsCleanly());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(product), 5000);
    QVERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("sys/opt/Zorvane/notes.txt"))));
    QCOMPARE(reapHelpers(), 1);
    QVERIFY(registryKeys(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK")).isEmpty());
    QVERIFY(!registryKeys(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"))
                 .contains(client.exe));
}

QStringList tst_UninstallFlow::changesApartFromNewFolders(const TreeSnapshot::State &before) const
{
    TreeSnapshot::State after = TreeSnapshot::sandboxState(sandbox->root());
    for (auto it = after.begin(); it != after.end();) {
        if (!before.contains(it.key()) && it.value() == "dir")
            it = after.erase(it);
        else
            ++it;
    }
    return TreeSnapshot::changes(before, after);
}

QStringList tst_UninstallFlow::keyFilesLeft() const
{
    return QDir(sandbox->path(QStringLiteral("tmp")))
        .entryList({QStringLiteral("ferrolin_install*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

void tst_UninstallFlow::unusableRecordRemovesNothing_data()
{
    // "%" stands for the sandbox. The program lies in an installed version folder
    // ("installed"); the record names "recorded".
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("recorded");

    const QString installed = QStringLiteral("%/sys/opt/Zorvane/ZorvaneTK/1.0.0.54321");
    QTest::newRow("link to the root") << installed << "%/sys/opt/Zorvane/ZorvaneTK/1.0.0.12345";
    QTest::newRow("shared folder full of other programs' files") << installed << "%/sys/usr/bin";
    QTest::newRow("the temporary folder") << installed << "/tmp";
    QTest::newRow("'..' climbs out of the version folder") << installed << installed + "/../../..";
    QTest::newRow("parent not named after the product") << "%/apps/ZorvaneTK-2019/1.0.0.12345"
                                                        << "%/apps/ZorvaneTK-2019/1.0.0.12345";
}

void tst_UninstallFlow::unusableRecordRemovesNothing()
{
    QFETCH(QString, installed);
    QFETCH(QString, recorded);
    // A fault here would remove the root's or /tmp's files: the program runs where
    // only the sandbox can change.
    const QString confinement = ConfinedRun::unavailable();
    if (!confinement.isEmpty())
        QSKIP(qPrintable(confinement));
    installed.replace(QLatin1Char('%'), sandbox->root());
    recorded.replace(QLatin1Char('%'), sandbox->root());

    // The installed client and its links are real; only the record points elsewhere.
    client.lang = QStringLiteral("en_us"); // no reason page: Uninstall would remove at once
    client.installDir = installed;
    client.writeFiles();
    QVERIFY(!sandbox->installProgram(QStringLiteral("uninstall"), installed).isEmpty());
    QVERIFY(QDir().mkpath(sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK"))));
    QVERIFY(QFile::link(QStringLiteral("/"), sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK/1.0.0.12345"))));
    QVERIFY(!sandbox->writeFile(QStringLiteral("sys/usr/bin/other-program"), "theirs").isEmpty());
    client.installDir = recorded;
    client.writeRecord();
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(x.environment(sandbox->environment()));
    program->setWorkingDirectory(sandbox->root());
    ConfinedRun::start(*program, sandbox->root(), installed + QStringLiteral("/uninstall"), {});
    QVERIFY(program->waitForStarted(10000));
    // No window, at once: nothing is left to click.
    QVERIFY2(exitsCleanly(10000), qPrintable(log()));
    QVERIFY(x.waitForNoWindow(program->processId(), QStringLiteral("^Widget$"), 100));
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(reapHelpers(), 0);
    // No folder, no record, no link, no plug-in: nothing at all.
    const QStringList changed = changesApartFromNewFolders(before);
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    QVERIFY(!registryKeys(QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK")).isEmpty());
    QVERIFY2(keyFilesLeft().isEmpty(), qPrintable(keyFilesLeft().join(QLatin1Char(' '))));
}

void tst_UninstallFlow::unregisteredProduct()
{
    const QString folder = sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK/1.0.0.12345"));
    client.installDir = folder;
    QVERIFY(!sandbox->installProgram(QStringLiteral("uninstall"), folder).isEmpty());
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());
    QVERIFY(start());
    QVERIFY(exitsCleanly(10000));
    QVERIFY(x.waitForNoWindow(program->processId(), QStringLiteral("^Widget$"), 100));
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(reapHelpers(), 0);
    const QStringList changed = changesApartFromNewFolders(before);
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    // The key goes with the program, although it ended before any window.
    QVERIFY2(keyFilesLeft().isEmpty(), qPrintable(keyFilesLeft().join(QLatin1Char(' '))));
}

void tst_UninstallFlow::secondStartEndsAtOnce()
{
    installClient(sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK")));
    QVERIFY(start());
    window = x.waitForWindow(program->processId(), QStringLiteral("^Widget$"));
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 30000);

    QProcess second;
    second.setProcessEnvironment(x.environment(sandbox->environment()));
    second.start(client.installDir + QStringLiteral("/uninstall"), QStringList());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(server->requests().size(), 1); // only the first window asked for reasons

    QVERIFY(click(cancelButton));
    QVERIFY(exitsCleanly());
    QVERIFY(QFileInfo::exists(client.installDir + QStringLiteral("/uninstall")));
}

void tst_UninstallFlow::deadServiceDoesNotDelayTheExit()
{
    // The reasons request and the submission both hang for good.
    HttpServer::Response stall;
    stall.behaviour = HttpServer::Behaviour::Stall;
    server->route(reasonsPath, stall);
    server->route(submissionPath, stall);
    installClient(sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK")));

    QVERIFY(start());
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 30000);
    QVERIFY(click(uninstallButton));
    QTest::qWait(100);
    QVERIFY(click(firstReason));
    QVERIFY(click(commitButton));
    QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!registryKeys(QLatin1String(uninstallKey) + QStringLiteral("ZorvaneTK")).size(), 30000);
    QTest::qWait(200);
    QVERIFY(click(finishButton));
    QVERIFY(exitsCleanly(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK"))), 5000);
    QCOMPARE(reapHelpers(), 1);
}

void tst_UninstallFlow::profileBesideTheProgramRemovesNothing()
{
    // A profile beside the program: no installation folder is known, so none may
    // be derived from where the program or its working folder lies.
    client.lang = QStringLiteral("en_us");
    client.installDir = sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK/1.0.0.12345"));
    client.writeRecord();
    client.writeFiles();
    const QString package = sandbox->path(QStringLiteral("package/ZorvaneTK"));
    QVERIFY(!sandbox->installProgram(QStringLiteral("uninstall"), package).isEmpty());
    sandbox->writeFile(package + QStringLiteral("/ZV.ini"),
                       "[info]\nexe=ZorvaneTK.exe\nname=Zorvane\nnameEN=Zorvane Render\nthird=\nmark=\nlang=en_us\n");
    sandbox->writeFile(package + QStringLiteral("/files.zip"), "package");

    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(x.environment(sandbox->environment()));
    program->setWorkingDirectory(package);
    program->start(package + QStringLiteral("/uninstall"), QStringList());
    QVERIFY(program->waitForStarted(10000));
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());
    QVERIFY(click(uninstallButton));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("nothing is removed")), 30000);
    QTest::qWait(200);
    QVERIFY(click(finishButton));
    QVERIFY(exitsCleanly());
    QCOMPARE(reapHelpers(), 0);
    // Nothing at all: no folder, no file, no link, no registry value.
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

void tst_UninstallFlow::readOnlyHiveIsNamed_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("machine"); // the machine hive is read-only, else the user's
    QTest::addColumn<QString>("shown");

    QTest::newRow("english, machine hive")
        << "en_us" << true
        << "uninstall entry: HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK";
    QTest::newRow("chinese, user hive") << "zh_cn" << false << "用户设置：HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK";
}

// A hive that cannot be written keeps its part of the record: the program says
// so instead of a plain Finish, and still removes the files.
void tst_UninstallFlow::readOnlyHiveIsNamed()
{
    QFETCH(QString, lang);
    QFETCH(bool, machine);
    QFETCH(QString, shown);

    client.lang = lang;
    client.third = QStringLiteral("Acme"); // no reason page, no feedback
    const QString product = sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK"));
    installClient(product);
    const QString hive = machine ? sandbox->machineHive() : sandbox->userHive();
    const QByteArray hiveBytes = [&hive] {
        QFile file(hive);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ReadOnlyFolder unwritable(QFileInfo(hive).absolutePath());
    if (!unwritable.isReadOnly())
        QSKIP(qPrintable(unwritable.reason()));

    QVERIFY(start());
    QVERIFY(click(uninstallButton));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(shown), 30000);
    QVERIFY(log().contains(QDir::toNativeSeparators(hive) + QStringLiteral(" cannot be written")));
    QVERIFY(!QFileInfo::exists(client.installDir + QStringLiteral("/resources")));
    // The button shows once the window has painted the result: click until it closes.
    QTRY_VERIFY_WITH_TIMEOUT(program->state() == QProcess::NotRunning
                                 || (click(finishButton), program->waitForFinished(200)),
                             10000);
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(product), 5000);
    QCOMPARE(reapHelpers(), 1);
    QFile stored(hive);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), hiveBytes);
}

QTEST_GUILESS_MAIN(tst_UninstallFlow)
#include "tst_uninstallflow.moc"
