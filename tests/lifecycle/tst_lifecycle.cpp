// The whole life of an installation, with every real program: publish makes
// releases 1.0.0 and 2.0.0 of the sample client, nginx serves the update tree
// from deploy/nginx, and the installer, the updater and the uninstaller run on an
// X server of the test's own, clicked like a user. At the end the sandbox must be
// as it was, apart from a few named leftovers.

#include "installrecord.h"
#include "lifecycle.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "shortcuts.h"
#include "xsession.h"

#include <QSettings>
#include <QtTest>

#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>

class tst_LifeCycle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void installUpdateUninstall();

private:
    bool start(const QString &program, const QStringList &arguments, const QString &workingDir);
    bool click(const QPoint &at, const QString &title = QStringLiteral("^Widget$"));
    bool waitForLog(const QString &text, int timeoutMs = 30000);
    bool exitsCleanly(int timeoutMs = 30000);
    QString log();

    XSession x;
    QString skipReason;
    std::unique_ptr<LifeCycle> cycle;
    std::unique_ptr<QProcess> program;
    qulonglong window = 0;
    QByteArray output;
};

namespace {

const char reportPath[] = "/clientChannel/clientChannelInfo";
const char reasonsPath[] = "/cms/uninstallReason/getPresent";
const char submissionPath[] = "/cms/uninstallReason/getUserUninstallReason";
const char uninstallKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK";
const QString productName = QStringLiteral("佐凡渲染");

// Window coordinates of the controls: their form geometry plus the 3-pixel frame.
const QPoint installButton(3 + 135 + 155, 3 + 270 + 20); // Install, then Finish
const QPoint updateButton(3 + 135 + 155, 3 + 310 + 20);  // Update, then Finish
const QPoint uninstallButton(3 + 135 + 70, 3 + 40 + 200 + 20);
const QPoint firstReason(3 + 90 + 10 + 7, 3 + 40 + 40 + 8);
const QPoint commitButton(3 + 410 + 70, 3 + 40 + 280 + 20);
const QPoint finishButton(3 + 130 + 155, 3 + 290 + 20);

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_LifeCycle::initTestCase()
{
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty())
        skipReason = QStringLiteral("needs %1 (scripts/setup installs them)").arg(missing);
    else
        skipReason = LifeCycle::missing();
    if (!skipReason.isEmpty())
        return;
    QVERIFY2(x.start(), qPrintable(x.errorString()));
    // The uninstaller's helper that removes the product folder after its exit is
    // orphaned on purpose, and so are the clients that Finish starts: adopted
    // here, they are reaped.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void tst_LifeCycle::cleanupTestCase()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(3000);
    }
    program.reset();
    cycle.reset();
}

bool tst_LifeCycle::start(const QString &path, const QStringList &arguments, const QString &workingDir)
{
    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(x.environment(cycle->sandbox().environment()));
    program->setWorkingDirectory(workingDir);
    program->start(path, arguments);
    window = 0;
    output.clear();
    return program->waitForStarted(10000);
}

bool tst_LifeCycle::click(const QPoint &at, const QString &title)
{
    if (!window)
        window = x.waitForWindow(program->processId(), title);
    if (!window) {
        qWarning("no window of %s", qPrintable(program->program()));
        return false;
    }
    if (!x.click(window, at.x(), at.y())) {
        qWarning("%s", qPrintable(x.errorString()));
        return false;
    }
    return true;
}

QString tst_LifeCycle::log()
{
    if (program)
        output += program->readAllStandardError() + program->readAllStandardOutput();
    return QString::fromUtf8(output);
}

bool tst_LifeCycle::waitForLog(const QString &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!log().contains(text)) {
        if (timer.elapsed() > timeoutMs || program->state() == QProcess::NotRunning)
            return log().contains(text);
        QTest::qWait(20);
    }
    return true;
}

bool tst_LifeCycle::exitsCleanly(int timeoutMs)
{
    if (!program->waitForFinished(timeoutMs))
        return false;
    log();
    return program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0;
}

void tst_LifeCycle::installUpdateUninstall()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    // 1. Two releases, and the update server.
    cycle = std::make_unique<LifeCycle>();
    QVERIFY2(cycle->setUp(), qPrintable(cycle->errorString()));
    HttpServer &services = cycle->services();
    const QStringList before = cycle->state();
    const QStringList registryBefore = cycle->registryValues();

    // 2. The installation of 1.0.0 from its package.
    const QString package = cycle->package(QStringLiteral("1.0.0"));
    QVERIFY(QFileInfo(package + QStringLiteral("/install")).isExecutable());
    QVERIFY(start(package + QStringLiteral("/install"), {}, package));
    QVERIFY(click(installButton));
    QTRY_VERIFY_WITH_TIMEOUT(!services.requests().isEmpty(), 30000);
    QCOMPARE(services.requests().first().path(), QByteArray(reportPath));
    const QString first = cycle->versionFolder(QStringLiteral("1.0.0.*"));
    QVERIFY2(!first.isEmpty(), qPrintable(log()));
    QVERIFY(QFileInfo(first + QStringLiteral("/update.exe")).isExecutable());
    QVERIFY(QFileInfo(first + QStringLiteral("/uninstall.exe")).isExecutable());
    QCOMPARE(readAll(first + QStringLiteral("/config/client.ini")),
             readAll(cycle->work(QStringLiteral("build1/client/config/client.ini"))));
    // The final comparison reads the record through this too.
    QVERIFY(cycle->registryValues().filter(QStringLiteral("ZorvaneTK/installDir=")).size() == 1);
    QVERIFY(click(installButton)); // Finish starts the client
    QVERIFY2(exitsCleanly(), qPrintable(log()));
    QTRY_COMPARE_WITH_TIMEOUT(cycle->clientStarts().size(), 1, 10000);
    QVERIFY(cycle->clientStarts().at(0).contains(first + QStringLiteral("/ZorvaneTK.exe")));
    cycle->endClients();

    // 3. The update to 2.0.0 through nginx: only what changed is downloaded,
    // compressed, from a list whose signature the updater checked.
    const qint64 logOffset = QFileInfo(cycle->accessLog()).size();
    QVERIFY(start(first + QStringLiteral("/update.exe"), {QStringLiteral("2.0.0")}, cycle->sandbox().root()));
    QVERIFY2(waitForLog(QStringLiteral("state: 完成 enabled")), qPrintable(log()));
    QCOMPARE(cycle->streamRequests(logOffset), LifeCycle::changedFiles());
    // The list was checked against its signature, and what gzip shrinks came as its .gz.
    const QStringList expected = cycle->expectedTransfers();
    QVERIFY(!expected.filter(QStringLiteral(" gz")).isEmpty());
    QCOMPARE(cycle->transfers(logOffset), expected);
    const QString second = cycle->versionFolder(QStringLiteral("2.0.0.*"));
    QVERIFY(!second.isEmpty());
    const QStringList built = cycle->builtFiles();
    QCOMPARE(built.size(), 6);
    for (const QString &relative : built)
        QVERIFY2(readAll(second + relative) == readAll(cycle->work(QStringLiteral("build2/client")) + relative),
                 qPrintable(relative));
    InstallRecord record(QStringLiteral("ZorvaneTK"));
    QCOMPARE(record.installDir(), QDir::toNativeSeparators(second));
    QCOMPARE(record.settingsInstallDir(), QDir::toNativeSeparators(second));
    {
        std::unique_ptr<QSettings> entry(Platform::openRegistryKey(QLatin1String(uninstallKey)));
        QCOMPARE(entry->value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("2.0.0"));
    }
    const Shortcuts links(productName, true);
    const QString client = QDir::toNativeSeparators(second + QStringLiteral("/ZorvaneTK.exe"));
    QCOMPARE(QFileInfo(links.desktopLink()).symLinkTarget(), client);
    QCOMPARE(QFileInfo(links.startLink()).symLinkTarget(), client);
    QCOMPARE(QFileInfo(links.uninstallLink()).symLinkTarget(), QDir::toNativeSeparators(second + QStringLiteral("/uninstall.exe")));
    QVERIFY(click(updateButton)); // Finish starts the new client
    QVERIFY2(exitsCleanly(), qPrintable(log()));
    QTRY_COMPARE_WITH_TIMEOUT(cycle->clientStarts().size(), 2, 10000);
    QVERIFY(cycle->clientStarts().at(1).contains(second + QStringLiteral("/ZorvaneTK.exe")));
    cycle->endClients();

    // 4. The 2.0.0 uninstaller, through the reasons to Finish.
    QVERIFY(start(second + QStringLiteral("/uninstall.exe"), {}, cycle->sandbox().root()));
    QTRY_VERIFY_WITH_TIMEOUT(services.requests().last().path() == reasonsPath, 30000);
    QVERIFY(click(uninstallButton));
    QTest::qWait(100); // the reason page takes the place of the confirmation page
    QVERIFY(click(firstReason));
    QVERIFY(click(commitButton));
    QTRY_VERIFY_WITH_TIMEOUT(services.requests().last().path() == submissionPath, 30000);
    // The removal ran once the record is gone.
    QTRY_VERIFY_WITH_TIMEOUT(cycle->registryValues().filter(QStringLiteral("ZorvaneTK/installDir=")).isEmpty(), 30000);
    QTest::qWait(200); // let Finish appear under the pointer
    QVERIFY(click(finishButton));
    QVERIFY2(exitsCleanly(), qPrintable(log()));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK")), 10000);
    cycle->endClients();

    // 5. Back where it began, but for the named leftovers.
    QCOMPARE(cycle->registryValues(), registryBefore);
    const QStringList changed = LifeCycle::unexpectedChanges(before, cycle->state());
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_LifeCycle)
#include "tst_lifecycle.moc"
