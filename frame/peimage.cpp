#include "peimage.h"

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
    if (!isPowerOfTwo(m_sectionAlignment) || !isPowerOfTwo(m_fileAlignment))
        return fail(QStringLiteral("section or file alignment is not a power of two"));
    m_sizeOfImage = u32(data, m_optional + 56);

    const qint64 tableAt = m_optional + optionalSize;
    const qint64 tableEnd = tableAt + qint64(sectionCount) * sectionEntrySize;
    if (sectionCount == 0 || tableEnd > size)
        return fail(QStringLiteral("the section table runs past the end of the file"));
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
    auto inResources = [&](quint32 rva) {
        return rva >= rs.virtualAddress && qint64(rva) < qint64(rs.virtualAddress) + rs.span();
    };
    for (quint32 d = 0; d < m_directoryCount; ++d) {
        if (d == resourceDirectory || d == certificateDirectory)
            continue;
        const quint32 rva = u32(data, m_directories + 8 * d);
        if (rva && inResources(rva))
            return fail(QStringLiteral("data directory %1 lies in the resource section").arg(d));
    }
    const quint32 entryPoint = u32(data, m_optional + 16);
    if (entryPoint && inResources(entryPoint))
        return fail(QStringLiteral("the entry point lies in the resource section"));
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

bool PeImage::write(QByteArray *out)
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

    QByteArray result;
    result.reserve(int(newImageEnd + overlaySize));
    if (inPlaceAtEnd) {
        result.append(m_data.constData(), int(old.rawPointer));
        result.append(blob);
        result.append(int(rawSize - built), '\0');
    } else {
        result.append(m_data.constData(), int(m_rawEnd));
        if (rawMoves) {
            result.append(int(newPointer - m_rawEnd), '\0');
            result.append(blob);
            result.append(int(rawSize - built), '\0');
        } else {
            std::memcpy(result.data() + old.rawPointer, blob.constData(), size_t(built));
            std::memset(result.data() + old.rawPointer + built, 0, size_t(old.rawSize - built));
        }
    }
    const qint64 imageFileEnd = result.size();
    if (certificateStart >= 0) {
        result.append(m_data.constData() + m_rawEnd, int(certificateStart - m_rawEnd));
        result.append(m_data.constData() + certificateEnd, int(fileSize - certificateEnd));
    } else {
        result.append(m_data.constData() + m_rawEnd, int(fileSize - m_rawEnd));
    }
    // Where a file offset into the old overlay lands now; -1 inside the dropped certificate.
    auto overlayOffset = [&](qint64 offset) -> qint64 {
        if (certificateStart >= 0 && offset >= certificateStart) {
            if (offset < certificateEnd)
                return -1;
            offset -= certificateEnd - certificateStart;
        }
        return offset - m_rawEnd + imageFileEnd;
    };

    // The headers lie before every section's bytes (read() checked), so they sit at
    // their old offsets in result.
    QVector<Section> sections = m_sections;
    Section &rs = sections[si];
    rs.virtualSize = quint32(built);
    rs.virtualAddress = quint32(newVa);
    rs.rawSize = quint32(rawSize);
    rs.rawPointer = quint32(newPointer);
    put32(result, rs.header + 8, rs.virtualSize);
    put32(result, rs.header + 12, rs.virtualAddress);
    put32(result, rs.header + 16, rs.rawSize);
    put32(result, rs.header + 20, rs.rawPointer);
    if (vaMoves) {
        Section &previous = sections[si - 1];
        const quint32 holeEnd = lastInAddress ? quint32(newVa) : sections.at(si + 1).virtualAddress;
        previous.virtualSize = holeEnd - previous.virtualAddress;
        put32(result, previous.header + 8, previous.virtualSize);
    }
    if (vaMoves && !lastInAddress) {
        const qint64 lastHeader = sections.constLast().header;
        const QByteArray entry = result.mid(int(rs.header), sectionEntrySize);
        std::memmove(result.data() + rs.header, result.constData() + rs.header + sectionEntrySize,
                     size_t(lastHeader - rs.header));
        std::memcpy(result.data() + lastHeader, entry.constData(), sectionEntrySize);
    }
    qint64 sizeOfImage = 0;
    for (const Section &s : sections)
        sizeOfImage = std::max(sizeOfImage, qint64(s.virtualAddress) + s.span());
    put32(result, m_optional + 56, quint32(alignUp(sizeOfImage, m_sectionAlignment)));
    if (old.characteristics & initializedData) {
        const qint64 initialized = qint64(u32(m_data, m_optional + 8)) + rawSize - old.rawSize;
        put32(result, m_optional + 8, quint32(std::clamp<qint64>(initialized, 0, 0xFFFFFFFFll)));
    }
    put32(result, m_directories + 8 * resourceDirectory, quint32(newVa));
    put32(result, m_directories + 8 * resourceDirectory + 4, quint32(built));
    if (hasCertificate) {
        put32(result, m_directories + 8 * certificateDirectory, 0);
        put32(result, m_directories + 8 * certificateDirectory + 4, 0);
    }

    const quint32 symbols = u32(m_data, m_coff + 8);
    if (symbols >= m_rawEnd && symbols < fileSize) {
        const qint64 moved = overlayOffset(symbols);
        put32(result, m_coff + 8, moved < 0 ? 0 : quint32(moved));
        if (moved < 0)
            put32(result, m_coff + 12, 0);
    }
    if (m_directoryCount > debugDirectory) {
        const quint32 rva = u32(m_data, m_directories + 8 * debugDirectory);
        const quint32 size = u32(m_data, m_directories + 8 * debugDirectory + 4);
        QByteArray entries;
        if (rva && size && readRva(rva, size, &entries)) {
            const qint64 at = entries.constData() - m_data.constData();
            for (qint64 e = 0; e + debugEntrySize <= size; e += debugEntrySize) {
                const quint32 pointer = u32(m_data, at + e + 24);
                if (pointer >= m_rawEnd && pointer < fileSize) {
                    const qint64 moved = overlayOffset(pointer);
                    put32(result, at + e + 24, moved < 0 ? 0 : quint32(moved));
                }
            }
        }
    }

    put32(result, m_optional + 64, 0);
    put32(result, m_optional + 64, checksum(result));
    *out = result;
    return true;
}

quint32 PeImage::checksum(const QByteArray &file)
{
    // The 16-bit one's complement sum of the file's little-endian words, plus the
    // file's length. 2^16 = 1 modulo 0xFFFF, so summing 32-bit words and folding at
    // the end gives the same sum as folding after every 16-bit word.
    const uchar *p = reinterpret_cast<const uchar *>(file.constData());
    const qint64 size = file.size();
    quint64 sum = 0;
    qint64 i = 0;
    for (; i + 4 <= size; i += 4)
        sum += qFromLittleEndian<quint32>(p + i);
    for (; i + 2 <= size; i += 2)
        sum += qFromLittleEndian<quint16>(p + i);
    if (i < size)
        sum += p[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint32(sum) + quint32(size);
}

bool PeImage::fail(const QString &error)
{
    m_error = error;
    return false;
}
