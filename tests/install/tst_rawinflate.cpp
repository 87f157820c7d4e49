// RawInflate: raw deflate streams that a new decoder gets wrong (empty, blocks of
// every type, data past the end, cut short, damaged headers), fed whole and in
// tiny pieces, on every backend the build has; zlib is the reference.

#include "rawinflate.h"

#include <QTest>

#include <zlib.h>

#include <functional>

namespace {

enum class Outcome { Finished, Damaged, EndsEarly };

struct Decoded
{
    Outcome outcome = Outcome::EndsEarly;
    QByteArray output;
    size_t inputLeft = 0;
};

// Feeds stream in pieces of inPiece bytes into outRoom-byte outputs, the way the
// extraction does.
Decoded decode(RawInflate &inflater, const QByteArray &stream, int inPiece, int outRoom)
{
    inflater.reset();
    Decoded result;
    QByteArray out(outRoom, Qt::Uninitialized);
    int fed = 0;
    for (;;) {
        if (inflater.inputLeft() == 0 && fed < stream.size()) {
            const int piece = qMin(inPiece, stream.size() - fed);
            inflater.setInput(reinterpret_cast<const uchar *>(stream.constData()) + fed, size_t(piece));
            fed += piece;
        }
        size_t produced = 0;
        const RawInflate::Status status = inflater.inflate(reinterpret_cast<uchar *>(out.data()), size_t(outRoom), &produced);
        result.output.append(out.constData(), int(produced));
        if (status == RawInflate::Damaged) {
            result.outcome = Outcome::Damaged;
            break;
        }
        if (status == RawInflate::Finished) {
            result.outcome = Outcome::Finished;
            break;
        }
        if (produced == 0 && inflater.inputLeft() == 0 && fed == stream.size()) {
            result.outcome = Outcome::EndsEarly;
            break;
        }
    }
    result.inputLeft = inflater.inputLeft() + size_t(stream.size() - fed);
    return result;
}

// One part of a stream: its bytes, the deflate level and strategy they are
// packed with (level 0 makes stored blocks, Z_FIXED fixed ones, the default
// dynamic ones), each part but the last closed by a full flush so that it ends
// its block; the last one's block is final.
struct Part
{
    QByteArray data;
    int level;
    int strategy;
};

QByteArray deflateParts(const QList<Part> &parts, QString *types = nullptr)
{
    z_stream z{};
    deflateInit2(&z, parts.value(0).level, Z_DEFLATED, -MAX_WBITS, 8, parts.value(0).strategy);
    QByteArray out;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    auto pump = [&](int flush) {
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - int(z.avail_out));
        } while (z.avail_out == 0);
    };
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflateParams(&z, parts[i].level, parts[i].strategy);
            out.append(buffer.constData(), buffer.size() - int(z.avail_out));
        }
        // After a full flush the next block starts on a byte: its type is in bits 1-2.
        const int start = out.size();
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(parts[i].data.constData()));
        z.avail_in = uInt(parts[i].data.size());
        pump(i + 1 < parts.size() ? Z_FULL_FLUSH : Z_FINISH);
        if (types && out.size() > start)
            types->append(QLatin1Char("SFDR"[(uchar(out[start]) >> 1) & 3]));
    }
    deflateEnd(&z);
    return out;
}

// Text with repeats near and 32 KB away, so matches reach across the window.
QByteArray text(int size, int seed)
{
    QByteArray result;
    quint32 x = quint32(seed) * 2654435761u + 1;
    while (result.size() < size) {
        x = x * 1103515245u + 12345u;
        if (result.size() > 40000 && (x >> 16) % 3 == 0)
            result.append(result.mid(result.size() - 32768 + int((x >> 8) % 200), 40 + int(x % 200)));
        else
            result.append(QByteArray::number(x % 1000)).append(" lorem ipsum dolor ").append(char('a' + x % 26));
    }
    result.truncate(size);
    return result;
}

QByteArray noise(int size, int seed)
{
    QByteArray result(size, Qt::Uninitialized);
    quint32 x = quint32(seed) + 7;
    for (char &c : result) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return result;
}

// Writes deflate bits by hand, for streams no compressor would make: fields
// least significant bit first, Huffman codes most significant bit first.
class BitWriter
{
public:
    void field(quint32 value, int bits)
    {
        for (int i = 0; i < bits; ++i)
            bit((value >> i) & 1);
    }
    void code(quint32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    QByteArray bytes() const { return m_bytes; }

private:
    void bit(quint32 b)
    {
        if (m_used % 8 == 0)
            m_bytes.append('\0');
        m_bytes[m_bytes.size() - 1] = char(m_bytes.back() | (b << (m_used % 8)));
        ++m_used;
    }
    QByteArray m_bytes;
    int m_used = 0;
};

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(RawInflate::Backend)

class tst_RawInflate : public QObject
{
    Q_OBJECT
private slots:
    void streams_data();
    void streams();
    void headerBitFlips_data();
    void headerBitFlips();
    void fallsBackWithoutIsal();
};

static void addBackendRows(const char *name, const std::function<void(QTestData &)> &fill)
{
    for (RawInflate::Backend backend : {RawInflate::Zlib, RawInflate::Isal}) {
        if (!RawInflate::isAvailable(backend))
            continue;
        const struct { const char *name; int inPiece; int outRoom; } feeds[] = {
            {"whole", 1 << 20, 1 << 20}, {"small output", 1 << 20, 7}, {"in pieces", 1, 7}};
        for (const auto &feed : feeds) {
            QTestData &row = QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3").arg(QLatin1String(name),
                backend == RawInflate::Isal ? QStringLiteral("isa-l") : QStringLiteral("zlib"),
                QLatin1String(feed.name))));
            row << backend << feed.inPiece << feed.outRoom;
            fill(row);
        }
    }
}

void tst_RawInflate::streams_data()
{
    QTest::addColumn<RawInflate::Backend>("backend");
    QTest::addColumn<int>("inPiece");
    QTest::addColumn<int>("outRoom");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("blocks"); // the type of each part's first block, as made
    QTest::addColumn<QString>("wantBlocks");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("left");

    const QByteArray a = text(70000, 1), b = text(50000, 2), c = noise(30000, 3);
    const QList<Part> stored{{a.left(20000), 0, Z_DEFAULT_STRATEGY}, {c, 0, Z_DEFAULT_STRATEGY},
                             {b.left(9000), 0, Z_DEFAULT_STRATEGY}};
    const QList<Part> fixed{{a, 6, Z_FIXED}, {b, 6, Z_FIXED}, {a.left(3000), 6, Z_FIXED}};
    const QList<Part> dynamic{{a, 6, Z_DEFAULT_STRATEGY}, {b, 9, Z_DEFAULT_STRATEGY}, {a + b, 1, Z_DEFAULT_STRATEGY}};
    const QList<Part> mixed{{a, 6, Z_DEFAULT_STRATEGY}, {c, 0, Z_DEFAULT_STRATEGY}, {b, 6, Z_FIXED},
                            {a, 0, Z_DEFAULT_STRATEGY}, {b + a, 9, Z_DEFAULT_STRATEGY}};
    auto joined = [](const QList<Part> &parts) {
        QByteArray all;
        for (const Part &part : parts)
            all += part.data;
        return all;
    };
    QString storedTypes, fixedTypes, dynamicTypes, mixedTypes;
    const QByteArray storedStream = deflateParts(stored, &storedTypes);
    const QByteArray fixedStream = deflateParts(fixed, &fixedTypes);
    const QByteArray whole = deflateParts(dynamic, &dynamicTypes);
    const QByteArray mixedStream = deflateParts(mixed, &mixedTypes);
    const QByteArray garbage("PK\x03\x04 not deflate \xff\xff", 18);

    // Fixed block: literal 'a', then length 3 at distance 2, one byte before the start.
    BitWriter farBack;
    farBack.field(1, 1);
    farBack.field(1, 2);
    farBack.code(0x30 + 'a', 8);
    farBack.code(257 - 256, 7);
    farBack.code(1, 5);
    farBack.code(0, 7);
    // Stored block whose length's complement is wrong.
    const QByteArray badStoredLength("\x01\x05\x00\xfa\xfe" "hello", 10);

    addBackendRows("empty", [&](QTestData &row) {
        row << deflateParts({{QByteArray(), 6, Z_DEFAULT_STRATEGY}}) << QString() << QString() << Outcome::Finished
            << QByteArray() << 0;
    });
    addBackendRows("stored blocks", [&](QTestData &row) {
        row << storedStream << storedTypes << QStringLiteral("SSS") << Outcome::Finished << joined(stored) << 0;
    });
    addBackendRows("fixed blocks", [&](QTestData &row) {
        row << fixedStream << fixedTypes << QStringLiteral("FFF") << Outcome::Finished << joined(fixed) << 0;
    });
    addBackendRows("dynamic blocks", [&](QTestData &row) {
        row << whole << dynamicTypes << QStringLiteral("DDD") << Outcome::Finished << joined(dynamic) << 0;
    });
    addBackendRows("every type, mixed", [&](QTestData &row) {
        row << mixedStream << mixedTypes << QStringLiteral("DSFSD") << Outcome::Finished << joined(mixed) << 0;
    });
    addBackendRows("trailing garbage", [&](QTestData &row) {
        row << whole + garbage << QString() << QString() << Outcome::Finished << joined(dynamic) << garbage.size();
    });
    addBackendRows("one byte short", [&](QTestData &row) {
        row << whole.left(whole.size() - 1) << QString() << QString() << Outcome::EndsEarly << QByteArray() << 0;
    });
    addBackendRows("header only", [&](QTestData &row) {
        row << whole.left(40) << QString() << QString() << Outcome::EndsEarly << QByteArray() << 0;
    });
    addBackendRows("no bytes", [&](QTestData &row) {
        row << QByteArray() << QString() << QString() << Outcome::EndsEarly << QByteArray() << 0;
    });
    addBackendRows("reserved block type", [&](QTestData &row) {
        row << QByteArray("\x07\x00", 2) << QString() << QString() << Outcome::Damaged << QByteArray() << 0;
    });
    addBackendRows("stored length unconfirmed", [&](QTestData &row) {
        row << badStoredLength << QString() << QString() << Outcome::Damaged << QByteArray() << 0;
    });
    addBackendRows("distance before the start", [&](QTestData &row) {
        row << farBack.bytes() << QString() << QString() << Outcome::Damaged << QByteArray() << 0;
    });
}

void tst_RawInflate::streams()
{
    QFETCH(RawInflate::Backend, backend);
    QFETCH(int, inPiece);
    QFETCH(int, outRoom);
    QFETCH(QByteArray, stream);
    QFETCH(QString, blocks);
    QFETCH(QString, wantBlocks);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, expected);
    QFETCH(int, left);

    QCOMPARE(blocks, wantBlocks);
    RawInflate inflater(backend);
    QCOMPARE(inflater.backend(), backend);
    // Twice on one object: reset must leave nothing of the first run behind.
    for (int run = 0; run < 2; ++run) {
        const Decoded decoded = decode(inflater, stream, inPiece, outRoom);
        QCOMPARE(decoded.outcome, outcome);
        if (outcome != Outcome::Finished)
            continue;
        QCOMPARE(decoded.output.size(), expected.size());
        QVERIFY(decoded.output == expected);
        if (inPiece >= stream.size())
            QCOMPARE(int(decoded.inputLeft), left);
        const uchar *bytes = reinterpret_cast<const uchar *>(decoded.output.constData());
        const quint32 reference = quint32(crc32(0, bytes, uInt(decoded.output.size())));
        const size_t half = size_t(decoded.output.size() / 2);
        QCOMPARE(inflater.crc32(inflater.crc32(0, bytes, half), bytes + half, size_t(decoded.output.size()) - half),
                 reference);
    }
}

void tst_RawInflate::headerBitFlips_data()
{
    QTest::addColumn<RawInflate::Backend>("backend");
    for (RawInflate::Backend backend : {RawInflate::Zlib, RawInflate::Isal}) {
        if (RawInflate::isAvailable(backend))
            QTest::newRow(backend == RawInflate::Isal ? "isa-l" : "zlib") << backend;
    }
}

// Each single bit flip in a dynamic block's header: a decoder may find the
// stream damaged or cut short, or decode something else that the CRC then
// catches (ISA-L accepts a few headers that zlib refuses), but it must never
// hand back the original, and where both decode, they agree.
void tst_RawInflate::headerBitFlips()
{
    QFETCH(RawInflate::Backend, backend);
    const QByteArray original = text(5000, 4);
    QString types;
    const QByteArray stream = deflateParts({{original, 9, Z_DEFAULT_STRATEGY}}, &types);
    QCOMPARE(types, QStringLiteral("D"));
    RawInflate reference(RawInflate::Zlib);
    RawInflate inflater(backend);
    int refused = 0;
    // The header: 3 bits, HLIT, HDIST, HCLEN, the code length code and the
    // first code lengths, well inside the first 40 bytes.
    for (int bit = 0; bit < 40 * 8; ++bit) {
        QByteArray flipped = stream;
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        const Decoded expected = decode(reference, flipped, 1 << 20, 1 << 20);
        const Decoded decoded = decode(inflater, flipped, 1 << 20, 1 << 20);
        const QByteArray where = "bit " + QByteArray::number(bit);
        if (decoded.outcome == Outcome::Finished) {
            QVERIFY2(decoded.output != original, where.constData());
            if (expected.outcome == Outcome::Finished)
                QVERIFY2(decoded.output == expected.output, where.constData());
        }
        refused += decoded.outcome == Outcome::Finished ? 0 : 1;
    }
    QVERIFY(refused > 40 * 8 / 2);
}

void tst_RawInflate::fallsBackWithoutIsal()
{
    QVERIFY(RawInflate::isAvailable(RawInflate::Zlib));
    const RawInflate::Backend preferred = RawInflate::defaultBackend();
    QCOMPARE(preferred, RawInflate::isAvailable(RawInflate::Isal) ? RawInflate::Isal : RawInflate::Zlib);
    RawInflate::setDefaultBackend(RawInflate::Isal);
    QCOMPARE(RawInflate().backend(), preferred);
    RawInflate::setDefaultBackend(RawInflate::Zlib);
    QCOMPARE(RawInflate().backend(), RawInflate::Zlib);
    RawInflate::setDefaultBackend(preferred);
}

QTEST_GUILESS_MAIN(tst_RawInflate)
#include "tst_rawinflate.moc"
