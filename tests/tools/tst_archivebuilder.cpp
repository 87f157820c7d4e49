// ArchiveBuilder on its own: files held whole (libdeflate on the workers) and
// files streamed by the writer (zlib) give the same contents, hashes and .gz
// copies, the thread count never changes a byte, and a file that shrinks while
// it is read fails the build.

#include "archivebuilder.h"
#include "publishfixture.h"
#include "sandbox.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QDirIterator>
#include <QTest>

#include <memory>

// Each test slot gets a fresh Sandbox and a PublishFixture built inside it by init, and cleanup
// drops both, so no test sees another's files or archives.
class tst_ArchiveBuilder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void modes_data();
    void modes();
    void fileThatShrinks();

private:
    QList<ArchiveEntry> entries() const;
    static void checkGzip(const QString &copy, const QString &name);
    static QMap<QString, QByteArray> tree(const QString &root);
    static QMap<QString, QByteArray> unpack(const QString &zip);

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<PublishFixture> fixture;
};

void tst_ArchiveBuilder::init()
{
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    // The fixture is built under the sandbox's "work" folder, so the sandbox has to exist and be
    // valid first.
    fixture.reset(new PublishFixture(sandbox->path(QStringLiteral("work"))));
}

void tst_ArchiveBuilder::cleanup()
{
    // Released in the reverse order of creation: the fixture's folders lie inside the sandbox.
    fixture.reset();
    sandbox.reset();
}

QList<ArchiveEntry> tst_ArchiveBuilder::entries() const
{
    // The order of this list is the order builder.hashes() follows, which modes relies on when it
    // matches hash i to entry i.
    QList<ArchiveEntry> result;
    const QMap<QString, QByteArray> files = fixture->files();
    // Each fixture file becomes an entry read from its path in the client, listed with the size
    // the fixture wrote, so the builder can tell when the file on disk no longer matches.
    for (auto i = files.cbegin(); i != files.cend(); ++i)
        result.append({i.key(), fixture->client() + QLatin1Char('/') + i.key(), {}, i.value().size(), false});
    // An entry whose bytes are given in memory rather than read from disk: "[server]\n" is 8
    // characters and a newline, hence the size 9.
    result.append({QStringLiteral("generated.ini"), {}, "[server]\n", 9, false});
    // A folder entry: its name ends in a slash and it has no bytes and size 0.
    result.append({QStringLiteral("folder/"), {}, {}, 0, false});
    return result;
}

QMap<QString, QByteArray> tst_ArchiveBuilder::unpack(const QString &path)
{
    QMap<QString, QByteArray> result;
    QuaZip zip(path);
    // Any failure returns an empty map, so the comparison with the expected contents fails instead
    // of the test crashing.
    if (!zip.open(QuaZip::mdUnzip))
        return result;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray data = file.readAll();
        file.close();
        if (file.getZipError() != UNZ_OK) // a CRC that does not match
            return {};
        // Keyed by the stored name, so the folder entry appears as "folder/" with empty bytes,
        // just as modes expects.
        result.insert(zip.getCurrentFileName(), data);
    }
    return result;
}

// A .gz stands beside exactly the copies it shrinks by 5 % or more, and holds
// exactly the copy's bytes.
void tst_ArchiveBuilder::checkGzip(const QString &copy, const QString &name)
{
    // Only these two fixture files are expected to shrink enough; every other entry, generated.ini
    // included, must have no .gz beside its copy.
    static const QStringList compressible{QStringLiteral("logs/render.log"), QStringLiteral("sub/dir/深层 数据+1.dat")};
    QFile gzip(copy + QStringLiteral(".gz"));
    QCOMPARE(gzip.exists(), compressible.contains(name));
    if (!gzip.exists())
        return;
    QVERIFY(gzip.open(QIODevice::ReadOnly));
    QFile plain(copy);
    QVERIFY(plain.open(QIODevice::ReadOnly));
    const QByteArray bytes = plain.readAll();
    // Integer arithmetic: a 1000-byte copy allows a .gz of at most 1000 * 95 / 100 = 950 bytes.
    QVERIFY(gzip.size() <= bytes.size() * 95 / 100);
    bool ok = false;
    // Both the bytes and ok must hold: the .gz must unpack to the copy and also be one whole
    // member with no name and no time.
    QVERIFY2(PublishFixture::gunzip(gzip.readAll(), &ok) == bytes && ok, qPrintable(name));
}

QMap<QString, QByteArray> tst_ArchiveBuilder::tree(const QString &root)
{
    QMap<QString, QByteArray> result;
    // Only files are listed, so folders themselves are not compared, only the files under them.
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // The key keeps its leading slash because only the root is cut off; an unreadable file
        // reads as "?", so it still shows up in the comparison.
        result.insert(file.fileName().mid(root.size()), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return result;
}

void tst_ArchiveBuilder::modes_data()
{
    QTest::addColumn<qint64>("wholeFileLimit");
    // 512 MiB is well above the size of every fixture file.
    QTest::newRow("every file held whole") << qint64(512) * 1024 * 1024;
    QTest::newRow("files above 64 KiB streamed") << qint64(64) * 1024;
    // A negative limit is the streamed-only case, with no file held whole.
    QTest::newRow("every file streamed") << qint64(-1);
}

void tst_ArchiveBuilder::modes()
{
    QFETCH(qint64, wholeFileLimit);
    QMap<QString, QByteArray> expected = fixture->files();
    // The in-memory entry and the folder entry are added so the expected map has the same keys
    // unpack reports.
    expected.insert(QStringLiteral("generated.ini"), "[server]\n");
    expected.insert(QStringLiteral("folder/"), QByteArray());

    QByteArray first;
    // The same build runs with one worker and then four; the one-job archive is kept in first and
    // the four-job archive must match it byte for byte.
    for (int jobs : {1, 4}) {
        ArchiveBuilder::Options options;
        options.jobs = jobs;
        // A fixed stamp, so the times written into both archives are the same and the byte
        // comparison can hold.
        options.stamp = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6));
        // Each job count copies into its own root, so copy4 can be compared file by file against
        // copy1.
        options.copyRoot = sandbox->path(QStringLiteral("copy%1").arg(jobs));
        options.wholeFileLimit = wholeFileLimit;
        options.gzipCopies = true;
        ArchiveBuilder builder(entries(), options);
        const QString zip = sandbox->path(QStringLiteral("out%1.zip").arg(jobs));
        QVERIFY2(builder.build(zip), qPrintable(builder.errorString()));
        QCOMPARE(unpack(zip), expected);

        const QList<ArchiveEntry> list = entries();
        const QList<QByteArray> hashes = builder.hashes();
        // One hash per entry, folders included, in the order of entries().
        QCOMPARE(hashes.size(), list.size());
        for (int i = 0; i < list.size(); ++i) {
            // A folder has no hash to check; only its folder in the copy root is required.
            if (list.at(i).isFolder()) {
                QVERIFY(QFileInfo(options.copyRoot + QLatin1Char('/') + list.at(i).name).isDir());
                continue;
            }
            QCOMPARE(hashes.at(i), PublishFixture::sha1(expected.value(list.at(i).name)));
            QFile copy(options.copyRoot + QLatin1Char('/') + list.at(i).name);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), expected.value(list.at(i).name));
            checkGzip(copy.fileName(), list.at(i).name);
        }
        // On the first pass this compares copy1 with itself; on the second it proves four workers
        // wrote the same copies and .gz files as one.
        QCOMPARE(tree(options.copyRoot), tree(sandbox->path(QStringLiteral("copy1"))));
        QFile file(zip);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // first stays null until the one-job run stores its archive; the four-job run is then
        // compared against it.
        if (first.isNull())
            first = file.readAll();
        else
            QVERIFY(file.readAll() == first);
    }
}

void tst_ArchiveBuilder::fileThatShrinks()
{
    // Both paths are checked: the file held whole and the file streamed.
    for (const qint64 limit : {qint64(512) * 1024 * 1024, qint64(-1)}) {
        QList<ArchiveEntry> list = entries();
        // Entry 0 is the first fixture file in key order; listing it 10 bytes larger than what
        // lies on disk makes the read come up short.
        list[0].size += 10; // listed larger than it is now
        ArchiveBuilder::Options options;
        // No copy root and no .gz copies are asked for, so the failure comes from the read alone.
        options.stamp = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6));
        options.wholeFileLimit = limit;
        ArchiveBuilder builder(list, options);
        QVERIFY(!builder.build(sandbox->path(QStringLiteral("out.zip"))));
        QVERIFY2(builder.errorString().contains(QLatin1String("changed while it was published")), qPrintable(builder.errorString()));
    }
}

QTEST_GUILESS_MAIN(tst_ArchiveBuilder)
#include "tst_archivebuilder.moc"
