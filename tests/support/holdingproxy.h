#pragma once
// A loopback TCP relay in front of a test server that can cut one answer short
// at a chosen byte and hold the connection there, as a network that stalls does:
// the client has what arrived and waits for the rest, so a test can kill it at a
// known point of a download.

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

class HoldingProxy : public QObject
{
    Q_OBJECT
public:
    // Relays every connection to 127.0.0.1:targetPort.
    explicit HoldingProxy(quint16 targetPort, QObject *parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    QString baseUrl() const; // "http://127.0.0.1:<port>/"

    // The answer to the next request whose head contains marker passes its head
    // and bodyBytes of its body; the rest is held back. Once.
    void holdAfter(const QByteArray &marker, qint64 bodyBytes);
    // True once an answer has been held.
    bool holding() const { return m_holding; }

private:
    struct Pipe;
    void onNewConnection();
    void fromServer(Pipe *pipe);

    QTcpServer m_server;
    quint16 m_target;
    QByteArray m_marker;
    qint64 m_bodyBytes = 0;
    bool m_holding = false;
};
