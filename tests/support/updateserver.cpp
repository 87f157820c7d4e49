/*
 * Renders an nginx configuration into a prefix with the deploy/nginx serve script, starts nginx in
 * the foreground from that prefix and polls the port until it accepts a connection. stop(), which
 * the destructor also calls, ends nginx with SIGTERM and, after a grace period, SIGKILL. baseUrl()
 * and accessLog() only build strings from the port and prefix that start() stored.
 */
#include "updateserver.h"

#include "sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {

QString nginxProgram()
{
    // Only these two folders are searched, not PATH.
    return QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

const char njsModule[] = "/usr/lib/nginx/modules/ngx_http_js_module.so";

} // namespace

UpdateServer::UpdateServer() = default;

UpdateServer::~UpdateServer()
{
    stop();
}

QString UpdateServer::missing()
{
    if (nginxProgram().isEmpty())
        return QStringLiteral("nginx is not installed (scripts/setup installs nginx and libnginx-mod-http-js)");
    if (!QFileInfo::exists(QLatin1String(njsModule)))
        return QStringLiteral("nginx's njs module is not installed (Debian: libnginx-mod-http-js)");
    return QString();
}

quint16 UpdateServer::freePort()
{
    QTcpServer probe;
    // 0 when listening fails; the probe closes when it goes out of scope, which frees the port
    // again.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool UpdateServer::start(const QString &root, const QString &prefix, quint16 port)
{
    prefixDir = prefix;
    portNumber = port;
    QDir().mkpath(prefix);
    QProcess render;
    render.start(Sandbox::sourceDir() + QStringLiteral("/deploy/nginx/serve"),
                 {QStringLiteral("render"), QStringLiteral("--root"), root, QStringLiteral("--port"),
                  QString::number(port), QStringLiteral("--prefix"), prefix});
    // A timeout, a failed start or a nonzero exit all fail, with the script's standard error as
    // the reason.
    if (!render.waitForFinished(20000) || render.exitCode() != 0) {
        error = QStringLiteral("serve render failed: ") + QString::fromLocal8Bit(render.readAllStandardError());
        return false;
    }

    nginx = std::make_unique<QProcess>();
    nginx->setProcessChannelMode(QProcess::ForwardedChannels);
    // "daemon off;" keeps nginx in the foreground as this QProcess's own child, so its state can
    // be watched and it can be stopped.
    nginx->start(nginxProgram(), {QStringLiteral("-p"), prefix, QStringLiteral("-c"), prefix + QStringLiteral("/nginx.conf"),
                                  QStringLiteral("-g"), QStringLiteral("daemon off;")});
    if (!nginx->waitForStarted(10000)) {
        error = QStringLiteral("nginx does not start: ") + nginx->errorString();
        return false;
    }
    // Up to 200 tries, each waiting up to 100 ms to connect and then 50 ms with events processed:
    // about 30 s in all.
    for (int i = 0; i < 200; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        // An nginx that has already exited, for example over a bad configuration, ends the wait
        // early.
        if (nginx->state() == QProcess::NotRunning)
            break;
        QTest::qWait(50);
    }
    error = QStringLiteral("nginx does not answer; see the error.log in ") + prefix;
    return false;
}

void UpdateServer::stop()
{
    if (nginx && nginx->state() != QProcess::NotRunning) {
        ::kill(pid_t(nginx->processId()), SIGTERM);
        // nginx gets 10 s to shut down on SIGTERM before it is killed.
        if (!nginx->waitForFinished(10000))
            nginx->kill();
        nginx->waitForFinished();
    }
    // The process object is dropped, so a second stop() or the destructor finds nothing to do.
    nginx.reset();
}

QString UpdateServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(portNumber);
}

QString UpdateServer::accessLog() const
{
    return prefixDir + QStringLiteral("/logs/access.log");
}
