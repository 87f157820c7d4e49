#pragma once
// A loopback HTTP/1.1 server for tests: answers each path as told, records every
// request, and can misbehave (stall, cut the body short, reset the connection,
// trickle the body a byte at a time) or send a compressed body.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class HttpServer : public QObject
{
    Q_OBJECT
public:
    // Trickle: the head at once, then one byte of the body every trickleMs.
    enum class Behaviour { Normal, Stall, Truncate, Reset, Trickle };

    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/plain; charset=utf-8";
        Behaviour behaviour = Behaviour::Normal;
        int trickleMs = 20;
        // Sent as Content-Encoding when set; the body is then sent as given
        // (see gzip()).
        QByteArray contentEncoding;
        // Answers "Range: bytes=N-" with 206 and the rest from byte N (416 past
        // the end), as a static file server does; otherwise ranges are ignored.
        bool ranges = false;
    };

    // data as a gzip stream, for a body sent with the encoding "gzip".
    static QByteArray gzip(const QByteArray &data);

    struct Request
    {
        QByteArray method;
        QByteArray target; // path and raw query, as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
        // The value of header name (case-insensitive); empty when it was not sent.
        QByteArray header(const QByteArray &name) const
        {
            for (const auto &h : headers) {
                if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                    return h.second;
            }
            return QByteArray();
        }
        QByteArray query() const { return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1); }
    };

    explicit HttpServer(QObject *parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    // Answers requests for path; a path with a query answers only that exact
    // target and wins over the bare path. Unknown paths get 404.
    void route(const QByteArray &path, const Response &response);
    void route(const QByteArray &path, int status, const QByteArray &body);

    QList<Request> requests() const { return m_requests; }

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void trickle(QTcpSocket *socket, const Response &response);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
};
