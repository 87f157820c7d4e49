// Raw deflate streams: any bytes, fed in any pieces, must give a clean answer
// from every backend, and whatever zlib decodes ISA-L must decode the same.
// The first byte picks the piece sizes, the rest is the stream.

#include "rawinflate.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

struct Decoded
{
    RawInflate::Status status = RawInflate::Working;
    QByteArray output;
    size_t left = 0;
};

// Stops, like the extraction, once the output passes what an entry may hold.
const int maxOutput = 4 << 20;

Decoded decode(RawInflate::Backend backend, const uint8_t *data, size_t size, size_t inPiece, size_t outRoom)
{
    RawInflate inflater(backend);
    Decoded result;
    QByteArray out(int(outRoom), Qt::Uninitialized);
    size_t fed = 0;
    for (;;) {
        if (inflater.inputLeft() == 0 && fed < size) {
            const size_t piece = std::min(inPiece, size - fed);
            inflater.setInput(data + fed, piece);
            fed += piece;
        }
        size_t produced = 0;
        result.status = inflater.inflate(reinterpret_cast<uchar *>(out.data()), outRoom, &produced);
        if (produced > outRoom)
            std::abort();
        result.output.append(out.constData(), int(produced));
        if (result.status != RawInflate::Working || result.output.size() > maxOutput)
            break;
        if (produced == 0 && inflater.inputLeft() == 0 && fed == size)
            break;
    }
    result.left = inflater.inputLeft() + (size - fed);
    if (result.left > size)
        std::abort();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t shape = data[0];
    ++data;
    --size;
    const size_t inPiece = shape & 0x80 ? size + 1 : size_t(1) + (shape & 0x0f) * 17;
    const size_t outRoom = shape & 0x40 ? size_t(1) << 20 : size_t(1) + ((shape >> 4) & 3) * 1000;

    const Decoded zlib = decode(RawInflate::Zlib, data, size, inPiece, outRoom);
    if (!RawInflate::isAvailable(RawInflate::Isal))
        return 0;
    const Decoded isal = decode(RawInflate::Isal, data, size, inPiece, outRoom);
    // zlib refuses every invalid stream; one it decodes is valid deflate, and
    // valid deflate has one meaning.
    if (zlib.status == RawInflate::Finished) {
        if (isal.status != RawInflate::Finished || isal.output != zlib.output)
            std::abort();
        if (inPiece > size && isal.left != zlib.left)
            std::abort();
    }
    if (zlib.status == RawInflate::Working && zlib.output.size() <= maxOutput
        && isal.status == RawInflate::Finished)
        std::abort(); // a stream cut short cannot end
    const RawInflate crc(RawInflate::Isal);
    const RawInflate reference(RawInflate::Zlib);
    const uchar *bytes = reinterpret_cast<const uchar *>(isal.output.constData());
    if (crc.crc32(0, bytes, size_t(isal.output.size())) != reference.crc32(0, bytes, size_t(isal.output.size())))
        std::abort();
    return 0;
}
