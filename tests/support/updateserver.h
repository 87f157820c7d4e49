#pragma once
// The update server of deploy/nginx for tests: a real nginx on a free 127.0.0.1
// port, with a prefix of its own, serving a published update tree; stopped by
// its process when the object goes.

#include <QProcess>
#include <QString>

#include <memory>

class UpdateServer
{
public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer &) = delete;
    UpdateServer &operator=(const UpdateServer &) = delete;

    // Empty when nginx and its njs module are installed, else a reason to skip.
    static QString missing();
    // A port nobody listens on now, for a server that must know it first.
    static quint16 freePort();

    // Renders the configuration for root into prefix and starts nginx on port;
    // false (with errorString) when it does not answer in time.
    bool start(const QString &root, const QString &prefix, quint16 port);
    void stop();

    QString baseUrl() const; // "http://127.0.0.1:<port>/"
    QString accessLog() const;
    QString errorString() const { return error; }

private:
    std::unique_ptr<QProcess> nginx;
    QString prefixDir;
    quint16 portNumber = 0;
    QString error;
};
