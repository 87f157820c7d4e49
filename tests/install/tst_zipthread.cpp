// ZipThread: extractedPercent() reaching 100, each percent once, finished() after
// the last of them whatever the outcome, and the result kept for the window.

#include "sandbox.h"
#include "zipthread.h"
#include "zipwriter.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

class tst_ZipThread : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void run_data();
    void run();

private:
    std::unique_ptr<Sandbox> sandbox;
};

void tst_ZipThread::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_ZipThread::cleanup()
{
    sandbox.reset();
}

void tst_ZipThread::run_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("blockedTarget"); // a folder where a file should go
    QTest::addColumn<int>("expectedHighest");   // -1: no percent; below 100: never 100
    QTest::addColumn<int>("expectedExtracted");

    QTest::newRow("missing archive") << QStringList() << QString() << -1 << 0;
    QTest::newRow("folder and file") << QStringList{"bin/", "bin/a.dll"} << QString() << 100 << 2;
    QTest::newRow("only folders") << QStringList{"bin/", "lib/"} << QString() << 100 << 2;
    QTest::newRow("third of five fails")
        << QStringList{"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"} << QStringLiteral("c.dll") << 0 << 0;
}

void tst_ZipThread::run()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, blockedTarget);
    QFETCH(int, expectedHighest);
    QFETCH(int, expectedExtracted);

    const QString archive = sandbox->path(QStringLiteral("pkg/files.zip"));
    const QString dest = sandbox->path(QStringLiteral("Zorvane/ZorvaneTK/3.2.07045"));
    if (!entries.isEmpty()) {
        ZipWriter zip;
        for (const QString &entry : entries) {
            if (entry.endsWith(QLatin1Char('/')))
                zip.addDir(entry.toUtf8());
            else
                zip.addFile(entry.toUtf8(), QByteArray(5000, 'z') + entry.toUtf8());
        }
        QVERIFY(zip.save(archive));
    }
    if (!blockedTarget.isEmpty())
        QVERIFY(QDir().mkpath(dest + QLatin1Char('/') + blockedTarget));

    // Record the order in which the queued signals reach this (GUI) thread.
    QStringList events;
    QList<int> percents;
    ZipThread thread;
    connect(&thread, &ZipThread::extractedPercent, this, [&](int percent) {
        events << QStringLiteral("percent");
        percents << percent;
    });
    connect(&thread, &QThread::finished, this, [&] { events << QStringLiteral("finished"); });
    QSignalSpy finished(&thread, &QThread::finished);
    thread.setPaths(archive, dest);
    thread.start();
    // The spy sees finished() at once (a direct connection); the window's queued
    // slots run once this thread takes its events.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
    QCoreApplication::processEvents();

    QCOMPARE(events.last(), QStringLiteral("finished"));
    QCOMPARE(events.count(QStringLiteral("finished")), 1);
    // The two workers claim each percent atomically but send it on their own, so
    // the percents arrive once each, not necessarily in rising order.
    QList<int> sorted = percents;
    std::sort(sorted.begin(), sorted.end());
    QVERIFY2(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(), "a percent sent twice");
    QVERIFY(sorted.isEmpty() || (sorted.first() >= 0 && sorted.last() <= 100));
    if (expectedHighest < 0)
        QVERIFY(percents.isEmpty());
    else if (expectedHighest == 100)
        QCOMPARE(sorted.last(), 100);
    else
        QVERIFY(sorted.isEmpty() || sorted.last() < 100);
    QCOMPARE(thread.extracted().size(), expectedExtracted);
    if (expectedExtracted > 0)
        QVERIFY(QFile::exists(thread.extracted().last()));
}

QTEST_GUILESS_MAIN(tst_ZipThread)
#include "tst_zipthread.moc"
