#include "singleapp.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>

static const char serverKey[] = "ferrolin_install";

SingleApp::SingleApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // Every diagnostic names where it comes from.
    qSetMessagePattern(QStringLiteral("%{file}:%{line} %{function}: %{message}"));
}

bool SingleApp::exist()
{
    socket = new QLocalSocket(this);
    socket->connectToServer(QLatin1String(serverKey), QIODevice::ReadWrite);
    if (socket->waitForConnected(1000)) {
        qDebug() << "server exist";
        return true;
    }

    server = new QLocalServer(this);
    // A crashed instance leaves its endpoint behind; nobody answered on it, so it is ours.
    QLocalServer::removeServer(QLatin1String(serverKey));
    server->listen(QLatin1String(serverKey));
    connect(server, &QLocalServer::newConnection, this, &SingleApp::showUp);
    return false;
}
