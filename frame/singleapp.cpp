#include "singleapp.h"

#include "platform/filemodes.h"
#include "platform/localendpoint.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <cstdlib>

static const char serverKey[] = "ferrolin_install";

// The application object that holds the key, for releaseAtExit().
static SingleApp *keyOwner = nullptr;

SingleApp::SingleApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // Every diagnostic names where it comes from.
    qSetMessagePattern(QStringLiteral("%{file}:%{line} %{function}: %{message}"));
    // The suite runs with administrator rights: nothing it makes may be left open
    // for other users to change, whatever umask it was started with.
    Platform::restrictNewFileModes();
}

SingleApp::~SingleApp()
{
    release();
}

void SingleApp::release()
{
    if (keyOwner == this)
        keyOwner = nullptr;
    if (server)
        server->close(); // removes the endpoint
    lock.reset();        // unlocks, which removes the lock file
}

void SingleApp::releaseAtExit()
{
    if (keyOwner)
        keyOwner->release();
}

QString SingleApp::endpoint()
{
    return Platform::localEndpointName(QLatin1String(serverKey));
}

bool SingleApp::exist()
{
    const QString name = endpoint();
    socket = new QLocalSocket(this);
    socket->connectToServer(name, QIODevice::ReadWrite);
    if (socket->waitForConnected(1000)) {
        qDebug() << "server exist";
        return true;
    }

    // Two programs started at the same moment both find no server; the lock, held
    // for the whole run, lets exactly one of them on. A lock whose owner died is
    // taken over.
    lock.reset(new QLockFile(Platform::localEndpointLockFile(QLatin1String(serverKey))));
    if (!lock->tryLock(0)) {
        qDebug() << "server exist: another program of the suite is starting" << lock->error();
        return true;
    }

    server = new QLocalServer(this);
    // A crashed instance leaves its endpoint behind; nobody answered on it, so it is ours.
    QLocalServer::removeServer(name);
    if (!server->listen(name))
        qWarning() << "single-instance endpoint" << name << "cannot be created:" << server->errorString()
                   << "- the lock alone keeps other programs of the suite out";
    connect(server, &QLocalServer::newConnection, this, &SingleApp::showUp);
    static const bool registered = std::atexit(&SingleApp::releaseAtExit) == 0;
    Q_UNUSED(registered);
    keyOwner = this;
    return false;
}
