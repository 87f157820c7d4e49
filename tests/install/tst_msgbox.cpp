// MsgBox and MsgTool: the form in both languages, and the answer each button and
// each way of closing gives.

#include "msgbox.h"
#include "msgtool.h"
#include "profilefixture.h"
#include "sandbox.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QTest>

#include <memory>

// Each test function runs against a fresh Sandbox holding one profile record, and cleanup() undoes
// every global setting a test may change.
class tst_MsgBox : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void form_data();
    void form();
    void answers_data();
    void answers();
    void closedByWindowSystem();
    void centred_data();
    void centred();

private:
    std::unique_ptr<Sandbox> sandbox;
};

void tst_MsgBox::init()
{
    // QVERIFY returns from init() on failure, so the profile record is only written into a valid
    // sandbox.
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    ProfileFixture().writeRecord();
}

void tst_MsgBox::cleanup()
{
    // Deferred deletes are flushed before the sandbox goes, so any box that called deleteLater()
    // is destroyed while its environment still exists; the static language flag goes back to
    // Chinese because form() changes it.
    MsgTool::setAnswerer(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    BaseWidget::chinese = true;
    sandbox.reset();
}

template <typename T>
static T *child(QWidget *box, const char *name)
{
    // Looks a child up by object name; findChild() gives nullptr when no child has that name.
    return box->findChild<T *>(QLatin1String(name));
}

void tst_MsgBox::form_data()
{
    QTest::addColumn<bool>("chinese");
    // Type 2 is the only type expected to show noBtn.
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("texts"); // title, OK, Cancel

    const QStringList zh{QStringLiteral("提示"), QStringLiteral("确定"), QStringLiteral("取消")};
    const QStringList en{QStringLiteral("Prompt"), QStringLiteral("OK"), QStringLiteral("Cancel")};
    QTest::newRow("chinese information") << true << 1 << zh;
    QTest::newRow("chinese question") << true << 2 << zh;
    QTest::newRow("english information") << false << 1 << en;
    QTest::newRow("english question") << false << 2 << en;
}

void tst_MsgBox::form()
{
    QFETCH(bool, chinese);
    QFETCH(int, type);
    QFETCH(QStringList, texts);

    BaseWidget::chinese = chinese;
    MsgBox box(type);
    // Repeating the sentence three times makes the text long enough that it must wrap inside the
    // fixed 396-pixel box.
    const QString message = QStringLiteral("The client has been installed, whether or not to cover the "
                                           "installation? ").repeated(3);
    box.setText(message);

    // No show() is called here, so the box must be visible, modal and a window once constructed.
    QVERIFY(box.isVisible());
    QVERIFY(box.isWindow());
    QVERIFY(box.testAttribute(Qt::WA_ShowModal));
    QCOMPARE(box.size(), QSize(396, 206));
    QCOMPARE(box.maximumSize(), QSize(396, 206));
    QCOMPARE(child<QWidget>(&box, "widget_2")->height(), 40);
    QCOMPARE(child<QLabel>(&box, "title")->text(), texts[0]);
    QCOMPARE(child<QPushButton>(&box, "okBtn")->text(), texts[1]);
    QCOMPARE(child<QPushButton>(&box, "noBtn")->text(), texts[2]);
    QCOMPARE(child<QPushButton>(&box, "noBtn")->isVisible(), type == 2);
    QVERIFY(child<QPushButton>(&box, "okBtn")->isVisible());

    // A long message wraps inside the panel instead of widening the box.
    QLabel *info = child<QLabel>(&box, "info");
    QCOMPARE(info->text(), message);
    QVERIFY(info->wordWrap());
    QVERIFY(info->width() <= 390);
    // A wrapped height above two line heights means the label needs at least three lines at its
    // current width.
    QVERIFY(info->heightForWidth(info->width()) > 2 * info->fontMetrics().height());
}

void tst_MsgBox::answers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");

    // OK gives 0, while Cancel and the title-bar close button both give 1.
    QTest::newRow("information OK") << 1 << "okBtn" << 0;
    QTest::newRow("information closed") << 1 << "closeButton" << 1;
    QTest::newRow("question OK") << 2 << "okBtn" << 0;
    QTest::newRow("question Cancel") << 2 << "noBtn" << 1;
    QTest::newRow("question closed") << 2 << "closeButton" << 1;
}

void tst_MsgBox::answers()
{
    QFETCH(int, type);
    QFETCH(QString, button);
    QFETCH(int, result);

    // QPointer turns null once the box is destroyed, which lets the test see whether the box
    // deleted itself.
    QPointer<MsgBox> shown;
    // The answerer is handed the box while it is open and clicks the named button, standing in for
    // a user.
    MsgTool::setAnswerer([&](MsgBox *box) {
        shown = box;
        QTest::mouseClick(child<QPushButton>(box, qPrintable(button)), Qt::LeftButton);
    });
    const int answer = type == 1 ? MsgTool::information(QStringLiteral("message"))
                                 : MsgTool::question(QStringLiteral("message"));
    QCOMPARE(answer, result);
    QVERIFY(shown);
    QVERIFY(!shown->isVisible());
    // Flushing DeferredDelete events makes a pending deleteLater() take effect before the pointer
    // is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!shown); // the box deletes itself
}

void tst_MsgBox::closedByWindowSystem()
{
    // Closing the window directly, without any button, must give the same 1 as Cancel.
    MsgTool::setAnswerer([](MsgBox *box) { box->close(); });
    QCOMPARE(MsgTool::question(QStringLiteral("message")), 1);
}

void tst_MsgBox::centred_data()
{
    QTest::addColumn<bool>("withWindow");
    QTest::newRow("over the window that raised it") << true;
    QTest::newRow("over the screen") << false;
}

void tst_MsgBox::centred()
{
    QFETCH(bool, withWindow);
    QWidget window;
    window.setGeometry(70, 90, 586, 386);
    if (withWindow)
        window.show();
    QPoint centre;
    QSize size;
    MsgTool::setAnswerer([&](MsgBox *box) {
        // Geometry is read inside the answerer because the box is still on screen only there.
        centre = box->frameGeometry().center();
        size = box->size();
        child<QPushButton>(box, "okBtn")->click();
    });
    MsgTool::information(QStringLiteral("x"), withWindow ? &window : nullptr);

    const QPoint expected = withWindow ? window.frameGeometry().center()
                                       : QGuiApplication::primaryScreen()->availableGeometry().center();
    // A width above 100 shows the box was laid out before its centre was measured.
    QVERIFY(size.width() > 100);
    // Two pixels of Manhattan distance allow for rounding when halving odd sizes.
    QVERIFY2((centre - expected).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box centre %1,%2, expected %3,%4")
                            .arg(centre.x()).arg(centre.y()).arg(expected.x()).arg(expected.y())));
}

QTEST_MAIN(tst_MsgBox)
#include "tst_msgbox.moc"
