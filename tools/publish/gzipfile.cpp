/*
 * Produces single-member RFC 1952 gzip files in two ways that give the same framing. In memory,
 * frame() wraps a raw deflate stream with the fixed header and a trailer holding the CRC and size.
 * As a stream, a GzipFile writes the same header, feeds zlib's raw deflate output to the file
 * chunk by chunk, and appends the trailer. Stream use runs open(), then add() any number of times,
 * then finish(); add() keeps the running CRC and length that finish() writes. Both ways keep a .gz
 * only when isWorthIt() accepts its size.
 */
#include "gzipfile.h"

#include <libdeflate.h>
#include <zlib.h>

#include <QDir>

namespace {

// RFC 1952 member header: magic, method, flags, time, extra flags, system.
enum HeaderOffset { Magic1 = 0, Magic2 = 1, Method = 2, Flags = 3, Mtime = 4, ExtraFlags = 8, System = 9, HeaderSize = 10 };
enum { TrailerSize = 8, MethodDeflate = 8, SystemUnknown = 255 };

// Every header field other than magic, method and system stays zero.
QByteArray header()
{
    QByteArray bytes(HeaderSize, '\0'); // no flags, no name, time 0: "not known"
    bytes[Magic1] = char(0x1f);
    bytes[Magic2] = char(0x8b);
    bytes[Method] = char(MethodDeflate);
    bytes[System] = char(SystemUnknown); // the same bytes from every build host
    return bytes;
}

// RFC 1952 stores numbers least significant byte first: 0x01020304 is appended as 04 03 02 01.
void appendLittleEndian(QByteArray *out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out->append(char((value >> (8 * i)) & 0xff));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

struct GzipFile::Stream
{
    z_stream z{};
    // Records that deflateInit2 succeeded, so the destructor ends only a stream that exists.
    bool open = false;
    QByteArray out{256 * 1024, Qt::Uninitialized}; // deflate's output, block after block
};

bool GzipFile::isWorthIt(qint64 plainSize, qint64 gzipSize)
{
    // A 1000-byte file is worth serving as a .gz of at most 950 bytes; an empty file never is.
    return plainSize > 0 && double(gzipSize) <= double(plainSize) * (1.0 - minimumSaving);
}

QByteArray GzipFile::frame(const QByteArray &deflated, quint32 crc, qint64 plainSize)
{
    QByteArray out = header();
    // Reserved once for header, deflate data and trailer, so the appends below do not reallocate.
    out.reserve(HeaderSize + deflated.size() + TrailerSize);
    out += deflated;
    appendLittleEndian(&out, crc);
    appendLittleEndian(&out, quint32(plainSize & 0xffffffff)); // ISIZE is the size modulo 2^32
    return out;
}

QByteArray GzipFile::compress(const QByteArray &plain, int level)
{
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor)
        return QByteArray();
    // The buffer starts at libdeflate's bound, the most it can output for this input, and is cut
    // to the size actually written.
    QByteArray deflated(int(libdeflate_deflate_compress_bound(compressor.get(), size_t(plain.size()))), Qt::Uninitialized);
    const size_t size = libdeflate_deflate_compress(compressor.get(), plain.constData(), size_t(plain.size()), deflated.data(),
                                                    size_t(deflated.size()));
    deflated.truncate(int(size));
    // The CRC covers the plain bytes, not the deflated ones.
    return frame(deflated, quint32(libdeflate_crc32(0, plain.constData(), size_t(plain.size()))), plain.size());
}

bool GzipFile::writeBeside(const QString &path, const QByteArray &plain, int level, QString *error)
{
    const QByteArray gzip = compress(plain, level);
    // compress() is empty only when no compressor could be made, which libdeflate refuses for a
    // level outside its range.
    if (gzip.isEmpty()) {
        *error = QStringLiteral("libdeflate cannot compress at level %1").arg(level);
        return false;
    }
    return writeFramed(path, gzip, plain.size(), error);
}

bool GzipFile::writeFramed(const QString &path, const QByteArray &gzip, qint64 plainSize, QString *error)
{
    // Too small a saving is not a failure: nothing is written and only the plain file is served.
    if (!isWorthIt(plainSize, gzip.size()))
        return true;
    QFile file(path + QStringLiteral(".gz"));
    // A short write or a failed flush counts as a failure just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(gzip) != gzip.size() || !file.flush()) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(file.fileName()), file.errorString());
        return false;
    }
    return true;
}

GzipFile::GzipFile(const QString &path)
    : m_stream(new Stream)
    , m_file(path + QStringLiteral(".gz"))
{
}

GzipFile::~GzipFile()
{
    // Ends the stream whatever state finish() left it in, which frees zlib's memory.
    if (m_stream->open)
        deflateEnd(&m_stream->z);
}

bool GzipFile::fail(const QString &what)
{
    m_error = QStringLiteral("%1: %2").arg(native(m_file.fileName()), what);
    return false;
}

bool GzipFile::open(int level)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write: %1").arg(m_file.errorString()));
    // Raw deflate, framed here as frame() does, so both ways give one format.
    if (deflateInit2(&m_stream->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(QStringLiteral("zlib cannot compress at level %1").arg(level));
    // Set before the header is written, so the destructor ends the stream even when that write
    // fails.
    m_stream->open = true;
    if (m_file.write(header()) != HeaderSize)
        return fail(QStringLiteral("cannot write: %1").arg(m_file.errorString()));
    return true;
}

bool GzipFile::deflateInto(const char *data, qint64 length, int flush)
{
    z_stream &z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(length);
    QByteArray &out = m_stream->out;
    int result = Z_OK;
    // A full output buffer (avail_out 0) means more output may be waiting, so the loop runs again;
    // with Z_FINISH it also repeats until zlib reports the stream's end, which the trailer must
    // follow.
    do {
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        result = deflate(&z, flush);
        // Only Z_STREAM_ERROR is fatal; Z_BUF_ERROR means only that no progress was possible in
        // this pass.
        if (result == Z_STREAM_ERROR)
            return fail(QStringLiteral("zlib failed"));
        const qint64 produced = out.size() - qint64(z.avail_out);
        if (m_file.write(out.constData(), produced) != produced)
            return fail(QStringLiteral("cannot write: %1").arg(m_file.errorString()));
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
}

bool GzipFile::add(const char *data, qint64 length)
{
    // The CRC and length cover the plain input, before compression.
    m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef *>(data), uInt(length)));
    m_plainSize += length;
    return deflateInto(data, length, Z_NO_FLUSH);
}

bool GzipFile::finish()
{
    // With no new input, Z_FINISH drains what zlib still holds and closes the deflate stream.
    if (!deflateInto(nullptr, 0, Z_FINISH))
        return false;
    QByteArray trailer;
    appendLittleEndian(&trailer, m_crc);
    // Length modulo 2^32, as in frame().
    appendLittleEndian(&trailer, quint32(m_plainSize & 0xffffffff));
    if (m_file.write(trailer) != TrailerSize || !m_file.flush())
        return fail(QStringLiteral("cannot write: %1").arg(m_file.errorString()));
    m_file.close();
    // Decided on the finished file's size, header and trailer included, the same measure
    // writeFramed() uses.
    if (!isWorthIt(m_plainSize, m_file.size()) && !m_file.remove())
        return fail(QStringLiteral("cannot remove: %1").arg(m_file.errorString()));
    return true;
}
