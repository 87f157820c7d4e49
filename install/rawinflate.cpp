#include "rawinflate.h"

#include <zlib.h>
#ifdef ZV_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <atomic>

namespace {

#ifdef ZV_HAVE_ISAL
std::atomic_int preferred{RawInflate::Isal};
#else
std::atomic_int preferred{RawInflate::Zlib};
#endif

// Both libraries count in 32 bits; larger inputs and outputs go in pieces.
const size_t maxStep = size_t(1) << 30;

} // namespace

struct RawInflate::State
{
    const uchar *inStart = nullptr; // the input as given
    const uchar *in = nullptr;
    size_t inLeft = 0;
    bool finished = false;
    bool damaged = false;
    z_stream zlib{};
    bool zlibReady = false;
#ifdef ZV_HAVE_ISAL
    inflate_state isal; // about 100 KB, hence on the heap with the rest
#endif
};

RawInflate::RawInflate(Backend backend)
    : m_backend(isAvailable(backend) ? backend : Zlib)
    , m_state(new State)
{
    reset();
}

RawInflate::~RawInflate()
{
    if (m_state->zlibReady)
        inflateEnd(&m_state->zlib);
}

bool RawInflate::isAvailable(Backend backend)
{
#ifdef ZV_HAVE_ISAL
    Q_UNUSED(backend)
    return true;
#else
    return backend == Zlib;
#endif
}

RawInflate::Backend RawInflate::defaultBackend()
{
    return Backend(preferred.load());
}

void RawInflate::setDefaultBackend(Backend backend)
{
    preferred = isAvailable(backend) ? backend : Zlib;
}

void RawInflate::reset()
{
    State &s = *m_state;
    s.inStart = nullptr;
    s.in = nullptr;
    s.inLeft = 0;
    s.finished = false;
    s.damaged = false;
#ifdef ZV_HAVE_ISAL
    if (m_backend == Isal) {
        isal_inflate_init(&s.isal);
        s.isal.crc_flag = ISAL_DEFLATE;
        return;
    }
#endif
    if (s.zlibReady) {
        s.damaged = inflateReset(&s.zlib) != Z_OK;
        return;
    }
    s.zlib = z_stream{};
    s.zlibReady = inflateInit2(&s.zlib, -MAX_WBITS) == Z_OK;
    s.damaged = !s.zlibReady;
}

void RawInflate::setInput(const uchar *data, size_t size)
{
    m_state->inStart = data;
    m_state->in = data;
    m_state->inLeft = data ? size : 0;
}

size_t RawInflate::inputLeft() const
{
    return m_state->inLeft;
}

RawInflate::Status RawInflate::inflate(uchar *out, size_t capacity, size_t *produced)
{
    State &s = *m_state;
    *produced = 0;
    if (s.damaged)
        return Damaged;
    if (s.finished)
        return Finished;
    const size_t inStep = std::min(s.inLeft, maxStep);
    const size_t outStep = std::min(capacity, maxStep);
    // Input taken by this call; negative when the library hands bytes back.
    qint64 consumed = 0;
#ifdef ZV_HAVE_ISAL
    if (m_backend == Isal) {
        s.isal.next_in = const_cast<uchar *>(s.in);
        s.isal.avail_in = uint32_t(inStep);
        s.isal.next_out = out;
        s.isal.avail_out = uint32_t(outStep);
        const int result = isal_inflate(&s.isal);
        consumed = qint64(inStep) - qint64(s.isal.avail_in);
        *produced = outStep - s.isal.avail_out;
        if (result < 0)
            s.damaged = true;
        else
            s.finished = s.isal.block_state == ISAL_BLOCK_FINISH;
    } else
#endif
    {
        s.zlib.next_in = const_cast<uchar *>(s.in);
        s.zlib.avail_in = uInt(inStep);
        s.zlib.next_out = out;
        s.zlib.avail_out = uInt(outStep);
        const int result = ::inflate(&s.zlib, Z_NO_FLUSH);
        consumed = qint64(inStep) - qint64(s.zlib.avail_in);
        *produced = outStep - s.zlib.avail_out;
        if (result == Z_STREAM_END)
            s.finished = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            s.damaged = true;
    }
    qint64 taken = consumed;
#ifdef ZV_HAVE_ISAL
    // ISA-L reads ahead by whole bytes, possibly in an earlier call; those past
    // the final block belong to the input again.
    if (m_backend == Isal && s.finished)
        taken -= std::max(s.isal.read_in_length, 0) / 8;
#endif
    // Only the current input can take bytes back.
    const qint64 position = qint64(s.in - s.inStart);
    const qint64 end = position + qint64(s.inLeft);
    const qint64 moved = qBound(qint64(0), position + taken, end);
    s.in = s.inStart + moved;
    s.inLeft = size_t(end - moved);
    if (!s.finished && !s.damaged && consumed == 0 && *produced == 0 && inStep > 0 && outStep > 0)
        s.damaged = true;
    if (s.damaged) {
        *produced = 0;
        return Damaged;
    }
    return s.finished ? Finished : Working;
}

quint32 RawInflate::crc32(quint32 crc, const uchar *data, size_t size) const
{
#ifdef ZV_HAVE_ISAL
    if (m_backend == Isal)
        return crc32_gzip_refl(crc, data, size);
#endif
    while (size > 0) {
        const size_t step = std::min(size, maxStep);
        crc = quint32(::crc32(crc, data, uInt(step)));
        data += step;
        size -= step;
    }
    return crc;
}
