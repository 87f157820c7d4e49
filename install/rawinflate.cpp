/*
 * Wraps one InflateEngine per RawInflate and keeps the caller's input buffer and a cursor into it
 * in State, so the engines only ever see bounded slices. Each inflate() call clamps both sizes to
 * maxInflateStep and passes the slice to the engine. It then moves the cursor by what was
 * consumed, minus any read-ahead the engine hands back. Finished and Damaged stay set until
 * reset(). The process-wide default backend is an atomic, so benchmarks can switch it while other
 * code reads it.
 */
#include "rawinflate.h"
#include "rawinflate_p.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic_int &preferred()
{
    // Set once, on first use, to Isal when the build has it.
    static std::atomic_int backend{InflateEngines::haveIsal() ? RawInflate::Isal : RawInflate::Zlib};
    return backend;
}

} // namespace

struct RawInflate::State
{
    std::unique_ptr<InflateEngine> engine;
    const uchar *inStart = nullptr; // the input as given
    const uchar *in = nullptr;
    size_t inLeft = 0;
    bool finished = false;
    bool damaged = false;
};

RawInflate::RawInflate(Backend backend)
    : m_backend(isAvailable(backend) ? backend : Zlib)
    , m_state(new State)
{
    m_state->engine = m_backend == Isal ? InflateEngines::isal() : InflateEngines::zlib();
    reset();
}

RawInflate::~RawInflate() = default;

bool RawInflate::isAvailable(Backend backend)
{
    return backend == Zlib || InflateEngines::haveIsal();
}

RawInflate::Backend RawInflate::defaultBackend()
{
    return Backend(preferred().load());
}

void RawInflate::setDefaultBackend(Backend backend)
{
    preferred() = isAvailable(backend) ? backend : Zlib;
}

void RawInflate::reset()
{
    State &s = *m_state;
    s.inStart = nullptr;
    s.in = nullptr;
    s.inLeft = 0;
    s.finished = false;
    // A failed engine reset makes every later inflate() return Damaged.
    s.damaged = !s.engine->reset();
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
    const size_t inStep = std::min(s.inLeft, maxInflateStep);
    const size_t outStep = std::min(capacity, maxInflateStep);
    const InflateEngine::Step step = s.engine->inflate(s.in, inStep, out, outStep);
    *produced = step.produced;
    s.finished = step.status == Finished;
    s.damaged = step.status == Damaged;
    // Only the current input can take bytes back.
    const qint64 taken = qint64(step.consumed) - qint64(step.readAhead);
    const qint64 position = qint64(s.in - s.inStart);
    const qint64 end = position + qint64(s.inLeft);
    // Example: position 100, inLeft 50, consumed 50, readAhead 4 gives taken 46, end 150 and moved
    // 146, so 4 bytes return to inputLeft(). The clamp stops read-ahead that is larger than what
    // this buffer gave from moving the cursor before inStart.
    const qint64 moved = qBound(qint64(0), position + taken, end);
    s.in = s.inStart + moved;
    s.inLeft = size_t(end - moved);
    if (!s.finished && !s.damaged && step.consumed == 0 && step.produced == 0 && inStep > 0 && outStep > 0)
        s.damaged = true;
    if (s.damaged) {
        *produced = 0;
        return Damaged;
    }
    return s.finished ? Finished : Working;
}

quint32 RawInflate::crc32(quint32 crc, const uchar *data, size_t size) const
{
    return m_state->engine->crc32(crc, data, size);
}
