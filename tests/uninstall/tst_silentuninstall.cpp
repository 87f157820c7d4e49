#include "httpserver.h"
#include "installedclient.h"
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

#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>

// The uninstaller as a deployment script runs it: the real program, started
// with --silent and no display from the version folder that the record names.
// Each row checks its exit code, its log and what is left in the sandbox.
class tst_SilentUninstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void removesEverything_data();
    void removesEverything();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void leftoverIsNamed();

private:
    // The uninstaller in the version folder, with the record and the links.
    void installClient();
    bool uninstall() { return uninstaller->run({}, sandbox->root()); }
    QStringList registryKeys(const QString &key) const;
    QString details() const;
    // Ends and reaps the helpers that remove the product folder after the exit.
    static void reapHelpers();

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<HttpServer> feedback;
    std::unique_ptr<SilentProgram> uninstaller;
    InstalledClient client;
    QString product;
};

namespace {

const char uninstallKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK";

enum Prepare { NoRecord, ProfileBeside, HoldKey };

} // namespace

Q_DECLARE_METATYPE(Prepare)

void tst_SilentUninstall::initTestCase()
{
    // The helper that removes the product folder after the exit is orphaned on
    // purpose: adopted here, it is reaped.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void tst_SilentUninstall::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    feedback = std::make_unique<HttpServer>();
    QVERIFY(feedback->isListening());
    client = InstalledClient();
    product = sandbox->path(QStringLiteral("sys/opt/Zorvane/ZorvaneTK"));
    client.installDir = product + QStringLiteral("/1.0.0.12345");
    uninstaller = std::make_unique<SilentProgram>(client.installDir + QStringLiteral("/uninstall"),
                                                  sandbox->path(QStringLiteral("tmp/uninstall.log")));
}

void tst_SilentUninstall::cleanup()
{
    if (QTest::currentTestFailed() && uninstaller)
        qDebug().noquote() << details();
    reapHelpers();
    uninstaller.reset();
    feedback.reset();
    sandbox.reset();
}

void tst_SilentUninstall::reapHelpers()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

QString tst_SilentUninstall::details() const
{
    return QStringLiteral("exit code %1\nlog:\n%2\noutput:\n%3")
        .arg(uninstaller->exitCode())
        .arg(uninstaller->log(), uninstaller->output().right(4000));
}

void tst_SilentUninstall::installClient()
{
    client.writeRecord();
    client.writeFiles();
    QVERIFY(!sandbox->installProgram(QStringLiteral("uninstall"), client.installDir).isEmpty());
    QVERIFY(!sandbox->writeFile(client.installDir + QStringLiteral("/service.ini"),
                                "[server]\nbs=" + feedback->baseUrl().toUtf8() + "\n")
                 .isEmpty());
}

QStringList tst_SilentUninstall::registryKeys(const QString &key) const
{
    std::unique_ptr<QSettings> settings(Platform::openRegistryKey(key));
    return settings->allKeys();
}

void tst_SilentUninstall::removesEverything_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("third");
    // The standard edition in Chinese is the one whose window asks for reasons.
    QTest::newRow("standard, chinese") << "zh_cn" << QString();
    QTest::newRow("partner, english") << "en_us" << "Acme";
}

void tst_SilentUninstall::removesEverything()
{
    QFETCH(QString, lang);
    QFETCH(QString, third);
    client.lang = lang;
    client.third = third;
    installClient();
    sandbox->writeFile(QStringLiteral("sys/opt/Zorvane/notes.txt"), "beside the product folder");
    const Shortcuts links(client.shownName(), lang != QLatin1String("en_us"));
    QVERIFY(QFileInfo(links.menuFolder()).isDir());
    // The client runs: a copy of sleep in its place.
    const QString clientExe = client.installDir + QLatin1Char('/') + client.exe;
    QFile::remove(clientExe);
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), clientExe));
    QProcess running;
    running.start(clientExe, {QStringLiteral("600")});
    QVERIFY(running.waitForStarted());

    QVERIFY(uninstall());
    // Ended before its folder went.
    QTRY_VERIFY_WITH_TIMEOUT(running.state() == QProcess::NotRunning, 5000);
    QCOMPARE(running.exitStatus(), QProcess::CrashExit);
    QVERIFY2(uninstaller->exitCode() == 0, qPrintable(details()));
    QVERIFY(registryKeys(QLatin1String(uninstallKey)).isEmpty());
    QVERIFY(registryKeys(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK")).isEmpty());
    QVERIFY(!registryKeys(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"))
                 .contains(client.exe));
    QVERIFY(!QFileInfo::exists(links.menuFolder()));
    QVERIFY(!QFileInfo(links.desktopLink()).isSymLink());
    // The product folder, the program included, goes after the exit; its neighbours stay.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(product), 10000);
    QVERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("sys/opt/Zorvane/notes.txt"))));
    // No survey: neither the reasons nor an answer were asked for or sent.
    QVERIFY(feedback->requests().isEmpty());

    const QString log = uninstaller->log();
    QVERIFY2(SilentProgram::linesAreStamped(log), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("removed the installation record")));
    QVERIFY(log.contains(QStringLiteral("progress 100%")));
    QVERIFY(log.trimmed().endsWith(QStringLiteral("exit code 0")));
}

void tst_SilentUninstall::refusalsChangeNothing_data()
{
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<int>("code");
    QTest::newRow("not installed") << NoRecord << 19;
    QTest::newRow("profile beside the program") << ProfileBeside << 19;
    QTest::newRow("another instance") << HoldKey << 10;
}

void tst_SilentUninstall::refusalsChangeNothing()
{
    QFETCH(Prepare, prepare);
    QFETCH(int, code);
    client.writeFiles();
    QVERIFY(!sandbox->installProgram(QStringLiteral("uninstall"), client.installDir).isEmpty());
    if (prepare != NoRecord)
        client.writeRecord();
    if (prepare == ProfileBeside) {
        QSettings profile(client.installDir + QStringLiteral("/ZV.ini"), QSettings::IniFormat);
        profile.setValue(QStringLiteral("info/exe"), client.exe);
        profile.setValue(QStringLiteral("info/name"), QStringLiteral("Zorvane"));
    }
    QLocalServer running;
    if (prepare == HoldKey)
        QVERIFY(running.listen(SingleApp::endpoint()));
    // Opening the registry makes its hive folders; a start does that at once.
    delete Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software"));
    delete Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software"));
    const TreeSnapshot::State before = TreeSnapshot::sandboxState(sandbox->root());

    QVERIFY(uninstall());
    QVERIFY2(uninstaller->exitCode() == code, qPrintable(details()));
    QVERIFY(uninstaller->log().trimmed().endsWith(QStringLiteral("exit code %1").arg(code)));
    const QStringList changed = TreeSnapshot::changes(before, TreeSnapshot::sandboxState(sandbox->root()));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    QVERIFY(feedback->requests().isEmpty());
}

// A hive that cannot be written keeps its part of the record: the run says what
// and why, ends with its own code, and still removes the files.
void tst_SilentUninstall::leftoverIsNamed()
{
    client.lang = QStringLiteral("en_us");
    installClient();
    ReadOnlyFolder unwritable(QFileInfo(sandbox->machineHive()).absolutePath());
    if (!unwritable.isReadOnly())
        QSKIP(qPrintable(unwritable.reason()));

    QVERIFY(uninstall());
    QVERIFY2(uninstaller->exitCode() == 21, qPrintable(details()));
    QVERIFY2(uninstaller->log().contains(QStringLiteral("uninstall entry: ") + QLatin1String(uninstallKey)),
             qPrintable(details()));
    QVERIFY(uninstaller->log().contains(QDir::toNativeSeparators(sandbox->machineHive())
                                        + QStringLiteral(" cannot be written")));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(product), 10000);
}

QTEST_GUILESS_MAIN(tst_SilentUninstall)
#include "tst_silentuninstall.moc"
