#include "platform/programs.h"
#include "sandbox.h"

#include <QtTest>

#include <sys/stat.h>

// The external programs' stand-ins: starting the client, batch files, permissions.
class tst_Programs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startProgramRunsInItsFolder();
    void batchFileExitCodeAndTimeout();
    void openPermissionsNeverWorldWritable();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_Programs::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_Programs::cleanup()
{
    sandbox.reset();
}

void tst_Programs::startProgramRunsInItsFolder()
{
    const QString client = sandbox->writeFile(QStringLiteral("opt/v1/Client.exe"), "#!/bin/sh\npwd > started\n");
    QVERIFY(QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(Platform::startProgram(client));
    QTRY_VERIFY(QFileInfo::exists(sandbox->path(QStringLiteral("opt/v1/started"))));
    QFile started(sandbox->path(QStringLiteral("opt/v1/started")));
    QTRY_VERIFY(started.size() > 0);
    QVERIFY(started.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(started.readAll()).trimmed(), sandbox->path(QStringLiteral("opt/v1")));

    QVERIFY(!Platform::startProgram(sandbox->path(QStringLiteral("opt/v1/missing.exe"))));
}

void tst_Programs::batchFileExitCodeAndTimeout()
{
    const QString ok = sandbox->writeFile(QStringLiteral("a.bat"), "echo done > a.out\nexit 3\n");
    QCOMPARE(Platform::runBatchFile(ok), 3);
    const QString slow = sandbox->writeFile(QStringLiteral("slow.bat"), "sleep 30\n");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(Platform::runBatchFile(slow, 300), -1);
    QVERIFY(timer.elapsed() < 10000);
}

static mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void tst_Programs::openPermissionsNeverWorldWritable()
{
    const QString product = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK"));
    const QString exe = sandbox->writeFile(product + QStringLiteral("/1.0/Client.exe"), "x");
    const QString data = sandbox->writeFile(product + QStringLiteral("/1.0/data/.hidden"), "h");
    QVERIFY(::chmod(QFile::encodeName(exe).constData(), 0555) == 0);
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0446) == 0); // "other" may already write
    QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), product + QStringLiteral("/1.0/link.lnk")));
    const mode_t target = modeOf(QStringLiteral("/etc/hostname"));

    QVERIFY(Platform::openPermissions(product));
    QCOMPARE(modeOf(exe), mode_t(0755));
    QCOMPARE(modeOf(data), mode_t(0644));
    QVERIFY(modeOf(product) & S_IWUSR);
    QVERIFY(!(modeOf(product) & S_IWOTH));
    QCOMPARE(modeOf(QStringLiteral("/etc/hostname")), target); // links are never followed
}

QTEST_GUILESS_MAIN(tst_Programs)
#include "tst_programs.moc"
