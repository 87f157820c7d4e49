/*
 * Assembles a ZIP archive in memory from ZipWriter's entries. Each entry gets a local header
 * followed by its stored bytes, while a matching central-directory record is collected alongside.
 * The end-of-central-directory record then closes the archive. Deflated data is a raw zlib stream
 * with no zlib header, which is what ZIP method 8 stores. Nothing is cached: bytes() and
 * dataOffset() each rebuild the whole layout from m_entries, so they agree only while the entries
 * stay the same. Every field is little-endian.
 */
#include "zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

namespace {

void put16(QByteArray &out, quint32 v)
{
    // The low byte comes first. Bits above 16 are dropped, so put16(out, 0x12345) writes 0x45
    // 0x23.
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

QByteArray deflateRaw(const QByteArray &data)
{
    z_stream z{};
    // A negative window size (-15) selects raw deflate with a 32 KiB window, at level 6 and
    // memLevel 8.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives an upper bound on the output size, so a single deflate call with Z_FINISH
    // can write the whole stream into this buffer.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // Shrinks the buffer from the bound down to the bytes actually produced.
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

struct Layout
{
    // bytes holds the whole archive. dataOffsets holds, for each entry, where its packed bytes
    // start.
    QByteArray bytes;
    QList<int> dataOffsets;
};

Layout build(const QList<ZipWriter::Entry> &entries)
{
    Layout layout;
    QByteArray central;
    // A fixed DOS time and date make every build byte-identical. The hour sits in bits 11–15 of
    // the time, and the year, counted from 1980, sits in bits 9–15 of the date.
    const quint32 dosTime = (12u << 11), dosDate = ((2024u - 1980u) << 9) | (1u << 5) | 1u;
    for (const ZipWriter::Entry &e : entries) {
        // An entry with empty data is stored (method 0) even when deflate is set, unless packed
        // bytes are forced. This is how addDir entries end up stored.
        const bool deflated = e.deflate && (!e.data.isEmpty() || !e.packed.isNull());
        // Stored entries take their data as it is. Deflated entries take the given packed bytes if
        // they are not null, and a fresh deflate of the data otherwise.
        const QByteArray packed = !deflated ? e.data : e.packed.isNull() ? deflateRaw(e.data) : e.packed;
        // The CRC is always computed over the real data, not over the packed bytes, so a lying
        // packed stream still declares the CRC of the intended content.
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), uInt(e.data.size())));
        // Bit 11 (0x800) of the general-purpose flags marks the name as UTF-8.
        const quint32 flags = e.utf8Flag ? 0x800 : 0;
        const quint32 method = deflated ? 8 : 0;
        // The offset of the local header is taken before that header is written. The central
        // record needs it.
        const quint32 offset = quint32(layout.bytes.size());
        // A non-negative declaredSize replaces the true unpacked size in both headers.
        const quint32 size = quint32(e.declaredSize >= 0 ? e.declaredSize : e.data.size());

        QByteArray &out = layout.bytes;
        // Local file header: signature, version 20, flags, method, time, date, CRC, packed size,
        // unpacked size, name length, and an extra-field length of 0.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, quint32(packed.size()));
        put32(out, size);
        put16(out, quint32(e.name.size()));
        put16(out, 0);
        out.append(e.name);
        // Since the extra field is empty, the packed data begins right after the name. That
        // position is what dataOffset reports.
        layout.dataOffsets.append(out.size());
        out.append(packed);

        put32(central, 0x02014b50);
        // A "made by" high byte of 3 (Unix) tells readers to take the mode from the high half of
        // the external attributes.
        put16(central, e.unixMode ? (3u << 8) | 20u : 20u); // made by: Unix when it carries a mode
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, dosTime);
        put16(central, dosDate);
        put32(central, crc);
        put32(central, quint32(packed.size()));
        put32(central, size);
        put16(central, quint32(e.name.size()));
        // Extra length, comment length, disk number and internal attributes are all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The Unix mode goes in the high 16 bits. An entry with unixMode 0 therefore has all-zero
        // external attributes.
        put32(central, e.unixMode << 16);
        put32(central, offset);
        central.append(e.name);
    }
    const quint32 centralOffset = quint32(layout.bytes.size());
    layout.bytes.append(central);
    // End-of-central-directory record: disk numbers 0, the entry count twice, the central
    // directory's size and offset, and an empty comment. The counts are 16-bit, so 65536 entries
    // would be written as 0.
    put32(layout.bytes, 0x06054b50);
    put16(layout.bytes, 0);
    put16(layout.bytes, 0);
    put16(layout.bytes, quint32(entries.size()));
    put16(layout.bytes, quint32(entries.size()));
    put32(layout.bytes, quint32(central.size()));
    put32(layout.bytes, centralOffset);
    put16(layout.bytes, 0);
    return layout;
}

} // namespace

QByteArray ZipWriter::bytes() const
{
    return build(m_entries).bytes;
}

int ZipWriter::dataOffset(int index) const
{
    // An index out of range gives -1.
    return build(m_entries).dataOffsets.value(index, -1);
}

bool ZipWriter::save(const QString &path) const
{
    // Creates the parent folders first, so saving into a path that does not exist yet works.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray data = bytes();
    // Succeeds only if the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray ZipWriter::rawDeflate(const QByteArray &data)
{
    // The same raw stream a deflated entry stores, useful for building a packed value that
    // deliberately differs.
    return deflateRaw(data);
}
