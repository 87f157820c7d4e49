/*
 * Tests the single-instance guard between real processes. Each case starts frameprobe with the
 * sandbox's environment, reads the first line it prints, and judges ownership by it. startProbe
 * records every process it starts in processes, so cleanup can kill and delete each one before the
 * sandbox is removed. The cases are a second start while an owner runs, an endpoint left behind by
 * a killed owner, an owner that quits by itself, twenty starts at once under a short and a long
 * TMPDIR, and a program that ends early with or without a recorded installation.
 */
#include "platform/registry.h"
#include "sandbox.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>

// The guard is only meaningful between real processes, so every case starts
// frameprobe, which asks the guard and prints "owner" or "exist".
class tst_SingleApp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondInstanceEndsAtOnce();
    void staleEndpointIsTakenOver();
    void keyIsFreeAfterOwnerQuits();
    void simultaneousStartsGiveOneOwner_data();
    void simultaneousStartsGiveOneOwner();
    void keyIsReleasedOnAnEarlyEnd_data();
    void keyIsReleasedOnAnEarlyEnd();

private:
    QProcess *startProbe(const QStringList &args, const QString &tmpDir = QString());
    QString readLine(QProcess *process);

    QScopedPointer<Sandbox> sandbox;
    // Owns every QProcess that startProbe makes; cleanup kills, waits for and deletes each one,
    // then empties the list.
    QList<QProcess *> processes;
};

void tst_SingleApp::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_SingleApp::cleanup()
{
    // Each process is killed and waited for before delete, so none is destroyed while it still
    // runs and the sandbox is reset only after all have ended.
    for (QProcess *process : qAsConst(processes)) {
        process->kill();
        process->waitForFinished();
        delete process;
    }
    processes.clear();
    sandbox.reset();
}

QProcess *tst_SingleApp::startProbe(const QStringList &args, const QString &tmpDir)
{
    auto *process = new QProcess;
    processes.append(process);
    QProcessEnvironment environment = sandbox->environment();
    if (!tmpDir.isEmpty())
        environment.insert(QStringLiteral("TMPDIR"), tmpDir);
    process->setProcessEnvironment(environment);
    // The first argument, "single", picks the probe's mode; a case's own arguments follow it.
    process->start(Sandbox::binDir() + QStringLiteral("/frameprobe"), QStringList{QStringLiteral("single")} + args);
    return process;
}

QString tst_SingleApp::readLine(QProcess *process)
{
    // Polls up to 100 times with a 100 ms wait each, so about ten seconds at most; if no line
    // comes, the trimmed empty string fails the caller's comparison.
    for (int i = 0; i < 100 && !process->canReadLine(); ++i)
        process->waitForReadyRead(100);
    return QString::fromLocal8Bit(process->readLine()).trimmed();
}

void tst_SingleApp::secondInstanceEndsAtOnce()
{
    QProcess *first = startProbe({});
    QCOMPARE(readLine(first), QStringLiteral("owner"));

    QProcess *second = startProbe({});
    // The timer starts after the second start is launched, so it measures only how long that
    // process takes to give up.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(second->waitForFinished(5000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(second->readAllStandardOutput()).trimmed(), QStringLiteral("exist"));
    // The limit is the one second named in the message plus 2000 ms.
    QVERIFY2(timer.elapsed() < 1000 + 2000, "the second start waits at most a second for the answer");

    // The connection the second start made is never read; the owner runs on.
    QCOMPARE(first->state(), QProcess::Running);

    // The endpoint lives in the sandbox's TMPDIR, not in the machine's.
    QVERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("tmp/ferrolin_install"))));
}

void tst_SingleApp::staleEndpointIsTakenOver()
{
    QProcess *first = startProbe({});
    QCOMPARE(readLine(first), QStringLiteral("owner"));
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(5000));
    QVERIFY2(QFileInfo::exists(sandbox->path(QStringLiteral("tmp/ferrolin_install"))),
             "a killed owner leaves its endpoint behind");

    QProcess *next = startProbe({});
    QCOMPARE(readLine(next), QStringLiteral("owner"));
    // A third start answering "exist" shows that the new owner really holds the endpoint it took
    // over.
    QProcess *third = startProbe({});
    QVERIFY(third->waitForFinished(5000));
    QCOMPARE(QString::fromLocal8Bit(third->readAllStandardOutput()).trimmed(), QStringLiteral("exist"));
}

void tst_SingleApp::keyIsFreeAfterOwnerQuits()
{
    QProcess *first = startProbe({QStringLiteral("200")});
    QCOMPARE(readLine(first), QStringLiteral("owner"));
    // This owner ends by itself with exit code 0, and the next start must then find the key free.
    QVERIFY(first->waitForFinished(5000));
    QCOMPARE(first->exitCode(), 0);

    QProcess *next = startProbe({QStringLiteral("100")});
    QCOMPARE(readLine(next), QStringLiteral("owner"));
}

void tst_SingleApp::simultaneousStartsGiveOneOwner_data()
{
    QTest::addColumn<int>("tmpDirLength");
    QTest::newRow("short temporary folder") << 0;
    // Longer than a local socket's path may be.
    QTest::newRow("long temporary folder") << 150;
}

void tst_SingleApp::simultaneousStartsGiveOneOwner()
{
    QFETCH(int, tmpDirLength);
    QString tmpDir;
    // Segments are appended until the path is at least tmpDirLength characters long; the folder is
    // created so the probes can use it.
    if (tmpDirLength > 0) {
        tmpDir = sandbox->path(QStringLiteral("tmp/"));
        while (tmpDir.size() < tmpDirLength)
            tmpDir += QStringLiteral("long-folder-name/");
        QVERIFY(QDir().mkpath(tmpDir));
    }

    QList<QProcess *> starts;
    // All twenty are started before any line is read, so their checks race.
    for (int i = 0; i < 20; ++i)
        starts.append(startProbe({QStringLiteral("3000")}, tmpDir));
    int owners = 0;
    for (QProcess *start : qAsConst(starts)) {
        const QString answer = readLine(start);
        QVERIFY2(answer == QLatin1String("owner") || answer == QLatin1String("exist"), qPrintable(answer));
        // The comparison adds 1 for "owner" and 0 for "exist"; every answer must be one of the
        // two, and exactly one may be "owner".
        owners += answer == QLatin1String("owner");
    }
    QCOMPARE(owners, 1);

    // Nothing of the guard outlives its owner, wherever it had to live.
    for (QProcess *start : qAsConst(starts))
        QVERIFY(start->waitForFinished(10000));
    QProcess *later = startProbe({QStringLiteral("100")}, tmpDir);
    QCOMPARE(readLine(later), QStringLiteral("owner"));
    QVERIFY(later->waitForFinished(5000));
    // For the long-folder row, /tmp must hold no entry matching ferrolin_install-* once all probes
    // have ended.
    const QDir shared(QStringLiteral("/tmp"));
    if (tmpDirLength > 0)
        QVERIFY(shared.entryList({QStringLiteral("ferrolin_install-*")}, QDir::AllEntries | QDir::System).isEmpty());
}

void tst_SingleApp::keyIsReleasedOnAnEarlyEnd_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::newRow("no profile and no record: ends before any window") << false;
    QTest::newRow("a recorded installation: ends after its run") << true;
}

void tst_SingleApp::keyIsReleasedOnAnEarlyEnd()
{
    QFETCH(bool, recorded);
    const QString folder = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK/1.0.0.12345"));
    // The recorded row writes installDir under the uninstall key through
    // Platform::openRegistryKey, pointing it at the folder where frameprobe is installed next.
    if (recorded) {
        QScopedPointer<QSettings> entry(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK")));
        entry->setValue(QStringLiteral("installDir"), folder);
    }
    const QString program = sandbox->installProgram(QStringLiteral("frameprobe"), folder);
    QVERIFY(!program.isEmpty());
    QProcess probe;
    probe.setProcessEnvironment(sandbox->environment());
    // In "start" mode the probe prints "profile" only when a recorded installation was found, and
    // prints nothing otherwise.
    probe.start(program, {QStringLiteral("start")});
    QVERIFY(probe.waitForFinished(10000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput().trimmed(), recorded ? QByteArray("profile") : QByteArray());
    // Neither the endpoint nor its lock outlives the program.
    const QStringList left = QDir(sandbox->path(QStringLiteral("tmp")))
                                 .entryList({QStringLiteral("ferrolin_install*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(tst_SingleApp)
#include "tst_singleapp.moc"
