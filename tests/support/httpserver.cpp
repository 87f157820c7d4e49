/*
 * A loopback HTTP/1.1 test server on a free port that records each request and answers from canned
 * routes. onReadyRead keeps a buffer per socket and splits complete requests off it by header end
 * and Content-Length. Each request is stored, announced, then handed to answer, which picks a
 * route, applies the response's behaviour (stall, reset, truncate, trickle), serves an open-ended
 * byte range and closes the connection after one answer. gzip wraps qCompress output into
 * gzip-format bytes.
 */
#include "httpserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <array>
#include <memory>

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString HttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void HttpServer::route(const QByteArray &path, const Response &response)
{
    // insert replaces an earlier response for the same key, so the last route set wins.
    m_routes.insert(path, response);
}

void HttpServer::route(const QByteArray &path, int status, const QByteArray &body)
{
    Response response;
    response.status = status;
    response.body = body;
    route(path, response);
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Removing the buffer here is what onReadyRead checks after answering to learn that
            // the socket went.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpServer::onReadyRead(QTcpSocket *socket)
{
    // operator[] makes an empty buffer on a socket's first data.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting on '\n' leaves a '\r' at each line end; trimmed() removes it from the request
        // line and from keys and values.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        // Without Content-Length the body is empty and a request is complete at its blank line.
        qsizetype length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({key, value});
            if (key.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // An incomplete body waits for more data; the head is parsed again on the next read.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        emit requestReceived();
        answer(socket, request);
        // A reset or close may already have dropped the socket and its buffer.
        if (!m_buffers.contains(socket))
            return;
    }
}

void HttpServer::answer(QTcpSocket *socket, const Request &request)
{
    // A route for the whole target (path and query) wins over one for the path.
    auto it = m_routes.constFind(request.target);
    if (it == m_routes.cend())
        it = m_routes.constFind(request.path());
    Response response;
    if (it == m_routes.cend()) {
        response.status = 404;
        response.body = "not found";
    } else {
        response = it.value();
    }

    switch (response.behaviour) {
    // Stalled and reset requests are still recorded in m_requests, as they were appended before
    // answering.
    case Behaviour::Stall:
        return; // never answers; the client has to give up by itself
    case Behaviour::Reset:
        socket->abort();
        return;
    default:
        break;
    }

    QByteArray contentRange;
    const QByteArray range = request.header("Range");
    if (response.ranges && response.status == 200 && range.startsWith("bytes=") && range.endsWith('-')) {
        const qint64 from = range.mid(6, range.size() - 7).toLongLong();
        const qint64 total = response.body.size();
        if (from >= total) {
            response.status = 416;
            response.body.clear();
            contentRange = "bytes */" + QByteArray::number(total);
        } else {
            response.status = 206;
            response.body = response.body.mid(int(from));
            contentRange = "bytes " + QByteArray::number(from) + '-' + QByteArray::number(total - 1) + '/'
                           + QByteArray::number(total);
        }
    }

    // The reason phrase is fixed; only the status code varies.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    if (!contentRange.isEmpty())
        head += "Content-Range: " + contentRange + "\r\n";
    if (!response.contentEncoding.isEmpty())
        head += "Content-Encoding: " + response.contentEncoding + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    // The head already announced the full length, so the client gets half the body, for example 9
    // of 19 bytes by integer division, before the close.
    if (response.behaviour == Behaviour::Truncate) {
        socket->write(response.body.left(response.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (response.behaviour == Behaviour::Trickle) {
        trickle(socket, response);
        return;
    }
    socket->write(response.body);
    socket->disconnectFromHost();
}

void HttpServer::trickle(QTcpSocket *socket, const Response &response)
{
    auto *timer = new QTimer(socket); // goes with the connection
    // The counter sits behind a shared pointer because the lambda is not mutable and must still
    // advance it between ticks.
    auto sent = std::make_shared<int>(0);
    const QByteArray body = response.body;
    // One byte is sent per tick, so a 5-byte body takes five ticks plus one more to disconnect.
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
        socket->flush();
    });
    timer->start(response.trickleMs);
}

namespace {

quint32 crc32(const QByteArray &data)
{
    // The table is built once, on the first call, from the reflected CRC-32 polynomial used by
    // gzip.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end gives the standard CRC-32 that gzip's
    // trailer holds.
    quint32 crc = 0xffffffffu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

QByteArray littleEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    // The bytes come out least significant first whatever the host's byte order.
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

QByteArray HttpServer::gzip(const QByteArray &data)
{
    // qCompress gives a 4-byte length, a zlib stream's 2-byte head, the deflate
    // data and a 4-byte Adler-32; gzip wants its own head and trailer around the
    // same deflate data.
    const QByteArray zlib = qCompress(data, 9);
    const QByteArray deflate = zlib.mid(6, zlib.size() - 10);
    const QByteArray head("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // The gzip trailer is the CRC-32 of the uncompressed data and its size modulo 2^32, both
    // little-endian.
    return head + deflate + littleEndian(crc32(data)) + littleEndian(quint32(data.size()));
}
