/*
 * Reads an icon file into its directory entries and raw bytes. load reads the whole file and hands
 * it to parse. parse clears the previous state and checks the header's entry count against the
 * file size. It then checks each entry's image span before it keeps the bytes and entries
 * together. imageData later slices images out of those kept bytes.
 */
#include "iconfile.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace {

// A header is three little-endian 16-bit fields (reserved, type, count); each directory entry that
// follows takes 16 bytes.
constexpr int headerSize = 6;
constexpr int entrySize = 16;

// No bounds check: callers read only offsets that parse has already checked against the size.
quint16 u16(const QByteArray &data, qint64 offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

quint32 u32(const QByteArray &data, qint64 offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

} // namespace

bool IconFile::load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return parse(data);
}

bool IconFile::parse(const QByteArray &data)
{
    m_data.clear();
    m_entries.clear();
    m_error.clear();

    const qint64 size = data.size();
    if (size < headerSize)
        return fail(QStringLiteral("%1 bytes are too few for an icon file").arg(size));
    // The count is the header's third field. For example, 3 entries need 6 + 3 × 16 = 54 bytes
    // before any image data.
    const int count = u16(data, 4);
    if (headerSize + qint64(count) * entrySize > size)
        return fail(QStringLiteral("the directory of %1 entries runs past the end of the file").arg(count));

    QVector<Entry> entries;
    entries.reserve(count);
    // In each entry, width is byte 0, height byte 1, bit count at 6, image size at 8 and image
    // offset at 12.
    for (int i = 0; i < count; ++i) {
        const qint64 at = headerSize + qint64(i) * entrySize;
        Entry entry;
        entry.width = quint8(data.at(at));
        entry.height = quint8(data.at(at + 1));
        entry.bitCount = u16(data, at + 6);
        entry.size = u32(data, at + 8);
        entry.offset = u32(data, at + 12);
        // 64-bit sums: offset + size must not wrap around to look valid.
        if (entry.size == 0 || qint64(entry.offset) + qint64(entry.size) > size)
            return fail(QStringLiteral("image %1 (%2 bytes at offset %3) lies outside the %4-byte file")
                            .arg(i).arg(entry.size).arg(entry.offset).arg(size));
        entries.append(entry);
    }
    // Data and entries are stored only after every entry has passed, so a failed parse leaves the
    // object empty, as the clearing above set it.
    m_data = data;
    m_entries = entries;
    return true;
}

QByteArray IconFile::imageData(const Entry &entry) const
{
    // An entry that did not come from this parse may point past the kept bytes; it then gets an
    // empty array.
    if (qint64(entry.offset) + qint64(entry.size) > m_data.size())
        return QByteArray();
    return m_data.mid(int(entry.offset), int(entry.size));
}

bool IconFile::fail(const QString &error)
{
    m_error = error;
    return false;
}
