/*
 * Runs a program from the command line without a window: it parses the options, opens an optional
 * log (a file, or standard output for "-"), and records steps, progress and failures as
 * timestamped lines, drawing a text bar on standard error when that is a terminal. A caller
 * constructs it from the arguments, calls begin to validate them and test for another instance,
 * reports through step, progress and fail, and returns finish's value. barShown records an
 * unfinished bar line, which finish, and step when logging to standard output, end first.
 */
#include "silentrun.h"

#include "platform/console.h"
#include "singleapp.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>

#include <cstdio>

namespace {

const char silentFlag[] = "--silent";
const char logOption[] = "--log";
const int barWidth = 40;

// Installed only while the bar is drawn: debug and info messages are dropped, and warnings and
// worse still reach standard error in Qt's format.
void quietDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

bool SilentRun::requested(int argc, char **argv)
{
    // Scans the raw argv before any application object exists, skipping index 0, the program's
    // name.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], silentFlag) == 0)
            return true;
    }
    return false;
}

void SilentRun::prepareProcess(int argc, char **argv)
{
    const char *platform = Platform::windowlessPlatform();
    // An explicit platform choice in the environment wins, and nothing is set where the platform
    // layer names no windowless platform.
    if (platform && requested(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", platform);
}

SilentRun::SilentRun(const QStringList &arguments, const QStringList &flags, const QStringList &valueOptions)
{
    // The whole line is read even past a fault, so the fault reaches the log.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        QString fault;
        if (argument == QLatin1String(silentFlag) || flags.contains(argument)) {
            setFlags.insert(argument);
        } else if (argument == QLatin1String(logOption) || valueOptions.contains(argument)) {
            // The next argument is always taken as the value, so "--log --silent" logs to a file
            // named "--silent" and does not set the flag.
            const QString value = i + 1 < arguments.size() ? arguments.at(++i) : QString();
            if (value.isEmpty())
                fault = QStringLiteral("%1 needs a value").arg(argument);
            else
                values.insert(argument, value);
        } else if (argument.startsWith(QLatin1String("--"))) {
            fault = QStringLiteral("unknown option %1").arg(argument);
        } else {
            rest << argument;
        }
        // Only the first fault is kept.
        if (error.isEmpty())
            error = fault;
    }

    const QString target = values.value(QLatin1String(logOption));
    if (target == QLatin1String("-")) {
        toStdout = log.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
        // A reader that goes away (| head) must not end the run half-way: the
        // lines are lost, the installation is not.
        Platform::ignoreBrokenPipe();
    } else if (!target.isEmpty()) {
        log.setFileName(target);
        // Appending keeps the lines of earlier runs; failing to open the log becomes the error
        // only when no argument fault came first.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append) && error.isEmpty())
            error = QStringLiteral("the log %1 cannot be written: %2")
                        .arg(QDir::toNativeSeparators(target), log.errorString());
    }
    bar = Platform::stderrIsTerminal();
    // The diagnostics would tear the bar apart; a script that captures standard
    // error still gets them.
    if (bar)
        qInstallMessageHandler(quietDebug);
}

ExitCode SilentRun::begin(SingleApp &app, int maxPositional, const QString &title)
{
    if (!isValid())
        return fail(ExitCode::BadArguments, error);
    // With maxPositional 1, the arguments "a b" fail and name "b".
    if (rest.size() > maxPositional)
        return fail(ExitCode::BadArguments, QStringLiteral("unexpected argument %1").arg(rest.at(maxPositional)));
    // At once, and before anything is read: the running program owns the machine.
    if (app.exist())
        return fail(ExitCode::AnotherInstance, QStringLiteral("another program of the suite is running"));
    step(title);
    return ExitCode::Success;
}

void SilentRun::write(const QString &line)
{
    qDebug().noquote() << "log:" << line;
    if (!log.isOpen())
        return;
    // Each line gets the UTC time in ISO form with milliseconds and is written as UTF-8, then
    // flushed so the log stays complete if the run ends abruptly.
    const QString stamped = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line;
    log.write(stamped.toUtf8() + '\n');
    log.flush();
}

void SilentRun::step(const QString &text)
{
    // A line in the middle of a bar would be torn by the bar's next redraw.
    if (barShown && toStdout) {
        std::fputc('\n', stderr);
        barShown = false;
    }
    write(text);
}

void SilentRun::progress(int percent)
{
    percent = qBound(0, percent, 100);
    // Values are clamped first (120 becomes 100), and a repeated percentage is not logged again,
    // so callers may report as often as they like.
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    write(QStringLiteral("progress %1%").arg(percent));
    if (bar)
        drawBar(percent);
}

void SilentRun::drawBar(int percent)
{
    // For 55 percent this gives 40*55/100 = 22 filled cells and 18 blanks; the leading "\r" makes
    // each draw overwrite the previous one.
    const int filled = barWidth * percent / 100;
    const QByteArray line = "\r[" + QByteArray(filled, '#') + QByteArray(barWidth - filled, ' ') + "] "
                            + QByteArray::number(percent) + "%";
    std::fputs(line.constData(), stderr);
    if (percent == 100)
        std::fputc('\n', stderr);
    std::fflush(stderr);
    barShown = percent != 100;
}

ExitCode SilentRun::fail(ExitCode code, const QString &message, const QString &reason)
{
    // Line breaks in the message and in the reason become spaces, so each failure stays on one log
    // line.
    const QString text = QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    write(reason.isEmpty() ? QStringLiteral("failed: %1").arg(text)
                           : QStringLiteral("failed: %1 (reason: %2)")
                                 .arg(text, QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    return code;
}

int SilentRun::finish(ExitCode code)
{
    if (barShown) {
        std::fputc('\n', stderr);
        barShown = false;
    }
    // The logged number is what exitStatus maps the code to, the same value main gets back.
    write(QStringLiteral("exit code %1").arg(exitStatus(code)));
    return exitStatus(code);
}
