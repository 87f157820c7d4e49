#include "channelreport.h"

#include "xfunc.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

ChannelReport::ChannelReport(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
}

QUrl ChannelReport::reportUrl(const QString &base, const QString &mark, const QString &macAddress,
                              const QString &cpu)
{
    QUrl url(base + QStringLiteral("/clientChannel/clientChannelInfo"));
    // QUrlQuery keeps the %XX sequences that escapeUrlPart made and encodes a
    // raw "&", "=" or "#" in the mark, so no value can add or cut a query item.
    // An unknown value is sent as "key=", never as a bare "key".
    const auto value = [](const QString &text) { return text.isNull() ? QString::fromLatin1("") : text; };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("mark"), value(mark));
    query.addQueryItem(QStringLiteral("macAddr"), value(XFunc::escapeUrlPart(macAddress)));
    query.addQueryItem(QStringLiteral("cpu"), value(XFunc::escapeUrlPart(cpu)));
    url.setQuery(query);
    return url;
}

QUrl ChannelReport::send(const QString &base, const QString &mark)
{
    HardwareInfo hardware;
    XFunc::getHardwareInfo(hardware);
    const QUrl url = reportUrl(base, mark, XFunc::getMacAddress(), hardware.cpu);
    QNetworkRequest request(url);
    // The type that Qt would send anyway for a POST; naming it spares the log a warning.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_manager->post(request, QByteArray());
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    connect(reply, &QNetworkReply::finished, this, &ChannelReport::answered);
    qDebug() << "qD" << url;
    return url;
}
