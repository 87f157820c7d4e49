#include "peimage.h"
#include "peformat.h"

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

using namespace PeFormat;

constexpr quint32 maxDirectoryCount = 16;
constexpr quint32 resourceDirectory = 2;
constexpr quint32 certificateDirectory = 4;
constexpr quint32 debugDirectory = 6;
constexpr quint32 initializedData = 0x00000040;
constexpr qint64 maxFileSize = PeResources::maxBuiltSize;
constexpr qint64 beyond32Bits = 0x100000000ll;

quint16 u16(const QByteArray &data, qint64 offset) { return qFromLittleEndian<quint16>(data.constData() + offset); }
quint32 u32(const QByteArray &data, qint64 offset) { return qFromLittleEndian<quint32>(data.constData() + offset); }
void put32(QByteArray &data, qint64 offset, quint32 value) { qToLittleEndian<quint32>(value, data.data() + offset); }

bool isPowerOfTwo(quint32 v) { return v && !(v & (v - 1)); }
qint64 alignUp(qint64 v, qint64 alignment) { return (v + alignment - 1) / alignment * alignment; }

const QByteArray &zeroBlock()
{
    static const QByteArray block(0x10000, '\0');
    return block;
}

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

// Where write() puts the new resource section, and what follows from that.
struct PeImage::Layout
{
    qint64 built = 0;   // bytes of the new section
    qint64 rawSize = 0; // built, rounded up to the file alignment
    bool lastInAddress = false;
    bool lastInFile = false;
    bool vaMoves = false;
    bool rawMoves = false;
    qint64 newVa = 0;
    qint64 newPointer = 0;
    bool hasCertificate = false;
    qint64 certificateStart = -1; // the certificate bytes that are dropped, or -1
    qint64 certificateEnd = -1;
    qint64 oldImageEnd = 0;
    qint64 newImageEnd = 0; // where the image's bytes end in the new file

    bool inPlaceAtEnd() const { return lastInFile && !rawMoves; }

    // Where a file offset into the old overlay lands now; -1 inside the dropped certificate.
    qint64 overlayOffset(qint64 offset) const
    {
        if (certificateStart >= 0 && offset >= certificateStart) {
            if (offset < certificateEnd)
                return -1;
            offset -= certificateEnd - certificateStart;
        }
        return offset - oldImageEnd + newImageEnd;
    }
};

// The new file as pieces: ranges of the old file, and the few bytes of our own.
// Nothing the size of the image is copied in memory.
class PeImage::Pieces
{
public:
    // The headers come first; the old file is then taken from where they end.
    Pieces(const QByteArray &old, const QByteArray &headers)
        : m_old(old.constData())
        , m_at(headers.size())
    {
        add(headers);
    }

    void add(const QByteArray &bytes) { m_pieces.append({bytes.constData(), bytes.size()}); }
    void borrow(qint64 from, qint64 to)
    {
        if (to > from)
            m_pieces.append({m_old + from, to - from});
    }
    void zeros(qint64 n)
    {
        for (; n > 0; n -= zeroBlock().size())
            m_pieces.append({zeroBlock().constData(), std::min<qint64>(n, zeroBlock().size())});
    }
    // The old file up to from, then bytes of our own instead of the old ones up to to.
    void replace(qint64 from, qint64 to)
    {
        borrow(m_at, from);
        m_at = to;
    }
    // The rest of the old file up to to.
    void borrowUpTo(qint64 to) { borrow(m_at, to); }

    quint32 checksum() const
    {
        ChecksumSum sum;
        for (const Piece &piece : m_pieces)
            sum.add(piece.data, piece.size);
        return sum.result();
    }

    bool writeTo(QIODevice *device) const
    {
        for (const Piece &piece : m_pieces) {
            if (device->write(piece.data, piece.size) != piece.size)
                return false;
        }
        return true;
    }

private:
    struct Piece
    {
        const char *data;
        qint64 size;
    };
    const char *m_old;
    qint64 m_at;
    QVector<Piece> m_pieces;
};

bool PeImage::read(const QByteArray &data)
{
    m_data = data;
    m_sections.clear();
    m_resourceSection = -1;
    m_rawEnd = 0;
    m_error.clear();

    int sectionCount = 0;
    int optionalSize = 0;
    return readHeaders(&sectionCount, &optionalSize) && readSectionTable(sectionCount, optionalSize)
           && findResourceSection() && checkResourcesStandAlone() && readResources();
}

// The DOS header's pointer, the COFF header and the optional header up to its data
// directories.
bool PeImage::readHeaders(int *sectionCount, int *optionalSize)
{
    const QByteArray &data = m_data;
    const qint64 size = data.size();
    if (size < DosHeaderSize || data.at(0) != 'M' || data.at(1) != 'Z')
        return fail(QStringLiteral("not an executable (no MZ header)"));
    const quint32 peOffset = u32(data, DosPeOffset);
    if (qint64(peOffset) + peSignatureSize + CoffHeaderSize > size
        || std::memcmp(data.constData() + peOffset, "PE\0\0", peSignatureSize) != 0)
        return fail(QStringLiteral("not a PE executable (no PE signature)"));
    m_coff = qint64(peOffset) + peSignatureSize;
    *sectionCount = u16(data, m_coff + CoffSectionCount);
    *optionalSize = u16(data, m_coff + CoffOptionalHeaderSize);
    m_optional = m_coff + CoffHeaderSize;
    if (m_optional + *optionalSize > size || *optionalSize < 2)
        return fail(QStringLiteral("the optional header runs past the end of the file"));
    const quint16 magic = u16(data, m_optional + OptionalMagic);
    if (magic != Pe32Magic && magic != Pe32PlusMagic)
        return fail(QStringLiteral("neither PE32 nor PE32+ (optional header magic 0x%1)").arg(magic, 0, 16));
    const bool pe32Plus = magic == Pe32PlusMagic;
    const int directoriesAt = pe32Plus ? OptionalDirectories64 : OptionalDirectories32;
    if (*optionalSize < directoriesAt)
        return fail(QStringLiteral("the optional header is too short"));
    const int countAt = pe32Plus ? OptionalDirectoryCount64 : OptionalDirectoryCount32;
    m_directoryCount = std::min<quint32>(u32(data, m_optional + countAt), maxDirectoryCount);
    if (directoriesAt + qint64(DirectoryEntrySize) * m_directoryCount > *optionalSize)
        return fail(QStringLiteral("the data directories run past the optional header"));
    if (m_directoryCount <= resourceDirectory)
        return fail(QStringLiteral("no resource directory"));
    m_directories = m_optional + directoriesAt;
    m_sectionAlignment = u32(data, m_optional + OptionalSectionAlignment);
    m_fileAlignment = u32(data, m_optional + OptionalFileAlignment);
    // 64 KB is the format's largest file alignment; larger ones only pad.
    if (!isPowerOfTwo(m_sectionAlignment) || !isPowerOfTwo(m_fileAlignment) || m_fileAlignment > 0x10000)
        return fail(QStringLiteral("section or file alignment is not a power of two up to 64 KB"));
    return true;
}

bool PeImage::readSectionTable(int sectionCount, int optionalSize)
{
    const qint64 size = m_data.size();
    const qint64 tableAt = m_optional + optionalSize;
    const qint64 tableEnd = tableAt + qint64(sectionCount) * SectionEntrySize;
    if (sectionCount == 0 || tableEnd > size)
        return fail(QStringLiteral("the section table runs past the end of the file"));
    m_headersEnd = tableEnd;
    for (int i = 0; i < sectionCount; ++i) {
        Section s;
        s.header = tableAt + qint64(i) * SectionEntrySize;
        s.virtualSize = u32(m_data, s.header + SectionVirtualSize);
        s.virtualAddress = u32(m_data, s.header + SectionVirtualAddress);
        s.rawSize = u32(m_data, s.header + SectionRawSize);
        s.rawPointer = u32(m_data, s.header + SectionRawPointer);
        s.characteristics = u32(m_data, s.header + SectionCharacteristics);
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
    return true;
}

bool PeImage::findResourceSection()
{
    const quint32 resourceRva = u32(m_data, directory(resourceDirectory) + DirectoryAddress);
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
    return true;
}

// No data directory, the entry point or another section's bytes may lie where the
// rebuilt resources go.
bool PeImage::checkResourcesStandAlone()
{
    const Section &rs = m_sections.at(m_resourceSection);
    // Up to the next section: the resources may grow into that room.
    const qint64 reach = m_resourceSection + 1 < m_sections.size()
                             ? qint64(m_sections.at(m_resourceSection + 1).virtualAddress)
                             : beyond32Bits;
    auto inResources = [&](quint32 rva) { return rva >= rs.virtualAddress && rva < reach; };
    qint64 imageEnd = 0;
    for (const Section &s : qAsConst(m_sections))
        imageEnd = std::max(imageEnd, qint64(s.virtualAddress) + s.span());
    for (quint32 d = 0; d < m_directoryCount; ++d) {
        if (d == resourceDirectory || d == certificateDirectory)
            continue;
        const quint32 rva = u32(m_data, directory(d) + DirectoryAddress);
        const quint32 size = u32(m_data, directory(d) + DirectorySize);
        if (!rva || !size)
            continue; // unused; the loader ignores it
        if (qint64(rva) + size > imageEnd)
            return fail(QStringLiteral("data directory %1 lies outside the image").arg(d));
        if (rva < reach && qint64(rva) + size > rs.virtualAddress)
            return fail(QStringLiteral("data directory %1 lies in the resource section").arg(d));
    }
    const quint32 entryPoint = u32(m_data, m_optional + OptionalEntryPoint);
    if (entryPoint && (entryPoint >= imageEnd || inResources(entryPoint)))
        return fail(QStringLiteral("the entry point lies in the resource section or outside the image"));
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section &s = m_sections.at(i);
        if (i != m_resourceSection && s.rawSize && s.rawPointer < qint64(rs.rawPointer) + rs.rawSize
            && rs.rawPointer < qint64(s.rawPointer) + s.rawSize)
            return fail(QStringLiteral("section %1 shares its file bytes with the resources").arg(i));
    }
    return true;
}

bool PeImage::readResources()
{
    const Section &rs = m_sections.at(m_resourceSection);
    const QByteArray section = QByteArray::fromRawData(m_data.constData() + rs.rawPointer,
                                                       int(std::min(rs.rawSize, rs.span())));
    if (!m_resources.read(section, [this](quint32 rva, quint32 n, QByteArray *bytes) { return readRva(rva, n, bytes); },
                          m_data.size()))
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

qint64 PeImage::directory(quint32 index) const
{
    return m_directories + qint64(DirectoryEntrySize) * index;
}

bool PeImage::write(QIODevice *device)
{
    if (m_resourceSection < 0)
        return fail(QStringLiteral("no executable read"));
    Layout layout;
    if (!planLayout(&layout))
        return false;
    const QByteArray resources = m_resources.build(quint32(layout.newVa));
    if (resources.size() != layout.built)
        return fail(QStringLiteral("the resources could not be built"));
    QByteArray headers = patchedHeaders(layout);
    qint64 debugAt = -1;
    const QByteArray debug = relocatedDebugEntries(layout, &debugAt);
    const Pieces pieces = this->pieces(layout, headers, resources, debug, debugAt);
    // headers is not shared, so the piece that points at it sees the new checksum.
    put32(headers, m_optional + OptionalChecksum, pieces.checksum());
    if (!pieces.writeTo(device))
        return fail(QStringLiteral("cannot write: %1").arg(device->errorString()));
    return true;
}

bool PeImage::planLayout(Layout *layout)
{
    Layout &l = *layout;
    l.built = m_resources.builtSize();
    if (l.built < 0)
        return fail(QStringLiteral("a resource directory would hold more than 65535 entries"));
    l.rawSize = alignUp(l.built, m_fileAlignment);
    l.lastInAddress = m_resourceSection == m_sections.size() - 1;
    placeResourceSection(&l);
    if (l.rawMoves && l.newPointer - m_rawEnd > 0x10000)
        return fail(QStringLiteral("the resources cannot move past the image's uninitialised data"));
    if (l.vaMoves && m_resourceSection == 0)
        return fail(QStringLiteral("the resources would have to leave the first section"));
    if (alignUp(l.newVa + l.built, m_sectionAlignment) > 0xFFFFFFFFll)
        return fail(QStringLiteral("the image would grow beyond 4 GB"));
    findCertificate(&l);
    l.oldImageEnd = m_rawEnd;
    l.newImageEnd = l.inPlaceAtEnd() || l.rawMoves ? l.newPointer + l.rawSize : m_rawEnd;
    const qint64 overlaySize = m_data.size() - m_rawEnd - (l.certificateEnd - l.certificateStart);
    if (l.newImageEnd + overlaySize > maxFileSize)
        return fail(QStringLiteral("the rewritten executable would be too large"));
    return true;
}

// The new section's address and file position, by the layout rules at the top.
void PeImage::placeResourceSection(Layout *layout) const
{
    Layout &l = *layout;
    const int si = m_resourceSection;
    const Section &old = m_sections.at(si);
    qint64 nextRaw = -1;
    for (int i = 0; i < m_sections.size(); ++i) {
        const Section &s = m_sections.at(i);
        if (i != si && s.rawSize && s.rawPointer >= qint64(old.rawPointer) + old.rawSize)
            nextRaw = nextRaw < 0 ? s.rawPointer : std::min<qint64>(nextRaw, s.rawPointer);
    }
    l.lastInFile = nextRaw < 0;
    l.vaMoves = !l.lastInAddress && qint64(old.virtualAddress) + l.built > m_sections.at(si + 1).virtualAddress;
    // Only the section's own bytes are reused: a gap before the next section may
    // hold data that no header describes.
    l.rawMoves = !l.lastInFile && l.rawSize > old.rawSize;

    qint64 imageEnd = 0;
    for (const Section &s : m_sections)
        imageEnd = std::max(imageEnd, qint64(s.virtualAddress) + s.span());
    l.newVa = old.virtualAddress;
    l.newPointer = old.rawPointer;
    if (m_sectionAlignment < 0x1000 && (l.vaMoves || l.rawMoves)) {
        // Below page alignment the loader maps file offsets one to one.
        l.vaMoves = l.rawMoves = true;
        l.newVa = l.newPointer = alignUp(std::max(imageEnd, m_rawEnd), std::max(m_sectionAlignment, m_fileAlignment));
    } else {
        if (l.vaMoves)
            l.newVa = alignUp(imageEnd, m_sectionAlignment);
        if (l.rawMoves)
            l.newPointer = alignUp(m_rawEnd, m_fileAlignment);
    }
}

void PeImage::findCertificate(Layout *layout) const
{
    if (m_directoryCount <= certificateDirectory)
        return;
    const qint64 fileSize = m_data.size();
    const quint32 offset = u32(m_data, directory(certificateDirectory) + DirectoryAddress);
    const quint32 size = u32(m_data, directory(certificateDirectory) + DirectorySize);
    layout->hasCertificate = offset || size;
    // Only a certificate after the image is dropped; one that claims image bytes
    // is not where any signer puts it, and those bytes stay.
    if (size && offset >= m_rawEnd && qint64(offset) + size <= fileSize) {
        layout->certificateStart = offset;
        layout->certificateEnd = qint64(offset) + size;
    }
}

// The headers lie before every section's bytes (read() checked); they are the one
// part of the image that is copied and patched. The checksum is left zero.
QByteArray PeImage::patchedHeaders(const Layout &layout) const
{
    QByteArray headers = m_data.left(int(m_headersEnd));
    QVector<Section> sections = m_sections;
    Section &rs = sections[m_resourceSection];
    rs.virtualSize = quint32(layout.built);
    rs.virtualAddress = quint32(layout.newVa);
    rs.rawSize = quint32(layout.rawSize);
    rs.rawPointer = quint32(layout.newPointer);
    put32(headers, rs.header + SectionVirtualSize, rs.virtualSize);
    put32(headers, rs.header + SectionVirtualAddress, rs.virtualAddress);
    put32(headers, rs.header + SectionRawSize, rs.rawSize);
    put32(headers, rs.header + SectionRawPointer, rs.rawPointer);
    moveSectionEntry(&headers, &sections, layout);
    patchOptionalHeader(&headers, sections, layout);

    const qint64 fileSize = m_data.size();
    const quint32 symbols = u32(m_data, m_coff + CoffSymbolTable);
    if (symbols >= m_rawEnd && symbols < fileSize) {
        const qint64 moved = layout.overlayOffset(symbols);
        put32(headers, m_coff + CoffSymbolTable, moved < 0 ? 0 : quint32(moved));
        if (moved < 0)
            put32(headers, m_coff + CoffSymbolCount, 0);
    }
    return headers;
}

// A resource section that moves to a new address: the section before it grows over
// the old range, and its table entry moves last, so the table stays in address order.
void PeImage::moveSectionEntry(QByteArray *headers, QVector<Section> *sections, const Layout &layout) const
{
    if (!layout.vaMoves)
        return;
    const int si = m_resourceSection;
    Section &previous = (*sections)[si - 1];
    const quint32 holeEnd = layout.lastInAddress ? quint32(layout.newVa) : sections->at(si + 1).virtualAddress;
    previous.virtualSize = holeEnd - previous.virtualAddress;
    put32(*headers, previous.header + SectionVirtualSize, previous.virtualSize);
    if (layout.lastInAddress)
        return;
    const qint64 entryAt = sections->at(si).header;
    const qint64 lastHeader = sections->constLast().header;
    const QByteArray entry = headers->mid(int(entryAt), SectionEntrySize);
    std::memmove(headers->data() + entryAt, headers->constData() + entryAt + SectionEntrySize,
                 size_t(lastHeader - entryAt));
    std::memcpy(headers->data() + lastHeader, entry.constData(), SectionEntrySize);
}

void PeImage::patchOptionalHeader(QByteArray *headers, const QVector<Section> &sections, const Layout &layout) const
{
    QByteArray &h = *headers;
    qint64 sizeOfImage = 0;
    for (const Section &s : sections)
        sizeOfImage = std::max(sizeOfImage, qint64(s.virtualAddress) + s.span());
    put32(h, m_optional + OptionalSizeOfImage, quint32(alignUp(sizeOfImage, m_sectionAlignment)));
    const Section &old = m_sections.at(m_resourceSection);
    if (old.characteristics & initializedData) {
        const qint64 initialized = qint64(u32(m_data, m_optional + OptionalInitializedDataSize)) + layout.rawSize - old.rawSize;
        put32(h, m_optional + OptionalInitializedDataSize, quint32(std::clamp<qint64>(initialized, 0, 0xFFFFFFFFll)));
    }
    put32(h, directory(resourceDirectory) + DirectoryAddress, quint32(layout.newVa));
    put32(h, directory(resourceDirectory) + DirectorySize, quint32(layout.built));
    if (layout.hasCertificate) {
        put32(h, directory(certificateDirectory) + DirectoryAddress, 0);
        put32(h, directory(certificateDirectory) + DirectorySize, 0);
    }
    put32(h, m_optional + OptionalChecksum, 0);
}

// Debug data may sit after the image too; its directory lies in another section,
// whose bytes keep their place. The entries with their pointers moved, and at their
// file offset; at is -1 when no pointer moved.
QByteArray PeImage::relocatedDebugEntries(const Layout &layout, qint64 *at) const
{
    *at = -1;
    if (m_directoryCount <= debugDirectory)
        return QByteArray();
    const qint64 fileSize = m_data.size();
    const quint32 rva = u32(m_data, directory(debugDirectory) + DirectoryAddress);
    const quint32 size = u32(m_data, directory(debugDirectory) + DirectorySize);
    QByteArray entries;
    if (!rva || !size || !readRva(rva, size, &entries))
        return QByteArray();
    QByteArray debug(entries.constData(), entries.size());
    for (qint64 e = 0; e + DebugEntrySize <= size; e += DebugEntrySize) {
        const quint32 pointer = u32(debug, e + DebugRawPointer);
        if (pointer >= m_rawEnd && pointer < fileSize) {
            const qint64 moved = layout.overlayOffset(pointer);
            put32(debug, e + DebugRawPointer, moved < 0 ? 0 : quint32(moved));
            *at = entries.constData() - m_data.constData();
        }
    }
    return debug;
}

PeImage::Pieces PeImage::pieces(const Layout &layout, const QByteArray &headers, const QByteArray &resources,
                                const QByteArray &debug, qint64 debugAt) const
{
    const Section &old = m_sections.at(m_resourceSection);
    Pieces pieces(m_data, headers);
    auto addResources = [&](qint64 room) {
        if (!resources.isEmpty())
            pieces.add(resources);
        pieces.zeros(room - layout.built);
    };
    auto addDebug = [&] {
        pieces.replace(debugAt, debugAt + debug.size());
        pieces.add(debug);
    };
    const qint64 prefixEnd = layout.inPlaceAtEnd() ? qint64(old.rawPointer) : m_rawEnd;
    const bool sectionInPlace = !layout.inPlaceAtEnd() && !layout.rawMoves;
    const qint64 sectionAt = sectionInPlace ? qint64(old.rawPointer) : prefixEnd;
    if (debugAt >= 0 && debugAt < sectionAt)
        addDebug();
    if (sectionInPlace) {
        pieces.replace(old.rawPointer, qint64(old.rawPointer) + old.rawSize);
        addResources(old.rawSize);
    }
    if (debugAt >= sectionAt)
        addDebug();
    pieces.borrowUpTo(prefixEnd);
    if (layout.inPlaceAtEnd()) {
        addResources(layout.rawSize);
    } else if (layout.rawMoves) {
        pieces.zeros(layout.newPointer - m_rawEnd);
        addResources(layout.rawSize);
    }
    const qint64 fileSize = m_data.size();
    if (layout.certificateStart >= 0) {
        pieces.borrow(m_rawEnd, layout.certificateStart);
        pieces.borrow(layout.certificateEnd, fileSize);
    } else {
        pieces.borrow(m_rawEnd, fileSize);
    }
    return pieces;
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
