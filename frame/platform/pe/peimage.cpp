#include "peimage.h"

#include <QBuffer>
#include <QtEndian>

#include <algorithm>
#include <cstring>

// Layout rules of write():
// - The resource section keeps its address when the new tree fits below the next
//   section, and its file position when it is the last section in the file or the
//   new bytes fit in its old ones. Otherwise it moves to the end of the image (and
//   of the file): its own section table entry is updated and moved last, so the
//   table stays in address order, and the section before it grows over the old
//   address range, so the image has no hole. The old bytes stay as dead bytes.
// - Bytes after the image (an overlay) follow the new end of the image; file
//   offsets that point into them (COFF symbols, debug data) follow too.
// - A certificate (data directory 4, which holds a file offset) no longer matches
//   the changed file; its directory is cleared and its bytes dropped.
// - SizeOfImage, SizeOfInitializedData, the resource data directory and the
//   checksum are rewritten.

namespace {

constexpr int sectionEntrySize = 40;
constexpr int resourceDirectory = 2;
constexpr int certificateDirectory = 4;
constexpr int debugDirectory = 6;
constexpr int debugEntrySize = 28;
constexpr quint32 initializedData = 0x00000040;
constexpr qint64 maxFileSize = PeResources::maxBuiltSize;

quint16 u16(const QByteArray &data, qint64 offset) { return qFromLittleEndian<quint16>(data.constData() + offset); }
quint32 u32(const QByteArray &data, qint64 offset) { return qFromLittleEndian<quint32>(data.constData() + offset); }
void put32(QByteArray &data, qint64 offset, quint32 value) { qToLittleEndian<quint32>(value, data.data() + offset); }

bool isPowerOfTwo(quint32 v) { return v && !(v & (v - 1)); }
qint64 alignUp(qint64 v, qint64 alignment) { return (v + alignment - 1) / alignment * alignment; }

// The PE checksum: the 16-bit one's complement sum of the file's little-endian words
// (the checksum field counted as zero), plus the file's length. 2^16 = 1 modulo
// 0xFFFF, so 32-bit halves can be summed and folded once at the end; the file may
// arrive in pieces of any length.
class ChecksumSum
{
public:
    void add(const char *data, qint64 size)
    {
        const uchar *p = reinterpret_cast<const uchar *>(data);
        m_length += size;
        if (size > 0 && m_odd) {
            m_sum += quint32(m_pending) | (quint32(p[0]) << 8);
            m_odd = false;
            ++p;
            --size;
        }
        qint64 i = 0;
        for (; i + 8 <= size; i += 8) {
            const quint64 x = qFromLittleEndian<quint64>(p + i);
            m_sum += (x & 0xFFFFFFFFu) + (x >> 32);
        }
        for (; i + 2 <= size; i += 2)
            m_sum += qFromLittleEndian<quint16>(p + i);
        if (i < size) {
            m_pending = p[i];
            m_odd = true;
        }
    }

    quint32 result() const
    {
        quint64 sum = m_sum + (m_odd ? m_pending : 0);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return quint32(sum) + quint32(m_length);
    }

private:
    quint64 m_sum = 0;
    qint64 m_length = 0;
    uchar m_pending = 0;
    bool m_odd = false;
};

} // namespace

bool PeImage::read(const QByteArray &data)
{
    m_data = data;
    m_sections.clear();
    m_resourceSection = -1;
    m_rawEnd = 0;
    m_error.clear();

    const qint64 size = data.size();
    if (size < 0x40 || data.at(0) != 'M' || data.at(1) != 'Z')
        return fail(QStringLiteral("not an executable (no MZ header)"));
    const quint32 peOffset = u32(data, 0x3c);
    if (qint64(peOffset) + 24 > size || std::memcmp(data.constData() + peOffset, "PE\0\0", 4) != 0)
        return fail(QStringLiteral("not a PE executable (no PE signature)"));
    m_coff = qint64(peOffset) + 4;
    const int sectionCount = u16(data, m_coff + 2);
    const int optionalSize = u16(data, m_coff + 16);
    m_optional = m_coff + 20;
    if (m_optional + optionalSize > size || optionalSize < 2)
        return fail(QStringLiteral("the optional header runs past the end of the file"));
    const quint16 magic = u16(data, m_optional);
    if (magic != 0x10b && magic != 0x20b)
        return fail(QStringLiteral("neither PE32 nor PE32+ (optional header magic 0x%1)").arg(magic, 0, 16));
    m_pe32Plus = magic == 0x20b;
    const int directoriesAt = m_pe32Plus ? 112 : 96;
    if (optionalSize < directoriesAt)
        return fail(QStringLiteral("the optional header is too short"));
    m_directoryCount = std::min<quint32>(u32(data, m_optional + directoriesAt - 4), 16);
    if (directoriesAt + 8 * qint64(m_directoryCount) > optionalSize)
        return fail(QStringLiteral("the data directories run past the optional header"));
    if (m_directoryCount <= resourceDirectory)
        return fail(QStringLiteral("no resource directory"));
    m_directories = m_optional + directoriesAt;
    m_sectionAlignment = u32(data, m_optional + 32);
    m_fileAlignment = u32(data, m_optional + 36);
    // 64 KB is the format's largest file alignment; larger ones only pad.
    if (!isPowerOfTwo(m_sectionAlignment) || !isPowerOfTwo(m_fileAlignment) || m_fileAlignment > 0x10000)
        return fail(QStringLiteral("section or file alignment is not a power of two up to 64 KB"));
    m_sizeOfImage = u32(data, m_optional + 56);

    const qint64 tableAt = m_optional + optionalSize;
    const qint64 tableEnd = tableAt + qint64(sectionCount) * sectionEntrySize;
    if (sectionCount == 0 || tableEnd > size)
        return fail(QStringLiteral("the section table runs past the end of the file"));
    m_headersEnd = tableEnd;
    for (int i = 0; i < sectionCount; ++i) {
        Section s;
        s.header = tableAt + qint64(i) * sectionEntrySize;
        s.virtualSize = u32(data, s.header + 8);
        s.virtualAddress = u32(data, s.header + 12);
        s.rawSize = u32(data, s.header + 16);
        s.rawPointer = u32(data, s.header + 20);
        s.characteristics = u32(data, s.header + 36);
        if (s.rawSize && (qint64(s.rawPointer) + s.rawSize > size || s.rawPointer < tableEnd))
            return fail(QStringLiteral("section %1's data lies outside the file or in its headers").arg(i));
        if (qint64(s.virtualAddress) + s.span() > 0xFFFFFFFFll)
            return fail(QStringLiteral("section %1 ends beyond 4 GB").arg(i));
        // The loader wants ascending, non-overlapping addresses; the layout rules rely on it.
        if (i > 0) {
            const Section &previous = m_sections.constLast();
            if (qint64(previous.virtualAddress) + previous.span() > s.virtualAddress)
                return fail(QStringLiteral("section %1 is out of address order").arg(i));
        }
        if (s.rawSize)
            m_rawEnd = std::max(m_rawEnd, qint64(s.rawPointer) + s.rawSize);
        m_sections.append(s);
    }

    const quint32 resourceRva = u32(data, m_directories + 8 * resourceDirectory);
    if (resourceRva == 0)
        return fail(QStringLiteral("the executable has no resources"));
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section &s = m_sections.at(i);
        if (resourceRva >= s.virtualAddress && qint64(resourceRva) < qint64(s.virtualAddress) + s.span()) {
            m_resourceSection = i;
            break;
        }
    }
    if (m_resourceSection < 0)
        return fail(QStringLiteral("the resource directory lies outside every section"));
    const Section &rs = m_sections.at(m_resourceSection);
    // The whole section is rebuilt, so nothing but the resources may live in it.
    if (rs.virtualAddress != resourceRva)
        return fail(QStringLiteral("the resources share their section with other data"));
    if (rs.rawSize == 0)
        return fail(QStringLiteral("the resource section has no data in the file"));
    // Up to the next section: the resources may grow into that room.
    const qint64 reach = m_resourceSection + 1 < m_sections.size()
                             ? qint64(m_sections.at(m_resourceSection + 1).virtualAddress)
                             : 0x100000000ll;
    auto inResources = [&](quint32 rva) { return rva >= rs.virtualAddress && rva < reach; };
    qint64 imageEnd = 0;
    for (const Section &s : qAsConst(m_sections))
        imageEnd = std::max(imageEnd, qint64(s.virtualAddress) + s.span());
    for (quint32 d = 0; d < m_directoryCount; ++d) {
        if (d == resourceDirectory || d == certificateDirectory)
            continue;
        const quint32 rva = u32(data, m_directories + 8 * d);
        const quint32 size = u32(data, m_directories + 8 * d + 4);
        if (!rva || !size)
            continue; // unused; the loader ignores it
        if (qint64(rva) + size > imageEnd)
            return fail(QStringLiteral("data directory %1 lies outside the image").arg(d));
        if (rva < reach && qint64(rva) + size > rs.virtualAddress)
            return fail(QStringLiteral("data directory %1 lies in the resource section").arg(d));
    }
    const quint32 entryPoint = u32(data, m_optional + 16);
    if (entryPoint && (entryPoint >= imageEnd || inResources(entryPoint)))
        return fail(QStringLiteral("the entry point lies in the resource section or outside the image"));
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section &s = m_sections.at(i);
        if (i != m_resourceSection && s.rawSize && s.rawPointer < qint64(rs.rawPointer) + rs.rawSize
            && rs.rawPointer < qint64(s.rawPointer) + s.rawSize)
            return fail(QStringLiteral("section %1 shares its file bytes with the resources").arg(i));
    }

    const QByteArray section = QByteArray::fromRawData(data.constData() + rs.rawPointer,
                                                       int(std::min(rs.rawSize, rs.span())));
    if (!m_resources.read(section, [this](quint32 rva, quint32 n, QByteArray *bytes) { return readRva(rva, n, bytes); },
                          size))
        return fail(m_resources.errorString());
    return true;
}

bool PeImage::readRva(quint32 rva, quint32 size, QByteArray *data) const
{
    // Sections are in ascending address order (read() checked): the candidate is the
    // last one starting at or below rva.
    auto next = std::upper_bound(m_sections.cbegin(), m_sections.cend(), rva,
                                 [](quint32 value, const Section &s) { return value < s.virtualAddress; });
    if (next == m_sections.cbegin())
        return false;
    const Section &s = *(next - 1);
    const qint64 mapped = std::min(s.rawSize, s.span());
    if (qint64(rva - s.virtualAddress) + size > mapped)
        return false;
    *data = QByteArray::fromRawData(m_data.constData() + s.rawPointer + (rva - s.virtualAddress), int(size));
    return true;
}

bool PeImage::write(QIODevice *device)
{
    if (m_resourceSection < 0)
        return fail(QStringLiteral("no executable read"));
    const qint64 fileSize = m_data.size();
    const qint64 built = m_resources.builtSize();
    if (built < 0)
        return fail(QStringLiteral("a resource directory would hold more than 65535 entries"));
    const int si = m_resourceSection;
    const Section old = m_sections.at(si);
    const qint64 rawSize = alignUp(built, m_fileAlignment);
    const bool lastInAddress = si == m_sections.size() - 1;

    qint64 nextRaw = -1;
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section &s = m_sections.at(i);
        if (i != si && s.rawSize && s.rawPointer >= qint64(old.rawPointer) + old.rawSize)
            nextRaw = nextRaw < 0 ? s.rawPointer : std::min<qint64>(nextRaw, s.rawPointer);
    }
    const bool lastInFile = nextRaw < 0;
    bool vaMoves = !lastInAddress && qint64(old.virtualAddress) + built > m_sections.at(si + 1).virtualAddress;
    // Only the section's own bytes are reused: a gap before the next section may
    // hold data that no header describes.
    bool rawMoves = !lastInFile && rawSize > old.rawSize;

    qint64 imageEnd = 0;
    for (const Section &s : m_sections)
        imageEnd = std::max(imageEnd, qint64(s.virtualAddress) + s.span());
    qint64 newVa = old.virtualAddress;
    qint64 newPointer = old.rawPointer;
    if (m_sectionAlignment < 0x1000 && (vaMoves || rawMoves)) {
        // Below page alignment the loader maps file offsets one to one.
        vaMoves = rawMoves = true;
        newVa = newPointer = alignUp(std::max(imageEnd, m_rawEnd), std::max(m_sectionAlignment, m_fileAlignment));
    } else {
        if (vaMoves)
            newVa = alignUp(imageEnd, m_sectionAlignment);
        if (rawMoves)
            newPointer = alignUp(m_rawEnd, m_fileAlignment);
    }
    if (rawMoves && newPointer - m_rawEnd > 0x10000)
        return fail(QStringLiteral("the resources cannot move past the image's uninitialised data"));
    if (vaMoves && si == 0)
        return fail(QStringLiteral("the resources would have to leave the first section"));
    if (alignUp(newVa + built, m_sectionAlignment) > 0xFFFFFFFFll)
        return fail(QStringLiteral("the image would grow beyond 4 GB"));

    qint64 certificateStart = -1;
    qint64 certificateEnd = -1;
    bool hasCertificate = false;
    if (m_directoryCount > certificateDirectory) {
        const quint32 offset = u32(m_data, m_directories + 8 * certificateDirectory);
        const quint32 size = u32(m_data, m_directories + 8 * certificateDirectory + 4);
        hasCertificate = offset || size;
        // Only a certificate after the image is dropped; one that claims image bytes
        // is not where any signer puts it, and those bytes stay.
        if (size && offset >= m_rawEnd && qint64(offset) + size <= fileSize) {
            certificateStart = offset;
            certificateEnd = qint64(offset) + size;
        }
    }

    const bool inPlaceAtEnd = lastInFile && !rawMoves;
    const qint64 newImageEnd = inPlaceAtEnd ? newPointer + rawSize : rawMoves ? newPointer + rawSize : m_rawEnd;
    const qint64 overlaySize = fileSize - m_rawEnd - (certificateEnd - certificateStart);
    if (newImageEnd + overlaySize > maxFileSize)
        return fail(QStringLiteral("the rewritten executable would be too large"));
    const QByteArray blob = m_resources.build(quint32(newVa));
    if (blob.size() != built)
        return fail(QStringLiteral("the resources could not be built"));

    const qint64 imageFileEnd = newImageEnd;
    // Where a file offset into the old overlay lands now; -1 inside the dropped certificate.
    auto overlayOffset = [&](qint64 offset) -> qint64 {
        if (certificateStart >= 0 && offset >= certificateStart) {
            if (offset < certificateEnd)
                return -1;
            offset -= certificateEnd - certificateStart;
        }
        return offset - m_rawEnd + imageFileEnd;
    };

    // The headers lie before every section's bytes (read() checked); they are the
    // one part of the image that is copied and patched.
    QByteArray headers = m_data.left(int(m_headersEnd));
    QVector<Section> sections = m_sections;
    Section &rs = sections[si];
    rs.virtualSize = quint32(built);
    rs.virtualAddress = quint32(newVa);
    rs.rawSize = quint32(rawSize);
    rs.rawPointer = quint32(newPointer);
    put32(headers, rs.header + 8, rs.virtualSize);
    put32(headers, rs.header + 12, rs.virtualAddress);
    put32(headers, rs.header + 16, rs.rawSize);
    put32(headers, rs.header + 20, rs.rawPointer);
    if (vaMoves) {
        Section &previous = sections[si - 1];
        const quint32 holeEnd = lastInAddress ? quint32(newVa) : sections.at(si + 1).virtualAddress;
        previous.virtualSize = holeEnd - previous.virtualAddress;
        put32(headers, previous.header + 8, previous.virtualSize);
    }
    if (vaMoves && !lastInAddress) {
        const qint64 lastHeader = sections.constLast().header;
        const QByteArray entry = headers.mid(int(rs.header), sectionEntrySize);
        std::memmove(headers.data() + rs.header, headers.constData() + rs.header + sectionEntrySize,
                     size_t(lastHeader - rs.header));
        std::memcpy(headers.data() + lastHeader, entry.constData(), sectionEntrySize);
    }
    qint64 sizeOfImage = 0;
    for (const Section &s : sections)
        sizeOfImage = std::max(sizeOfImage, qint64(s.virtualAddress) + s.span());
    put32(headers, m_optional + 56, quint32(alignUp(sizeOfImage, m_sectionAlignment)));
    if (old.characteristics & initializedData) {
        const qint64 initialized = qint64(u32(m_data, m_optional + 8)) + rawSize - old.rawSize;
        put32(headers, m_optional + 8, quint32(std::clamp<qint64>(initialized, 0, 0xFFFFFFFFll)));
    }
    put32(headers, m_directories + 8 * resourceDirectory, quint32(newVa));
    put32(headers, m_directories + 8 * resourceDirectory + 4, quint32(built));
    if (hasCertificate) {
        put32(headers, m_directories + 8 * certificateDirectory, 0);
        put32(headers, m_directories + 8 * certificateDirectory + 4, 0);
    }
    const quint32 symbols = u32(m_data, m_coff + 8);
    if (symbols >= m_rawEnd && symbols < fileSize) {
        const qint64 moved = overlayOffset(symbols);
        put32(headers, m_coff + 8, moved < 0 ? 0 : quint32(moved));
        if (moved < 0)
            put32(headers, m_coff + 12, 0);
    }

    // Debug data may sit after the image too; its directory lies in another section,
    // whose bytes keep their place.
    QByteArray debug;
    qint64 debugAt = -1;
    if (m_directoryCount > debugDirectory) {
        const quint32 rva = u32(m_data, m_directories + 8 * debugDirectory);
        const quint32 size = u32(m_data, m_directories + 8 * debugDirectory + 4);
        QByteArray entries;
        if (rva && size && readRva(rva, size, &entries)) {
            debug = QByteArray(entries.constData(), entries.size());
            for (qint64 e = 0; e + debugEntrySize <= size; e += debugEntrySize) {
                const quint32 pointer = u32(debug, e + 24);
                if (pointer >= m_rawEnd && pointer < fileSize) {
                    const qint64 moved = overlayOffset(pointer);
                    put32(debug, e + 24, moved < 0 ? 0 : quint32(moved));
                    debugAt = entries.constData() - m_data.constData();
                }
            }
        }
    }

    // The new file as pieces: ranges of the old file, and the few bytes of our own.
    // Nothing the size of the image is copied in memory.
    struct Piece
    {
        const char *data;
        qint64 size;
    };
    static const QByteArray zeroBlock(0x10000, '\0');
    QVector<Piece> pieces;
    auto addBorrowed = [&](qint64 from, qint64 to) {
        if (to > from)
            pieces.append({m_data.constData() + from, to - from});
    };
    auto addZeros = [&](qint64 n) {
        for (; n > 0; n -= zeroBlock.size())
            pieces.append({zeroBlock.constData(), std::min<qint64>(n, zeroBlock.size())});
    };
    auto addBlob = [&] {
        if (built)
            pieces.append({blob.constData(), built});
    };

    const qint64 prefixEnd = inPlaceAtEnd ? qint64(old.rawPointer) : m_rawEnd;
    pieces.append({headers.constData(), headers.size()});
    qint64 at = headers.size();
    auto skipTo = [&](qint64 from, qint64 to) {
        addBorrowed(at, from);
        at = to;
    };
    const bool sectionInPlace = !inPlaceAtEnd && !rawMoves;
    const qint64 sectionAt = sectionInPlace ? qint64(old.rawPointer) : prefixEnd;
    if (debugAt >= 0 && debugAt < sectionAt) {
        skipTo(debugAt, debugAt + debug.size());
        pieces.append({debug.constData(), debug.size()});
    }
    if (sectionInPlace) {
        skipTo(old.rawPointer, qint64(old.rawPointer) + old.rawSize);
        addBlob();
        addZeros(old.rawSize - built);
    }
    if (debugAt >= sectionAt) {
        skipTo(debugAt, debugAt + debug.size());
        pieces.append({debug.constData(), debug.size()});
    }
    addBorrowed(at, prefixEnd);
    if (inPlaceAtEnd) {
        addBlob();
        addZeros(rawSize - built);
    } else if (rawMoves) {
        addZeros(newPointer - m_rawEnd);
        addBlob();
        addZeros(rawSize - built);
    }
    if (certificateStart >= 0) {
        addBorrowed(m_rawEnd, certificateStart);
        addBorrowed(certificateEnd, fileSize);
    } else {
        addBorrowed(m_rawEnd, fileSize);
    }

    put32(headers, m_optional + 64, 0);
    pieces[0].data = headers.constData();
    ChecksumSum sum;
    for (const Piece &piece : pieces)
        sum.add(piece.data, piece.size);
    put32(headers, m_optional + 64, sum.result());
    pieces[0].data = headers.constData();

    for (const Piece &piece : pieces) {
        if (device->write(piece.data, piece.size) != piece.size)
            return fail(QStringLiteral("cannot write: %1").arg(device->errorString()));
    }
    return true;
}

bool PeImage::write(QByteArray *out)
{
    out->clear();
    QBuffer buffer(out);
    buffer.open(QIODevice::WriteOnly);
    return write(&buffer);
}

quint32 PeImage::checksum(const QByteArray &file)
{
    ChecksumSum sum;
    sum.add(file.constData(), file.size());
    return sum.result();
}

bool PeImage::fail(const QString &error)
{
    m_error = error;
    return false;
}
