// The client's edition name and icon: the shipped "ZorvaneTK.exe" renamed, never
// over a client that may not be replaced, made executable whatever the umask, and
// an icon that cannot be applied leaving the client as it was.

#include "clientbranding.h"
#include "sandbox.h"
#include "treesnapshot.h"

#include <QtTest>

#include <sys/stat.h>

// What sits at the client's new name before the rename: nothing, a regular file holding "earlier",
// or a symbolic link to the decoy outside the folder.
enum class Target { None, File, LinkToDecoy };
Q_DECLARE_METATYPE(Target)

namespace {

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat does not follow links, so a link reports as a link and fails S_ISREG; a failed call
// returns 0.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QString fixture(const QString &relative)
{
    return Sandbox::sourceDir() + QStringLiteral("/tests/fixtures/") + relative;
}

// Files made while it lives get exactly the modes they ask for.
class OpenUmask
{
public:
    // umask returns the mask it replaces; the destructor puts that mask back.
    OpenUmask() : saved(::umask(0)) {}
    ~OpenUmask() { ::umask(saved); }

private:
    mode_t saved;
};

} // namespace

class tst_ClientBranding : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void renameClient_data();
    void renameClient();
    void applyIcon_data();
    void applyIcon();

private:
    QScopedPointer<Sandbox> sandbox;
    QString folder;
};

void tst_ClientBranding::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    // The version folder every test acts on, shaped like an installed version.
    folder = sandbox->path(QStringLiteral("opt/ZorvaneTK/3.2.0.07045"));
    QVERIFY(QDir().mkpath(folder));
}

void tst_ClientBranding::cleanup()
{
    sandbox.reset();
}

void tst_ClientBranding::renameClient_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("shipped");
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<QByteArray>("client"); // the client's content after, empty for none

    QTest::newRow("same name: nothing to rename")
        << "ZorvaneTK.exe" << true << Target::None << false << true << QByteArray("shipped");
    QTest::newRow("partner name") << "Quorrin.exe" << true << Target::None << false << true << QByteArray("shipped");
    // Refused with an error, and the existing file keeps its content.
    QTest::newRow("target taken, no replacing: both kept")
        << "Quorrin.exe" << true << Target::File << false << false << QByteArray("earlier");
    QTest::newRow("target taken, replacing") << "Quorrin.exe" << true << Target::File << true << true
                                             << QByteArray("shipped");
    // Replacing must remove the link itself; the decoy it points to is checked unchanged.
    QTest::newRow("target links to a decoy, replacing: only the link goes")
        << "Quorrin.exe" << true << Target::LinkToDecoy << true << true << QByteArray("shipped");
    QTest::newRow("target links to a decoy, no replacing")
        << "Quorrin.exe" << true << Target::LinkToDecoy << false << false << QByteArray("decoy");
    QTest::newRow("shipped client missing") << "Quorrin.exe" << false << Target::None << false << false << QByteArray();
    QTest::newRow("shipped client missing, same name")
        << "ZorvaneTK.exe" << false << Target::None << false << false << QByteArray();
    QTest::newRow("no name") << "" << true << Target::None << false << false << QByteArray();
    // A name containing ".." would leave the folder and is refused.
    QTest::newRow("name leads out of the folder: refused")
        << "../Quorrin.exe" << true << Target::None << false << false << QByteArray();
}

void tst_ClientBranding::renameClient()
{
    QFETCH(QString, exe);
    QFETCH(bool, shipped);
    QFETCH(Target, target);
    QFETCH(bool, replace);
    QFETCH(bool, renamed);
    QFETCH(QByteArray, client);

    // Packages carry no modes: under umask 000 every file starts out 0666.
    const OpenUmask openUmask;
    const QString shippedPath = folder + QStringLiteral("/ZorvaneTK.exe");
    const QString clientPath = folder + QLatin1Char('/') + exe;
    // The decoy lives outside the version folder; its snapshot below must be identical after the
    // call, so nothing may be written through a link.
    const QString decoy = sandbox->writeFile(QStringLiteral("decoy/client.exe"), "decoy");
    QVERIFY(QFile::setPermissions(decoy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    if (shipped)
        QVERIFY(!sandbox->writeFile(shippedPath, "shipped").isEmpty());
    if (target == Target::File)
        QVERIFY(!sandbox->writeFile(clientPath, "earlier").isEmpty());
    else if (target == Target::LinkToDecoy)
        QVERIFY(QFile::link(decoy, clientPath));
    // Taken after all setup, so only changes made by renameClient show up.
    const QStringList decoyBefore = TreeSnapshot::take(sandbox->path(QStringLiteral("decoy")));

    QString error;
    // An error text is expected exactly when the rename fails.
    QCOMPARE(ClientBranding::renameClient(folder, exe, replace, &error), renamed);
    QCOMPARE(error.isEmpty(), renamed);
    QCOMPARE(bytesOf(clientPath), client);
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("decoy"))), decoyBefore);
    // A refused rename leaves the shipped client in place.
    if (shipped && !renamed)
        QCOMPARE(bytesOf(shippedPath), QByteArray("shipped"));
    if (!renamed)
        return;
    // When the name differs, the shipped file must be gone after a rename.
    if (shippedPath != clientPath)
        QVERIFY(!QFileInfo::exists(shippedPath));
    // The client must be a regular file, not a link left at its name.
    const mode_t mode = modeOf(clientPath);
    QVERIFY(S_ISREG(mode));
    // Owner exec set and group/other write cleared, though under umask 0 the file started at 0666;
    // a failure prints the mode in octal.
    QVERIFY2((mode & S_IXUSR) && !(mode & (S_IWGRP | S_IWOTH)), qPrintable(QString::number(mode & 07777, 8)));
}

void tst_ClientBranding::applyIcon_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("source");     // a fixture; none such is missing
    QTest::addColumn<QString>("folderIcon"); // a fixture already in the folder as ZV.ico, or "link" to a decoy
    QTest::addColumn<bool>("clientIsLink");
    QTest::addColumn<bool>("applied");

    const QString exe = QStringLiteral("Quorrin.exe");
    QTest::newRow("icon source missing: client unchanged") << exe << "ico/missing.ico" << "" << false << false;
    QTest::newRow("no 32-bit image: client unchanged") << exe << "ico/none32.ico" << "" << false << false;
    QTest::newRow("partner icon applied") << exe << "ico/seven32.ico" << "" << false << true;
    QTest::newRow("icon already in the folder is used")
        << exe << "ico/missing.ico" << "ico/seven32.ico" << false << true;
    QTest::newRow("ZV.ico links to a decoy: refused") << exe << "ico/seven32.ico" << "link" << false << false;
    QTest::newRow("client links to a decoy: refused") << exe << "ico/seven32.ico" << "" << true << false;
    // From the version folder three ".." reach the sandbox root, so this names decoy/other.exe.
    QTest::newRow("name leads to a decoy outside: refused")
        << "../../../decoy/other.exe" << "ico/seven32.ico" << "" << false << false;
}

void tst_ClientBranding::applyIcon()
{
    QFETCH(QString, exe);
    QFETCH(QString, source);
    QFETCH(QString, folderIcon);
    QFETCH(bool, clientIsLink);
    QFETCH(bool, applied);

    QVERIFY2(QFile::exists(fixture(QStringLiteral("pe/pe32.exe"))), "ZV_SOURCE_DIR must name the source tree");
    const QByteArray original = bytesOf(fixture(QStringLiteral("pe/pe32.exe")));
    const QString client = folder + QStringLiteral("/Quorrin.exe"); // where the client really is
    const QString icon = folder + QStringLiteral("/ZV.ico");
    const QString decoyExe = sandbox->writeFile(QStringLiteral("decoy/other.exe"), original);
    const QString decoyIcon =
        sandbox->writeFile(QStringLiteral("decoy/other.ico"), bytesOf(fixture(QStringLiteral("ico/three32.ico"))));
    if (clientIsLink) {
        QVERIFY(QFile::link(decoyExe, client));
    } else {
        QVERIFY(!sandbox->writeFile(client, original).isEmpty());
        // Owner exec is added so the final check shows it is kept after rewriting.
        QVERIFY(QFile::setPermissions(client, QFile::permissions(client) | QFile::ExeOwner));
    }
    if (folderIcon == QLatin1String("link"))
        QVERIFY(QFile::link(decoyIcon, icon));
    else if (!folderIcon.isEmpty())
        QVERIFY(QFile::copy(fixture(folderIcon), icon));
    // Taken after setup; the decoy folder must be identical after the call.
    const QStringList decoy = TreeSnapshot::take(sandbox->path(QStringLiteral("decoy")));

    QCOMPARE(ClientBranding::applyIcon(folder, exe, fixture(source),
                                       BaseWidget::IconOrder::FileOrder),
             applied);
    QCOMPARE(TreeSnapshot::take(sandbox->path(QStringLiteral("decoy"))), decoy);
    if (!applied) {
        // A refused call leaves the client's bytes unchanged.
        QCOMPARE(bytesOf(client), original);
        return;
    }
    QVERIFY(bytesOf(client) != original);
    // ZV.ico holds the source icon, or, when one was already in the folder, that one untouched.
    QCOMPARE(bytesOf(icon), bytesOf(fixture(folderIcon.isEmpty() ? source : folderIcon)));
    // Rewritten in place of the old file, still a program.
    QVERIFY(!QFileInfo(client).isSymLink());
    // The rewritten client keeps owner exec permission.
    QVERIFY(modeOf(client) & S_IXUSR);
}

QTEST_GUILESS_MAIN(tst_ClientBranding)
#include "tst_clientbranding.moc"
