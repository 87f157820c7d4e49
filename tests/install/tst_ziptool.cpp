// ZipTool: the one-pass extraction (names, zip slip, failures, parallel workers)
// and the single-file compression with its stop flag. Every case runs once per
// inflate backend that the build has.

#include "rawinflate.h"
#include "sandbox.h"
#include "zipwriter.h"
#include "ziptool.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QDirIterator>
#include <QMutex>
#include <QTest>
#include <QTextCodec>
#include <QThread>

#include <memory>

// Each test function runs once per row of initTestCase_data, against a fresh sandbox whose dest
// folder is the extraction target.
class tst_ZipTool : public QObject
{
    Q_OBJECT
private slots:
    // Global data makes every case run once per inflate backend. The zlib row is always present;
    // the ISA-L row is added only when RawInflate reports that backend available.
    void initTestCase_data();
    void init();
    void cleanup();

    void decodeEntryName_data();
    void decodeEntryName();
    void isSafeEntryName_data();
    void isSafeEntryName();

    void extractsFoldersAndFiles();
    void everyEntryCountedOnce();
    void namesLandDecoded();
    void unsafeEntryFailsWithoutEscaping();
    void failures_data();
    void failures();
    void oddStreamsExtract_data();
    void oddStreamsExtract();

    void compressRoundTrip();
    void compressFailures_data();
    void compressFailures();

private:
    QStringList extract(const QString &zip, QStringList *names = nullptr, ZipTool::Failure *failure = nullptr);
    QStringList filesBelow(const QString &dir) const;

    std::unique_ptr<Sandbox> sandbox;
    QString dest;
};

Q_DECLARE_METATYPE(RawInflate::Backend)

void tst_ZipTool::initTestCase_data()
{
    QTest::addColumn<RawInflate::Backend>("backend");
    if (RawInflate::isAvailable(RawInflate::Isal))
        QTest::newRow("isa-l") << RawInflate::Isal;
    QTest::newRow("zlib") << RawInflate::Zlib;
}

void tst_ZipTool::init()
{
    QFETCH_GLOBAL(RawInflate::Backend, backend);
    // The backend is chosen before each run, so the extraction in the case that follows uses this
    // row's backend.
    RawInflate::setDefaultBackend(backend);
    // A new sandbox per function and row keeps files from one case out of the next; cleanup drops
    // it again.
    sandbox.reset(new Sandbox);
    QVERIFY(sandbox->isValid());
    dest = sandbox->path(QStringLiteral("dest"));
}

void tst_ZipTool::cleanup()
{
    sandbox.reset();
}

// Extracts zip into dest and returns what FRLextractDir returns. The callback may be called from
// the parallel workers, so a mutex guards the appends to names. A null names skips recording;
// failure, when given, receives the cause.
QStringList tst_ZipTool::extract(const QString &zip, QStringList *names, ZipTool::Failure *failure)
{
    QMutex mutex;
    return ZipTool::FRLextractDir(zip, dest, [&](const QString &name, const ZipTool::Progress &) {
        QMutexLocker lock(&mutex);
        if (names)
            names->append(name);
    }, failure);
}

// Collects only files, hidden ones included, at any depth under dir. Folders are left out so that
// failure cases can tolerate empty folders while demanding that no file remains.
QStringList tst_ZipTool::filesBelow(const QString &dir) const
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Encodes text as GBK bytes. This builds entry names that are not UTF-8 and carry no UTF-8 flag.
static QByteArray gbk(const QString &text)
{
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

// All four rows must yield the same text. A flagged name is read as UTF-8. An unflagged name is
// read as UTF-8 when its bytes are valid UTF-8, and as GBK otherwise.
void tst_ZipTool::decodeEntryName_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("utf8Flag");
    QTest::addColumn<QString>("expected");

    const QString chinese = QStringLiteral("插件/渲染器.dll");
    QTest::newRow("ascii") << QByteArray("bin/a.dll") << false << QStringLiteral("bin/a.dll");
    QTest::newRow("flagged utf-8") << chinese.toUtf8() << true << chinese;
    QTest::newRow("unflagged valid utf-8") << chinese.toUtf8() << false << chinese;
    QTest::newRow("unflagged gbk") << gbk(chinese) << false << chinese;
}

void tst_ZipTool::decodeEntryName()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, utf8Flag);
    QFETCH(QString, expected);
    QCOMPARE(ZipTool::decodeEntryName(raw, utf8Flag), expected);
}

// From these rows, a name is safe only if it is non-empty, relative, uses forward slashes, and
// still lies strictly below the destination once . and .. are resolved. For example,
// "bin/../lib/a.dll" resolves to lib/a.dll and passes, while "bin/../../evil.dll" climbs one level
// above and fails. "./" resolves to the destination itself and fails, and "a..b/..c" passes
// because dots inside a segment are not parent steps.
void tst_ZipTool::isSafeEntryName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");

    QTest::newRow("file") << QStringLiteral("bin/a.dll") << true;
    QTest::newRow("folder") << QStringLiteral("bin/") << true;
    QTest::newRow("dot segment") << QStringLiteral("./bin/a.dll") << true;
    QTest::newRow("parent that stays inside") << QStringLiteral("bin/../lib/a.dll") << true;
    QTest::newRow("dots in a name") << QStringLiteral("a..b/..c") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("parent") << QStringLiteral("../evil.dll") << false;
    QTest::newRow("nested parent") << QStringLiteral("bin/../../evil.dll") << false;
    QTest::newRow("only parent") << QStringLiteral("..") << false;
    QTest::newRow("the destination itself") << QStringLiteral("./") << false;
    QTest::newRow("drive letter") << QStringLiteral("C:/Windows/evil.dll") << false;
    QTest::newRow("drive-relative") << QStringLiteral("c:evil.dll") << false;
    QTest::newRow("backslash") << QStringLiteral("bin\\a.dll") << false;
    QTest::newRow("backslash parent") << QStringLiteral("..\\evil.dll") << false;
    QTest::newRow("unc") << QStringLiteral("\\\\server\\share\\evil.dll") << false;
}

void tst_ZipTool::isSafeEntryName()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(ZipTool::isSafeEntryName(name), safe);
}

void tst_ZipTool::extractsFoldersAndFiles()
{
    ZipWriter zip;
    zip.addDir("bin/");
    // Mode 0100777 is a regular file with every permission bit set. The test expects owner execute
    // to survive and group and other write to be dropped.
    zip.add({"bin/a.dll", "MZ library", false, true, 0100777, -1});
    // Mode 0120777 marks a symlink whose target leaves the destination. It must land as a plain
    // file, never as a link.
    zip.add({"bin/link", "../../outside", false, false, 0120777, -1});
    const QString archive = sandbox->path(QStringLiteral("files.zip"));
    QVERIFY(zip.save(archive));
    // The existing file is longer than the new content. The exact comparison below therefore fails
    // if extraction overwrites without truncating.
    sandbox->writeFile(QStringLiteral("dest/bin/a.dll"), "older and longer content");

    QStringList names;
    const QStringList result = extract(archive, &names);

    // The expected result is archive order with paths joined to dest; the folder entry "bin/"
    // appears without its trailing slash.
    QCOMPARE(result, QStringList({dest + QStringLiteral("/bin"), dest + QStringLiteral("/bin/a.dll"),
                                  dest + QStringLiteral("/bin/link")}));
    QCOMPARE(names.size(), 3);
    QVERIFY(!QFileInfo(dest + QStringLiteral("/bin/link")).isSymLink());
    QVERIFY(QFileInfo(dest + QStringLiteral("/bin")).isDir());
    QFile file(dest + QStringLiteral("/bin/a.dll"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("MZ library"));
    QVERIFY(file.permissions() & QFile::ExeOwner);
    QVERIFY(!(file.permissions() & (QFile::WriteGroup | QFile::WriteOther)));
}

void tst_ZipTool::everyEntryCountedOnce()
{
    // Enough entries of mixed sizes for both workers, and one name twice: the
    // later entry must win as it would in a sequential extraction.
    ZipWriter zip;
    QStringList expected;
    for (int i = 0; i < 120; ++i) {
        const QByteArray name = QStringLiteral("d%1/f%2.bin").arg(i % 7).arg(i).toLatin1();
        // Sizes run from 1 to 40000 bytes and the fill letter cycles a to z, so the workers get
        // uneven loads.
        zip.addFile(name, QByteArray(1 + (i * 7919) % 40000, char('a' + i % 26)));
        expected << QString::fromLatin1(name);
    }
    zip.addFile("d0/same.txt", "first");
    zip.addFile("d1/other.txt", "other");
    zip.addFile("d0/same.txt", "second");
    expected << QStringLiteral("d0/same.txt") << QStringLiteral("d1/other.txt") << QStringLiteral("d0/same.txt");
    const QString archive = sandbox->path(QStringLiteral("files.zip"));
    QVERIFY(zip.save(archive));

    QStringList names;
    const QStringList result = extract(archive, &names);

    // The expected count is 123: the 120 generated entries plus three named ones, with the
    // repeated name counted twice.
    QCOMPARE(result.size(), expected.size());
    // Both lists are sorted because the order of callbacks across workers is not fixed.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    QFile same(dest + QStringLiteral("/d0/same.txt"));
    QVERIFY(same.open(QIODevice::ReadOnly));
    QCOMPARE(same.readAll(), QByteArray("second"));
    QFile sized(dest + QStringLiteral("/d3/f3.bin"));
    // For i = 3 the size is 1 + 23757 % 40000 = 23758 bytes, so a size mismatch would show a
    // mix-up between entries.
    QCOMPARE(sized.size(), qint64(1 + (3 * 7919) % 40000));
}

// One name is flagged UTF-8 and one is unflagged GBK. Both must appear on disk under their decoded
// names.
void tst_ZipTool::namesLandDecoded()
{
    const QString flagged = QStringLiteral("插件/渲染器.dll");
    const QString legacy = QStringLiteral("脚本/启动.ms");
    ZipWriter zip;
    zip.add({flagged.toUtf8(), "utf-8", true, true, 0, -1});
    zip.add({gbk(legacy), "gbk", false, true, 0, -1});
    const QString archive = sandbox->path(QStringLiteral("files.zip"));
    QVERIFY(zip.save(archive));

    QCOMPARE(extract(archive).size(), 2);
    QVERIFY(QFile::exists(dest + QLatin1Char('/') + flagged));
    QVERIFY(QFile::exists(dest + QLatin1Char('/') + legacy));
}

// The unsafe entry comes third, after two good ones. The test still demands an empty result, no
// file below dest, nothing outside it, and no callback at all, so the name must be rejected before
// any entry is reported.
void tst_ZipTool::unsafeEntryFailsWithoutEscaping()
{
    ZipWriter zip;
    zip.addFile("a.txt", "a");
    zip.addFile("b/b.txt", "b");
    zip.addFile("../escaped.txt", "evil");
    zip.addFile("c.txt", "c");
    const QString archive = sandbox->path(QStringLiteral("files.zip"));
    QVERIFY(zip.save(archive));

    QStringList names;
    QVERIFY(extract(archive, &names).isEmpty());
    QVERIFY(!QFile::exists(sandbox->path(QStringLiteral("escaped.txt"))));
    QVERIFY(filesBelow(dest).isEmpty());
    QVERIFY(names.isEmpty());
}

// Each value selects one way to break the five-entry archive built in failures. The last five
// alter only the third entry's deflate stream or its recorded size.
enum class Damage {
    None, Missing, Truncated, CorruptThird, ShortThird, UnwritableThird, Empty,
    // the third entry deflated:
    ShortStream, LongStream, StreamCutShort, HeaderBitFlip, WrongCrc
};
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(ZipTool::Failure)

void tst_ZipTool::failures_data()
{
    QTest::addColumn<Damage>("damage");
    // foldersStay means the failure is found after extraction has begun, so the folder two/
    // created for the third entry must exist afterwards.
    QTest::addColumn<bool>("foldersStay");
    QTest::addColumn<ZipTool::Failure>("cause");

    // These whole-archive problems are expected to fail before any entry is reported.
    QTest::newRow("missing archive") << Damage::Missing << false << ZipTool::ArchiveMissing;
    QTest::newRow("not an archive (cut short)") << Damage::Truncated << false << ZipTool::ArchiveDamaged;
    QTest::newRow("no entries") << Damage::Empty << false << ZipTool::ArchiveDamaged;
    QTest::newRow("third entry's data damaged") << Damage::CorruptThird << true << ZipTool::ArchiveDamaged;
    QTest::newRow("third entry shorter than recorded") << Damage::ShortThird << true << ZipTool::ArchiveDamaged;
    QTest::newRow("third entry cannot be written") << Damage::UnwritableThird << true << ZipTool::NotWritable;
    QTest::newRow("deflated, shorter than recorded") << Damage::ShortStream << true << ZipTool::ArchiveDamaged;
    QTest::newRow("deflated, longer than recorded") << Damage::LongStream << true << ZipTool::ArchiveDamaged;
    QTest::newRow("deflated, stream a byte short") << Damage::StreamCutShort << true << ZipTool::ArchiveDamaged;
    QTest::newRow("deflated, block header bit flipped") << Damage::HeaderBitFlip << true << ZipTool::ArchiveDamaged;
    QTest::newRow("deflated, other data of the same size") << Damage::WrongCrc << true << ZipTool::ArchiveDamaged;
}

void tst_ZipTool::failures()
{
    QFETCH(Damage, damage);
    QFETCH(bool, foldersStay);
    QFETCH(ZipTool::Failure, cause);

    ZipWriter zip;
    const QByteArray payload(20000, 'x');
    // Each payload is 20000 bytes plus the entry's name, so every entry is deflated and differs
    // from the others.
    for (const char *name : {"one/a.dll", "one/b.dll", "two/c.dll", "two/d.dll", "two/e.dll"}) {
        ZipWriter::Entry entry{name, payload + name, false, true, 0, -1};
        const QByteArray stream = ZipWriter::rawDeflate(entry.data);
        // count() is the number of entries added so far, so 2 selects the third entry, two/c.dll.
        if (zip.count() == 2) {
            switch (damage) {
            case Damage::ShortThird:
                // Stored uncompressed, yet claiming 100 bytes more than the archive holds.
                entry.deflate = false;
                entry.declaredSize = entry.data.size() + 100;
                break;
            case Damage::ShortStream:
                // The stream is intact but ends 100 bytes short of the recorded size.
                entry.declaredSize = entry.data.size() + 100;
                break;
            case Damage::LongStream:
                // The stream inflates to 100 bytes more than the recorded size.
                entry.declaredSize = entry.data.size() - 100;
                break;
            case Damage::StreamCutShort:
                // Drops the stream's last byte, so inflation cannot reach the end of the final
                // block.
                entry.packed = stream.left(stream.size() - 1);
                break;
            case Damage::HeaderBitFlip:
                entry.packed = stream;
                // Flips bit 0x10 of the stream's second byte, inside the first block's header.
                entry.packed[1] = char(entry.packed[1] ^ 0x10);
                break;
            case Damage::WrongCrc:
                // The data has the right length but different content, so only a CRC check can
                // tell it apart.
                entry.packed = ZipWriter::rawDeflate(QByteArray(entry.data.size(), 'y'));
                break;
            default:
                break;
            }
        }
        zip.add(entry);
    }
    // For Empty, a fresh ZipWriter produces an archive with no entries at all.
    QByteArray bytes = damage == Damage::Empty ? ZipWriter().bytes() : zip.bytes();
    if (damage == Damage::Truncated)
        bytes.truncate(bytes.size() / 2);
    if (damage == Damage::CorruptThird)
        bytes[zip.dataOffset(2) + 100] = 'y';
    if (damage == Damage::UnwritableThird)
        QDir().mkpath(dest + QStringLiteral("/two/c.dll"));
    const QString archive = sandbox->path(QStringLiteral("files.zip"));
    if (damage != Damage::Missing)
        sandbox->writeFile(QStringLiteral("files.zip"), bytes);

    QStringList names;
    ZipTool::Failure failure = ZipTool::NoFailure;
    // On every failure the result is empty and the cause is reported. Files written before the
    // failure must not remain.
    QVERIFY(extract(archive, &names, &failure).isEmpty());
    QCOMPARE(failure, cause);
    QVERIFY2(filesBelow(dest).isEmpty(), qPrintable(filesBelow(dest).join(QLatin1Char(' '))));
    // At least one of the five entries must go unreported.
    QVERIFY(names.size() < 5);
    if (foldersStay)
        QVERIFY(QFileInfo(dest + QStringLiteral("/two")).isDir());
    else
        QVERIFY(names.isEmpty());
}

// Deflated entries that other archivers write and that hold their data intact.
void tst_ZipTool::oddStreamsExtract_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("packed");

    const QByteArray text = QByteArray("render node ").repeated(3000);
    // Deflating empty input still yields a final empty block.
    QTest::newRow("empty file, empty stream") << QByteArray() << ZipWriter::rawDeflate(QByteArray());
    // Zero bytes of packed data for an empty file must also be accepted.
    QTest::newRow("empty file, no stream at all") << QByteArray() << QByteArray("");
    // The final block is followed by bytes that begin with the zip data-descriptor signature.
    // These extra bytes must be ignored.
    QTest::newRow("bytes after the final block") << text << ZipWriter::rawDeflate(text) + "PK\x07\x08 padding";
}

void tst_ZipTool::oddStreamsExtract()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, packed);

    ZipWriter zip;
    zip.addFile("first.txt", "first");
    zip.add({"odd.bin", data, false, true, 0, -1, packed});
    zip.addFile("last.txt", "last");
    const QString archive = sandbox->path(QStringLiteral("files.zip"));
    QVERIFY(zip.save(archive));

    // The entries before and after the odd one must also extract, so it must not disturb its
    // neighbours.
    QCOMPARE(extract(archive).size(), 3);
    QFile odd(dest + QStringLiteral("/odd.bin"));
    QVERIFY(odd.open(QIODevice::ReadOnly));
    QVERIFY(odd.readAll() == data);
}

void tst_ZipTool::compressRoundTrip()
{
    const QByteArray content = QByteArray("client log line\n").repeated(5000);
    const QString source = sandbox->writeFile(QStringLiteral("logs/client.log"), content);
    // The folder out/new does not exist yet, so the compress call must create it.
    const QString archive = sandbox->path(QStringLiteral("out/new/report.zip"));
    std::atomic_bool stop{false};

    QVERIFY(ZipTool::zorvaneCompress(archive, source, stop));

    QuaZip zip(archive);
    QVERIFY(zip.open(QuaZip::mdUnzip));
    // The archive holds one entry, named by the source's file name alone, with no folders.
    QCOMPARE(zip.getFileNameList(), QStringList{QStringLiteral("client.log")});
    QVERIFY(zip.goToFirstFile());
    QuaZipFileInfo64 info;
    QVERIFY(zip.getCurrentFileInfo(&info));
    // Method 8 is deflate in the zip format.
    QCOMPARE(info.method, quint16(8));
    QuaZipFile entry(&zip);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(entry.readAll(), content);
}

void tst_ZipTool::compressFailures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("stopAfterMs"); // -1: never, 0: set before the call

    QTest::newRow("source missing") << QStringLiteral("missing.log") << -1;
    QTest::newRow("stopped before the first chunk") << QStringLiteral("big.bin") << 0;
    QTest::newRow("stopped during the copy") << QStringLiteral("big.bin") << 30;
}

void tst_ZipTool::compressFailures()
{
    QFETCH(QString, source);
    QFETCH(int, stopAfterMs);

    // A sparse gigabyte: cheap to make, far too long to copy before the stop comes.
    QFile big(sandbox->path(QStringLiteral("big.bin")));
    // Resizing the new empty file to 1 << 30, that is 1073741824 bytes.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 30));
    big.close();
    const QString archive = sandbox->path(QStringLiteral("out/report.zip"));
    // With 0 the stop flag is already set when the call starts.
    std::atomic_bool stop{stopAfterMs == 0};

    // Starts true, so the check below passes only if the call really returned false.
    bool result = true;
    // The compression runs on its own thread so that this thread can set the stop flag meanwhile.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = ZipTool::zorvaneCompress(archive, sandbox->path(source), stop);
    }));
    worker->start();
    if (stopAfterMs > 0) {
        QThread::msleep(ulong(stopAfterMs));
        // The worker must still be running after the wait; otherwise the stop would reach a copy
        // that had already ended.
        QVERIFY(worker->isRunning());
        stop = true;
    }
    QVERIFY(worker->wait(20000));

    QVERIFY(!result);
    // Neither a missing source nor a stop may leave any archive behind.
    QVERIFY(!QFile::exists(archive));
}

QTEST_GUILESS_MAIN(tst_ZipTool)
#include "tst_ziptool.moc"
