// The uninstaller's window: its form in both languages and editions, the rules
// that tie the reason controls together, and the way from the confirmation page
// to the finished view with its progress painted on the way.

#include "installedclient.h"
#include "readonlyfolder.h"
#include "sandbox.h"
#include "widget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// Each test builds a fresh Widget in this process from a record and files written into a new
// sandbox. cleanup() sets the static BaseWidget::chinese flag back to true, so the language one
// row chose does not reach the next row.
class tst_UninstallWidget : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void form();
    void texts_data();
    void texts();
    void commitNeedsACheckedBox();
    void textRule_data();
    void textRule();
    void otherAndText();
    void phone_data();
    void phone();
    void uninstallLeadsOn_data();
    void uninstallLeadsOn();
    void progressIsPainted();
    void leftoversAreShown_data();
    void leftoversAreShown();

private:
    // Writes the record and the client's files, then sets the language flag before the Widget is
    // built. Tests therefore set client.lang and client.third first, and anything that must be
    // present at construction, such as ZV.ico, must exist before the call.
    std::unique_ptr<Widget> makeWidget();

    // Made new in init() and dropped in cleanup(), so each row starts from a sandbox no earlier
    // row has touched.
    std::unique_ptr<Sandbox> sandbox;
    // Reset in init() and given a version folder inside the sandbox; rows change lang and third
    // before makeWidget() writes anything.
    InstalledClient client;
};

namespace {

template <typename T>
T *child(QWidget *window, const char *name)
{
    // findChild searches all descendants, not only direct children. A missing name, or one with
    // another type, returns null, and the warning says which name it was.
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

// Records the values the progress bar shows when it paints with no page above it.
class PaintWatcher : public QObject
{
public:
    // The stacked widget that covers the progress view. It must be set before the filter is
    // installed, because every paint event dereferences it.
    QWidget *pages = nullptr;
    // Values in the order they were painted, with repeats collapsed: paints showing 10, 10, 60
    // record {10, 60}.
    QList<int> painted;

protected:
    // Returns false, so the bar still paints normally. A paint counts only while the pages are
    // hidden, so a value drawn beneath the stacked widget is not recorded.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !pages->isVisible()) {
            // The cast holds only because the filter is installed on the progress bar alone.
            const int value = static_cast<QProgressBar *>(object)->value();
            if (painted.isEmpty() || painted.last() != value)
                painted << value;
        }
        return false;
    }
};

} // namespace

void tst_UninstallWidget::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    client = InstalledClient();
    // Only the path is set here; nothing is written until makeWidget().
    client.installDir = sandbox->path(QStringLiteral("opt/Zorvane/ZorvaneTK/1.0.0.12345"));
}

void tst_UninstallWidget::cleanup()
{
    sandbox.reset();
    // Restores the default that makeWidget() may have changed.
    BaseWidget::chinese = true;
}

std::unique_ptr<Widget> tst_UninstallWidget::makeWidget()
{
    // The record is written under two product names, ZorvaneTK and ZorvanePN.
    client.writeRecord({QStringLiteral("ZorvaneTK"), QStringLiteral("ZorvanePN")});
    client.writeFiles();
    // Only "en_us" turns the flag off; any other lang leaves the Chinese texts on. It is set
    // before construction so the widget is built in the row's language.
    BaseWidget::chinese = client.lang != QLatin1String("en_us");
    // No service: the reasons request fails at once and changes nothing.
    return std::make_unique<Widget>(QStringLiteral("http://127.0.0.1:1"), nullptr);
}

void tst_UninstallWidget::form()
{
    auto window = makeWidget();
    QCOMPARE(window->objectName(), QStringLiteral("Widget"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Widget"));
    QCOMPARE(window->size(), QSize(586, 386));

    // Geometries are relative to each object's parent, and the flow test's click points come from
    // them. For example, firstReason x = 3 frame + 90 (widget) + 10 (check1) + 7, and y = 3 + 40
    // (stackedWidget) + 40 (check1) + 8.
    const struct { const char *name; const char *className; QRect geometry; } layout[] = {
        {"uninstall_ok", "QPushButton", {130, 290, 310, 40}}, {"title", "QLabel", {25, 10, 181, 16}},
        {"label", "QLabel", {5, 10, 16, 16}},                 {"minBtn", "QPushButton", {520, 0, 28, 28}},
        {"closeBtn", "QPushButton", {550, 0, 28, 28}},        {"stackedWidget", "QStackedWidget", {0, 40, 580, 321}},
        {"label_bg", "QLabel", {135, 20, 308, 154}},          {"uninstall", "QPushButton", {135, 200, 140, 40}},
        {"cancel", "QPushButton", {300, 200, 140, 40}},       {"uninstall_commit", "QPushButton", {410, 280, 140, 40}},
        {"widget", "QWidget", {90, 0, 401, 261}},             {"label_2", "QLabel", {10, 10, 171, 21}},
        {"check1", "QCheckBox", {10, 40, 161, 16}},           {"check2", "QCheckBox", {180, 40, 161, 16}},
        {"check3", "QCheckBox", {10, 70, 161, 16}},           {"check4", "QCheckBox", {180, 70, 161, 16}},
        {"checkOther", "QCheckBox", {10, 100, 71, 16}},       {"textEdit", "QTextEdit", {10, 120, 340, 50}},
        {"label_3", "QLabel", {10, 180, 201, 21}},            {"phone", "QLineEdit", {10, 210, 340, 30}},
        {"label_bg_2", "QLabel", {130, 90, 306, 138}},        {"progressBar", "QProgressBar", {130, 250, 310, 10}},
        {"message", "QPlainTextEdit", {20, 50, 540, 230}},
    };
    for (const auto &item : layout) {
        QWidget *widget = child<QWidget>(window.get(), item.name);
        QVERIFY2(widget, item.name);
        // className() is compared exactly, so a subclass of the expected class fails.
        QCOMPARE(widget->metaObject()->className(), item.className);
        QCOMPARE(widget->geometry(), item.geometry);
    }

    // Bottom to top inside widget_2: the stacked widget covers the progress view.
    QStringList stacking;
    // QObject::children() lists widgets from bottom to top, and a raised widget moves to the end.
    // The last name is therefore the one drawn on top.
    const QObjectList children = child<QWidget>(window.get(), "widget_2")->children();
    for (const QObject *object : children) {
        if (object->isWidgetType())
            stacking << object->objectName();
    }
    // stackedWidget last means the pages cover progressBar, label_bg_2 and message until they are
    // hidden.
    QCOMPARE(stacking, QStringList({"progressBar", "uninstall_ok", "title", "label", "minBtn", "closeBtn",
                                    "label_bg_2", "message", "stackedWidget"}));

    // Start state: the confirmation page, no finish button or message, and commit disabled until a
    // reason is ticked.
    QCOMPARE(child<QStackedWidget>(window.get(), "stackedWidget")->currentIndex(), 0);
    QVERIFY(child<QWidget>(window.get(), "uninstall_ok")->isHidden());
    QVERIFY(child<QWidget>(window.get(), "message")->isHidden());
    QVERIFY(!child<QWidget>(window.get(), "uninstall_commit")->isEnabled());
    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());
    // The 30-character limit here is what the "at most 30" phone row relies on.
    QCOMPARE(child<QLineEdit>(window.get(), "phone")->maxLength(), 30);
    QCOMPARE(child<QLineEdit>(window.get(), "phone")->placeholderText(), QStringLiteral("电话/邮箱/QQ"));
    QCOMPARE(child<QWidget>(window.get(), "widget")->styleSheet(),
             QStringLiteral("font: 14px \"微软雅黑\";\ncolor: rgb(204, 204, 204);\n"));
    QCOMPARE(child<QWidget>(window.get(), "uninstall_commit")->styleSheet(),
             QStringLiteral("QPushButton{\nbackground-color:#167ef1;\nborder:0px;color:#fff;\nfont:14px;}\n"
                            "QPushButton:!enabled{\nbackground-color:#ccc;\n}"));
    QCOMPARE(child<QWidget>(window.get(), "closeBtn")->styleSheet(),
             QStringLiteral("QPushButton{\nborder:0px;\nbackground-repeat:notrepeat;\nbackground-position:center;\n"
                            "background-color:transparent;\n}\n\n/*关闭按钮*/\n#closeBtn{\n\tbackground-image: "
                            "url(:/close.png);\n}\n#closeBtn:hover{\n\tbackground-color:#e94b5b;\n}"));
    for (const char *name : {"uninstall", "cancel", "uninstall_commit", "uninstall_ok", "minBtn", "closeBtn"}) {
        auto *button = child<QPushButton>(window.get(), name);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!button->isFlat());
    }
    // The pictures are compiled in, at their sizes.
    const struct { const char *file; QSize size; } pictures[] = {
        {":/bg1.png", {308, 154}}, {":/bg1_third.png", {308, 154}}, {":/bg2.png", {306, 138}},
        {":/logo.png", {13, 14}},  {":/min.png", {20, 18}},         {":/close.png", {12, 12}},
    };
    // A missing resource loads as a null image whose size is 0 by 0, so an absent picture fails
    // here as well as a wrong size.
    for (const auto &picture : pictures)
        QCOMPARE(QImage(QLatin1String(picture.file)).size(), picture.size);
}

void tst_UninstallWidget::texts_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("third");
    QTest::addColumn<QStringList>("texts"); // title, uninstall, cancel, uninstall_commit, uninstall_ok

    const QStringList zh{"佐凡渲染", "卸载", "取消", "确定卸载", "卸载完成"};
    // In English, uninstall and uninstall_commit both read "Uninstall"; only the Chinese texts
    // tell them apart.
    const QStringList en{"Zorvane Render", "Uninstall", "Cancel", "Uninstall", "Finish"};
    QTest::newRow("chinese standard") << "zh_cn" << "" << zh;
    QTest::newRow("english standard") << "en_us" << "" << en;
    QTest::newRow("chinese partner") << "zh_cn" << "Acme" << zh;
    QTest::newRow("english partner") << "en_us" << "Acme" << en;
}

void tst_UninstallWidget::texts()
{
    QFETCH(QString, lang);
    QFETCH(QString, third);
    QFETCH(QStringList, texts);

    client.lang = lang;
    client.third = third;
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    // The folder must be made here, because writeFiles() only runs later inside makeWidget(), and
    // the icon has to exist when the widget is built.
    QDir().mkpath(client.installDir);
    QVERIFY(icon.save(client.installDir + QStringLiteral("/ZV.ico"), "ICO"));
    auto window = makeWidget();

    QCOMPARE(child<QLabel>(window.get(), "title")->text(), texts.at(0));
    const char *const names[] = {"uninstall", "cancel", "uninstall_commit", "uninstall_ok"};
    // names[i] is checked against texts[i + 1], because texts[0] is the title.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(child<QPushButton>(window.get(), names[i])->text(), texts.at(i + 1));
    auto *logo = child<QLabel>(window.get(), "label");
    auto *picture = child<QLabel>(window.get(), "label_bg");
    if (third.isEmpty()) {
        QCOMPARE(logo->styleSheet(), QStringLiteral("border-image: url(:/logo.png)"));
        QCOMPARE(picture->styleSheet(), QStringLiteral("background-image: url(:/bg1.png);"));
    } else {
        // The partner's own icon from the installation folder.
        const QPixmap shown = logo->pixmap(Qt::ReturnByValue);
        QVERIFY(!shown.isNull());
        // The pixel at the centre of the 16 by 16 icon proves the label shows this red file, not a
        // compiled-in logo.
        QCOMPARE(shown.toImage().pixelColor(8, 8), QColor(Qt::red));
        QCOMPARE(picture->styleSheet(), QStringLiteral("background-image: url(:/bg1_third.png);"));
    }
}

// Commit is enabled while at least one box is ticked. Traced: check2 on gives 1, check4 on gives
// 2, check2 off gives 1, check4 off gives 0 and commit disables. The same sequence runs with
// checkOther and check1.
void tst_UninstallWidget::commitNeedsACheckedBox()
{
    auto window = makeWidget();
    auto *commit = child<QPushButton>(window.get(), "uninstall_commit");
    auto box = [&window](const char *name) { return child<QCheckBox>(window.get(), name); };
    // Each step: a box to click, then whether commit is enabled.
    const struct { const char *box; bool enabled; } steps[] = {
        {"check2", true}, {"check4", true},     {"check2", true},      {"check4", false},
        {"checkOther", true}, {"check1", true}, {"checkOther", true}, {"check1", false},
    };
    for (const auto &step : steps) {
        // click() toggles the box and emits its signals, as a user's click would.
        box(step.box)->click();
        QVERIFY2(commit->isEnabled() == step.enabled, step.box);
    }
}

void tst_UninstallWidget::textRule_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursorAfter");

    // 100 'a' followed by 50 'b': if exactly the 'a's survive, the cut took the inserted tail.
    const QString a150 = QString(100, QLatin1Char('a')) + QString(50, QLatin1Char('b'));
    QTest::newRow("150 pasted into an empty field") << "" << 0 << a150 << QString(100, QLatin1Char('a')) << 100;
    QTest::newRow("exactly 100 stay") << "" << 0 << QString(100, QChar(0x5b57)) << QString(100, QChar(0x5b57)) << 100;
    // 90 x with the cursor at 10, plus 20 P, gives 110, 10 too many. The last 10 P go, which
    // leaves 10 x, 10 P, 80 x, with the cursor after the kept P at 20.
    QTest::newRow("pasted in the middle: the excess ends at the cursor")
        << QString(90, QLatin1Char('x')) << 10 << QString(20, QLatin1Char('P'))
        << QString(10, QLatin1Char('x')) + QString(10, QLatin1Char('P')) + QString(80, QLatin1Char('x')) << 20;
    // A full field refuses the typed character, and the cursor stays at 100.
    QTest::newRow("one typed at the end of a full field") << QString(100, QLatin1Char('x')) << 100 << "y"
                                                          << QString(100, QLatin1Char('x')) << 100;
}

void tst_UninstallWidget::textRule()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, inserted);
    QFETCH(QString, after);
    QFETCH(int, cursorAfter);

    auto window = makeWidget();
    auto *text = child<QTextEdit>(window.get(), "textEdit");
    text->setPlainText(before);
    QTextCursor at = text->textCursor();
    // setPosition moves only the copy, so setTextCursor is needed before the insert lands at
    // `cursor`.
    at.setPosition(cursor);
    text->setTextCursor(at);
    text->insertPlainText(inserted);
    QCOMPARE(text->toPlainText(), after);
    QCOMPARE(text->textCursor().position(), cursorAfter);
    // Text left in the field always ticks checkOther, and with it commit, even when every row
    // started unticked.
    QVERIFY(child<QCheckBox>(window.get(), "checkOther")->isChecked());
    QVERIFY(child<QPushButton>(window.get(), "uninstall_commit")->isEnabled());
}

void tst_UninstallWidget::otherAndText()
{
    auto window = makeWidget();
    auto *text = child<QTextEdit>(window.get(), "textEdit");
    auto *other = child<QCheckBox>(window.get(), "checkOther");
    auto *commit = child<QPushButton>(window.get(), "uninstall_commit");

    text->insertPlainText(QStringLiteral("太贵"));
    QVERIFY(other->isChecked());
    // The rule runs both ways: unticking empties the text, and emptying the text below unticks the
    // box.
    other->click(); // unticking "other" empties the field
    QVERIFY(!other->isChecked());
    QVERIFY(text->toPlainText().isEmpty());
    QVERIFY(!commit->isEnabled());

    text->insertPlainText(QStringLiteral("x"));
    QVERIFY(other->isChecked());
    text->selectAll();
    QTest::keyClick(text, Qt::Key_Delete); // emptying the field unticks "other"
    QVERIFY(!other->isChecked());
    QVERIFY(!commit->isEnabled());
}

void tst_UninstallWidget::phone_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    QTest::newRow("digits") << "13800138000" << "13800138000";
    QTest::newRow("mail") << "user.name@mail.cn" << "user.name@mail.cn";
    // Only digits and letters survive per key: "+86 138-0013" keeps 861380013.
    QTest::newRow("space, plus and minus refused") << "+86 138-0013" << "861380013";
    QTest::newRow("other characters refused") << "a_b#c!d" << "abcd";
    QTest::newRow("at most 30") << QString(35, QLatin1Char('7')) << QString(30, QLatin1Char('7'));
}

void tst_UninstallWidget::phone()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    auto window = makeWidget();
    auto *phone = child<QLineEdit>(window.get(), "phone");
    // keyClicks types one key at a time, so each character meets the input rules and the
    // 30-character limit separately; 35 sevens stop at 30.
    QTest::keyClicks(phone, typed);
    QCOMPARE(phone->text(), kept);
}

void tst_UninstallWidget::uninstallLeadsOn_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("third");
    QTest::addColumn<bool>("reasonPage");

    QTest::newRow("chinese standard: the reason page") << "zh_cn" << "" << true;
    QTest::newRow("english standard: removal at once") << "en_us" << "" << false;
    // Only the Chinese standard edition shows the reason page; English or a partner name goes
    // straight to removal.
    QTest::newRow("partner: removal at once") << "zh_cn" << "Acme" << false;
}

void tst_UninstallWidget::uninstallLeadsOn()
{
    QFETCH(QString, lang);
    QFETCH(QString, third);
    QFETCH(bool, reasonPage);

    client.lang = lang;
    client.third = third;
    auto window = makeWidget();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // No waiting follows, so the checks below rely on the removal finishing before click()
    // returns.
    child<QPushButton>(window.get(), "uninstall")->click();

    if (reasonPage) {
        // Index 1 is the reason page; the version folder is still there because nothing has been
        // removed yet.
        QCOMPARE(child<QStackedWidget>(window.get(), "stackedWidget")->currentIndex(), 1);
        QVERIFY(!window->isRemovalDone());
        QVERIFY(QFileInfo::exists(client.installDir));
        return;
    }
    // Done: the finish button and the close button show; the bar is full and hidden.
    QVERIFY(window->isRemovalDone());
    QVERIFY(!QFileInfo::exists(client.installDir));
    QVERIFY(child<QWidget>(window.get(), "uninstall_ok")->isVisible());
    QVERIFY(child<QWidget>(window.get(), "closeBtn")->isVisible());
    QVERIFY(!child<QWidget>(window.get(), "minBtn")->isVisible());
    QVERIFY(!child<QWidget>(window.get(), "progressBar")->isVisible());
    QVERIFY(!child<QWidget>(window.get(), "stackedWidget")->isVisible());
    QVERIFY(child<QWidget>(window.get(), "label_bg_2")->isVisible());
    QVERIFY(!child<QWidget>(window.get(), "message")->isVisible());
    QCOMPARE(child<QPushButton>(window.get(), "uninstall_ok")->text(),
             lang == QLatin1String("en_us") ? QStringLiteral("Finish") : QStringLiteral("卸载完成"));
}

void tst_UninstallWidget::progressIsPainted()
{
    client.lang = QStringLiteral("en_us");
    auto window = makeWidget();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    PaintWatcher watcher;
    watcher.pages = child<QWidget>(window.get(), "stackedWidget");
    auto *bar = child<QProgressBar>(window.get(), "progressBar");
    // Installed after exposure. Paints before the click show 0 under visible pages, so they are
    // not recorded either way.
    bar->installEventFilter(&watcher);
    child<QPushButton>(window.get(), "uninstall")->click();
    QVERIFY(window->isRemovalDone());
    // Every value reaches the screen, in order, uncovered by the pages.
    QCOMPARE(watcher.painted, QList<int>({10, 60, 40, 70, 100}));
}

void tst_UninstallWidget::leftoversAreShown_data()
{
    QTest::addColumn<QString>("lang");
    // "machine" or "user"; the last entry of each shown list is the button text.
    QTest::addColumn<QString>("hive"); // the one that is read-only
    QTest::addColumn<QStringList>("shown");

    const QString entry = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvaneTK");
    const QString run = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\ZorvaneTK.exe");
    const QString settings = QStringLiteral("HKEY_CURRENT_USER\\Software\\Tessaly\\ZorvaneTK");
    QTest::newRow("chinese, machine hive")
        << "zh_cn" << "machine" << QStringList{"卸载未完成", "卸载信息：" + entry, "开机启动项：" + run, "关闭"};
    QTest::newRow("english, machine hive")
        << "en_us" << "machine"
        << QStringList{"uninstallation is incomplete", "uninstall entry: " + entry, "autostart value: " + run, "Close"};
    QTest::newRow("chinese, user hive") << "zh_cn" << "user" << QStringList{"卸载未完成", "用户设置：" + settings, "关闭"};
    QTest::newRow("english, user hive")
        << "en_us" << "user" << QStringList{"uninstallation is incomplete", "user settings: " + settings, "Close"};
}

// A record that stays is no finished removal: the window names what is left and
// why in place of the picture, the button no longer says the removal is done,
// and the files still go.
void tst_UninstallWidget::leftoversAreShown()
{
    QFETCH(QString, lang);
    QFETCH(QString, hive);
    QFETCH(QStringList, shown);

    client.lang = lang;
    client.third = QStringLiteral("Acme"); // no reason page
    auto window = makeWidget();
    const QString file = hive == QLatin1String("machine") ? sandbox->machineHive() : sandbox->userHive();
    // makeWidget() ran before this, so only the removal meets the unwritable hive folder. Where
    // the folder cannot be made read-only, the row is skipped with the reason given.
    ReadOnlyFolder unwritable(QFileInfo(file).absolutePath());
    if (!unwritable.isReadOnly())
        QSKIP(qPrintable(unwritable.reason()));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QPushButton>(window.get(), "uninstall")->click();

    QVERIFY(window->isRemovalDone());
    QVERIFY(!QFileInfo::exists(client.installDir));
    auto *message = child<QPlainTextEdit>(window.get(), "message");
    QVERIFY(message->isVisible());
    QVERIFY(!child<QWidget>(window.get(), "label_bg_2")->isVisible());
    // The message and the button text are joined, so one contains() loop checks both, and "关闭" or
    // "Close" is found in the button.
    const QString text = message->toPlainText() + QLatin1Char('\n') + child<QPushButton>(window.get(), "uninstall_ok")->text();
    for (const QString &part : qAsConst(shown))
        QVERIFY2(text.contains(part), qPrintable(text));
    // The hive file is named with native separators, followed by " cannot be written".
    QVERIFY2(text.contains(QDir::toNativeSeparators(file) + QStringLiteral(" cannot be written")), qPrintable(text));
    // Neither language's finished text may appear in the message or on the button.
    QVERIFY(!text.contains(QStringLiteral("卸载完成")) && !text.contains(QStringLiteral("Finish")));
}

// QTEST_MAIN gives this test a full application, which widgets need. The flow test, which only
// drives an external program, runs GUI-less.
QTEST_MAIN(tst_UninstallWidget)
#include "tst_uninstallwidget.moc"
