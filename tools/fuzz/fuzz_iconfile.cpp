// Icon files from partners and packages: any bytes must give a clean answer.

#include "iconfile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    IconFile icon;
    if (!icon.parse(bytes))
        return 0;
    for (const IconFile::Entry &entry : icon.entries()) {
        if (icon.imageData(entry).size() != int(entry.size))
            std::abort();
    }
    return 0;
}
