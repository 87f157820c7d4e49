// ISA-L's inflate and CRC-32, in builds that found libisal: about three times as
// fast as zlib on the client's archives. Picked by CMake; rawinflate_noisal.cpp
// stands in for it elsewhere.

#include "rawinflate_p.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace {

class IsalEngine : public InflateEngine
{
public:
    bool reset() override
    {
        isal_inflate_init(&state);
        state.crc_flag = ISAL_DEFLATE;
        return true;
    }

    Step inflate(const uchar *in, size_t inSize, uchar *out, size_t outSize) override
    {
        state.next_in = const_cast<uchar *>(in);
        state.avail_in = uint32_t(inSize);
        state.next_out = out;
        state.avail_out = uint32_t(outSize);
        const int result = isal_inflate(&state);
        Step step;
        step.consumed = inSize - state.avail_in;
        step.produced = outSize - state.avail_out;
        if (result < 0) {
            step.status = RawInflate::Damaged;
        } else if (state.block_state == ISAL_BLOCK_FINISH) {
            step.status = RawInflate::Finished;
            // ISA-L reads ahead by whole bytes, possibly in an earlier call.
            step.readAhead = size_t(std::max(state.read_in_length, 0) / 8);
        }
        return step;
    }

    quint32 crc32(quint32 crc, const uchar *data, size_t size) const override
    {
        return crc32_gzip_refl(crc, data, size);
    }

private:
    inflate_state state; // about 100 KB, hence the engine lives on the heap
};

} // namespace

std::unique_ptr<InflateEngine> InflateEngines::isal()
{
    return std::unique_ptr<InflateEngine>(new IsalEngine);
}

bool InflateEngines::haveIsal()
{
    return true;
}
