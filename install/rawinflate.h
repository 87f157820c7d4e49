#pragma once
// Inflates one raw deflate stream (a ZIP entry's packed bytes) piece by piece,
// with ISA-L when the build has it and zlib otherwise, and computes CRC-32 with
// the same library. Memory stays the same whatever the stream's size.

#include <QtGlobal>

#include <cstddef>
#include <memory>

class RawInflate
{
public:
    enum Backend { Zlib, Isal };
    enum Status {
        Working,  // more input or more output room needed
        Finished, // the final block was decoded and all of its output handed out
        Damaged   // not a valid deflate stream
    };

    // Backend Isal falls back to Zlib in a build without ISA-L.
    explicit RawInflate(Backend backend = defaultBackend());
    ~RawInflate();
    RawInflate(const RawInflate &) = delete;
    RawInflate &operator=(const RawInflate &) = delete;

    static bool isAvailable(Backend backend);
    // Isal when built with it. Benchmarks set it to compare both in one build.
    static Backend defaultBackend();
    static void setDefaultBackend(Backend backend);
    Backend backend() const { return m_backend; }

    // Starts a new stream.
    void reset();
    // The next packed bytes; they must stay valid until inputLeft() is 0.
    void setInput(const uchar *data, size_t size);
    // Input not consumed yet: after Finished, the bytes that follow the stream.
    size_t inputLeft() const;
    // Inflates into out and sets produced. Neither consuming input nor producing
    // output with both available is Damaged, so a caller's loop always ends.
    Status inflate(uchar *out, size_t capacity, size_t *produced);

    // CRC-32 (ZIP, gzip) of data, continuing from crc (0 to start).
    quint32 crc32(quint32 crc, const uchar *data, size_t size) const;

private:
    struct State;
    Backend m_backend;
    std::unique_ptr<State> m_state;
};
