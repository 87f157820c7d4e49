#pragma once
// Runs one of the suite's programs unattended (--silent) in the sandbox, as a
// deployment script would, and keeps what it said: its exit code and its log.

#include <QString>
#include <QStringList>

class SilentProgram
{
public:
    // program: its path; the log goes to logFile (inside the sandbox's tmp, which
    // sandbox comparisons leave out).
    SilentProgram(const QString &program, const QString &logFile);

    // Runs it with "--silent", arguments and "--log <logFile>" in workingDir and
    // waits for its end. False when it did not end normally in time.
    bool run(const QStringList &arguments, const QString &workingDir);

    int exitCode() const { return code; }
    QString log() const;
    // Standard output and error together.
    QString output() const { return said; }

    // Every log line: "<ISO-8601 UTC time> <text>".
    static bool linesAreStamped(const QString &log);

private:
    QString path;
    QString logPath;
    int code = -1;
    QString said;
};
