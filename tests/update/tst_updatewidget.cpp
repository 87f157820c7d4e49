#include "httpserver.h"
#include "installrecord.h"
#include "sandbox.h"
#include "updatework.h"
#include "widget.h"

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
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("err"))->text(), QStringLiteral("获取更新文件列表失败！请重试！"));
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
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("err"))->text(), QStringLiteral("File list error!Please retry!"));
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

QTEST_MAIN(tst_UpdateWidget)
#include "tst_updatewidget.moc"
