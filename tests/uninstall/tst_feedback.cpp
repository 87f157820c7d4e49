// The feedback client as the window runs it: the reasons the service offers land
// on the check boxes, and the user's choice goes back as compact JSON, against a
// loopback service that may answer badly or not at all.

#include "httpserver.h"
#include "installedclient.h"
#include "sandbox.h"
#include "widget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// init gives each row a fresh sandbox, a fresh loopback service and a default InstalledClient. The
// window is built only after the routes are set, so its reasons request meets them.
class tst_Feedback : public QObject
{
    Q_OBJECT
private slots:
    // Registered so that QSignalSpy can record finished(QNetworkReply *).
    void initTestCase() { qRegisterMetaType<QNetworkReply *>(); }
    void init();
    void cleanup();

    void reasons_data();
    void reasons();
    void submission_data();
    void submission();

private:
    std::unique_ptr<Widget> makeWidget(const QString &base);

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<HttpServer> server;
    InstalledClient client;
};

namespace {

const char reasonsPath[] = "/cms/uninstallReason/getPresent";
const char submissionPath[] = "/cms/uninstallReason/getUserUninstallReason";
// Listed in the same order as the texts and tips columns, so index i compares box i.
const char *const boxNames[] = {"check1", "check2", "check3", "check4", "checkOther"};

// For example, row(11, "慢", 1) gives {"id":11,"reason":"慢","order":1}; reason is inserted without
// escaping.
QByteArray row(int id, const char *reason, int order)
{
    return QByteArray("{\"id\":") + QByteArray::number(id) + ",\"reason\":\"" + reason + "\",\"order\":"
           + QByteArray::number(order) + "}";
}

// Two items give {"total":2,"rows":[a,b]}, and an empty list gives {"total":0,"rows":[]}.
QByteArray rows(const QList<QByteArray> &items)
{
    QByteArray joined;
    for (const QByteArray &item : items)
        joined += (joined.isEmpty() ? "" : ",") + item;
    return "{\"total\":" + QByteArray::number(items.size()) + ",\"rows\":[" + joined + "]}";
}

// Looked up by object name; returns null when the window has no such box.
QCheckBox *box(QWidget *window, const char *name)
{
    return window->findChild<QCheckBox *>(QLatin1String(name));
}

} // namespace

void tst_Feedback::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    server = std::make_unique<HttpServer>();
    QVERIFY(server->isListening());
    // Reset so a row's lang or third does not carry over into the next row.
    client = InstalledClient();
    client.installDir = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK/1.0.0.12345"));
}

void tst_Feedback::cleanup()
{
    server.reset();
    sandbox.reset();
    // makeWidget sets this static, so it is restored for the next row.
    BaseWidget::chinese = true;
}

std::unique_ptr<Widget> tst_Feedback::makeWidget(const QString &base)
{
    // The record is written under both product keys, so the window finds it whichever key it
    // reads.
    client.writeRecord({QStringLiteral("ZorvaneTK"), QStringLiteral("ZorvanePN")});
    client.writeFiles();
    // Set before construction, by the same rule the record uses for Language.
    BaseWidget::chinese = client.lang != QLatin1String("en_us");
    return std::make_unique<Widget>(base, nullptr);
}

void tst_Feedback::reasons_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<bool>("serviceDown");
    QTest::addColumn<QStringList>("texts"); // check1..check4, then checkOther
    QTest::addColumn<QStringList>("tips");

    const int normal = int(HttpServer::Behaviour::Normal);
    const QString none = QStringLiteral("无"), other = QStringLiteral("其他");
    // The texts the boxes keep when no reply is used.
    const QStringList untouched{none, none, none, none, other};
    // Tooltips stay empty when the reply is ignored or never arrives.
    const QStringList noTips{"", "", "", "", ""};
    // A reply that is used but has no rows leaves the texts alone and sets checkOther's tip to -1.
    const QStringList emptyList{"", "", "", "", "-1"};

    // Boxes follow ascending order, not arrival order: orders 1, 2 and 3 put ids 11, 12 and 13 on
    // check1 to check3.
    QTest::newRow("ordered 3, 1, 2")
        << 200 << rows({row(13, "贵", 3), row(11, "慢", 1), row(12, "难用", 2)}) << normal << false
        << QStringList{"慢", "难用", "贵", none, other} << QStringList{"11", "12", "13", "", "-1"};
    // There are only four boxes: orders 10 to 40 fill them, and 50 and 60 are dropped.
    QTest::newRow("six rows: the four smallest orders")
        << 200 << rows({row(6, "f", 60), row(5, "e", 50), row(4, "d", 40), row(3, "c", 30), row(2, "b", 20),
                        row(1, "a", 10)})
        << normal << false << QStringList{"a", "b", "c", "d", other} << QStringList{"1", "2", "3", "4", "-1"};
    // Order 1 appears twice: the second row replaces the first, so only two boxes are filled.
    QTest::newRow("same order twice: the later row, once")
        << 200 << rows({row(1, "first", 1), row(2, "second", 1), row(3, "third", 2)}) << normal << false
        << QStringList{"second", "third", none, none, other} << QStringList{"2", "3", "", "", "-1"};
    // Statuses 204 and 299 are used like 200, while 300 and 404 leave the boxes and tips
    // untouched.
    QTest::newRow("status 299 is used") << 299 << rows({row(9, "x", 1)}) << normal << false
                                        << QStringList{"x", none, none, none, other}
                                        << QStringList{"9", "", "", "", "-1"};
    QTest::newRow("status 204 is used, without rows") << 204 << QByteArray() << normal << false << untouched
                                                      << emptyList;
    QTest::newRow("status 300 is ignored") << 300 << rows({row(9, "x", 1)}) << normal << false << untouched
                                           << noTips;
    QTest::newRow("status 404 is ignored") << 404 << rows({row(9, "x", 1)}) << normal << false << untouched
                                           << noTips;
    // A body that is not JSON is treated as a used reply with no rows.
    QTest::newRow("body not JSON") << 200 << QByteArray("<html>busy</html>") << normal << false << untouched
                                   << emptyList;
    // Rows with a text id, no id, a non-text reason, a fractional id or no order are skipped, and
    // so are entries that are not objects; only id 9 is kept.
    QTest::newRow("rows without the expected members")
        << 200
        << rows({"{\"id\":\"5\",\"reason\":\"id as text\",\"order\":1}", "{\"reason\":\"no id\",\"order\":2}",
                 "{\"id\":6,\"reason\":7,\"order\":3}", "{\"id\":7.5,\"reason\":\"fraction\",\"order\":4}",
                 "{\"id\":8,\"reason\":\"no order\"}", "42", "[]", row(9, "kept", 9)})
        << normal << false << QStringList{"kept", none, none, none, other} << QStringList{"9", "", "", "", "-1"};
    // 4 << 20, that is 4194304 bytes of padding: the whole reply is ignored, its valid row
    // included.
    QTest::newRow("huge body") << 200
                               << "{\"rows\":[" + row(1, "a", 1) + "],\"pad\":\"" + QByteArray(4 << 20, 'x') + "\"}"
                               << normal << false << untouched << noTips;
    // The service takes the request and never answers.
    QTest::newRow("no reply: stalled") << 200 << rows({row(1, "a", 1)}) << int(HttpServer::Behaviour::Stall)
                                       << false << untouched << noTips;
    QTest::newRow("no reply: connection reset") << 200 << rows({row(1, "a", 1)})
                                                << int(HttpServer::Behaviour::Reset) << false << untouched << noTips;
    // The base URL points at a closed port, so no request reaches the service.
    QTest::newRow("no reply: service down") << 200 << QByteArray() << normal << true << untouched << noTips;
}

void tst_Feedback::reasons()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, behaviour);
    QFETCH(bool, serviceDown);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, tips);

    HttpServer::Response response;
    response.status = status;
    response.body = body;
    response.contentType = "application/json";
    response.behaviour = HttpServer::Behaviour(behaviour);
    server->route(reasonsPath, response);
    // Nobody listens on port 1 of the loopback address: the connection is refused.
    const QString base = serviceDown ? QStringLiteral("http://127.0.0.1:1") : server->baseUrl();

    auto window = makeWidget(base);
    auto *network = window->findChild<QNetworkAccessManager *>();
    QVERIFY(network);
    QSignalSpy finished(network, &QNetworkAccessManager::finished);
    // With no answer coming, the test waits until the service has seen the request, then checks
    // that nothing finished within 100 ms.
    if (HttpServer::Behaviour(behaviour) == HttpServer::Behaviour::Stall) {
        QTRY_COMPARE(server->requests().size(), 1);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
    } else {
        // Waits up to 10 s for the reply to finish, whether it succeeded or failed.
        QVERIFY(finished.count() > 0 || finished.wait(10000));
    }
    if (!serviceDown) {
        // Qt sends a GET again once after a reset connection.
        QVERIFY(!server->requests().isEmpty());
        for (const HttpServer::Request &request : server->requests()) {
            QCOMPARE(request.method, QByteArray("GET"));
            // Every request, a resent one included, is a GET of the reasons path with query
            // model=2.
            QCOMPARE(request.target, QByteArray(reasonsPath) + "?model=2");
        }
    }
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(box(window.get(), boxNames[i])->text(), texts.at(i));
        QCOMPARE(box(window.get(), boxNames[i])->toolTip(), tips.at(i));
    }
}

void tst_Feedback::submission_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("third");
    QTest::addColumn<bool>("usableReply");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<QString>("other"); // pasted into the text field
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QByteArray>("expected"); // null: nothing is sent

    // 60 copies of one CJK character plus 40 letters make 100 UTF-16 units; pasted adds 20 more,
    // which the window must cut off.
    const QString hundred = QString(60, QChar(0x4e0d)) + QString(40, QLatin1Char('a'));
    const QString pasted = hundred + QString(20, QLatin1Char('z'));
    // check2 carries id 7, the order-2 row, while check4 has no row and sends id 0. Keys appear
    // sorted because QJsonObject keeps them sorted.
    QTest::newRow("identifiers, and 0 for a box without a row")
        << "zh_cn" << "" << true << QStringList{"check2", "check4"} << "" << "" << QByteArray("{\"rows\":[{\"id\":7},{\"id\":0}]}");
    // The reasons route answers 404, so the boxes never receive ids.
    QTest::newRow("after an unusable reply every row is id 0")
        << "zh_cn" << "" << false << QStringList{"check1"} << "很慢" << "a@b.c"
        << QByteArray("{\"rows\":[{\"id\":0},{\"id\":0}]}");
    // With no box checked, the only row carries id 0, an empty contact and the first 100 units of
    // the pasted text.
    QTest::newRow("other cut at 100 units, empty contact")
        << "zh_cn" << "" << true << QStringList() << pasted << ""
        << "{\"rows\":[{\"contact\":\"\",\"id\":0,\"other\":\"" + hundred.toUtf8() + "\"}]}";
    QTest::newRow("other with contact")
        << "zh_cn" << "" << true << QStringList{"check1"} << "贵" << "user@mail.cn"
        << QByteArray("{\"rows\":[{\"id\":11},{\"contact\":\"user@mail.cn\",\"id\":0,\"other\":\"贵\"}]}");
    // A contact on its own adds no row.
    QTest::newRow("contact without other is not sent")
        << "zh_cn" << "" << true << QStringList{"check1"} << "" << "13800138000"
        << QByteArray("{\"rows\":[{\"id\":11}]}");
    // en_us with no third: the reason page is skipped, yet an empty list is posted.
    QTest::newRow("english: no reason page, empty rows")
        << "en_us" << "" << true << QStringList() << "" << "" << QByteArray("{\"rows\":[]}");
    // Rows with a non-empty third expect a null array, meaning no POST at all.
    QTest::newRow("partner edition sends nothing")
        << "zh_cn" << "Acme" << true << QStringList() << "" << "" << QByteArray();
    QTest::newRow("Pintorel sends nothing")
        << "en_us" << "Pintorel" << true << QStringList() << "" << "" << QByteArray();
}

void tst_Feedback::submission()
{
    QFETCH(QString, lang);
    QFETCH(QString, third);
    QFETCH(bool, usableReply);
    QFETCH(QStringList, checks);
    QFETCH(QString, other);
    QFETCH(QString, contact);
    QFETCH(QByteArray, expected);

    if (usableReply)
        server->route(reasonsPath, 200, rows({row(11, "慢", 1), row(7, "贵", 2)}));
    else
        server->route(reasonsPath, 404, "gone");
    server->route(submissionPath, 200, "{}");
    client.lang = lang;
    client.third = third;
    auto window = makeWidget(server->baseUrl());
    // Shown and exposed so that clicks and key presses reach the widgets.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *network = window->findChild<QNetworkAccessManager *>();
    QSignalSpy finished(network, &QNetworkAccessManager::finished);
    // The reasons reply must arrive before the boxes are clicked, since it sets their ids.
    QVERIFY(finished.wait(10000));

    window->findChild<QPushButton *>(QStringLiteral("uninstall"))->click();
    // Only zh_cn with an empty third shows the reason page; every other row goes straight to
    // removal.
    if (lang == QLatin1String("zh_cn") && third.isEmpty()) {
        for (const QString &name : qAsConst(checks))
            window->findChild<QCheckBox *>(name)->click();
        auto *text = window->findChild<QTextEdit *>(QStringLiteral("textEdit"));
        text->setFocus();
        text->insertPlainText(other);
        auto *phone = window->findChild<QLineEdit *>(QStringLiteral("phone"));
        phone->setFocus();
        // Typed key by key so the field's own input handling applies; the compare below checks
        // that nothing was dropped.
        QTest::keyClicks(phone, contact);
        QCOMPARE(phone->text(), contact);
        window->findChild<QPushButton *>(QStringLiteral("uninstall_commit"))->click();
    }
    // Removal must already be done right after the last click, without any waiting.
    QVERIFY(window->isRemovalDone());

    // Only POSTs count; the reasons GET is in the same request list.
    auto posts = [this] {
        QList<HttpServer::Request> found;
        const QList<HttpServer::Request> all = server->requests();
        for (const HttpServer::Request &request : all) {
            if (request.method == "POST")
                found << request;
        }
        return found;
    };
    if (expected.isNull()) {
        // Any stray submission gets 100 ms to arrive before the test asserts that none did.
        QTest::qWait(100);
        QCOMPARE(posts().size(), 0);
        return;
    }
    // The POST is sent asynchronously, so this waits until exactly one has arrived.
    QTRY_COMPARE(posts().size(), 1);
    const HttpServer::Request post = posts().at(0);
    QCOMPARE(post.target, QByteArray(submissionPath) + "?model=2");
    QCOMPARE(post.body, expected);
    bool json = false;
    // Header names are compared without regard to case; the value must be exactly
    // application/json.
    for (const auto &header : post.headers)
        json = json || (header.first.toLower() == "content-type" && header.second == "application/json");
    QVERIFY(json);
}

QTEST_MAIN(tst_Feedback)
#include "tst_feedback.moc"
