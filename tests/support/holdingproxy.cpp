/*
 * Relays each connection accepted on a free loopback port to the target port, one Pipe per client
 * pairing its two sockets. Bytes the client sends before the upstream connection stands wait in
 * pending and are written once it connects. holdAfter arms a marker, and the first request chunk
 * containing it marks that pipe as watched. fromServer then passes the watched answer's head and
 * only the armed number of body bytes, and drops the rest.
 */
#include "holdingproxy.h"

#include <QTcpSocket>

struct HoldingProxy::Pipe
{
    QTcpSocket *client = nullptr;
    QTcpSocket *upstream = nullptr;
    QByteArray pending; // from the client before the upstream connection stands
    bool watching = false; // this connection carries the answer to hold
    QByteArray head;       // of the watched answer, until its end
    qint64 budget = -1;    // body bytes still to pass; -1 until the head is through
};

HoldingProxy::HoldingProxy(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_target(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HoldingProxy::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString HoldingProxy::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

void HoldingProxy::holdAfter(const QByteArray &marker, qint64 bodyBytes)
{
    m_marker = marker;
    m_bodyBytes = bodyBytes;
}

void HoldingProxy::onNewConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // The pipe lives as long as its client connection.
        auto *pipe = new Pipe;
        pipe->client = client;
        // The upstream socket is the client's child, so deleting the client deletes it too; the
        // Pipe itself goes through the destroyed connection below.
        pipe->upstream = new QTcpSocket(client);
        client->setParent(this);
        connect(client, &QObject::destroyed, this, [pipe] { delete pipe; });
        connect(pipe->upstream, &QTcpSocket::connected, this, [pipe] {
            pipe->upstream->write(pipe->pending);
            pipe->pending.clear();
        });
        connect(client, &QTcpSocket::readyRead, this, [this, pipe] {
            const QByteArray data = pipe->client->readAll();
            if (!m_marker.isEmpty() && data.contains(m_marker)) {
                // Clearing the marker makes the hold happen once: later requests carrying the same
                // marker pass through untouched.
                m_marker.clear();
                pipe->watching = true;
            }
            if (pipe->upstream->state() == QAbstractSocket::ConnectedState)
                pipe->upstream->write(data);
            else
                pipe->pending += data;
        });
        connect(pipe->upstream, &QTcpSocket::readyRead, this, [this, pipe] { fromServer(pipe); });
        // Either side closing ends both; deleting the client later frees the upstream and the Pipe
        // with it.
        connect(pipe->upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, this, [pipe] {
            pipe->upstream->abort();
            pipe->client->deleteLater();
        });
        pipe->upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }
}

void HoldingProxy::fromServer(Pipe *pipe)
{
    QByteArray data = pipe->upstream->readAll();
    if (!pipe->watching) {
        pipe->client->write(data);
        return;
    }
    // A budget of -1 means the head is still being gathered and nothing is forwarded until its
    // blank line. With bodyBytes 100 and 250 body bytes after the head, the head and 100 bytes go
    // out, the budget drops to 0 and 150 bytes are dropped.
    if (pipe->budget < 0) {
        pipe->head += data;
        const int end = pipe->head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        pipe->client->write(pipe->head.left(end + 4));
        data = pipe->head.mid(end + 4);
        pipe->budget = m_bodyBytes;
    }
    const qint64 pass = qMin<qint64>(pipe->budget, data.size());
    pipe->client->write(data.left(int(pass)));
    pipe->budget -= pass;
    // From here each later chunk passes zero bytes, since the budget stays 0.
    if (pipe->budget == 0)
        m_holding = true; // the rest is dropped: the client waits for it in vain
}
