#include "httpserver.h"
#include "installrecord.h"
#include "sandbox.h"
#include "updatework.h"
#include "widget.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

// The window in this process, offscreen. With no profile beside the test program
// the window takes its profile from the record, as the installed updater does;
// the test's folder does not name "ZorvaneTK", so that is the partner key's record.
// The recorded folder lies in the product folder of the stored edition's key.
class tst_UpdateWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listRequestNamesQuorrinOnly_data();
    void listRequestNamesQuorrinOnly();
    void englishWindow();
    void unusableRecordMakesNothing();
    void switchOverReasonIsShown();
    void closeLeavesNoHalfBuiltFolder_data();
    void closeLeavesNoHalfBuiltFolder();

private:
    void record(const QString &third, const QString &lang);

    QScopedPointer<Sandbox> sandbox;
    QScopedPointer<HttpServer> server;
    QString installDir;
};

void tst_UpdateWidget::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    server.reset(new HttpServer);
    server->route("/getVersionFile.htm", 404, "no such version");
    Widget::setServer(server->baseUrl() + QLatin1Char('/'));
    installDir = sandbox->path(QStringLiteral("apps/ZorvaneTK/1.0.0.11111"));
    QDir().mkpath(installDir);
    targetVersion = QStringLiteral("1.1.0");
}

void tst_UpdateWidget::cleanup()
{
    Widget::setServer(QString());
    server.reset();
    sandbox.reset();
}

void tst_UpdateWidget::record(const QString &third, const QString &lang)
{
    InstallRecord record(QStringLiteral("ZorvanePN"));
    InstallRecord::Installation installation;
    installation.profile = {QStringLiteral("Partner.exe"), QStringLiteral("佐凡渲染"), QStringLiteral("Zorvane Render"),
                            third, QStringLiteral("official"), lang};
    installation.version = QStringLiteral("1.0.0");
    installation.installDir = QDir::toNativeSeparators(installDir);
    QVERIFY(record.writeInstallation(installation));
}

void tst_UpdateWidget::listRequestNamesQuorrinOnly_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("Quorrin") << "Quorrin" << QByteArray("version=1.1.0&client=qrn");
    QTest::newRow("lower case") << "quorrin" << QByteArray("version=1.1.0");
    QTest::newRow("longer tag") << "QuorrinRender" << QByteArray("version=1.1.0");
    QTest::newRow("standard edition") << "" << QByteArray("version=1.1.0");
}

void tst_UpdateWidget::listRequestNamesQuorrinOnly()
{
    QFETCH(QString, third);
    QFETCH(QByteArray, query);
    record(third, QString());
    Widget window;
    QTRY_COMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().first().query(), query);
    // The run fails on the 404; the window then offers a retry.
    auto *button = window.findChild<QPushButton *>(QStringLiteral("update"));
    QTRY_VERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("更新"));
    // The fixed text, and why under it.
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("err"))->text(),
             QStringLiteral("获取更新文件列表失败！请重试！\n原因：the file list: the server answered 404"));
}

void tst_UpdateWidget::englishWindow()
{
    record(QString(), QStringLiteral("en_us"));
    BaseWidget profile;
    profile.isChinese();
    Widget window;
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Zorvane Render"));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("ut"))->text(), QStringLiteral("Updates"));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("label"))->styleSheet(),
             QStringLiteral("border-image: url(:/logo.png)"));
    auto *button = window.findChild<QPushButton *>(QStringLiteral("update"));
    QCOMPARE(button->text(), QStringLiteral("Updating"));
    QVERIFY(!button->isEnabled());
    // The new folder is a sibling of the installed one, named after the version.
    QVERIFY2(QRegularExpression(QStringLiteral("/ZorvaneTK/1\\.1\\.0\\.\\d{5}$"))
                 .match(QDir::fromNativeSeparators(window.newFolder()))
                 .hasMatch(),
             qPrintable(window.newFolder()));
    QTRY_COMPARE(button->text(), QStringLiteral("Update"));
    auto *err = window.findChild<QLabel *>(QStringLiteral("err"));
    QCOMPARE(err->text(), QStringLiteral("File list error!Please retry!\nReason: the file list: the server answered 404"));
    // Both lines fit the label, and it still sits between the bar and the button.
    QVERIFY2(err->sizeHint().height() <= err->height(), qPrintable(QString::number(err->sizeHint().height())));
    QVERIFY(err->geometry().top() >= window.findChild<QProgressBar *>(QStringLiteral("progressBar"))->geometry().bottom());
    QVERIFY(err->geometry().bottom() < button->geometry().top());
    BaseWidget::chinese = true;
}

void tst_UpdateWidget::unusableRecordMakesNothing()
{
    // A version folder outside a product folder: the window neither asks the
    // server nor makes a folder, and offers nothing to press.
    installDir = sandbox->path(QStringLiteral("apps/Clients/1.0.0.11111"));
    QDir().mkpath(installDir);
    record(QString(), QString());
    const QStringList before = QDir(sandbox->path(QStringLiteral("apps"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Widget window;
    QVERIFY(window.newFolder().isEmpty());
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("update"))->isEnabled());
    QVERIFY(window.findChildren<QThread *>().isEmpty()); // no run was started
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(QDir(sandbox->path(QStringLiteral("apps"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void tst_UpdateWidget::switchOverReasonIsShown()
{
    // The package lacks the client, so the rename to the edition's name fails.
    record(QString(), QString());
    const QByteArray data = "d";
    server->route("/getVersionFile.htm", 200,
                  "<update><files><file path=\"/data/\" name=\"x.dll\" hashCode=\""
                      + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex() + "\"/></files></update>");
    server->route("/getVersionStream.htm?path=files//data//x.dll&version=1.1.0", 200, data);
    Widget window;
    auto *err = window.findChild<QLabel *>(QStringLiteral("err"));
    QTRY_VERIFY(!err->text().isEmpty());
    const QStringList lines = err->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("重命名文件失败！请重试！"));
    QVERIFY2(lines.last().startsWith(QStringLiteral("原因：")), qPrintable(lines.last()));
    // A long path is shortened on the screen; the whole reason is in the tool tip.
    QVERIFY2(err->toolTip().contains(QStringLiteral("ZorvaneTK.exe cannot be renamed to")), qPrintable(err->toolTip()));
    QVERIFY(err->sizeHint().width() <= err->width());
}

void tst_UpdateWidget::closeLeavesNoHalfBuiltFolder_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("kept");
    // A server that trickles never trips the stall timer: only the close button ends it.
    QTest::newRow("while a download trickles") << "running" << false;
    QTest::newRow("after a failure") << "failed" << false;
    QTest::newRow("after success") << "done" << true;
}

void tst_UpdateWidget::closeLeavesNoHalfBuiltFolder()
{
    QFETCH(QString, when);
    QFETCH(bool, kept);
    record(QString(), QString());
    const QByteArray client = "#!/bin/sh\n";
    const QByteArray data(4096, 'd');
    auto sha1 = [](const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex(); };
    server->route("/getVersionFile.htm", 200,
                  "<update><files><file path=\"/\" name=\"ZorvaneTK.exe\" hashCode=\"" + sha1(client)
                      + "\"/><file path=\"/data/\" name=\"x.dll\" hashCode=\"" + sha1(data) + "\"/></files></update>");
    server->route("/getVersionStream.htm?path=files///ZorvaneTK.exe&version=1.1.0", 200, client);
    HttpServer::Response body;
    body.body = data;
    if (when == QLatin1String("running")) {
        body.behaviour = HttpServer::Behaviour::Trickle;
        body.trickleMs = 50;
    } else if (when == QLatin1String("failed")) {
        body.status = 404;
    }
    server->route("/getVersionStream.htm?path=files//data//x.dll&version=1.1.0", body);

    QString folder;
    {
        Widget window;
        folder = QDir::fromNativeSeparators(window.newFolder());
        auto *button = window.findChild<QPushButton *>(QStringLiteral("update"));
        auto *closeBtn = window.findChild<QPushButton *>(QStringLiteral("closeBtn"));
        auto *err = window.findChild<QLabel *>(QStringLiteral("err"));
        if (when == QLatin1String("running")) {
            QTRY_VERIFY(!QDir(folder + QStringLiteral("/data")).entryList({QStringLiteral("x.dll.zvpart")}, QDir::Files).isEmpty());
            QVERIFY(!button->isEnabled());
        } else {
            QTRY_VERIFY(button->isEnabled());
        }
        if (when == QLatin1String("failed")) {
            QCOMPARE(err->text(), QStringLiteral("下载文件失败！请重试！\n原因：data/x.dll: the server answered 404"));
            // Until the window goes, a retry may reuse what is there.
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/ZorvaneTK.exe")));
            QVERIFY(QFileInfo::exists(folder + QStringLiteral(".partial")));
        }
        if (when == QLatin1String("done"))
            QCOMPARE(button->text(), QStringLiteral("完成"));
        QVERIFY(!closeBtn->isHidden());
        closeBtn->click();
        // The run has ended with the click: no temporary file is left.
        QCOMPARE(QDir(folder + QStringLiteral("/data")).entryList({QStringLiteral("*.zvpart*")}, QDir::Files),
                 QStringList());
    }
    QCOMPARE(QFileInfo::exists(folder), kept);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".partial")));
    QCOMPARE(QDir(QFileInfo(folder).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
             kept ? 2 : 1);
}

QTEST_MAIN(tst_UpdateWidget)
#include "tst_updatewidget.moc"
