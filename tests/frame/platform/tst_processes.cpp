/*
 * Each row starts one real process from an executable copied or written into the sandbox, possibly
 * through a link. It then checks that Platform::processRunning with a folder gives the expected
 * answer. It also checks that Platform::killProcesses ends the process exactly when it counts as
 * inside that folder. init and cleanup give each row a fresh sandbox, and cleanup kills any
 * process the row left running.
 */
#include "platform/processes.h"
#include "sandbox.h"

#include <QtTest>

// Ending the client: inside a folder only the processes whose executable lies
// there count, as the kernel resolved it; a program of the same name elsewhere
// runs on. Each row starts one real process.
class tst_Processes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void onlyInsideTheFolder_data();
    void onlyInsideTheFolder();

private:
    QScopedPointer<Sandbox> sandbox;
    QScopedPointer<QProcess> process;
};

namespace {

const char clientName[] = "ZorvaneTK.exe";

// Alive, not a zombie waiting to be reaped.
bool runs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows ") " after the command name. The last ')' is taken because the name
    // itself may contain one. Z is a zombie, X is dead.
    const int close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}

} // namespace

void tst_Processes::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Processes::cleanup()
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
    sandbox.reset();
}

void tst_Processes::onlyInsideTheFolder_data()
{
    QTest::addColumn<QString>("program"); // where the executable lies, in the sandbox
    QTest::addColumn<QString>("started"); // the path it is started by; empty: program
    QTest::addColumn<bool>("script");
    QTest::addColumn<QString>("folder");  // asked about; "product" is the product folder
    QTest::addColumn<bool>("ours");

    const QString product = QStringLiteral("opt/Zorvane/ZorvaneTK");
    const QString client = product + QStringLiteral("/1.0.0.12345/ZorvaneTK.exe");
    QTest::newRow("ours, in the version folder") << client << "" << false << product << true;
    QTest::newRow("ours, in an older version folder") << product + "/0.9.0.54321/bin/ZorvaneTK.exe" << ""
                                                      << false << product << true;
    QTest::newRow("ours, a script") << client << "" << true << product << true;
    QTest::newRow("same name, another vendor's folder") << "opt/Vendor/ZorvaneTK.exe" << "" << false << product
                                                        << false;
    QTest::newRow("same name, a folder that starts like ours") << "opt/Zorvane/ZorvaneTK2/ZorvaneTK.exe" << ""
                                                               << false << product << false;
    QTest::newRow("same name, a script elsewhere") << "opt/Vendor/ZorvaneTK.exe" << "" << true << product
                                                   << false;
    QTest::newRow("another name in ours") << product + "/1.0.0.12345/Helper.exe" << "" << false << product
                                          << false;
    // The executable lies elsewhere and is only started through a link inside the product folder.
    // The expected false shows that the link's location does not count.
    QTest::newRow("a link in ours to a program elsewhere")
        << "opt/Vendor/ZorvaneTK.exe" << product + "/1.0.0.12345/ZorvaneTK.exe" << false << product << false;
    QTest::newRow("a link elsewhere to ours") << client << "opt/Vendor/ZorvaneTK.exe" << false << product << true;
    QTest::newRow("the folder asked about through a link") << client << "" << false << "opt/linked" << true;
    QTest::newRow("a folder that does not exist") << client << "" << false << "opt/missing" << false;
}

void tst_Processes::onlyInsideTheFolder()
{
    QFETCH(QString, program);
    QFETCH(QString, started);
    QFETCH(bool, script);
    QFETCH(QString, folder);
    QFETCH(bool, ours);

    const QString executable = sandbox->path(program);
    QVERIFY(QDir().mkpath(QFileInfo(executable).absolutePath()));
    if (script) {
        sandbox->writeFile(program, "#!/bin/sh\nwhile :; do sleep 1; done\n");
        QVERIFY(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else {
        // A copy of sleep gives a real binary under the row's name. The script rows instead run a
        // shell loop, whose kernel-resolved executable is the interpreter.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), executable));
    }
    QString start = executable;
    if (!started.isEmpty()) {
        start = sandbox->path(started);
        QVERIFY(QDir().mkpath(QFileInfo(start).absolutePath()));
        QVERIFY(QFile::link(executable, start));
    }
    const QString product = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK"));
    // Made for every row, so the "opt/linked" row can ask about the product folder by a path
    // through a link.
    QVERIFY(QFile::link(product, sandbox->path(QStringLiteral("opt/linked"))));
    const QString asked = sandbox->path(folder == QLatin1String("product") ? QStringLiteral("opt/Zorvane/ZorvaneTK")
                                                                             : folder);
    process.reset(new QProcess);
    // The argument makes sleep run sixty seconds. The script ignores it and loops until killed.
    process->start(start, {QStringLiteral("60")});
    QVERIFY(process->waitForStarted());
    // Only a client-named executable can be found by name, so the wait runs only then. This keeps
    // the folder query from racing the process start.
    if (QFileInfo(executable).fileName() == QLatin1String(clientName))
        QTRY_VERIFY(Platform::processRunning(QString::fromLatin1(clientName))); // by name it is always found

    // With a folder given, the answer must follow the row. Name, location and link rows each
    // decide it.
    QCOMPARE(Platform::processRunning(QString::fromLatin1(clientName), asked), ours);
    Platform::killProcesses(QString::fromLatin1(clientName), asked, 5000);
    if (ours) {
        QVERIFY(process->waitForFinished(5000));
        // A process ended by a signal reports CrashExit.
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
    } else {
        // killProcesses waits for what it ended, so a wrong kill shows at once.
        QVERIFY(runs(process->processId()));
    }
}

QTEST_GUILESS_MAIN(tst_Processes)
#include "tst_processes.moc"
