// The checks for values that become part of a path: a plain file name, a recorded
// folder fit to install below, and a relative path that stays inside its root.

#include "pathrules.h"
#include "sandbox.h"

#include <QtTest>

// Each test function gets a fresh Sandbox from init, and isUsableBaseFolder resolves its "~", "@"
// and "%" prefixes against it.
class tst_PathRules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void isPlainName_data();
    void isPlainName();
    void isUsableBaseFolder_data();
    void isUsableBaseFolder();

private:
    QScopedPointer<Sandbox> sandbox;
};

void tst_PathRules::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
}

void tst_PathRules::cleanup()
{
    sandbox.reset();
}

void tst_PathRules::isPlainName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    // A name must be non-empty, must not be "." or "..", and must not hold a separator, a colon, a
    // control character or DEL.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("drive colon") << "C:x.exe" << false;
    QTest::newRow("newline") << "x\n.exe" << false;
    QTest::newRow("tab") << "x\t.exe" << false;
    QTest::newRow("delete character") << "x\x7f.exe" << false;
    // Each character in these rows takes three UTF-8 bytes, as the row names count: 85 × 3 = 255
    // passes and 86 × 3 = 258 fails, while 256 ASCII characters make 256 bytes and fail, so the
    // limit is 255 UTF-8 bytes, not characters.
    QTest::newRow("255 UTF-8 bytes") << QString(85, QChar(0x6e32)) << true;
    QTest::newRow("258 UTF-8 bytes in 86 characters") << QString(86, QChar(0x6e32)) << false;
    QTest::newRow("256 ASCII bytes") << QString(256, QLatin1Char('a')) << false;
    QTest::newRow("Chinese") << QStringLiteral("渲染客户端") << true;
    QTest::newRow("spaces and dots") << "Render Client 3.2.exe" << true;
    // Leading dots are allowed, but a name that ends in a dot or a space is not, so "..." fails as
    // well.
    QTest::newRow("leading dots") << "..x" << true;
    QTest::newRow("three dots") << "..." << false;
    QTest::newRow("trailing dot") << "Render." << false;
    QTest::newRow("trailing space") << "Render " << false;
}

void tst_PathRules::isPlainName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(PathRules::isPlainName(name), plain);
}

void tst_PathRules::isUsableBaseFolder_data()
{
    // "~" is the sandbox's home, "@" its system root, "%" the sandbox itself.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("programFiles");
    QTest::addColumn<bool>("usable");

    QTest::newRow("root") << "/" << "" << false;
    QTest::newRow("drive root") << "C:/" << "" << false;
    QTest::newRow("drive root, backslash") << "C:\\" << "" << false;
    QTest::newRow("bare drive") << "C:" << "" << false;
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("relative") << "Apps/Zorvane" << "" << false;
    QTest::newRow("home") << "~" << "" << false;
    QTest::newRow("home, trailing separator") << "~/" << "" << false;
    QTest::newRow("home, reached through ..") << "~/Apps/.." << "" << false;
    QTest::newRow("desktop") << "~/Desktop" << "" << false;
    // With PROGRAMFILES set to this very folder, the folder itself is refused; a folder below it,
    // as in "below program files", is accepted.
    QTest::newRow("program files, PROGRAMFILES") << "%/pf" << "%/pf" << false;
    QTest::newRow("program files, default") << "@/opt" << "" << false;
    QTest::newRow("system root") << "@" << "" << false;
    QTest::newRow("control character") << "%/srv/a\nb" << "" << false;
    QTest::newRow("normal absolute folder") << "%/srv/Apps" << "" << true;
    QTest::newRow("below program files") << "@/opt/Apps" << "" << true;
    // Absolute on Windows; relative elsewhere, where it would install below the current folder.
    QTest::newRow("Windows style") << "D:\\Apps\\X" << "" << QDir::isAbsolutePath(QStringLiteral("D:/Apps/X"));
}

void tst_PathRules::isUsableBaseFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, programFiles);
    QFETCH(bool, usable);

    // Only a leading "~", "@" or "%" is replaced, and at most one of them; any other text is
    // returned as it is.
    auto resolve = [this](QString text) {
        if (text.startsWith(QLatin1Char('~')))
            text.replace(0, 1, sandbox->path(QStringLiteral("home")));
        else if (text.startsWith(QLatin1Char('@')))
            text.replace(0, 1, sandbox->path(QStringLiteral("sys")));
        else if (text.startsWith(QLatin1Char('%')))
            text.replace(0, 1, sandbox->root());
        return text;
    };
    // PROGRAMFILES is set only for rows that name a folder for it; that folder goes through the
    // same resolve, so it and the path point into the same sandbox.
    if (!programFiles.isEmpty())
        qputenv("PROGRAMFILES", QFile::encodeName(resolve(programFiles)));
    QCOMPARE(PathRules::isUsableBaseFolder(resolve(path)), usable);
}


QTEST_GUILESS_MAIN(tst_PathRules)
#include "tst_pathrules.moc"
