/*
 * Checks how SilentRun reads a command line, given one flag option (--yes) and one value option
 * (--dir), and the log it writes for an unattended run. logLines drives step, progress, fail and
 * finish, then reads the file back and requires every line to be a UTC timestamp, a space and a
 * text. unwritableLog expects construction itself to fail when the log's folder is missing.
 * requested builds a C-style argv by hand to test the static check that runs on raw arguments.
 */
#include "sandbox.h"
#include "silentrun.h"

#include <QDateTime>
#include <QFile>
#include <QtTest>

// The options and the log of an unattended run: what the command line may
// hold, and that the log is what a script can read back.
class tst_SilentRun : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void logLines();
    void unwritableLog();
    void requested_data();
    void requested();
};

void tst_SilentRun::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: valid
    QTest::addColumn<QStringList>("positional");
    // --silent is accepted here although it is in neither option list, so SilentRun knows it
    // without being told, as it knows --log in logLines.
    QTest::newRow("flags and a value") << QStringList({"--silent", "--yes", "--dir", "/apps", "1.0"}) << QString()
                                       << QStringList({"1.0"});
    // A value option takes the next argument as its value even when that argument starts with
    // "--", so --yes here is the value of --dir and not a flag.
    QTest::newRow("value that looks like an option") << QStringList({"--dir", "--yes"}) << QString() << QStringList();
    QTest::newRow("unknown option") << QStringList({"--silent", "--quiet"}) << "unknown option --quiet"
                                    << QStringList();
    QTest::newRow("missing value") << QStringList({"--silent", "--dir"}) << "--dir needs a value" << QStringList();
    // An empty string gives the same error as no value at all.
    QTest::newRow("empty value") << QStringList({"--dir", ""}) << "--dir needs a value" << QStringList();
    // The first fault is the one named, and the line is read to its end.
    QTest::newRow("two faults") << QStringList({"--a", "--b", "x"}) << "unknown option --a" << QStringList({"x"});
}

void tst_SilentRun::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QStringList, positional);
    const SilentRun run(arguments, {QStringLiteral("--yes")}, {QStringLiteral("--dir")});
    QCOMPARE(run.errorString(), error);
    QCOMPARE(run.isValid(), error.isEmpty());
    QCOMPARE(run.positional(), positional);
    // Only the first row starts with --silent and has no error, so only it has --yes set and --dir
    // equal to "/apps".
    if (arguments.first() == QLatin1String("--silent") && error.isEmpty()) {
        QVERIFY(run.isSet(QStringLiteral("--yes")));
        QCOMPARE(run.value(QStringLiteral("--dir")), QStringLiteral("/apps"));
    }
}

void tst_SilentRun::logLines()
{
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString path = sandbox.path(QStringLiteral("logs/setup.log"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    {
        SilentRun run({QStringLiteral("--log"), path});
        QVERIFY(run.isValid());
        run.step(QStringLiteral("安装到 C:\\Programme\\Zorvane"));
        // The first 40 writes a line; the second writes nothing; 140 is logged as "progress 100%",
        // so values above 100 are capped.
        run.progress(40);
        run.progress(40); // unchanged: no second line
        run.progress(140);
        // fail returns the code it was given, and its log line turns the newline in the message
        // into a space: "two\nlines" becomes "failed: two lines (reason: why)".
        QCOMPARE(run.fail(ExitCode::RecordNotWritable, QStringLiteral("two\nlines"), QStringLiteral("why")),
                 ExitCode::RecordNotWritable);
        // finish returns the number for RecordNotWritable, here 15, and logs "exit code 15".
        QCOMPARE(run.finish(ExitCode::RecordNotWritable), 15);
    }
    // The run was destroyed when its block ended, before the file is opened here.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList texts;
    for (const QString &line : lines) {
        // The first space-separated field must parse as an ISO date with milliseconds in UTC;
        // section(' ', 1) keeps the rest, spaces included, so the Chinese step text comes back
        // whole.
        const QDateTime stamp = QDateTime::fromString(line.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
        QVERIFY2(stamp.isValid() && stamp.timeSpec() == Qt::UTC, qPrintable(line));
        texts << line.section(QLatin1Char(' '), 1);
    }
    QCOMPARE(texts, QStringList({"安装到 C:\\Programme\\Zorvane", "progress 40%", "progress 100%",
                                 "failed: two lines (reason: why)", "exit code 15"}));
}

void tst_SilentRun::unwritableLog()
{
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString path = sandbox.path(QStringLiteral("no such folder/setup.log"));
    const SilentRun run({QStringLiteral("--silent"), QStringLiteral("--log"), path});
    QVERIFY(!run.isValid());
    // The error names the log's path with native separators, so on Windows the comparison uses
    // backslashes.
    QVERIFY2(run.errorString().contains(QDir::toNativeSeparators(path)), qPrintable(run.errorString()));
}

void tst_SilentRun::requested_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("silent");
    QTest::newRow("window") << QStringList({"1.0"}) << false;
    QTest::newRow("silent after the version") << QStringList({"1.0", "--silent"}) << true;
    // Only an exact "--silent" counts; "--silently" does not.
    QTest::newRow("only a look-alike") << QStringList({"--silently"}) << false;
}

void tst_SilentRun::requested()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, silent);
    // argv[0] is a program name, as in a real main. The UTF-8 bytes live in this list, and argv
    // holds pointers into them, so the list must outlive the call to requested.
    QList<QByteArray> bytes{QByteArrayLiteral("program")};
    for (const QString &argument : arguments)
        bytes << argument.toUtf8();
    QVector<char *> argv;
    for (QByteArray &argument : bytes)
        argv << argument.data();
    QCOMPARE(SilentRun::requested(argv.size(), argv.data()), silent);
}

QTEST_GUILESS_MAIN(tst_SilentRun)
#include "tst_silentrun.moc"
