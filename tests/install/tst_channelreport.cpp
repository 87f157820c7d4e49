/*
 * Tests the URL ChannelReport builds and the request it sends. reportUrl must yield the fixed path
 * followed by exactly three query items, in the order mark, macAddr, cpu. Each item is present
 * even when empty. ':' and the delimiters '&' and '=' are percent-encoded, spaces become %20, and
 * brackets, parentheses and '@' stay. postsOnceWithEmptyBody runs a local HttpServer and checks
 * that send issues a single POST with no body. Its query must equal the URL that send returned and
 * must carry this machine's MAC address and CPU as XFunc reports them.
 */
#include "channelreport.h"
#include "httpserver.h"
#include "sandbox.h"
#include "xfunc.h"

#include <QUrlQuery>
#include <QtTest>

// The report's request as the channel service sees it. The adapter choice and
// the escaping themselves are XFunc's and tested with it.
class tst_ChannelReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void queryOrderAndEscaping_data();
    void queryOrderAndEscaping();
    void postsOnceWithEmptyBody();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_ChannelReport::init()
{
    // Each test function gets its own sandbox, which cleanup destroys.
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_ChannelReport::cleanup()
{
    sandbox.reset();
}

void tst_ChannelReport::queryOrderAndEscaping_data()
{
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("typical") << QStringLiteral("official") << QStringLiteral("00:1A:2B:3C:4D:5E")
                             << QStringLiteral("[4]Intel(R) Core(TM) i5-6500 CPU @ 3.20GHz")
                             << QByteArray("mark=official&macAddr=00%3A1A%3A2B%3A3C%3A4D%3A5E"
                                           "&cpu=[4]Intel(R)%20Core(TM)%20i5-6500%20CPU%20@%203.20GHz");
    QTest::newRow("empty values keep their items")
        << QString() << QString() << QString() << QByteArray("mark=&macAddr=&cpu=");
    // A raw "&" or "=" in the mark must not make or cut an item.
    QTest::newRow("mark with delimiters") << QStringLiteral("a&cpu=x") << QString() << QStringLiteral("c")
                                          << QByteArray("mark=a%26cpu%3Dx&macAddr=&cpu=c");
}

void tst_ChannelReport::queryOrderAndEscaping()
{
    QFETCH(QString, mark);
    QFETCH(QString, mac);
    QFETCH(QString, cpu);
    QFETCH(QByteArray, query);
    const QUrl url = ChannelReport::reportUrl(QStringLiteral("http://channel.example:8080"), mark, mac, cpu);
    // The path is appended to the base URL, and toEncoded exposes the percent-encoding exactly as
    // it goes on the wire.
    QCOMPARE(url.toEncoded(),
             QByteArray("http://channel.example:8080/clientChannel/clientChannelInfo?") + query);
}

void tst_ChannelReport::postsOnceWithEmptyBody()
{
    HttpServer server;
    QVERIFY(server.isListening());
    // The server answers the report path with 200 "ok", like the channel service.
    server.route("/clientChannel/clientChannelInfo", 200, "ok");
    ChannelReport report;
    const QUrl sent = report.send(server.baseUrl(), QStringLiteral("official"));
    // send is asynchronous. QTRY_COMPARE keeps the event loop running until exactly one request
    // has arrived, or its default timeout runs out.
    QTRY_COMPARE(server.requests().size(), 1);

    const HttpServer::Request request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QByteArray("/clientChannel/clientChannelInfo"));
    QVERIFY(request.body.isEmpty());
    // The query the server received must match, byte for byte, the fully encoded query of the URL
    // that send returned.
    QCOMPARE(request.query(), sent.query(QUrl::FullyEncoded).toUtf8());

    const QList<QByteArray> items = request.query().split('&');
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0], QByteArray("mark=official"));
    const QString mac = XFunc::getMacAddress();
    QCOMPARE(items[1], "macAddr=" + XFunc::escapeUrlPart(mac).toUtf8());
    // A chosen MAC has five colons, so it yields five %3A. An empty MAC yields none.
    QCOMPARE(items[1].count("%3A"), mac.isEmpty() ? 0 : 5);
    QVERIFY(!items[1].contains(':'));
    QVERIFY(items[2].startsWith("cpu="));
    HardwareInfo hardware;
    XFunc::getHardwareInfo(hardware);
    // Decoding the cpu item gives back exactly the description getHardwareInfo produces.
    QCOMPARE(QUrl::fromPercentEncoding(items[2].mid(4)), hardware.cpu);
    if (!hardware.cpu.isEmpty())
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d+\\]\\S")).match(hardware.cpu).hasMatch());
}

// Only a QCoreApplication is created. No widgets are involved.
QTEST_GUILESS_MAIN(tst_ChannelReport)
#include "tst_channelreport.moc"
