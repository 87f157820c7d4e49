#pragma once
// The channel report: tells the maker's channel service which channel an
// installation came from, with the machine's hardware address and processor.

#include <QObject>
#include <QUrl>

class QNetworkAccessManager;

class ChannelReport : public QObject
{
    Q_OBJECT
public:
    explicit ChannelReport(QObject *parent = nullptr);

    // base + "/clientChannel/clientChannelInfo" with the query items "mark",
    // "macAddr" and "cpu" in this order; the last two percent-encode ":", "/", "?",
    // "&" and "=".
    static QUrl reportUrl(const QString &base, const QString &mark, const QString &macAddress,
                          const QString &cpu);

    // Fingerprints the machine and posts the report with an empty body. Returns
    // the address posted to; nothing waits for the answer.
    QUrl send(const QString &base, const QString &mark);

signals:
    // The answer to a report came, or its request failed.
    void answered();

private:
    QNetworkAccessManager *m_manager;
};
