// Executables: any bytes must give a clean answer, and whatever PeImage agrees to
// rewrite must read back with the new icons and every other resource as it was.

#include "peimage.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

// Order matters: the lists match only when they have the same length and each position agrees in
// type, name, language, code page and bytes.
static bool sameResources(const QVector<PeResources::Resource> &a, const QVector<PeResources::Resource> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].name != b[i].name || a[i].language != b[i].language
            || a[i].codePage != b[i].codePage || a[i].data != b[i].data)
            return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    PeImage image;
    if (!image.read(bytes))
        return 0;
    // Adds or replaces type 3 resources with ids 1 to 7 and language 1033, each with its own
    // length and fill; id 2, for example, gets 74 bytes of 'B'.
    for (quint16 id = 1; id <= 7; ++id)
        image.resources().set(3, id, 1033, QByteArray(int(id) * 37, char('@' + id)));
    const QVector<PeResources::Resource> expected = image.resources().list();
    QByteArray out;
    // A write that is refused is a clean answer; only an image that was written must read back.
    if (!image.write(&out))
        return 0;

    PeImage again;
    if (!again.read(out))
        std::abort();
    if (!sameResources(again.resources().list(), expected))
        std::abort();
    const quint32 peOffset = qFromLittleEndian<quint32>(out.constData() + 0x3c);
    // After the 4-byte signature and the 20-byte file header, the stored checksum lies 64 bytes
    // into the optional header.
    const qint64 checksumAt = qint64(peOffset) + 24 + 64;
    const quint32 stored = qFromLittleEndian<quint32>(out.constData() + checksumAt);
    qToLittleEndian<quint32>(0, out.data() + checksumAt);
    if (PeImage::checksum(out) != stored)
        std::abort();
    return 0;
}
