#pragma once
// An unattended run of one of the programs (--silent): its options and its log.
// The log has one line per step, each with a UTC time stamp, the reasons the
// windows would show and percent progress lines, in UTF-8; "--log -" writes it
// to standard output. On a terminal a progress bar goes to standard error.

#include "exitcode.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class SingleApp;

class SilentRun
{
public:
    // True when the command line asks for an unattended run.
    static bool requested(int argc, char **argv);
    // Before the application object exists: an unattended run needs no display,
    // so it gets a platform plug-in that needs none, unless one was chosen.
    static void prepareProcess(int argc, char **argv);

    // arguments: the command line without the program; flags and valueOptions:
    // the program's own options without and with a value, besides --silent and
    // "--log FILE".
    SilentRun(const QStringList &arguments, const QStringList &flags = QStringList(),
              const QStringList &valueOptions = QStringList());

    // False (with errorString) for an unknown option, a missing value or a log
    // file that cannot be written; the run then ends with BadArguments.
    bool isValid() const { return error.isEmpty(); }
    QString errorString() const { return error; }

    // The start every unattended run shares, logged: the options are valid, at
    // most maxPositional plain arguments are given, and this process took the
    // suite's single-instance key. Success, or the code the run ends with.
    ExitCode begin(SingleApp &app, int maxPositional, const QString &title);

    bool isSet(const QString &flag) const { return setFlags.contains(flag); }
    QString value(const QString &option) const { return values.value(option); }
    QStringList positional() const { return rest; }

    // One log line: "<time> <text>".
    void step(const QString &text);
    // A progress line when the percent changed, and the terminal's bar.
    void progress(int percent);
    // The failure's line, with the reason when there is one; returns code.
    ExitCode fail(ExitCode code, const QString &message, const QString &reason = QString());
    // The last line; returns the process's exit status.
    int finish(ExitCode code);

private:
    void write(const QString &line);
    void drawBar(int percent);

    QSet<QString> setFlags;
    QHash<QString, QString> values;
    QStringList rest;
    QString error;
    QFile log;
    int lastPercent = -1;
    bool toStdout = false;
    bool bar = false;
    bool barShown = false;
};
