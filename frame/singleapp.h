#pragma once
// The application object of every program of the suite, with the guard that
// keeps a second program of the suite from starting.

#include <QApplication>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleApp : public QApplication
{
    Q_OBJECT
public:
    SingleApp(int &argc, char **argv);
    ~SingleApp() override;

    // True when another program of the suite answers on the shared key; otherwise
    // this process takes the key over (clearing a stale endpoint) and returns false.
    bool exist();

    // The endpoint's name or path (see Platform::localEndpointName).
    static QString endpoint();

signals:
    void showUp();

private:
    // Gives the key back: the endpoint and the lock file go. Runs when the
    // application object goes, and at exit() for a process that never returns
    // from main.
    void release();
    static void releaseAtExit();

    QLocalSocket *socket = nullptr;
    QLocalServer *server = nullptr;
    std::unique_ptr<QLockFile> lock;
};
