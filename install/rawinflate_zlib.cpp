// zlib's inflate, in every build: the fallback where ISA-L is missing and the
// reference that tests and benchmarks compare ISA-L with.

#include "rawinflate_p.h"

#include <zlib.h>

#include <algorithm>

namespace {

class ZlibEngine : public InflateEngine
{
public:
    ~ZlibEngine() override
    {
        if (ready)
            inflateEnd(&stream);
    }

    // The first call sets up the stream and later calls reuse it through inflateReset. The ready
    // flag also tells the destructor whether inflateEnd is owed.
    bool reset() override
    {
        if (ready)
            return inflateReset(&stream) == Z_OK;
        stream = z_stream{};
        // Negative window bits select raw deflate, with no zlib header or trailer expected.
        ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        return ready;
    }

    Step inflate(const uchar *in, size_t inSize, uchar *out, size_t outSize) override
    {
        stream.next_in = const_cast<uchar *>(in);
        stream.avail_in = uInt(inSize);
        stream.next_out = out;
        stream.avail_out = uInt(outSize);
        const int result = ::inflate(&stream, Z_NO_FLUSH);
        Step step;
        step.consumed = inSize - stream.avail_in;
        step.produced = outSize - stream.avail_out;
        // Z_BUF_ERROR only means no progress was possible in this call, so it stays Working.
        // RawInflate's stall check decides whether that counts as Damaged. readAhead is left at 0.
        if (result == Z_STREAM_END)
            step.status = RawInflate::Finished;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            step.status = RawInflate::Damaged;
        return step;
    }

    quint32 crc32(quint32 crc, const uchar *data, size_t size) const override
    {
        while (size > 0) {
            // zlib's length argument is 32 bits, so the data goes in pieces of at most
            // maxInflateStep bytes, each piece continuing from the previous crc.
            const size_t step = std::min(size, maxInflateStep);
            crc = quint32(::crc32(crc, data, uInt(step)));
            data += step;
            size -= step;
        }
        return crc;
    }

private:
    z_stream stream{};
    bool ready = false;
};

} // namespace

std::unique_ptr<InflateEngine> InflateEngines::zlib()
{
    return std::unique_ptr<InflateEngine>(new ZlibEngine);
}
