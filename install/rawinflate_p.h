#pragma once
// The decoders behind RawInflate, one per library. RawInflate keeps what they
// share: the input position, the 32-bit step limits and the stall check.

#include "rawinflate.h"

#include <memory>

// Both libraries count in 32 bits; larger inputs, outputs and checksums go in
// pieces of this size.
constexpr size_t maxInflateStep = size_t(1) << 30;

class InflateEngine
{
public:
    struct Step
    {
        size_t consumed = 0; // input bytes the library took in this call
        size_t produced = 0;
        // Bytes the library read past the end of the stream, in this call or an
        // earlier one; they belong to the input again. Only set when Finished.
        size_t readAhead = 0;
        RawInflate::Status status = RawInflate::Working;
    };

    virtual ~InflateEngine() = default;
    // Starts a new stream; false when the library cannot.
    virtual bool reset() = 0;
    // inSize and outSize are below 4 GiB: both libraries count in 32 bits.
    virtual Step inflate(const uchar *in, size_t inSize, uchar *out, size_t outSize) = 0;
    virtual quint32 crc32(quint32 crc, const uchar *data, size_t size) const = 0;
};

namespace InflateEngines {

std::unique_ptr<InflateEngine> zlib();
// Null in a build without ISA-L.
std::unique_ptr<InflateEngine> isal();
bool haveIsal();

} // namespace InflateEngines
