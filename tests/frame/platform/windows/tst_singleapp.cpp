#include "sandbox.h"

#include <QtTest>

// The single-instance guard across programs of the suite, on Windows' named pipes:
// real processes (frameprobe), each started from a folder of its own.
class tst_SingleApp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondProgramIsKeptOut();

private:
    // Starts "frameprobe single" in folder and returns its first line.
    QString probe(const QString &folder, QProcess *process);

    QScopedPointer<Sandbox> sandbox;
};

void tst_SingleApp::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_SingleApp::cleanup()
{
    sandbox.reset();
}

QString tst_SingleApp::probe(const QString &folder, QProcess *process)
{
    QDir().mkpath(folder);
    process->setWorkingDirectory(folder);
    process->start(Sandbox::binDir() + QStringLiteral("/frameprobe.exe"), {QStringLiteral("single")});
    if (!process->waitForStarted(30000))
        return QString();
    while (!process->canReadLine() && process->waitForReadyRead(30000)) {
    }
    return QString::fromLatin1(process->readLine()).trimmed();
}

void tst_SingleApp::secondProgramIsKeptOut()
{
    const QString first = sandbox->path(QStringLiteral("first"));
    const QString second = sandbox->path(QStringLiteral("second"));
    QProcess owner;
    QCOMPARE(probe(first, &owner), QStringLiteral("owner"));
    QProcess other;
    QCOMPARE(probe(second, &other), QStringLiteral("exist"));
    QVERIFY(other.waitForFinished(30000));
    // The endpoint is a pipe; its lock lies in the temporary folder, never in the
    // folder a program was started from (an installation or a package folder).
    QCOMPARE(QDir(first).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/ferrolin_install.lock")));

    // A killed owner leaves its lock behind; the next program takes the key over.
    owner.kill();
    QVERIFY(owner.waitForFinished(30000));
    QProcess next;
    QCOMPARE(probe(second, &next), QStringLiteral("owner"));
    next.kill();
    QVERIFY(next.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(tst_SingleApp)
#include "tst_singleapp.moc"
