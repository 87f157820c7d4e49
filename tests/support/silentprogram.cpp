/*
 * Starts a program with --silent and --log and waits for it inside an event loop, so servers in
 * the same process keep answering it. Its merged output and exit code are kept for the accessors.
 * The log file is deleted before each run, so log() only ever shows the latest run's log.
 */
#include "silentprogram.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QProcess>

SilentProgram::SilentProgram(const QString &program, const QString &logFile)
    : path(program)
    , logPath(logFile)
{
}

bool SilentProgram::run(const QStringList &arguments, const QString &workingDir)
{
    QFile::remove(logPath);
    QProcess process;
    // Merged channels let a single readAll() return standard output and error together.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingDir);
    // Unattended runs need no display; none is given, so a run that wanted one fails.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing both variables means the program has no display to connect to.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(path, QStringList{QStringLiteral("--silent")} + arguments
                            + QStringList{QStringLiteral("--log"), logPath});
    // The test's own servers answer the program meanwhile: wait in an event loop.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The 2-minute limit ends the wait even when the process never finishes.
    limit.start(120000);
    // A process that has already stopped, for example after a failed start, would otherwise keep
    // the loop waiting for the whole limit.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // A failed start also leaves the state NotRunning, so the error check keeps it from counting
    // as an end.
    const bool ended = process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart;
    if (!ended) {
        // Only a process still running after the limit gets here; it is killed and given 3 s to
        // go.
        process.kill();
        process.waitForFinished(3000);
    }
    said = QString::fromUtf8(process.readAll());
    // A crash or a kill is reported as -1 rather than as whatever exit code QProcess holds.
    code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ended && process.exitStatus() == QProcess::NormalExit;
}

QString SilentProgram::log() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool SilentProgram::linesAreStamped(const QString &log)
{
    // Empty lines are skipped, and the first space-separated word of each remaining line must
    // parse as an ISO date and time with milliseconds.
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!QDateTime::fromString(line.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs).isValid())
            return false;
    }
    // A log with no lines at all counts as unstamped.
    return !lines.isEmpty();
}
