/*
 * Qt Test cases for the updater's file helpers, run against a fresh Sandbox that init creates
 * before each test and cleanup drops after it. LocalFiles::sha1 is checked against fixed digests
 * and against one computed by QCryptographicHash. PartFile is driven through open, write, hash,
 * commit and keep, with checks that nothing shows under the final name before commit. A dropped or
 * kept part file is also covered. LocalFiles::copy is checked for its three results (Copied,
 * Changed, Failed), and the folder listing after each case shows which files were left behind.
 */
#include "localfiles.h"
#include "partfile.h"
#include "sandbox.h"

#include <QtTest>

// The updater's Windows file back-ends: SHA-1 from the system's CNG provider, and
// files that appear under their final name only when complete.
class tst_LocalFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sha1OfKnownContent_data();
    void sha1OfKnownContent();
    void partFileHashesWhatItWrites();
    void partFileGoesOnFromWhatWasKept();
    void copyIsWholeOrNothing();

private:
    // Owned by the scoped pointer and replaced in init, so each test function works in its own
    // sandbox.
    QScopedPointer<Sandbox> sandbox;
};

void tst_LocalFiles::init()
{
    // QtTest calls init before every test function, and once per data row for sha1OfKnownContent.
    sandbox.reset(new Sandbox);
    // A failing QVERIFY here fails the test case before its body runs.
    QVERIFY(sandbox->isValid());
}

void tst_LocalFiles::cleanup()
{
    // Releasing the sandbox here ends it when its test ends rather than when the next init
    // replaces it.
    sandbox.reset();
}

void tst_LocalFiles::sha1OfKnownContent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sha1");
    // Fixed hex digests in lowercase; LocalFiles::sha1 must return exactly this form for QCOMPARE
    // to match.
    QTest::newRow("empty") << QByteArray() << "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    QTest::newRow("abc") << QByteArray("abc") << "a9993e364706816aba3e25717850c26c9cd0d89d";
    // Larger than one read, so the hash goes on across pieces.
    QTest::newRow("3 MB") << QByteArray(3 << 20, 'z') << "";
}

void tst_LocalFiles::sha1OfKnownContent()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sha1);
    // Only the 3 MB row leaves the digest empty, so its expected value comes from
    // QCryptographicHash over the same 3 << 20 = 3,145,728 bytes.
    if (sha1.isEmpty())
        sha1 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    const QString file = sandbox->writeFile(QStringLiteral("data/x.dll"), content);
    QCOMPARE(LocalFiles::sha1(file), sha1);
    // A missing file must yield an empty string, not an error or a digest.
    QCOMPARE(LocalFiles::sha1(sandbox->path(QStringLiteral("data/missing.dll"))), QString());
}

void tst_LocalFiles::partFileHashesWhatItWrites()
{
    // The target starts out holding "old" so the test can show it stays untouched until commit.
    const QString target = sandbox->writeFile(QStringLiteral("2.0/ZorvaneTK.exe"), "old");
    PartFile part(target);
    QVERIFY(part.open());
    QVERIFY(part.write("a", 1));
    QVERIFY(part.write("bc", 2));
    // Writing "a" and then "bc" must hash the same as "abc" written in one piece, so the hash runs
    // over all writes in order.
    QCOMPARE(part.hash(), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    QFile before(target);
    QVERIFY(before.open(QIODevice::ReadOnly));
    QCOMPARE(before.readAll(), QByteArray("old")); // nothing under the final name yet
    before.close();
    // Here commit is given true while the target already exists, and afterwards the target holds
    // the written bytes.
    QVERIFY2(part.commit(true), qPrintable(part.errorString()));
    QFile after(target);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), QByteArray("abc"));
    // Hidden files are listed too, so a temporary file left beside the target would show up here.
    QCOMPARE(QDir(sandbox->path(QStringLiteral("2.0"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("ZorvaneTK.exe")});

    // A part file that is never committed leaves nothing behind.
    {
        // This object leaves scope at the closing brace with neither commit nor keep called.
        PartFile dropped(sandbox->path(QStringLiteral("2.0/new.dll")));
        QVERIFY(dropped.open());
        QVERIFY(dropped.write("x", 1));
    }
    // The listing is unchanged, so destroying an uncommitted PartFile removed its bytes.
    QCOMPARE(QDir(sandbox->path(QStringLiteral("2.0"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("ZorvaneTK.exe")});
}

void tst_LocalFiles::partFileGoesOnFromWhatWasKept()
{
    const QString target = sandbox->path(QStringLiteral("2.0/data/b.dat"));
    // No file is written here, so the parent folder has to be made by hand before PartFile can
    // open.
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    {
        PartFile broken(target);
        QVERIFY(broken.open());
        QVERIFY(broken.write("ab", 2));
        broken.keep(); // a download that broke off
    }
    // keep leaves the partial bytes at PartFile::tempPath(target) when the object is destroyed.
    QVERIFY(QFileInfo::exists(PartFile::tempPath(target)));
    QVERIFY(!QFileInfo::exists(target)); // never taken for a whole file
    PartFile resumed(target);
    // open(true) reopens the kept part file, and size() of 2 shows the "ab" from before was kept.
    QVERIFY2(resumed.open(true), qPrintable(resumed.errorString()));
    QCOMPARE(resumed.size(), qint64(2));
    QVERIFY(resumed.write("c", 1));
    // The digest matches "abc", so the hash also covers the bytes written before the break and not
    // only the "c".
    QCOMPARE(resumed.hash(), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // Here commit is given false and no target exists yet.
    QVERIFY2(resumed.commit(false), qPrintable(resumed.errorString()));
    QFile after(target);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), QByteArray("abc"));
    // After commit the temporary file is gone, so a later resume cannot pick up stale bytes.
    QVERIFY(!QFileInfo::exists(PartFile::tempPath(target)));
}

void tst_LocalFiles::copyIsWholeOrNothing()
{
    // 1 << 20 is 1,048,576 bytes.
    const QByteArray content(1 << 20, 'q');
    const QString from = sandbox->writeFile(QStringLiteral("1.0/data/a.dat"), content);
    const QString to = sandbox->path(QStringLiteral("2.0/data/a.dat"));
    QVERIFY(QDir().mkpath(QFileInfo(to).absolutePath()));
    // toHex gives lowercase hex, the same form that LocalFiles::sha1 is compared against.
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    QString error;
    // Copied is returned when the copied bytes hash to the listed digest.
    QVERIFY2(LocalFiles::copy(from, to, expected, &error) == LocalFiles::CopyResult::Copied, qPrintable(error));
    QCOMPARE(LocalFiles::sha1(to), expected);

    // Bytes that are not the listed ones never stand under the final name.
    const QString other = sandbox->path(QStringLiteral("2.0/data/c.dat"));
    QVERIFY(LocalFiles::copy(from, other, QString(40, QLatin1Char('0')), &error) == LocalFiles::CopyResult::Changed);
    // A missing source gives Failed, and the error text must name the file.
    QVERIFY(LocalFiles::copy(sandbox->path(QStringLiteral("1.0/missing.dat")), sandbox->path(QStringLiteral("2.0/data/b.dat")),
                             expected, &error) == LocalFiles::CopyResult::Failed);
    QVERIFY2(error.contains(QLatin1String("missing.dat")), qPrintable(error));
    // Only a.dat remains, so neither the mismatched copy nor the failed one left a file or a
    // temporary file behind.
    QCOMPARE(QDir(QFileInfo(to).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.dat")});
}

// The GUI-less main runs the tests under a QCoreApplication, with no display needed.
QTEST_GUILESS_MAIN(tst_LocalFiles)
#include "tst_localfiles.moc"
