// The life cycle of tst_lifecycle, unattended as a deployment script runs it:
// install --silent from the 1.0.0 package, update --silent 2.0.0 through nginx,
// uninstall --silent, with no display and no click. Each ends with 0, none starts
// the client, and the sandbox ends as it began apart from the named leftovers.

#include "installrecord.h"
#include "lifecycle.h"
#include "platform/folders.h"
#include "shortcuts.h"
#include "silentprogram.h"

#include <QtTest>

#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>

class tst_SilentLifeCycle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installUpdateUninstall();

private:
    // Runs program --silent with arguments; true when it ended with 0.
    bool run(const QString &program, const QStringList &arguments, const QString &workingDir);

    QString skipReason;
    std::unique_ptr<LifeCycle> cycle;
    QString lastLog;
};

namespace {

const char reportPath[] = "/clientChannel/clientChannelInfo";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_SilentLifeCycle::initTestCase()
{
    skipReason = LifeCycle::missing();
    // The uninstaller's helper that removes the product folder after its exit is
    // orphaned on purpose: adopted here, it is reaped.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

bool tst_SilentLifeCycle::run(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    SilentProgram silent(program, cycle->sandbox().path(QStringLiteral("tmp/silent.log")));
    const bool ended = silent.run(arguments, workingDir);
    lastLog = QStringLiteral("exit code %1\n%2\n%3").arg(silent.exitCode()).arg(silent.log(), silent.output().right(3000));
    return ended && silent.exitCode() == 0 && SilentProgram::linesAreStamped(silent.log());
}

void tst_SilentLifeCycle::installUpdateUninstall()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    cycle = std::make_unique<LifeCycle>();
    QVERIFY2(cycle->setUp(), qPrintable(cycle->errorString()));
    HttpServer &services = cycle->services();
    const QStringList before = cycle->state();
    const QStringList registryBefore = cycle->registryValues();

    // 1. install --silent from the 1.0.0 package: reported, no client started.
    const QString package = cycle->package(QStringLiteral("1.0.0"));
    QVERIFY2(run(package + QStringLiteral("/install"), {}, package), qPrintable(lastLog));
    const QString first = cycle->versionFolder(QStringLiteral("1.0.0.*"));
    QVERIFY(!first.isEmpty());
    QVERIFY(QFileInfo(first + QStringLiteral("/update.exe")).isExecutable());
    QCOMPARE(services.requests().size(), 1);
    QCOMPARE(services.requests().first().path(), QByteArray(reportPath));
    QVERIFY(cycle->registryValues().filter(QStringLiteral("ZorvaneTK/installDir=")).size() == 1);

    // 2. update --silent 2.0.0 through nginx: only what changed is downloaded,
    // compressed, from a list whose signature the updater checked.
    const qint64 logOffset = QFileInfo(cycle->accessLog()).size();
    QVERIFY2(run(first + QStringLiteral("/update.exe"), {QStringLiteral("2.0.0")}, cycle->sandbox().root()),
             qPrintable(lastLog));
    QCOMPARE(cycle->streamRequests(logOffset), LifeCycle::changedFiles());
    // The list was checked against its signature, and what gzip shrinks came as its .gz.
    const QStringList expected = cycle->expectedTransfers();
    QVERIFY(!expected.filter(QStringLiteral(" gz")).isEmpty());
    QCOMPARE(cycle->transfers(logOffset), expected);
    const QString second = cycle->versionFolder(QStringLiteral("2.0.0.*"));
    QVERIFY(!second.isEmpty());
    for (const QString &relative : cycle->builtFiles())
        QVERIFY2(readAll(second + relative) == readAll(cycle->work(QStringLiteral("build2/client")) + relative),
                 qPrintable(relative));
    const InstallRecord record(QStringLiteral("ZorvaneTK"));
    QCOMPARE(record.installDir(), QDir::toNativeSeparators(second));
    const Shortcuts links(QStringLiteral("佐凡渲染"), true);
    QCOMPARE(QFileInfo(links.desktopLink()).symLinkTarget(),
             QDir::toNativeSeparators(second + QStringLiteral("/ZorvaneTK.exe")));

    // 3. uninstall --silent: no survey, and the product folder goes after the exit.
    QVERIFY2(run(second + QStringLiteral("/uninstall.exe"), {}, cycle->sandbox().root()), qPrintable(lastLog));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(Platform::programFilesDir() + QStringLiteral("/Zorvane/ZorvaneTK")), 10000);
    QCOMPARE(services.requests().size(), 1);
    QVERIFY(cycle->clientStarts().isEmpty());
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }

    // 4. Back where it began, but for the named leftovers.
    QCOMPARE(cycle->registryValues(), registryBefore);
    const QStringList changed = LifeCycle::unexpectedChanges(before, cycle->state());
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_SilentLifeCycle)
#include "tst_silentlifecycle.moc"
