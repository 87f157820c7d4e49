/*
 * Tests finding and ending Windows processes by image name, using copies of winprobe renamed to
 * start with "sleep", which keeps them waiting to be ended. Each sleeper is started from the
 * sandbox's bin folder and remembered in started; cleanup kills, waits for and deletes every one
 * before dropping the sandbox. The cases cover case-insensitive names, an optional folder filter,
 * whole-name matching and leaving unrelated processes running.
 */
#include "platform/processes.h"
#include "sandbox.h"

#include <QProcess>
#include <QtTest>

// Processes by image name, on real Windows processes.
class tst_Processes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void findsAndEndsByImageName_data();
    void findsAndEndsByImageName();
    void othersAndItselfAreLeft();

private:
    // Starts a copy of the probe under the given image name; it runs until ended.
    QProcess *startSleeper(const QString &imageName);

    QScopedPointer<Sandbox> sandbox;
    // Every QProcess made by startSleeper, including any that failed to start, so cleanup frees
    // them all.
    QList<QProcess *> started;
};

void tst_Processes::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Processes::cleanup()
{
    for (QProcess *process : qAsConst(started)) {
        process->kill();
        process->waitForFinished(10000);
        delete process;
    }
    started.clear();
    sandbox.reset();
}

QProcess *tst_Processes::startSleeper(const QString &imageName)
{
    const QString exe = sandbox->installProgram(QStringLiteral("winprobe.exe"), QStringLiteral("bin"));
    // The renamed copy's file name is what processRunning and killProcesses must match.
    const QString renamed = QFileInfo(exe).absolutePath() + QLatin1Char('/') + imageName;
    // A failed copy or rename gives null, which the caller's QVERIFY turns into a failure.
    if (exe.isEmpty() || !QFile::rename(exe, renamed))
        return nullptr;
    auto *process = new QProcess;
    started.append(process);
    // Running in bin keeps the probe's started.txt inside the sandbox.
    process->setWorkingDirectory(QFileInfo(renamed).absolutePath());
    process->start(renamed, QStringList());
    return process->waitForStarted(30000) ? process : nullptr;
}

void tst_Processes::findsAndEndsByImageName_data()
{
    QTest::addColumn<QString>("imageName");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("folder"); // below the sandbox; empty: any folder
    QTest::addColumn<bool>("ours");
    QTest::newRow("same spelling") << "sleepClient.exe" << "sleepClient.exe" << QString() << true;
    QTest::newRow("other case") << "sleepClient.exe" << "SLEEPCLIENT.EXE" << QString() << true;
    QTest::newRow("inside the folder") << "sleepClient.exe" << "sleepClient.exe" << "bin" << true;
    // The folder filter ignores case as well.
    QTest::newRow("folder in other case") << "sleepClient.exe" << "sleepClient.exe" << "BIN" << true;
    QTest::newRow("another folder") << "sleepClient.exe" << "sleepClient.exe" << "other" << false;
    // "bi" is a prefix of "bin" but must not match, so the filter compares whole folder names.
    QTest::newRow("a folder that only starts alike") << "sleepClient.exe" << "sleepClient.exe" << "bi" << false;
}

void tst_Processes::findsAndEndsByImageName()
{
    QFETCH(QString, imageName);
    QFETCH(QString, asked);
    QFETCH(QString, folder);
    QFETCH(bool, ours);
    QProcess *first = startSleeper(imageName);
    QVERIFY(first);
    const QString inside = folder.isEmpty() ? QString() : sandbox->path(folder);
    QCOMPARE(Platform::processRunning(asked, inside), ours);

    // When nothing matches, the report says "no process" and the sleeper must still be running.
    const QString report = Platform::killProcesses(asked, inside, 30000);
    if (!ours) {
        QVERIFY2(report.contains(QLatin1String("no process")), qPrintable(report));
        QCOMPARE(first->state(), QProcess::Running);
        return;
    }
    QVERIFY2(report.contains(QLatin1String("done")), qPrintable(report));
    QVERIFY(first->waitForFinished(30000));
    QVERIFY(!Platform::processRunning(asked, inside));
    // A second call after the end finds nothing left.
    QVERIFY2(Platform::killProcesses(asked, inside).contains(QLatin1String("no process")), "nothing left to end");
}

void tst_Processes::othersAndItselfAreLeft()
{
    QProcess *other = startSleeper(QStringLiteral("sleepOther.exe"));
    QVERIFY(other);
    QVERIFY(!Platform::processRunning(QStringLiteral("sleepClient.exe")));
    // "sleepOther" lacks ".exe" and must not match the image "sleepOther.exe".
    QVERIFY(!Platform::processRunning(QStringLiteral("sleepOther"))); // the whole image name, not a part
    Platform::killProcesses(QStringLiteral("sleepClient.exe"));
    QCOMPARE(other->state(), QProcess::Running);

    // This very test program is never its own victim.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(!Platform::processRunning(self));
}

QTEST_GUILESS_MAIN(tst_Processes)
#include "tst_processes.moc"
