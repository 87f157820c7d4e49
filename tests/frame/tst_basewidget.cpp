/*
 * Tests BaseWidget's profile loading and window behaviour. Profile cases write ZV.ini and
 * service.ini, or registry records, into the sandbox. They then run frameprobe, copied into a
 * sandbox folder, with "profile", and compare the JSON it prints. Registry cases first write a
 * machine-wide installDir under the Uninstall key and a per-user info JSON under
 * Software\Tessaly\<key>\Settings. Window cases let makeWindow record an installDir, build a
 * TestWindow in process, and then check the painted outline and how mouse drags move it. init
 * gives every case a fresh sandbox, and cleanup discards it.
 */
#include "basewidget.h"
#include "platform/registry.h"
#include "sandbox.h"
#include "xfunc.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QTextCodec>
#include <QtTest>

// The profile is read from beside the program, so profile cases run frameprobe
// copied into a folder of the sandbox; window cases run in-process.
class tst_BaseWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void profile_data();
    void profile();
    void registryFallback_data();
    void registryFallback();
    void installedRecordReadsBack();

    void outlineFollowsSize();
    void leftDragMovesByDisplacement();
    void rightPressDoesNotDrag();

private:
    // exitCode stays -1 when the probe could not be installed, did not finish in time or crashed,
    // which fails every caller's comparison with 0.
    struct ProbeResult
    {
        int exitCode = -1;
        QByteArray output;
        QJsonObject profile;
    };
    ProbeResult runProbe(const QString &dir);
    void writeMachineValue(const QString &key, const QString &name, const QVariant &value);
    void writeUserValue(const QString &key, const QString &name, const QVariant &value);

    QScopedPointer<Sandbox> sandbox;
};

void tst_BaseWidget::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_BaseWidget::cleanup()
{
    sandbox.reset();
}

tst_BaseWidget::ProbeResult tst_BaseWidget::runProbe(const QString &dir)
{
    ProbeResult result;
    const QString program = sandbox->installProgram(QStringLiteral("frameprobe"), dir);
    if (program.isEmpty())
        return result;
    QProcess process;
    process.setProcessEnvironment(sandbox->environment());
    process.start(program, {QStringLiteral("profile")});
    // A timeout or abnormal exit returns the default result, with empty output and an empty
    // profile.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput().trimmed();
    // Output that is not a JSON object gives an empty profile, so every lookup returns an
    // undefined value.
    result.profile = QJsonDocument::fromJson(result.output).object();
    return result;
}

void tst_BaseWidget::writeMachineValue(const QString &key, const QString &name, const QVariant &value)
{
    // The QSettings is destroyed on return, which writes the value back before the probe reads it.
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key));
    reg->setValue(name, value);
}

void tst_BaseWidget::writeUserValue(const QString &key, const QString &name, const QVariant &value)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\") + key));
    reg->setValue(name, value);
}

static const char uninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void tst_BaseWidget::profile_data()
{
    QTest::addColumn<QByteArray>("third");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("productKey");
    QTest::addColumn<bool>("chinese");

    QTest::newRow("standard, Chinese") << QByteArray() << QByteArray("zh_cn") << "ZorvaneTK" << true;
    QTest::newRow("Pintorel") << QByteArray("Pintorel") << QByteArray() << "ZorvanePN" << true;
    // The partner name is matched case-sensitively: "pintorel" keeps the standard key ZorvaneTK,
    // and any other partner does too.
    QTest::newRow("pintorel lower case") << QByteArray("pintorel") << QByteArray() << "ZorvaneTK" << true;
    QTest::newRow("other partner") << QByteArray("Lumenfield") << QByteArray() << "ZorvaneTK" << true;
    QTest::newRow("en_us") << QByteArray() << QByteArray("en_us") << "ZorvaneTK" << false;
    // Only the exact "en_us" turns Chinese off; "EN_US" and a bare "en" both count as Chinese.
    QTest::newRow("EN_US") << QByteArray() << QByteArray("EN_US") << "ZorvaneTK" << true;
    QTest::newRow("bare en") << QByteArray() << QByteArray("en") << "ZorvaneTK" << true;
}

void tst_BaseWidget::profile()
{
    QFETCH(QByteArray, third);
    QFETCH(QByteArray, lang);
    QFETCH(QString, productKey);
    QFETCH(bool, chinese);

    // Chinese names are stored in GB2312; read as UTF-8 they would come out garbled.
    const QString chineseName = QStringLiteral("渲染客户端");
    QTextCodec *gb2312 = QTextCodec::codecForName("GB2312");
    QVERIFY(gb2312);
    // The lines end in CRLF and the name is in GB2312 bytes. An empty third or lang leaves a key
    // with no value, such as "third=".
    const QByteArray ini = "[info]\r\nexe=Client.exe\r\nname=" + gb2312->fromUnicode(chineseName)
                           + "\r\nnameEN=Render Client\r\nthird=" + third + "\r\nmark=ch01\r\nlang=" + lang
                           + "\r\n";
    sandbox->writeFile(QStringLiteral("pkg/ZV.ini"), ini);
    sandbox->writeFile(QStringLiteral("pkg/service.ini"), "[server]\nbs=http://127.0.0.1:9/\n");

    const ProbeResult result = runProbe(QStringLiteral("pkg"));
    QCOMPARE(result.exitCode, 0);
    const QJsonObject p = result.profile;
    QCOMPARE(p.value("name").toString(), chineseName);
    QCOMPARE(p.value("exe").toString(), QStringLiteral("Client.exe"));
    QCOMPARE(p.value("nameEN").toString(), QStringLiteral("Render Client"));
    QCOMPARE(p.value("third").toString(), QString::fromLatin1(third));
    QCOMPARE(p.value("mark").toString(), QStringLiteral("ch01"));
    QCOMPARE(p.value("bs").toString(), QStringLiteral("http://127.0.0.1:9/"));
    // With a profile beside the program, no installDir is expected; only the registry rows below
    // fill it.
    QCOMPARE(p.value("installDir").toString(), QString());
    QCOMPARE(p.value("productKey").toString(), productKey);
    QCOMPARE(p.value("chinese").toBool(), chinese);
}

void tst_BaseWidget::registryFallback_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("recordedKey");
    QTest::addColumn<QVariant>("info");
    QTest::addColumn<bool>("silentExit");
    QTest::addColumn<QString>("expectedExe");
    QTest::addColumn<QString>("recordedDir"); // empty: the probe's own folder

    // Both records carry lang en_us, so the check at the end expects chinese to be false for them.
    const QString info = QStringLiteral(
        R"({"third":"","name":"Zorvane","nameEN":"Zorvane EN","exe":"ZorvaneTK.exe","mark":"m1","lang":"en_us"})");
    const QString pintorel = QStringLiteral(
        R"({"third":"Pintorel","name":"Zorvane","nameEN":"Zorvane EN","exe":"Pin.exe","mark":"m1","lang":"en_us"})");
    const QString installed = QStringLiteral("opt/ZorvaneTK/1.0.12345");
    QTest::newRow("standard folder, recorded") << installed << "ZorvaneTK" << QVariant(info) << false << "ZorvaneTK.exe" << QString();
    QTest::newRow("partner folder, recorded") << "opt/Partner/ZorvanePN/1.0.12345" << "ZorvanePN" << QVariant(pintorel) << false << "Pin.exe" << QString();
    // Silent rows expect exit code 0 and no output at all.
    QTest::newRow("standard folder, only partner recorded") << installed << "ZorvanePN" << QVariant(info) << true << "" << QString();
    QTest::newRow("no record at all") << installed << "" << QVariant() << true << "" << QString();
    // In these rows the recorded folder is still reported, but no exe is.
    QTest::newRow("unparsable info") << installed << "ZorvaneTK" << QVariant("{not json") << false << "" << QString();
    QTest::newRow("non-string member") << installed << "ZorvaneTK"
                                       << QVariant(R"({"exe":42,"name":["x"],"lang":"en_us"})") << false << "" << QString();
    QTest::newRow("info missing") << installed << "ZorvaneTK" << QVariant() << false << "" << QString();
    // Stored values that would lead a path elsewhere are ignored.
    QTest::newRow("stored exe climbs out") << installed << "ZorvaneTK"
                                           << QVariant(R"({"exe":"../../x.exe","name":"a/b","lang":"en_us"})")
                                           << false << "" << QString();
    // A recorded folder that is not one of the edition's version folders is no record.
    QTest::newRow("recorded folder is the root") << installed << "ZorvaneTK" << QVariant(info) << true << "" << "/";
    // A relative path is written verbatim as installDir and does not match the probe's absolute
    // folder.
    QTest::newRow("recorded folder is relative") << installed << "ZorvaneTK" << QVariant(info) << true
                                                 << "" << "ZorvaneTK/1.0.12345";
    QTest::newRow("recorded folder is the temporary folder") << installed << "ZorvaneTK" << QVariant(info) << true
                                                             << "" << "/tmp";
    // The probe sits in "current" rather than a folder named <version>.<stamp>, so the record is
    // not used.
    QTest::newRow("folder not named <version>.<stamp>") << "opt/ZorvaneTK/current" << "ZorvaneTK" << QVariant(info)
                                                        << true << "" << QString();
    // The folder belongs to ZorvanePN, but the stored info describes the standard edition.
    QTest::newRow("stored edition's key names another folder") << "opt/Partner/ZorvanePN/1.0.12345" << "ZorvanePN"
                                                               << QVariant(info) << true << "" << QString();
}

void tst_BaseWidget::registryFallback()
{
    QFETCH(QString, folder);
    QFETCH(QString, recordedKey);
    QFETCH(QVariant, info);
    QFETCH(bool, silentExit);
    QFETCH(QString, expectedExe);
    QFETCH(QString, recordedDir);

    // An empty recordedDir records the probe's own sandbox folder; otherwise the literal path,
    // such as "/", is written.
    const QString installDir = recordedDir.isEmpty() ? sandbox->path(folder) : recordedDir;
    // An empty key writes nothing, which gives the "no record at all" case.
    if (!recordedKey.isEmpty()) {
        writeMachineValue(QLatin1String(uninstallKey) + QLatin1Char('\\') + recordedKey,
                          QStringLiteral("installDir"), installDir);
        // An invalid QVariant leaves the per-user info unwritten, as in "info missing".
        if (info.isValid())
            writeUserValue(QStringLiteral("Software\\Tessaly\\%1\\Settings").arg(recordedKey),
                           QStringLiteral("info"), info);
    }

    const ProbeResult result = runProbe(folder);
    QCOMPARE(result.exitCode, 0);
    if (silentExit) {
        QCOMPARE(result.output, QByteArray());
        return;
    }
    QCOMPARE(result.profile.value("installDir").toString(), installDir);
    QCOMPARE(result.profile.value("exe").toString(), expectedExe);
    // Chinese is expected unless the info text contains en_us. For example, "{not json" expects
    // true, while the non-string-member row expects false.
    QCOMPARE(result.profile.value("chinese").toBool(), !info.toString().contains("en_us"));
}

void tst_BaseWidget::installedRecordReadsBack()
{
    // What the installer stores (compact JSON) is what a program without a profile reads.
    const QJsonObject stored{{"third", "Pintorel"}, {"name", QStringLiteral("渲染")}, {"nameEN", "Render"},
                             {"exe", "Pin.exe"}, {"mark", "pn"}, {"lang", "zh_cn"}};
    const QString text = XFunc::toJsonString(stored);
    // The installer's compact form keeps the whole record on one line.
    QVERIFY(!text.contains(QLatin1Char('\n')));
    writeUserValue(QStringLiteral("Software\\Tessaly\\ZorvanePN\\Settings"), QStringLiteral("info"), text);
    writeMachineValue(QLatin1String(uninstallKey) + QStringLiteral("\\ZorvanePN"), QStringLiteral("installDir"),
                      sandbox->path(QStringLiteral("opt/Pin/ZorvanePN/2.0.12345")));

    const ProbeResult result = runProbe(QStringLiteral("opt/Pin/ZorvanePN/2.0.12345"));
    QCOMPARE(result.exitCode, 0);
    // Every stored member, the Chinese name included, must come back with the same value.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        QCOMPARE(result.profile.value(it.key()), it.value());
    QCOMPARE(result.profile.value("productKey").toString(), QStringLiteral("ZorvanePN"));
}


class TestWindow : public BaseWidget
{
public:
    using BaseWidget::BaseWidget;
};

static QScopedPointer<TestWindow> makeWindow(Sandbox &sandbox)
{
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(
        QStringLiteral("HKEY_LOCAL_MACHINE\\") + QLatin1String(uninstallKey) + QStringLiteral("\\ZorvanePN")));
    // The install record is written and flushed by reset before the window is constructed.
    reg->setValue(QStringLiteral("installDir"), sandbox.path(QStringLiteral("opt")));
    reg.reset();
    return QScopedPointer<TestWindow>(new TestWindow);
}

// The outline is three 1-pixel rings; antialiasing spreads each over two pixel
// columns at half strength. The outermost and innermost columns hold one ring
// each; the middle ring is recovered from its composite with the inner one.
static void checkOutline(const QImage &image, int x0, int step, int y)
{
    // k counts pixels inward from the edge column x0, with step giving the direction.
    auto alphaAt = [&](int k) { return qreal(qAlpha(image.pixel(x0 + step * k, y))); };
    const qreal inner = 2 * alphaAt(3);
    // Column 2 holds half the middle ring composited over half the inner ring: alpha2 = inner/2 +
    // middle/2·(1 − inner/2/255). With inner 150 and middle 80, that is 75 + 40·0.706 ≈ 103.2, and
    // solving back gives 80.
    const qreal middle = 2 * (alphaAt(2) - inner / 2) / (1 - inner / 2 / 255);
    const qreal outer = 2 * alphaAt(0);
    QVERIFY2(qAbs(inner - 150) <= 3, qPrintable(QString::number(inner)));
    QVERIFY2(qAbs(middle - 80) <= 3, qPrintable(QString::number(middle)));
    QVERIFY2(qAbs(outer - 51) <= 3, qPrintable(QString::number(outer)));
    // Five pixels in, the window's interior must stay fully transparent.
    QCOMPARE(qAlpha(image.pixel(x0 + step * 5, y)), 0); // inside stays transparent
    const QRgb ink = image.pixel(x0 + step * 3, y);
    // Column 3's red channel, scaled by its alpha, must be within 2 of 40.
    QVERIFY(qAbs(qRed(ink) * 255 / qAlpha(ink) - 40) <= 2);
}

void tst_BaseWidget::outlineFollowsSize()
{
    auto window = makeWindow(*sandbox);
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

    // Two sizes check that the outline follows a resize rather than being painted once.
    for (const QSize size : {QSize(120, 80), QSize(300, 200)}) {
        window->resize(size);
        const QImage image = window->grab().toImage();
        QCOMPARE(image.size(), size);
        // The left edge is read rightward from column 0, the right edge leftward from column
        // width−1, both at mid height.
        checkOutline(image, 0, 1, size.height() / 2);                  // left edge
        checkOutline(image, size.width() - 1, -1, size.height() / 2);  // right edge
    }
}

static void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, QPoint global)
{
    // A release reports no buttons held, matching a real button-up.
    QMouseEvent event(type, w->mapFromGlobal(global), global, button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void tst_BaseWidget::leftDragMovesByDisplacement()
{
    auto window = makeWindow(*sandbox);
    window->resize(200, 100);
    window->move(100, 100);
    const QPoint start = window->pos();

    // The press at offset (40,30) is the drag anchor. A move to (65,20) shifts the window by
    // (25,−10), and a move to (100,90) by (60,60), both measured from the press rather than from
    // the previous move.
    sendMouse(window.data(), QEvent::MouseButtonPress, Qt::LeftButton, start + QPoint(40, 30));
    sendMouse(window.data(), QEvent::MouseMove, Qt::LeftButton, start + QPoint(65, 20));
    QCOMPARE(window->pos(), start + QPoint(25, -10));
    sendMouse(window.data(), QEvent::MouseMove, Qt::LeftButton, start + QPoint(100, 90));
    QCOMPARE(window->pos(), start + QPoint(60, 60));

    sendMouse(window.data(), QEvent::MouseButtonRelease, Qt::LeftButton, start + QPoint(100, 90));
    const QPoint released = window->pos();
    // After release, moving the mouse must leave the window where it is.
    sendMouse(window.data(), QEvent::MouseMove, Qt::NoButton, start + QPoint(150, 150));
    QCOMPARE(window->pos(), released);
}

void tst_BaseWidget::rightPressDoesNotDrag()
{
    auto window = makeWindow(*sandbox);
    window->resize(200, 100);
    window->move(100, 100);
    const QPoint start = window->pos();
    // A right-button press followed by a move must not shift the window.
    sendMouse(window.data(), QEvent::MouseButtonPress, Qt::RightButton, start + QPoint(40, 30));
    sendMouse(window.data(), QEvent::MouseMove, Qt::RightButton, start + QPoint(90, 80));
    QCOMPARE(window->pos(), start);
}

QTEST_MAIN(tst_BaseWidget)
#include "tst_basewidget.moc"
