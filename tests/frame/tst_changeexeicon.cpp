// ChangeExeIcon on real PE32 and PE32+ executables, judged by readers that are not
// ours: icoutils' wrestool extracts every resource of the rewritten file, python's
// pefile and binutils' objdump read its headers and resource tree.

#include "basewidget.h"
#include "platform/registry.h"
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

// Lets QTest::addColumn and QFETCH carry the icon order as a data column of replacesIcons.
Q_DECLARE_METATYPE(BaseWidget::IconOrder)

namespace {

using Order = BaseWidget::IconOrder;

// Builds a path under the source tree's tests/fixtures folder; initTestCase fails early if
// Sandbox::sourceDir() does not lead there.
QString fixture(const QString &relative)
{
    return Sandbox::sourceDir() + QStringLiteral("/tests/fixtures/") + relative;
}

// A missing or unreadable file yields an empty array, so a comparison against it fails instead of
// aborting the test.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// exitCode stays -1 when the program cannot start, runs past the wait or crashes, so callers that
// demand 0 count all of these as failure.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits at most 30 seconds; on timeout or an abnormal exit the default Run is returned and any
// output is dropped.
Run run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    Run r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The images of an icon file in file order, read here independently of IconFile.
QVector<QByteArray> iconImages(const QString &icoFile)
{
    const QByteArray ico = readAll(icoFile);
    QVector<QByteArray> images;
    // ICO layout: a 6-byte header with the image count at offset 4, then one 16-byte directory
    // entry per image holding the image's byte size at +8 and its file offset at +12.
    const int count = qFromLittleEndian<quint16>(ico.constData() + 4);
    for (int i = 0; i < count; ++i) {
        const char *entry = ico.constData() + 6 + 16 * i;
        // QByteArray::mid clamps a range that runs past the end, so a short fixture yields a
        // shorter image rather than a crash.
        images.append(ico.mid(int(qFromLittleEndian<quint32>(entry + 12)), int(qFromLittleEndian<quint32>(entry + 8))));
    }
    return images;
}

// Every resource as wrestool sees it: "--type=3 --name=1 --language=1033" -> bytes.
QMap<QString, QByteArray> wrestoolResources(const QString &exe)
{
    QMap<QString, QByteArray> resources;
    // `wrestool -l` prints one resource per line whose first three words are its --type, --name
    // and --language selectors; those words are passed back unchanged to extract exactly that
    // resource.
    const Run list = run(QStringLiteral("wrestool"), {QStringLiteral("-l"), exe});
    if (list.exitCode != 0)
        return resources;
    for (const QByteArray &line : list.out.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // Skips the trailing empty line and any line not shaped like a listing entry.
        if (words.size() < 3 || !words.at(0).startsWith("--type="))
            continue;
        const QStringList selector{QString::fromUtf8(words.at(0)), QString::fromUtf8(words.at(1)),
                                   QString::fromUtf8(words.at(2))};
        const Run extract = run(QStringLiteral("wrestool"), QStringList{QStringLiteral("-x"), QStringLiteral("--raw")}
                                                                + selector + QStringList{exe});
        // A failed extraction is stored as a marker rather than dropped, so before and after maps
        // keep the same size and the failure shows as a mismatch under its own key, which is the
        // three selectors joined by spaces as iconKey builds it.
        resources.insert(selector.join(QLatin1Char(' ')), extract.exitCode == 0 ? extract.out : QByteArray("(failed)"));
    }
    return resources;
}

QString iconKey(int id)
{
    // Type 3 is RT_ICON; the key must match wrestool's listing text exactly, or value() returns an
    // empty array and the icon comparison fails.
    return QStringLiteral("--type=3 --name=%1 --language=1033").arg(id);
}

// Run by pefileReport with the executable as argv[1]. Prints one JSON object: header fields, each
// section's placement and its data cut to the virtual size as hex, the count of type/name/language
// resource leaves, data directory 4 (the certificate table) as [address, size], and the overlay as
// hex. Warnings containing "makes up" are left out.
const char pefileProbe[] = R"(
import json, sys, pefile
pe = pefile.PE(sys.argv[1])
oh = pe.OPTIONAL_HEADER
sections = [{"name": s.Name.rstrip(b"\0").decode(), "va": s.VirtualAddress, "vsize": s.Misc_VirtualSize,
             "raw": s.SizeOfRawData, "ptr": s.PointerToRawData, "data": s.get_data()[:s.Misc_VirtualSize].hex()}
            for s in pe.sections]
leaves = 0
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    for n in t.directory.entries:
        leaves += len(n.directory.entries)
security = oh.DATA_DIRECTORY[4]
print(json.dumps({
    "warnings": [w for w in pe.get_warnings() if "makes up" not in w],
    "checksum": oh.CheckSum, "computed": pe.generate_checksum(),
    "sizeOfImage": oh.SizeOfImage, "sectionAlignment": oh.SectionAlignment,
    "resourceRva": oh.DATA_DIRECTORY[2].VirtualAddress,
    "sections": sections, "leaves": leaves,
    "security": [security.VirtualAddress, security.Size],
    "overlay": (pe.get_overlay() or b"").hex()}))
)";

} // namespace

// Each test copies a fixture into a fresh sandbox, rewrites it through BaseWidget::ChangeExeIcon
// and judges the result with wrestool, objdump and pefile.
class tst_ChangeExeIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replacesIcons_data();
    void replacesIcons();
    void leavesExecutableUntouchedOnBadInput_data();
    void leavesExecutableUntouchedOnBadInput();
    void keepsPermissionsAndLeavesNoTemporaryFile();

private:
    bool changeExeIcon(const QString &icoFile, const QString &exeFile, Order order = Order::FileOrder);
    QJsonObject pefileReport(const QString &exe);

    // Stays empty when no candidate python can import pefile; replacesIcons then skips its pefile
    // checks.
    QString m_python;
    // Created by init and deleted by cleanup around every data row, so each row starts from an
    // empty tree.
    Sandbox *m_sandbox = nullptr;
};

void tst_ChangeExeIcon::initTestCase()
{
    QVERIFY2(QFile::exists(fixture(QStringLiteral("pe/pe32.exe"))), "ZV_SOURCE_DIR must name the source tree");
    // Debian's pefile belongs to the system python, which a user's PATH may hide.
    for (const QString &candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        // Candidates are tried in order and the first that imports pefile is kept.
        if (run(candidate, {QStringLiteral("-c"), QStringLiteral("import pefile")}).exitCode == 0) {
            m_python = candidate;
            break;
        }
    }
}

void tst_ChangeExeIcon::init()
{
    m_sandbox = new Sandbox;
    QVERIFY(m_sandbox->isValid());
}

void tst_ChangeExeIcon::cleanup()
{
    delete m_sandbox;
    m_sandbox = nullptr;
}

bool tst_ChangeExeIcon::changeExeIcon(const QString &icoFile, const QString &exeFile, Order order)
{
    // No profile beside the test program: record an installation to fall back on.
    QScopedPointer<QSettings> reg(Platform::openRegistryKey(QStringLiteral(
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZorvanePN")));
    // installDir names the sandbox's client folder, the folder the fixtures are copied into.
    reg->setValue(QStringLiteral("installDir"), m_sandbox->path(QStringLiteral("client")));
    // Destroying the QSettings writes the value out before the widget is constructed.
    reg.reset();
    BaseWidget widget;
    return widget.ChangeExeIcon(icoFile, exeFile, order);
}

QJsonObject tst_ChangeExeIcon::pefileReport(const QString &exe)
{
    const Run r = run(m_python, {QStringLiteral("-c"), QString::fromLatin1(pefileProbe), exe});
    // On failure stderr is logged and the empty output parses to an empty object, which the
    // isEmpty check in replacesIcons rejects.
    if (r.exitCode != 0)
        qWarning() << "pefile:" << r.err;
    return QJsonDocument::fromJson(r.out).object();
}

void tst_ChangeExeIcon::replacesIcons_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("ico");
    QTest::addColumn<Order>("order");
    // For RT_ICON 1, 2, ..., 7: which image of the icon file (file order, all bit depths).
    QTest::addColumn<QVector<int>>("expected");

    const Order file = Order::FileOrder;
    const Order reverse = Order::ReverseFileOrder;
    // Ten images: the installer writes the last seven to 7 down to 1, the updater
    // gives id k the k-th image.
    QTest::newRow("pe32 ten installer") << "pe32.exe" << "ten32.ico" << file << QVector<int>{9, 8, 7, 6, 5, 4, 3};
    // ReverseFileOrder gives id k image k-1: ids 1..7 take images 0..6 and images 7 to 9 go
    // unused.
    QTest::newRow("pe32 ten updater") << "pe32.exe" << "ten32.ico" << reverse << QVector<int>{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("pe64 ten installer") << "pe64.exe" << "ten32.ico" << file << QVector<int>{9, 8, 7, 6, 5, 4, 3};
    QTest::newRow("pe64 ten updater") << "pe64.exe" << "ten32.ico" << reverse << QVector<int>{0, 1, 2, 3, 4, 5, 6};
    // Three images: 7, 6, 5 take the list, 4 to 1 its last entry.
    QTest::newRow("pe32 three installer") << "pe32.exe" << "three32.ico" << file << QVector<int>{2, 2, 2, 2, 2, 1, 0};
    // Reversed, the list is images 2, 1, 0: ids 7, 6, 5 take 2, 1, 0 and ids 4 to 1 repeat the
    // last entry, image 0.
    QTest::newRow("pe32 three updater") << "pe32.exe" << "three32.ico" << reverse << QVector<int>{0, 0, 0, 0, 0, 1, 2};
    QTest::newRow("pe64 three updater") << "pe64.exe" << "three32.ico" << reverse << QVector<int>{0, 0, 0, 0, 0, 1, 2};
    // Seven images fill ids 7 down to 1 exactly, with no repeats.
    QTest::newRow("pe64 seven installer") << "pe64.exe" << "seven32.ico" << file << QVector<int>{6, 5, 4, 3, 2, 1, 0};
    // Only the 32-bit images (file positions 0, 2, 4, 6) count.
    QTest::newRow("pe32 mixed installer") << "pe32.exe" << "mixed.ico" << file << QVector<int>{6, 6, 6, 6, 4, 2, 0};
    // The 32-bit list reversed is 6, 4, 2, 0: ids 7 to 4 take it and ids 3 to 1 repeat image 0.
    QTest::newRow("pe32 mixed updater") << "pe32.exe" << "mixed.ico" << reverse << QVector<int>{0, 0, 0, 0, 2, 4, 6};
    // Resources not in the last section: growing moves them, shrinking does not.
    QTest::newRow("middle grows") << "pe32-middle.exe" << "ten32.ico" << file << QVector<int>{9, 8, 7, 6, 5, 4, 3};
    QTest::newRow("middle shrinks") << "pe32-middle.exe" << "three32.ico" << file << QVector<int>{2, 2, 2, 2, 2, 1, 0};
    QTest::newRow("overlay grows") << "pe32-overlay.exe" << "ten32.ico" << reverse << QVector<int>{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("overlay shrinks") << "pe32-overlay.exe" << "three32.ico" << file << QVector<int>{2, 2, 2, 2, 2, 1, 0};
    // This fixture carries a certificate: afterwards the security directory must be zero and the
    // certificate bytes gone from the overlay.
    QTest::newRow("signed middle grows") << "pe64-middle-signed.exe" << "ten32.ico" << file
                                         << QVector<int>{9, 8, 7, 6, 5, 4, 3};
    QTest::newRow("signed middle shrinks") << "pe64-middle-signed.exe" << "three32.ico" << reverse
                                           << QVector<int>{0, 0, 0, 0, 0, 1, 2};
}

void tst_ChangeExeIcon::replacesIcons()
{
    QFETCH(QString, exe);
    QFETCH(QString, ico);
    QFETCH(Order, order);
    QFETCH(QVector<int>, expected);
    // A missing wrestool skips the row instead of failing it, as the whole judgement rests on it.
    if (QStandardPaths::findExecutable(QStringLiteral("wrestool")).isEmpty())
        QSKIP("wrestool (icoutils) is not installed");

    const QString original = fixture(QStringLiteral("pe/") + exe);
    // The copy in the sandbox is rewritten; the fixture itself stays as the reference for every
    // before-value below.
    const QString target = m_sandbox->writeFile(QStringLiteral("client/") + exe, readAll(original));
    QVERIFY(changeExeIcon(fixture(QStringLiteral("ico/") + ico), target, order));

    // wrestool: ids 1 to 7 hold the expected images, everything else is unchanged.
    const QVector<QByteArray> images = iconImages(fixture(QStringLiteral("ico/") + ico));
    const QMap<QString, QByteArray> before = wrestoolResources(original);
    QMap<QString, QByteArray> after = wrestoolResources(target);
    // Equal counts mean no resource was added or lost.
    QCOMPARE(after.size(), before.size());
    for (int id = 1; id <= 7; ++id) {
        QVERIFY2(after.value(iconKey(id)) == images.at(expected.at(id - 1)), qPrintable(iconKey(id)));
        // Removed so the loop below sees only resources that must be byte-for-byte unchanged.
        after.remove(iconKey(id));
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QVERIFY2(before.value(it.key()) == it.value(), qPrintable(it.key()));

    // objdump reads the headers and the resource directory without complaint.
    if (!QStandardPaths::findExecutable(QStringLiteral("objdump")).isEmpty()) {
        const Run objdump = run(QStringLiteral("objdump"), {QStringLiteral("-p"), target});
        QCOMPARE(objdump.exitCode, 0);
        QVERIFY2(!objdump.err.contains("warning") && !objdump.err.contains("error"), objdump.err.constData());
        QVERIFY(objdump.out.contains("Resource Directory"));
    }

    // pefile: consistent headers, checksum, section layout, overlay.
    if (m_python.isEmpty())
        QSKIP("python3 with pefile (python3-pefile) is not installed");
    const QJsonObject was = pefileReport(original);
    const QJsonObject now = pefileReport(target);
    QVERIFY(!now.isEmpty());
    QCOMPARE(now.value("warnings").toArray(), QJsonArray());
    // The stored CheckSum must equal pefile's recomputation over the rewritten bytes.
    QCOMPARE(now.value("checksum").toVariant().toLongLong(), now.value("computed").toVariant().toLongLong());
    QCOMPARE(now.value("leaves").toInt(), was.value("leaves").toInt());
    // Demanded for every row; in unsigned fixtures the entry is expected to be zero already.
    QCOMPARE(now.value("security").toArray(), (QJsonArray{0, 0}));

    const QJsonArray oldSections = was.value("sections").toArray();
    const QJsonArray sections = now.value("sections").toArray();
    QCOMPARE(sections.size(), oldSections.size());
    const qint64 alignment = now.value("sectionAlignment").toVariant().toLongLong();
    // Rounds a section's end up to SectionAlignment: va 0x3000, vsize 0x1234 and alignment 0x1000
    // give (0x4234 + 0xFFF) / 0x1000 * 0x1000 = 0x5000.
    auto alignedEnd = [&](const QJsonObject &s) {
        return (s.value("va").toVariant().toLongLong() + s.value("vsize").toVariant().toLongLong() + alignment - 1) / alignment * alignment;
    };
    // Each section must start exactly at the aligned end of the one before: no gap and no overlap.
    for (int i = 0; i + 1 < sections.size(); ++i)
        QCOMPARE(alignedEnd(sections.at(i).toObject()), sections.at(i + 1).toObject().value("va").toVariant().toLongLong());
    // SizeOfImage must equal the aligned end of the last section.
    QCOMPARE(now.value("sizeOfImage").toVariant().toLongLong(), alignedEnd(sections.last().toObject()));
    bool sawResources = false;
    for (const QJsonValue &value : sections) {
        const QJsonObject s = value.toObject();
        // .rsrc may move and change size; it is only required to sit where the resource data
        // directory points.
        if (s.value("name").toString() == QLatin1String(".rsrc")) {
            sawResources = true;
            QCOMPARE(s.value("va").toVariant().toLongLong(), now.value("resourceRva").toVariant().toLongLong());
            continue;
        }
        for (const QJsonValue &oldValue : oldSections) {
            const QJsonObject o = oldValue.toObject();
            if (o.value("name") == s.value("name")) {
                // The section before moved resources grows over their old addresses.
                QCOMPARE(s.value("va"), o.value("va"));
                // Data is hex cut to the virtual size, so the new contents must begin with all of
                // the old: a section may only gain bytes at its end.
                QVERIFY(s.value("data").toString().startsWith(o.value("data").toString()));
            }
        }
    }
    QVERIFY(sawResources);

    // The overlay survives, without the certificate.
    QByteArray overlay = QByteArray::fromHex(was.value("overlay").toString().toLatin1());
    // For the certificate table the address is a file offset, not an RVA, so it can be placed
    // within the overlay.
    const QJsonArray security = was.value("security").toArray();
    if (security.at(1).toVariant().toLongLong()) {
        // The overlay is the file's tail: a 50000-byte file with a 3000-byte overlay has it start
        // at 47000, and a certificate at 47200 of 2000 bytes is cut from overlay index 200.
        const qint64 overlayStart = readAll(original).size() - overlay.size();
        overlay.remove(int(security.at(0).toVariant().toLongLong() - overlayStart), int(security.at(1).toVariant().toLongLong()));
    }
    QCOMPARE(QByteArray::fromHex(now.value("overlay").toString().toLatin1()), overlay);
}

void tst_ChangeExeIcon::leavesExecutableUntouchedOnBadInput_data()
{
    QTest::addColumn<QString>("exe"); // a fixture, or "text" for a file that is no PE
    QTest::addColumn<QByteArray>("ico"); // the icon file's bytes; empty: no icon file at all

    const QByteArray good = readAll(fixture(QStringLiteral("ico/three32.ico")));
    // Copies the good icon and overwrites the size (+8) and offset (+12) fields of directory entry
    // index.
    auto withEntry = [&](int index, quint32 size, quint32 offset) {
        QByteArray ico = good;
        qToLittleEndian<quint32>(size, ico.data() + 6 + 16 * index + 8);
        qToLittleEndian<quint32>(offset, ico.data() + 6 + 16 * index + 12);
        return ico;
    };
    // Header and three entries kept, but the count claims 40, so the directory would need 6 + 16 *
    // 40 = 646 bytes.
    QByteArray countPastEnd = good.left(6 + 16 * 3);
    qToLittleEndian<quint16>(40, countPastEnd.data() + 4);
    // Only the 6-byte header, with the count set to 0.
    QByteArray empty = good.left(6);
    qToLittleEndian<quint16>(0, empty.data() + 4);
    QByteArray noResources = readAll(fixture(QStringLiteral("pe/pe32.exe")));
    // Offset 0x3c of the DOS header holds the file offset of the PE header.
    const quint32 peOffset = qFromLittleEndian<quint32>(noResources.constData() + 0x3c);
    // Past the 4-byte signature and 20-byte file header (24), the PE32 optional header's data
    // directories start at 96, 8 bytes each; +16 is entry 2, the resource table, whose address is
    // set to 0.
    qToLittleEndian<quint32>(0, noResources.data() + peOffset + 24 + 96 + 16);

    QTest::newRow("no icon file") << "pe32.exe" << QByteArray();
    // Four bytes: shorter than the 6-byte header.
    QTest::newRow("icon header cut short") << "pe32.exe" << good.left(4);
    QTest::newRow("directory count past end") << "pe32.exe" << countPastEnd;
    // The offset equals the file size, so the image starts at the very end.
    QTest::newRow("image offset past end") << "pe32.exe" << withEntry(1, 100, quint32(good.size()));
    QTest::newRow("image size past end") << "pe32.exe" << withEntry(2, 4096, 100);
    // 0xFFFFFFF0 + 0x20 wraps in 32 bits to 0x10, an end that looks inside the file.
    QTest::newRow("offset plus size wraps") << "pe32.exe" << withEntry(0, 0x20, 0xFFFFFFF0u);
    QTest::newRow("no 32-bit image") << "pe64.exe" << readAll(fixture(QStringLiteral("ico/none32.ico")));
    QTest::newRow("no image at all") << "pe64.exe" << empty;
    QTest::newRow("not an executable") << "text" << good;
    QTest::newRow("truncated executable") << "pe32-cut" << good;
    QTest::newRow("no resources") << "pe32-nores" << good;
    QTest::newRow("no executable") << "missing" << good;
}

void tst_ChangeExeIcon::leavesExecutableUntouchedOnBadInput()
{
    QFETCH(QString, exe);
    QFETCH(QByteArray, ico);

    QByteArray bytes;
    // Builds the executable bytes for each row; "missing" leaves them empty and writes no file.
    if (exe == QLatin1String("text"))
        bytes = "MZ this is a text file, not a program\n";
    else if (exe == QLatin1String("pe32-cut"))
        bytes = readAll(fixture(QStringLiteral("pe/pe32.exe"))).left(3500);
    else if (exe == QLatin1String("pe32-nores")) {
        bytes = readAll(fixture(QStringLiteral("pe/pe32.exe")));
        const quint32 peOffset = qFromLittleEndian<quint32>(bytes.constData() + 0x3c);
        // Zeroes the resource table address exactly as the data function does.
        qToLittleEndian<quint32>(0, bytes.data() + peOffset + 24 + 96 + 16);
    } else if (exe != QLatin1String("missing"))
        bytes = readAll(fixture(QStringLiteral("pe/") + exe));
    const QString folder = m_sandbox->path(QStringLiteral("client"));
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/client.exe");
    if (exe != QLatin1String("missing"))
        m_sandbox->writeFile(target, bytes);
    const QString icoFile = m_sandbox->path(QStringLiteral("brand.ico"));
    if (!ico.isEmpty())
        m_sandbox->writeFile(icoFile, ico);

    // Every row must be refused.
    QVERIFY(!changeExeIcon(icoFile, target));
    if (exe == QLatin1String("missing")) {
        QVERIFY(!QFile::exists(target));
    } else {
        // A refused call leaves the executable byte-for-byte as written.
        QCOMPARE(readAll(target), bytes);
    }
    // QDir::Hidden also lists dot-named files, so a leftover temporary would raise the count above
    // the executable alone.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), exe == QLatin1String("missing") ? 0 : 1);
}

void tst_ChangeExeIcon::keepsPermissionsAndLeavesNoTemporaryFile()
{
    const QString target = m_sandbox->writeFile(QStringLiteral("client/client.exe"),
                                                readAll(fixture(QStringLiteral("pe/pe64.exe"))));
    // Mode 0755.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(target, mode));
    QVERIFY(changeExeIcon(fixture(QStringLiteral("ico/seven32.ico")), target));
    // The *User flags describe the current user's access; masking them out compares only owner,
    // group and other bits.
    QCOMPARE(QFile::permissions(target) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), mode);
    // Only the executable remains: no temporary file is left beside it.
    QCOMPARE(QDir(m_sandbox->path(QStringLiteral("client"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("client.exe")});
}

QTEST_MAIN(tst_ChangeExeIcon)
#include "tst_changeexeicon.moc"
