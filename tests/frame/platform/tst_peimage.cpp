// PeImage and PeResources on their own: hostile headers and resource trees are
// refused, the checksum is the one linkers write, and a rewrite keeps the tree,
// the section table and the file offsets into the overlay consistent.

#include "peimage.h"
#include "sandbox.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

#include <functional>

using Mutation = std::function<void(QByteArray &)>;
// Registers the mutation type so a test row can carry a lambda that damages the fixture's bytes.
Q_DECLARE_METATYPE(Mutation)

namespace {

// Reads a checked-in PE fixture from the source tree. An unreadable file gives an empty array,
// which initTestCase turns into a clear failure.
QByteArray fixture(const QString &name)
{
    QFile f(Sandbox::sourceDir() + QStringLiteral("/tests/fixtures/pe/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Little-endian readers and writers at a byte offset. They check no bounds.
quint32 u32(const QByteArray &d, qint64 at) { return qFromLittleEndian<quint32>(d.constData() + at); }
quint16 u16(const QByteArray &d, qint64 at) { return qFromLittleEndian<quint16>(d.constData() + at); }
void put32(QByteArray &d, qint64 at, quint32 v) { qToLittleEndian<quint32>(v, d.data() + at); }
void put16(QByteArray &d, qint64 at, quint16 v) { qToLittleEndian<quint16>(v, d.data() + at); }

// Header offsets, read here without PeImage.
struct Headers
{
    // Follows the PE layout: the dword at 0x3c gives the signature's offset, and the 20-byte COFF
    // header follows the 4-byte signature. Magic 0x20b marks PE32+, whose data directories start
    // 112 bytes into the optional header instead of 96. The section table follows the optional
    // header, whose size is at COFF offset 16.
    explicit Headers(const QByteArray &d)
        : pe(u32(d, 0x3c)), coff(pe + 4), optional(coff + 20),
          plus(u16(d, optional) == 0x20b), directories(optional + (plus ? 112 : 96)),
          sections(optional + u16(d, coff + 16)), sectionCount(u16(d, coff + 2))
    {
    }
    // Each section header is 40 bytes. Within it, VirtualSize is at 8, VirtualAddress at 12,
    // SizeOfRawData at 16 and PointerToRawData at 20.
    qint64 section(int i) const { return sections + 40 * i; }
    qint64 pe, coff, optional;
    bool plus;
    qint64 directories, sections;
    int sectionCount;
};

QStringList sectionNames(const QByteArray &d)
{
    const Headers h(d);
    QStringList names;
    // Names are 8 bytes, NUL-padded when shorter, so the padding is stripped. A full 8-byte name
    // such as ".eh_fram" has none.
    for (int i = 0; i < h.sectionCount; ++i)
        names << QString::fromLatin1(d.mid(int(h.section(i)), 8)).remove(QChar(0));
    return names;
}

qint64 resourceOffset(const QByteArray &d)
{
    const Headers h(d);
    // Data directory 2 (8 bytes each) is the resource table. Its RVA is matched only against
    // section start addresses, so a table that does not begin its section gives -1.
    const quint32 rva = u32(d, h.directories + 16);
    for (int i = 0; i < h.sectionCount; ++i) {
        if (u32(d, h.section(i) + 12) == rva)
            return u32(d, h.section(i) + 20);
    }
    return -1;
}

// The file offsets of the first language entry and its data entry.
QPair<qint64, qint64> firstLeaf(const QByteArray &d)
{
    const qint64 base = resourceOffset(d);
    // Entries follow the 16-byte directory header. The first entry's offset, with its high
    // subdirectory bit cleared, leads one level down, and the same again leads to the third level.
    const qint64 typeTable = base + (u32(d, base + 16 + 4) & 0x7FFFFFFF);
    const qint64 nameTable = base + (u32(d, typeTable + 16 + 4) & 0x7FFFFFFF);
    const qint64 languageEntry = nameTable + 16;
    // At the third level the entry's offset has no subdirectory bit and points straight at a
    // 16-byte data entry, which holds the data's RVA at 0 and its size at 4.
    return {languageEntry, base + u32(d, languageEntry + 4)};
}

// Round-trips bytes through PeImage, applying change to the resources in between. Returns false
// when either reading or writing fails.
bool rewrite(const QByteArray &in, QByteArray *out, const std::function<void(PeResources &)> &change = {})
{
    PeImage image;
    if (!image.read(in))
        return false;
    if (change)
        change(image.resources());
    return image.write(out);
}

} // namespace

class tst_PeImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void refusesMalformedImages_data();
    void refusesMalformedImages();
    void checksumIsTheLinkers_data();
    void checksumIsTheLinkers();
    void rewriteIsStable();
    void addsResourcesInIdOrder();
    void movedResourcesKeepTheImageContiguous();
    void offsetsIntoTheOverlayFollowIt();
};

void tst_PeImage::initTestCase()
{
    QVERIFY2(!fixture(QStringLiteral("pe32.exe")).isEmpty(), "ZV_SOURCE_DIR must name the source tree");
}

void tst_PeImage::refusesMalformedImages_data()
{
    QTest::addColumn<QString>("error"); // part of the expected errorString()
    QTest::addColumn<QString>("base");
    QTest::addColumn<Mutation>("mutation");

    const QString pe32 = QStringLiteral("pe32.exe");
    // Headers is rebuilt from the bytes inside each mutation, so offsets come from the image being
    // damaged.
    auto h = [](const QByteArray &d) { return Headers(d); };
    QTest::newRow("no MZ") << QStringLiteral("no MZ header") << pe32 << Mutation([](QByteArray &d) { d[0] = 'X'; });
    // Moves the signature offset to 8 bytes before the end of the file.
    QTest::newRow("PE offset past end") << QStringLiteral("no PE signature") << pe32 << Mutation([](QByteArray &d) { put32(d, 0x3c, quint32(d.size() - 8)); });
    QTest::newRow("no PE signature") << QStringLiteral("no PE signature") << pe32 << Mutation([=](QByteArray &d) { d[int(h(d).pe)] = 'X'; });
    QTest::newRow("unknown magic") << QStringLiteral("neither PE32 nor PE32+") << pe32 << Mutation([=](QByteArray &d) { put16(d, h(d).optional, 0x107); });
    // Sets SizeOfOptionalHeader to 0xFFF0.
    QTest::newRow("optional header past end") << QStringLiteral("optional header runs past") << pe32 << Mutation([=](QByteArray &d) { put16(d, h(d).coff + 16, 0xFFF0); });
    // NumberOfRvaAndSizes, at optional offset 92, becomes 2, so directory 2 (the resources) is not
    // declared.
    QTest::newRow("too few data directories") << QStringLiteral("no resource directory") << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).optional + 92, 2); });
    // NumberOfSections 2000 would need 80000 bytes of section headers.
    QTest::newRow("section table past end") << QStringLiteral("section table runs past") << pe32 << Mutation([=](QByteArray &d) { put16(d, h(d).coff + 2, 2000); });
    // Section 4's raw size grows to 1 MiB.
    QTest::newRow("section data past end") << QStringLiteral("outside the file")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).section(4) + 16, 0x100000); });
    // A raw pointer near 4 GiB overflows 32 bits once its size is added.
    QTest::newRow("section data wraps") << QStringLiteral("outside the file")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).section(4) + 20, 0xFFFFFF00u); });
    // Points section 0's raw data at offset 0x100, inside the headers.
    QTest::newRow("section data in the headers") << QStringLiteral("in its headers")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).section(0) + 20, 0x100); });
    // Gives section 1 the address 0x1000, which the row expects to break the address order.
    QTest::newRow("sections overlap") << QStringLiteral("out of address order")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).section(1) + 12, 0x1000); });
    // Sets FileAlignment, at optional offset 36, to 0x300.
    QTest::newRow("file alignment not a power of two") << QStringLiteral("not a power of two")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).optional + 36, 0x300); });
    QTest::newRow("no resources") << QStringLiteral("has no resources") << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).directories + 16, 0); });
    QTest::newRow("resources outside every section") << QStringLiteral("outside every section")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).directories + 16, 0x7FFF0000); });
    // The resource table then starts 0x10 into its section instead of at its start.
    QTest::newRow("resources share their section") << QStringLiteral("share their section")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).directories + 16, u32(d, h(d).directories + 16) + 0x10); });
    // Points directory 1 (the imports) 0x20 into the resource table.
    QTest::newRow("imports in the resource section") << QStringLiteral("data directory 1 lies in")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).directories + 8, u32(d, h(d).directories + 16) + 0x20); });
    // Found by fuzz_peimage: growing resources would have swallowed the directory.
    QTest::newRow("exceptions in the room after the resources") << QStringLiteral("data directory 3 lies in")
        << QStringLiteral("pe32-middle.exe")
        << Mutation([=](QByteArray &d) {
               // Places directory 3 (the exceptions) 0xF00 after the start of the resources, with
               // size 0x10.
               put32(d, h(d).directories + 24, u32(d, h(d).directories + 16) + 0xF00);
               put32(d, h(d).directories + 28, 0x10);
           });
    QTest::newRow("exceptions reaching into the resources") << QStringLiteral("data directory 3 lies in")
        << pe32 << Mutation([=](QByteArray &d) {
               // Starting 0x1000 before the resources with size 0x1010, the exception range ends
               // 0x10 inside them.
               put32(d, h(d).directories + 24, u32(d, h(d).directories + 16) - 0x1000);
               put32(d, h(d).directories + 28, 0x1010);
           });
    QTest::newRow("relocations outside the image") << QStringLiteral("data directory 5 lies outside")
        << pe32 << Mutation([=](QByteArray &d) {
               // Gives directory 5 (the base relocations) an unrelated RVA with size 8. The row
               // expects it to be refused as lying outside.
               put32(d, h(d).directories + 40, 0x61787863);
               put32(d, h(d).directories + 44, 8);
           });
    // Sets AddressOfEntryPoint, at optional offset 16, to the resource table's RVA.
    QTest::newRow("entry point in the resource section") << QStringLiteral("entry point lies in")
        << pe32 << Mutation([=](QByteArray &d) { put32(d, h(d).optional + 16, u32(d, h(d).directories + 16)); });
    QTest::newRow("entry point outside the image") << QStringLiteral("entry point lies")
        << QStringLiteral("pe32-middle.exe") << Mutation([=](QByteArray &d) { put32(d, h(d).optional + 16, 0x9000); });
    // Makes the first root entry a subdirectory at offset 0, which is the root itself.
    QTest::newRow("directory loops to itself") << QStringLiteral("used twice")
        << pe32 << Mutation([](QByteArray &d) { put32(d, resourceOffset(d) + 16 + 4, 0x80000000u); });
    // NumberOfIdEntries, at offset 14, claims 65535 entries of 8 bytes.
    QTest::newRow("directory entries past section") << QStringLiteral("runs past the section")
        << pe32 << Mutation([](QByteArray &d) { put16(d, resourceOffset(d) + 14, 0xFFFF); });
    // The subdirectory offset, with its high bit set, points far beyond the section.
    QTest::newRow("directory past section") << QStringLiteral("lies outside the section")
        << pe32 << Mutation([](QByteArray &d) { put32(d, resourceOffset(d) + 16 + 4, 0x8FFFFFF0u); });
    // The name flag with string offset 0xFFFF0 points past the section.
    QTest::newRow("name past section") << QStringLiteral("name at")
        << pe32 << Mutation([](QByteArray &d) { put32(d, resourceOffset(d) + 16, 0x80000000u | 0xFFFF0); });
    // The type entry receives the first language entry's offset, which has no subdirectory bit and
    // so names a data entry one level too early.
    QTest::newRow("type entry points to data") << QStringLiteral("type entry points to data")
        << pe32 << Mutation([](QByteArray &d) { put32(d, resourceOffset(d) + 16 + 4, u32(d, firstLeaf(d).first + 4)); });
    // Setting the subdirectory bit on the language entry asks for a fourth level.
    QTest::newRow("four levels deep") << QStringLiteral("deeper than three")
        << pe32 << Mutation([](QByteArray &d) { put32(d, firstLeaf(d).first + 4, 0x80000010u); });
    // Sets the data RVA, at data entry offset 0, to 0x7FFFFFF0.
    QTest::newRow("data outside the file") << QStringLiteral("not in the file")
        << pe32 << Mutation([](QByteArray &d) { put32(d, firstLeaf(d).second, 0x7FFFFFF0); });
    QTest::newRow("data size past section") << QStringLiteral("not in the file")
        << pe32 << Mutation([](QByteArray &d) { put32(d, firstLeaf(d).second + 4, 0x100000); });
    // A size near 4 GiB wraps when added to the RVA.
    QTest::newRow("data size wraps") << QStringLiteral("not in the file")
        << pe32 << Mutation([](QByteArray &d) { put32(d, firstLeaf(d).second + 4, 0xFFFFFFF0u); });
    // Overlapping ranges would multiply the output; real data never overlaps.
    QTest::newRow("data ranges overlap") << QStringLiteral("overlaps") << pe32 << Mutation([](QByteArray &d) {
        const qint64 leaf = firstLeaf(d).second;
        const quint32 rva = u32(d, Headers(d).directories + 16);
        // The twelve 16-byte slots from the first data entry on all start at the resource RVA,
        // with sizes 3000 down to 2989, so every pair overlaps.
        for (int i = 0; i < 12; ++i) {
            put32(d, leaf + 16 * i, rva);
            put32(d, leaf + 16 * i + 4, quint32(3000 - i));
        }
    });
    // SizeOfOptionalHeader of 112 + 8 leaves room in a PE32+ header for only the first directory,
    // not the resource one.
    QTest::newRow("pe64 data directories past header") << QStringLiteral("run past the optional header")
        << QStringLiteral("pe64.exe") << Mutation([=](QByteArray &d) { put16(d, h(d).coff + 16, 112 + 8); });
}

void tst_PeImage::refusesMalformedImages()
{
    QFETCH(QString, error);
    QFETCH(QString, base);
    QFETCH(Mutation, mutation);
    QByteArray data = fixture(base);
    PeImage image;
    // The unmodified fixture must read, so the failure comes from the mutation alone. The same
    // PeImage is then reused for the damaged bytes.
    QVERIFY2(image.read(data), qPrintable(image.errorString()));
    mutation(data);
    QVERIFY(!image.read(data));
    QVERIFY2(image.errorString().contains(error), qPrintable(image.errorString()));
}

void tst_PeImage::checksumIsTheLinkers_data()
{
    QTest::addColumn<QString>("name");
    // Written by ld, objcopy and pefile respectively.
    QTest::newRow("pe32") << "pe32.exe";
    QTest::newRow("pe64") << "pe64.exe";
    QTest::newRow("objcopy") << "pe32-middle.exe";
    QTest::newRow("pefile, odd tail") << "pe64-middle-signed.exe";
}

void tst_PeImage::checksumIsTheLinkers()
{
    QFETCH(QString, name);
    QByteArray data = fixture(name);
    // CheckSum sits 64 bytes into the optional header in both PE32 and PE32+. It is zeroed before
    // recomputing, and the result must equal what the tool wrote.
    const qint64 at = Headers(data).optional + 64;
    const quint32 stored = u32(data, at);
    QVERIFY(stored != 0);
    put32(data, at, 0);
    QCOMPARE(PeImage::checksum(data), stored);
}

void tst_PeImage::rewriteIsStable()
{
    // No change: the same resources, and a second rewrite gives the same bytes.
    for (const QString &name : {QStringLiteral("pe32.exe"), QStringLiteral("pe64-middle-signed.exe")}) {
        const QByteArray original = fixture(name);
        PeImage before;
        QVERIFY(before.read(original));
        QByteArray once, twice;
        QVERIFY(rewrite(original, &once));
        QVERIFY(rewrite(once, &twice));
        // A rewrite of a rewrite must be byte-identical. The first rewrite is not required to
        // match the fixture's bytes.
        QCOMPARE(twice, once);
        PeImage after;
        QVERIFY2(after.read(once), qPrintable(after.errorString()));
        const auto a = before.resources().list();
        const auto b = after.resources().list();
        QCOMPARE(b.size(), a.size());
        for (int i = 0; i < a.size(); ++i) {
            QCOMPARE(b[i].type, a[i].type);
            QCOMPARE(b[i].name, a[i].name);
            QCOMPARE(b[i].language, a[i].language);
            QCOMPARE(b[i].data, a[i].data);
        }
        QCOMPARE(sectionNames(once), sectionNames(original));
    }
}

void tst_PeImage::addsResourcesInIdOrder()
{
    QByteArray out;
    // Added out of order and across types. The list must come back sorted by type, then name, then
    // language, merged with the fixture's own entries.
    QVERIFY(rewrite(fixture(QStringLiteral("pe64.exe")), &out, [](PeResources &r) {
        r.set(3, 9, 1033, "nine");
        r.set(3, 8, 2052, "eight");
        r.set(12, 1, 1033, "cursor group");
        r.set(3, 2, 1033, "two");
    }));
    PeImage image;
    QVERIFY(image.read(out));
    QStringList order;
    for (const PeResources::Resource &r : image.resources().list())
        order << r.type + QLatin1Char('/') + r.name + QLatin1Char('/') + QString::number(r.language);
    const QStringList expected{
        "#3/#1/1033", "#3/#2/1033", "#3/#3/1033", "#3/#4/1033", "#3/#5/1033", "#3/#6/1033", "#3/#7/1033",
        "#3/#8/2052", "#3/#9/1033", "#6/#1/1033", "#6/#1/2052", "#10/PAYLOAD/1033", "#12/#1/1033",
        "#14/MAINICON/1033", "#16/#1/1033"};
    QCOMPARE(order, expected);
    QCOMPARE(image.resources().value(3, 2, 1033), QByteArray("two"));
    QCOMPARE(image.resources().value(3, 8, 2052), QByteArray("eight"));
    // Setting name 8 for language 2052 adds no 1033 entry under that name.
    QVERIFY(image.resources().value(3, 8, 1033).isNull());
}

void tst_PeImage::movedResourcesKeepTheImageContiguous()
{
    const QByteArray original = fixture(QStringLiteral("pe32-middle.exe"));
    const Headers h(original);
    QByteArray out;
    // A 20000-byte resource makes the resources outgrow their section.
    QVERIFY(rewrite(original, &out, [](PeResources &r) { r.set(3, 1, 1033, QByteArray(20000, 'x')); }));

    // One .rsrc entry, moved last with the section; .idata grows over the old range.
    QCOMPARE(sectionNames(out), (QStringList{".text", ".rdata", ".eh_fram", ".idata", ".tail", ".rsrc"}));
    // oldRsrc and oldTail are the original slots 4 and 5. In the output, slot 5 holds .rsrc and
    // slot 4 holds the old .tail header unchanged, so rsrc reuses h.section(5).
    const qint64 idata = h.section(3), oldRsrc = h.section(4), oldTail = h.section(5);
    const qint64 rsrc = h.section(5);
    QCOMPARE(out.mid(int(h.section(4)), 40), original.mid(int(oldTail), 40));
    // .idata's address plus its VirtualSize reaches .tail's start, so it covers the range .rsrc
    // left.
    QCOMPARE(u32(out, idata + 12) + u32(out, idata + 8), u32(original, oldTail + 12));
    QCOMPARE(u32(out, rsrc + 12), 0x7000u);
    // The new resource data is appended at the original end of the file.
    QCOMPARE(u32(out, rsrc + 20), quint32(original.size()));
    QCOMPARE(u32(out, h.directories + 16), 0x7000u);
    QCOMPARE(u32(out, h.directories + 20), u32(out, rsrc + 8));
    // SizeOfImage is the last section's end, rounded up to 0x1000.
    QCOMPARE(u32(out, h.optional + 56), 0x7000u + ((u32(out, rsrc + 8) + 0xFFF) & ~0xFFFu));
    // SizeOfInitializedData, at optional offset 8, changes by exactly the change in the resource
    // section's raw size.
    QCOMPARE(qint64(u32(out, h.optional + 8)) - u32(original, h.optional + 8),
             qint64(u32(out, rsrc + 16)) - u32(original, oldRsrc + 16));
    // The old raw bytes stay where they were, so the file grows by the whole new raw size.
    QCOMPARE(out.size(), original.size() + int(u32(out, rsrc + 16)));
    const int tailData = int(u32(original, oldTail + 20));
    QCOMPARE(out.mid(tailData, int(u32(original, oldTail + 16))), original.mid(tailData, int(u32(original, oldTail + 16))));
}

void tst_PeImage::offsetsIntoTheOverlayFollowIt()
{
    // A COFF symbol table and debug data after the image are found by file offset.
    QByteArray original = fixture(QStringLiteral("pe32-overlay.exe"));
    const Headers h(original);
    // The overlay starts where section 4's raw data ends, at PointerToRawData plus SizeOfRawData.
    const qint64 overlay = u32(original, h.section(4) + 20) + u32(original, h.section(4) + 16);
    // PointerToSymbolTable, at COFF offset 8, points 16 bytes into the overlay, and
    // NumberOfSymbols is 1, so a rewrite must move that offset along with the overlay.
    put32(original, h.coff + 8, quint32(overlay + 16));
    put32(original, h.coff + 12, 1);
    PeImage image;
    QVERIFY(image.read(original));

    QByteArray grown, shrunk;
    QVERIFY(rewrite(original, &grown, [](PeResources &r) { r.set(3, 1, 1033, QByteArray(9000, 'g')); }));
    QVERIFY(rewrite(original, &shrunk, [](PeResources &r) {
        // Overwriting ids 1 to 7 with one byte each, against the 9000 bytes above, gives a second
        // layout. In both, the overlay must move.
        for (quint16 id = 1; id <= 7; ++id)
            r.set(3, id, 1033, "s");
    }));
    for (const QByteArray &out : {grown, shrunk}) {
        const qint64 newOverlay = u32(out, h.section(4) + 20) + u32(out, h.section(4) + 16);
        QVERIFY(newOverlay != overlay);
        // The overlay's bytes are copied unchanged, and the symbol-table pointer keeps its 16-byte
        // distance into them.
        QCOMPARE(out.mid(int(newOverlay)), original.mid(int(overlay)));
        QCOMPARE(qint64(u32(out, h.coff + 8)), newOverlay + 16);
    }
}

QTEST_GUILESS_MAIN(tst_PeImage)
#include "tst_peimage.moc"
