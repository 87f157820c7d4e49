#include "xsession.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

XSession::XSession() = default;

XSession::~XSession()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(3000);
        }
    }
}

QString XSession::missingTools()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    }
    return missing.join(QStringLiteral(", "));
}

bool XSession::start(int timeoutMs)
{
    // An X server that probes for a free display unlinks the socket it is about to
    // bind, so two starting at once can take a display from each other. Starts are
    // therefore taken in turn; the lock is machine-wide, as the sockets are.
    QLockFile startLock(QStringLiteral("/tmp/.zorvane-xvfb-start.lock"));
    startLock.setStaleLockTime(0);
    if (!startLock.tryLock(timeoutMs)) {
        m_error = QStringLiteral("another X server start holds /tmp/.zorvane-xvfb-start.lock");
        return false;
    }

    // Xvfb writes the display number it took to the descriptor -displayfd names:
    // here its standard output.
    m_server.setProgram(QStringLiteral("Xvfb"));
    // -noreset: by default the server resets when its last client leaves, and a
    // program that connects during the reset is refused.
    m_server.setArguments({QStringLiteral("-noreset"), QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("Xvfb did not start: %1").arg(m_server.errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    while (!output.contains('\n') && timer.elapsed() < timeoutMs) {
        if (m_server.state() == QProcess::NotRunning)
            break;
        m_server.waitForReadyRead(100);
        output += m_server.readAllStandardOutput();
    }
    bool ok = false;
    const int number = output.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb gave no display: %1").arg(QString::fromLocal8Bit(m_server.readAllStandardError()));
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

QProcessEnvironment XSession::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

bool XSession::run(const QString &program, const QStringList &arguments, QByteArray *output, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        m_error = QStringLiteral("%1 did not finish in %2 ms").arg(program).arg(timeoutMs);
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed: %3")
                      .arg(program, arguments.join(QLatin1Char(' ')),
                           QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

QList<qulonglong> XSession::windows(qint64 pid, const QString &titlePattern)
{
    // xdotool ORs its conditions unless told --all.
    QByteArray output;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
         QString::number(pid), QStringLiteral("--name"), titlePattern},
        &output);
    QList<qulonglong> result;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        bool ok = false;
        const qulonglong id = line.trimmed().toULongLong(&ok);
        if (ok)
            result << id;
    }
    return result;
}

qulonglong XSession::waitForWindow(qint64 pid, const QString &titlePattern, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        const QList<qulonglong> found = windows(pid, titlePattern);
        if (!found.isEmpty())
            return found.first();
        QThread::msleep(20);
    } while (timer.elapsed() < timeoutMs);
    return 0;
}

bool XSession::waitForNoWindow(qint64 pid, const QString &titlePattern, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        if (windows(pid, titlePattern).isEmpty())
            return true;
        QThread::msleep(20);
    } while (timer.elapsed() < timeoutMs);
    return false;
}

bool XSession::click(qulonglong window, int x, int y)
{
    // Two calls: a click that closes the window would make a combined call fail
    // on the window that is gone. No --sync: it can wait for ever when the pointer
    // is already there, and the server handles the move before the click anyway.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"),
                QString::number(window), QString::number(x), QString::number(y)})
           && run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
}

bool XSession::moveTo(qulonglong window, int x, int y)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                           QString::number(window), QString::number(x), QString::number(y)});
}

void XSession::clickNow()
{
    m_clicker.waitForFinished(5000); // the previous click's linger
    m_clicker.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    m_clicker.start(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
}

bool XSession::screenshot(const QString &file, qulonglong window)
{
    return run(QStringLiteral("import"),
               {QStringLiteral("-window"), window ? QString::number(window) : QStringLiteral("root"), file},
               nullptr, 30000);
}
