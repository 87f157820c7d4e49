// Widget: the form in both languages and editions, the collapsible options, the
// default and browsed folders, the version folder and the progress display.

#include "msgbox.h"
#include "msgtool.h"
#include "profilefixture.h"
#include "sandbox.h"
#include "widget.h"
#include "zipthread.h"
#include "zipwriter.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Qt Test case for the installer window; init and cleanup wrap every test function, so each one
// starts in a new sandbox whose "pkg" folder is the current folder, and ends with the chooser and
// message hooks cleared.
class tst_Widget : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void form_data();
    void form();
    void versionText_data();
    void versionText();
    void collapseAndExpand();
    void defaultFolder_data();
    void defaultFolder();
    void browse_data();
    void browse();
    void browseStart_data();
    void browseStart();
    void installStarts_data();
    void installStarts();
    void progressTracksExtraction();
    void progressOnlyRises_data();
    void progressOnlyRises();
    void failureShowsItsReason_data();
    void failureShowsItsReason();

private:
    // Writes the profile record, sets the language flag from it and builds a Widget; defaulted, it
    // uses whatever a default ProfileFixture holds.
    std::unique_ptr<Widget> makeWidget(const ProfileFixture &profile = ProfileFixture());

    // Recreated in init and destroyed in cleanup, so no files carry over from one test function or
    // data row to the next.
    std::unique_ptr<Sandbox> sandbox;
    // The process's current folder from before init, put back by cleanup.
    QString savedCurrent;
};

// Looks a child up by object name and type; on a miss it warns with the name and returns null, so
// a broken lookup shows which object was missing.
template <typename T>
static T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

// The current folder is saved before it is changed, so cleanup can restore it; the default version
// file holds "3.2", which installStarts expects to see in the version folder.
void tst_Widget::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    // "version" is read from the current folder: the package's.
    savedCurrent = QDir::currentPath();
    sandbox->writeFile(QStringLiteral("pkg/version"), "3.2\n");
    // Relative reads of "version", such as the QFile::remove in versionText, now land in the
    // sandbox's pkg folder.
    QVERIFY(QDir::setCurrent(sandbox->path(QStringLiteral("pkg"))));
}

// Clearing both hooks sends later tests back to the real folder dialog and message handling, and
// the language flag goes back to Chinese whatever the last profile set.
void tst_Widget::cleanup()
{
    Widget::setFolderChooser(nullptr);
    MsgTool::setAnswerer(nullptr);
    // The current folder is restored before the sandbox is destroyed, so the process is not left
    // inside a removed folder.
    QDir::setCurrent(savedCurrent);
    BaseWidget::chinese = true;
    sandbox.reset();
}

// The record is written before construction, and the language flag is set from it: every language
// except exactly "en_us" counts as Chinese.
std::unique_ptr<Widget> tst_Widget::makeWidget(const ProfileFixture &profile)
{
    profile.writeRecord();
    BaseWidget::chinese = profile.lang != QLatin1String("en_us");
    return std::make_unique<Widget>();
}

// Four rows: each of the two languages crossed with the standard edition (empty third) and the
// partner "Lumio".
void tst_Widget::form_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("third");
    QTest::addColumn<QStringList>("texts"); // title, install, para, browse, startMenu, autoRun

    // Expected texts in the column's order; the edition does not change them, only the language
    // does.
    const QStringList zh{QStringLiteral("渲染客户端"), QStringLiteral("一键安装"), QStringLiteral("自定义"),
                         QStringLiteral("浏览"), QStringLiteral("添加到开始菜单"), QStringLiteral("开机自启动")};
    const QStringList en{QStringLiteral("Render Client"), QStringLiteral("Install"), QStringLiteral("Custom"),
                         QStringLiteral("Browse"), QStringLiteral("Add to start menu"),
                         QStringLiteral("Auto-start-system")};
    QTest::newRow("chinese standard") << "zh_cn" << "" << zh;
    QTest::newRow("english standard") << "en_us" << "" << en;
    QTest::newRow("chinese partner") << "zh_cn" << "Lumio" << zh;
    QTest::newRow("english partner") << "en_us" << "Lumio" << en;
}

// Checks the fixed form: window size, every named child's class and geometry, the texts in the
// row's language, the initial states, and the branding images chosen by edition.
void tst_Widget::form()
{
    QFETCH(QString, lang);
    QFETCH(QString, third);
    QFETCH(QStringList, texts);

    ProfileFixture profile;
    profile.lang = lang;
    profile.third = third;
    auto window = makeWidget(profile);

    QCOMPARE(window->objectName(), QStringLiteral("Widget"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Widget"));
    QCOMPARE(window->size(), QSize(586, 386));
    // Thirteen named children; inherits() accepts subclasses, and geometry is relative to each
    // child's own parent, so "widget" sitting at y 380 is not an error.
    const struct { const char *name; const char *className; QRect geometry; } layout[] = {
        {"widget", "QWidget", QRect(0, 380, 580, 130)},    {"path", "QLineEdit", QRect(135, 30, 230, 40)},
        {"startMenu", "QCheckBox", QRect(135, 90, 151, 16)}, {"autoRun", "QCheckBox", QRect(310, 90, 131, 16)},
        {"browse", "QPushButton", QRect(366, 30, 80, 40)},   {"title", "QLabel", QRect(30, 10, 171, 16)},
        {"install", "QPushButton", QRect(135, 270, 310, 40)}, {"minBtn", "QPushButton", QRect(520, 0, 28, 28)},
        {"para", "QPushButton", QRect(490, 350, 75, 23)},    {"label", "QLabel", QRect(10, 10, 16, 16)},
        {"closeBtn", "QPushButton", QRect(550, 0, 28, 28)},  {"label_bg", "QLabel", QRect(135, 70, 308, 154)},
        {"progressBar", "QProgressBar", QRect(135, 240, 310, 10)},
    };
    for (const auto &item : layout) {
        QWidget *widget = child<QWidget>(window.get(), item.name);
        QVERIFY2(widget, item.name);
        QVERIFY2(widget->inherits(item.className), item.name);
        QCOMPARE(widget->geometry(), item.geometry);
    }

    QCOMPARE(child<QLabel>(window.get(), "title")->text(), texts[0]);
    QCOMPARE(child<QPushButton>(window.get(), "install")->text(), texts[1]);
    QCOMPARE(child<QPushButton>(window.get(), "para")->text(), texts[2]);
    QCOMPARE(child<QPushButton>(window.get(), "browse")->text(), texts[3]);
    QCOMPARE(child<QCheckBox>(window.get(), "startMenu")->text(), texts[4]);
    QCOMPARE(child<QCheckBox>(window.get(), "autoRun")->text(), texts[5]);
    // Both options start checked, the path can only be changed through browse, and the progress
    // bar stays hidden until an installation begins.
    QVERIFY(child<QCheckBox>(window.get(), "startMenu")->isChecked());
    QVERIFY(child<QCheckBox>(window.get(), "autoRun")->isChecked());
    QVERIFY(child<QLineEdit>(window.get(), "path")->isReadOnly());
    QVERIFY(child<QProgressBar>(window.get(), "progressBar")->isHidden());

    // Branding: our logo and background for the standard edition, the partner's
    // icon and the neutral background otherwise.
    const QString logoStyle = child<QLabel>(window.get(), "label")->styleSheet();
    const QString bgStyle = child<QLabel>(window.get(), "label_bg")->styleSheet();
    // The logo appears exactly when third is empty, and the neutral background exactly when it is
    // set; the loop after this only proves that each resource image decodes.
    QCOMPARE(logoStyle.contains(QLatin1String(":/logo.png")), third.isEmpty());
    QCOMPARE(bgStyle.contains(QLatin1String(":/bg_third.png")), !third.isEmpty());
    for (const char *picture : {":/logo.png", ":/bg.png", ":/bg_third.png", ":/up.png", ":/down.png",
                                ":/close.png", ":/min.png"})
        QVERIFY2(!QImage(QLatin1String(picture)).isNull(), picture);
}

// Each row gives the bytes of pkg/version; a null array means no file at all, while an empty
// string or a whitespace-only one still counts as a file.
void tst_Widget::versionText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("version");

    QTest::newRow("plain") << QByteArray("3.2") << true << QStringLiteral("3.2");
    // Surrounding quotes and the CR LF line end are stripped, leaving "3.2.1".
    QTest::newRow("quoted, with line end") << QByteArray("\"3.2.1\"\r\n") << true << QStringLiteral("3.2.1");
    QTest::newRow("utf-8 mark") << QByteArray("\xEF\xBB\xBF" "3.2\n") << true << QStringLiteral("3.2");
    // Spaces, line ends and an empty pair of quotes leave nothing behind, so this counts as no
    // version, the same as a missing file.
    QTest::newRow("blank") << QByteArray(" \n\"\"\n") << false << QString();
    QTest::newRow("missing") << QByteArray() << false << QString();
}

void tst_Widget::versionText()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    QFETCH(QString, version);

    // The current folder is pkg, so this deletes the "3.2" file from init; only a non-null row
    // writes a new one.
    QFile::remove(QStringLiteral("version"));
    if (!content.isNull())
        sandbox->writeFile(QStringLiteral("pkg/version"), content);
    auto window = makeWidget();
    // The instance's hasVersion and the static readVersion are checked against the same file.
    QCOMPARE(window->hasVersion(), present);
    QCOMPARE(Widget::readVersion(), version);
}

// Each click of "para" toggles between 386 and 516 window height, with widget_2 always 6 shorter,
// and swaps the arrow image in its style sheet.
void tst_Widget::collapseAndExpand()
{
    auto window = makeWidget();
    window->show();
    QPushButton *para = child<QPushButton>(window.get(), "para");
    QWidget *inner = child<QWidget>(window.get(), "widget_2");
    QVERIFY(para->styleSheet().contains(QLatin1String("down.png")));

    para->click();
    QCOMPARE(window->height(), 516);
    QCOMPARE(inner->height(), 510);
    QVERIFY(para->styleSheet().contains(QLatin1String("up.png")));
    QVERIFY(!para->styleSheet().contains(QLatin1String("down.png")));

    para->click();
    QCOMPARE(window->height(), 386);
    QCOMPARE(inner->height(), 380);
    QVERIFY(para->styleSheet().contains(QLatin1String("down.png")));
    QVERIFY(!para->styleSheet().contains(QLatin1String("up.png")));
}

// The default folder is the program-files folder plus a name: "Zorvane" for the standard edition,
// otherwise the edition's own name; expected paths are relative to the sandbox.
void tst_Widget::defaultFolder_data()
{
    QTest::addColumn<QString>("programFiles"); // relative to the sandbox; empty: unset
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("expected");

    QTest::newRow("standard, PROGRAMFILES set") << "ProgramFiles" << "" << "ProgramFiles/Zorvane";
    QTest::newRow("partner, PROGRAMFILES set") << "ProgramFiles" << "Lumio" << "ProgramFiles/Lumio";
    QTest::newRow("standard, PROGRAMFILES unset") << "" << "" << "sys/opt/Zorvane";
    QTest::newRow("Pintorel, PROGRAMFILES unset") << "" << "Pintorel" << "sys/opt/Pintorel";
}

void tst_Widget::defaultFolder()
{
    QFETCH(QString, programFiles);
    QFETCH(QString, third);
    QFETCH(QString, expected);

    // A row only sets PROGRAMFILES when it names a folder; the other rows leave it untouched.
    if (!programFiles.isEmpty())
        qputenv("PROGRAMFILES", QFile::encodeName(sandbox->path(programFiles)));
    ProfileFixture profile;
    profile.third = third;
    auto window = makeWidget(profile);

    // The line edit and targetDir both hold the folder with native separators.
    const QString folder = QDir::toNativeSeparators(sandbox->path(expected));
    QCOMPARE(child<QLineEdit>(window.get(), "path")->text(), folder);
    QCOMPARE(window->targetDir(), folder);
}

// The caption follows the language; an empty choice stands for a cancelled dialog.
void tst_Widget::browse_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("chosen"); // relative to the sandbox; empty: cancelled
    QTest::addColumn<QString>("caption");

    QTest::newRow("chinese, chosen") << "zh_cn" << "Apps" << QStringLiteral("选择安装目录");
    QTest::newRow("english, chosen") << "en_us" << "My Apps/Render" << QStringLiteral("Choose install dir");
    QTest::newRow("cancelled") << "zh_cn" << "" << QStringLiteral("选择安装目录");
}

// Replaces the folder dialog with a lambda that records its caption, start folder and parent, then
// clicks browse.
void tst_Widget::browse()
{
    QFETCH(QString, lang);
    QFETCH(QString, chosen);
    QFETCH(QString, caption);

    ProfileFixture profile;
    profile.lang = lang;
    auto window = makeWidget(profile);
    const QString before = window->targetDir();
    const QString answer = chosen.isEmpty() ? QString() : sandbox->path(chosen);

    QStringList asked;
    QWidget *parent = nullptr;
    // The lambda captures locals by reference; cleanup clears the hook before those locals go out
    // of scope.
    Widget::setFolderChooser([&](QWidget *dialogParent, const QString &text, const QString &start) {
        asked << text << start;
        parent = dialogParent;
        return answer;
    });
    child<QPushButton>(window.get(), "browse")->click();

    // The dialog starts from browseStart of the folder shown before the click, and its parent is
    // the window.
    QCOMPARE(asked, QStringList({caption, Widget::browseStart(before)}));
    QCOMPARE(parent, window.get());
    QLineEdit *path = child<QLineEdit>(window.get(), "path");
    // A cancel keeps the old folder; a choice is shown with native separators.
    const QString expected = answer.isEmpty() ? before : QDir::toNativeSeparators(answer);
    QCOMPARE(path->text(), expected);
    QCOMPARE(window->targetDir(), expected);
    // After a choice the cursor sits at 0, so the start of a long path is visible; after a cancel
    // it stays at the end.
    QCOMPARE(path->cursorPosition(), answer.isEmpty() ? path->text().size() : 0);
}

// SANDBOX and HOME are replaced by the sandbox root and the user's home folder before comparing.
void tst_Widget::browseStart_data()
{
    QTest::addColumn<QString>("shown"); // SANDBOX stands for the sandbox's folder
    QTest::addColumn<QString>("start");

    QTest::newRow("existing folder") << "SANDBOX/Apps/Render" << "SANDBOX/Apps/Render";
    // A folder that does not exist yet falls back to its nearest existing ancestor: two missing
    // levels are dropped here.
    QTest::newRow("missing folder") << "SANDBOX/Apps/Render/New/Deeper" << "SANDBOX/Apps/Render";
    QTest::newRow("a file, not a folder") << "SANDBOX/Apps/file.txt" << "SANDBOX/Apps";
    QTest::newRow("empty") << "" << "HOME";
    QTest::newRow("relative") << "Apps" << "HOME";
}

// Setup creates Apps/Render and the file Apps/file.txt, then one shown path is mapped to a dialog
// start folder.
void tst_Widget::browseStart()
{
    QFETCH(QString, shown);
    QFETCH(QString, start);
    QVERIFY(QDir().mkpath(sandbox->path(QStringLiteral("Apps/Render"))));
    sandbox->writeFile(QStringLiteral("Apps/file.txt"), "x");
    // The input is passed with native separators, but the expected start is left with "/"
    // separators, so the result is expected in Qt's own form.
    auto expand = [this](QString text) {
        return text.replace(QLatin1String("SANDBOX"), sandbox->root()).replace(QLatin1String("HOME"), QDir::homePath());
    };
    QCOMPARE(Widget::browseStart(QDir::toNativeSeparators(expand(shown))), expand(start));
}

// The version folder's key is "ZorvanePN" for Pintorel and "ZorvaneTK" for every other edition,
// the partner "Lumio" included.
void tst_Widget::installStarts_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("throughStartUp"); // setInstallDir instead of the button

    QTest::newRow("button, standard") << "" << "ZorvaneTK" << false;
    QTest::newRow("button, partner") << "Lumio" << "ZorvaneTK" << false;
    QTest::newRow("button, Pintorel") << "Pintorel" << "ZorvanePN" << false;
    QTest::newRow("start-up, standard") << "" << "ZorvaneTK" << true;
}

// Starts an installation through the buttons or through setInstallDir, checks the worker, the
// versioned target and the running form, then follows the failure caused by having no archive.
void tst_Widget::installStarts()
{
    QFETCH(QString, third);
    QFETCH(QString, key);
    QFETCH(bool, throughStartUp);

    ProfileFixture profile;
    profile.third = third;
    auto window = makeWidget(profile);
    window->show();
    // An empty folder is ignored: no ZipThread child is created.
    window->setInstallDir(QString()); // nothing happens
    QVERIFY(!window->findChild<ZipThread *>());

    const QString base = sandbox->path(QStringLiteral("Apps"));
    // The button path sets the folder with browse, expands the options with para, then clicks
    // install.
    if (throughStartUp) {
        window->setInstallDir(base);
    } else {
        Widget::setFolderChooser([&](QWidget *, const QString &, const QString &) { return base; });
        child<QPushButton>(window.get(), "browse")->click();
        child<QPushButton>(window.get(), "para")->click();
        child<QPushButton>(window.get(), "install")->click();
    }

    ZipThread *worker = window->findChild<ZipThread *>();
    QVERIFY(worker);
    // For example, base/ZorvaneTK/3.2.12345: the base folder, the key, the version "3.2", a dot
    // and exactly five digits, joined with native separators.
    const QRegularExpression folder(QStringLiteral("^%1%2%3%2%4\\.\\d{5}$")
                                        .arg(QRegularExpression::escape(QDir::toNativeSeparators(base)),
                                             QRegularExpression::escape(QDir::separator()), key,
                                             QRegularExpression::escape(QStringLiteral("3.2"))));
    QVERIFY2(folder.match(window->targetDir()).hasMatch(), qPrintable(window->targetDir()));
    // During installation the buttons and window controls are hidden and the bar shows its
    // starting 10.
    for (const char *hidden : {"install", "para", "minBtn", "closeBtn"})
        QVERIFY2(child<QWidget>(window.get(), hidden)->isHidden(), hidden);
    QProgressBar *bar = child<QProgressBar>(window.get(), "progressBar");
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->value(), 10);
    // 386 is the collapsed height, so starting the install folds the options the button path had
    // opened.
    QCOMPARE(window->height(), 386);

    // The test program has no files.zip beside it: the worker finds nothing, and
    // zipOver ends the installation with a message, registering nothing.
    QString message;
    MsgTool::setAnswerer([&message](MsgBox *box) {
        message = box->findChild<QLabel *>(QStringLiteral("info"))->text();
        box->findChild<QPushButton *>(QStringLiteral("okBtn"))->click();
    });
    // The answerer fills message from the box's "info" label and presses "okBtn"; QTRY_VERIFY
    // polls with its default timeout while the event loop keeps running.
    QTRY_VERIFY(worker->isFinished());
    QTRY_VERIFY(!message.isEmpty());
    QVERIFY(worker->extracted().isEmpty());
    QVERIFY2(message.startsWith(QStringLiteral("安装失败")), qPrintable(message));
    // The failed installation leaves no target folder behind, and the bar never passes its
    // starting 10.
    QVERIFY(!QFileInfo::exists(window->targetDir()));
    QCOMPARE(bar->value(), 10);
}

namespace {

// The window with its program folder moved to a package of the test's own.
class PackagedWidget : public Widget
{
public:
    // Assigned in the body, after Widget's constructor has run, so later steps look for files.zip
    // in packageDir.
    explicit PackagedWidget(const QString &packageDir) { appDir = packageDir; }
};

} // namespace

// Installs a real archive of 2001 entries and records every bar value with the bar's visibility at
// that moment.
void tst_Widget::progressTracksExtraction()
{
    // A client of about two thousand entries, as real ones are.
    const QString package = sandbox->path(QStringLiteral("pkg"));
    ProfileFixture profile;
    profile.writePackage(package);
    ZipWriter zip;
    // The client entry under the standard name; the 2000 data entries differ in size and fill
    // byte.
    zip.addFile("ZorvaneTK.exe", QByteArray(4096, 'c'));
    for (int i = 0; i < 2000; ++i)
        zip.addFile(QStringLiteral("data/%1.bin").arg(i).toUtf8(), QByteArray(2048 + i, char('a' + i % 26)));
    QVERIFY(zip.save(package + QStringLiteral("/files.zip")));

    // Written after writePackage and before the window is built.
    profile.writeRecord();
    PackagedWidget window(package);
    window.show();
    QProgressBar *bar = child<QProgressBar>(&window, "progressBar");
    QList<QPair<int, bool>> samples; // value, and whether the bar showed while it had it
    // The test object is the connection's context, so the lambda is disconnected once the test
    // object goes away.
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) { samples.append({value, bar->isVisible()}); });
    QPushButton *install = child<QPushButton>(&window, "install");
    window.setInstallDir(sandbox->path(QStringLiteral("Apps")));
    // The install button showing again marks the end of the whole run; large archives get up to 30
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(install->isVisible(), 30000);

    QVERIFY(!samples.isEmpty());
    // The first change is to 10, the starting value; each later value must be visible and strictly
    // above the one before.
    QCOMPARE(samples.first().first, 10);
    int extractionSteps = 0;
    for (int i = 0; i < samples.size(); ++i) {
        const int value = samples.at(i).first;
        QVERIFY2(samples.at(i).second, qPrintable(QStringLiteral("hidden at %1").arg(value)));
        if (i > 0)
            QVERIFY2(value > samples.at(i - 1).first, "the bar only rises");
        // The bool adds 1 for each value below 40, which counts the extraction's steps.
        extractionSteps += value < 40;
    }
    // It moves during the extraction, and only the finishing steps take it further.
    QVERIFY2(extractionSteps >= 10, qPrintable(QString::number(extractionSteps)));
    QList<int> finishing;
    for (const auto &sample : qAsConst(samples)) {
        if (sample.first >= 40)
            finishing.append(sample.first);
    }
    // At and above 40, the only values allowed are the five finishing steps, in this order.
    QCOMPARE(finishing, QList<int>({40, 50, 60, 70, 100}));
    QCOMPARE(bar->value(), 100);
    QVERIFY(bar->isHidden());
    // A finished run hides the bar and the install button offers to open the client, in Chinese
    // under the default profile.
    QCOMPARE(install->text(), QStringLiteral("开启渲染客户端"));
}

// Each row sends percents straight to the window's extractedPercent slot and gives the bar's final
// value.
void tst_Widget::progressOnlyRises_data()
{
    QTest::addColumn<QList<int>>("percents"); // in the order they arrive
    QTest::addColumn<int>("bar");             // the bar's value after the last

    // 10 at the start, 39 at 100 %: the extraction's share of the bar.
    QTest::newRow("in order") << QList<int>({5, 50, 100}) << 39;
    // The expected 27 matches 10 plus 60 % of the 29-point share, rounded down; the later 55 would
    // map lower and must not move the bar back.
    QTest::newRow("a lower one late") << QList<int>({60, 55}) << 27;
    QTest::newRow("99 after 100") << QList<int>({100, 99}) << 39;
}

// Two extraction workers send their percents independently; whatever order
// they arrive in, the bar must not step back.
void tst_Widget::progressOnlyRises()
{
    QFETCH(QList<int>, percents);
    QFETCH(int, bar);

    auto window = makeWidget();
    window->show();
    QProgressBar *progress = child<QProgressBar>(window.get(), "progressBar");
    int highest = progress->value();
    for (int percent : percents) {
        // invokeMethod reaches the slot by name and fails if the name or its int argument does not
        // match.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "extractedPercent", Q_ARG(int, percent)));
        QVERIFY2(progress->value() >= highest,
                 qPrintable(QStringLiteral("fell to %1 at %2 %").arg(progress->value()).arg(percent)));
        highest = progress->value();
    }
    // The bar keeps the highest value it was given, so after 100 and then 99 it stays at 39.
    QCOMPARE(progress->value(), bar);
}

// Each row builds a package that makes one finishing step fail, and gives the box's fixed first
// line and a piece of the reason line.
void tst_Widget::failureShowsItsReason_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("third");
    QTest::addColumn<QByteArray>("clientEntry"); // the archive's client
    QTest::addColumn<QString>("text");           // the box's first line, as it always read
    QTest::addColumn<QString>("reason");         // part of the line below

    // No "ZorvaneTK.exe" to rename to the profile's name.
    QTest::newRow("rename, Chinese") << "zh_cn" << "Partner.exe" << "" << QByteArray("Other.exe")
                                     << "重命名失败" << "ZorvaneTK.exe cannot be renamed to";
    QTest::newRow("rename, English") << "en_us" << "Partner.exe" << "" << QByteArray("Other.exe")
                                     << "Rename file error" << "ZorvaneTK.exe cannot be renamed to";
    // A partner edition whose client is no Windows executable cannot take its icon.
    QTest::newRow("icon, Chinese") << "zh_cn" << "ZorvaneTK.exe" << "Acme" << QByteArray("ZorvaneTK.exe")
                                   << "换图标失败" << "ZorvaneTK.exe 的图标";
    QTest::newRow("icon, English") << "en_us" << "ZorvaneTK.exe" << "Acme" << QByteArray("ZorvaneTK.exe")
                                   << "Change icon error" << "ZorvaneTK.exe cannot be changed";
}

// The message box of a failed finishing step keeps its fixed text and says why
// on the line below, in the profile's language.
void tst_Widget::failureShowsItsReason()
{
    QFETCH(QString, lang);
    QFETCH(QString, exe);
    QFETCH(QString, third);
    QFETCH(QByteArray, clientEntry);
    QFETCH(QString, text);
    QFETCH(QString, reason);

    const QString package = sandbox->path(QStringLiteral("pkg"));
    ProfileFixture profile;
    profile.lang = lang;
    profile.exe = exe;
    profile.third = third;
    profile.writePackage(package);
    // The icon file holds plain text, not an icon.
    sandbox->writeFile(QStringLiteral("pkg/ZV.ico"), "no icon");
    ZipWriter zip;
    zip.addFile(clientEntry, QByteArray(4096, 'c'));
    zip.addFile("uninstall.exe", "u");
    QVERIFY(zip.save(package + QStringLiteral("/files.zip")));
    profile.writeRecord();
    // The window is built directly here rather than through makeWidget, so the language flag is
    // set by hand, and the prefix check below reads it.
    BaseWidget::chinese = lang != QLatin1String("en_us");

    QString message;
    MsgTool::setAnswerer([&message](MsgBox *box) {
        message = box->findChild<QLabel *>(QStringLiteral("info"))->text();
        box->findChild<QPushButton *>(QStringLiteral("okBtn"))->click();
    });
    // The answerer is in place before the install starts, so the failure box is answered when it
    // appears.
    PackagedWidget window(package);
    window.show();
    window.setInstallDir(sandbox->path(QStringLiteral("Apps")));
    QTRY_VERIFY_WITH_TIMEOUT(!message.isEmpty(), 30000);

    // Exactly two lines: the fixed text, then the prefixed reason; the target folder is removed
    // after the failure.
    const QStringList lines = message.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), text);
    const QString prefix = BaseWidget::chinese ? QStringLiteral("原因：") : QStringLiteral("Reason: ");
    QVERIFY2(lines.at(1).startsWith(prefix) && lines.at(1).contains(reason), qPrintable(lines.at(1)));
    QVERIFY(!QFileInfo::exists(window.targetDir()));
}

// Generates main() with a QApplication, and the moc include supplies the meta-object for the
// Q_OBJECT class declared in this file.
QTEST_MAIN(tst_Widget)
#include "tst_widget.moc"
