#pragma once
// The "<name>.gz" that the update server sends in place of a release file to a
// client that accepts gzip (nginx gzip_static). RFC 1952 with no name and no
// time, so the same bytes always give the same file. A .gz is written only where
// it saves at least minimumSaving of the plain size; elsewhere the plain file
// travels, as before.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

class GzipFile
{
public:
    static constexpr double minimumSaving = 0.05;

    // Whether a .gz of gzipSize bytes is worth serving for plainSize bytes.
    static bool isWorthIt(qint64 plainSize, qint64 gzipSize);
    // The .gz of a raw deflate stream of plainSize bytes whose CRC-32 is crc: the
    // deflate the archive already made, framed, so no file is deflated twice.
    static QByteArray frame(const QByteArray &deflated, quint32 crc, qint64 plainSize);
    // The .gz of plain at level (libdeflate); empty when level is not 1 to 12.
    static QByteArray compress(const QByteArray &plain, int level);

    // Writes path + ".gz" for plain when it is worth it. False, with error naming
    // the file and the reason, when the write fails.
    static bool writeBeside(const QString &path, const QByteArray &plain, int level, QString *error);
    // The same for a .gz already made of plainSize bytes.
    static bool writeFramed(const QString &path, const QByteArray &gzip, qint64 plainSize, QString *error);

    // A .gz written as a stream (zlib), for files too large to hold in memory.
    // Kept only if finish() finds it worth it.
    explicit GzipFile(const QString &path);
    ~GzipFile();
    bool open(int level);
    bool add(const char *data, qint64 length);
    // Ends the stream; removes the file again when it saves too little.
    bool finish();
    QString errorString() const { return m_error; }

private:
    bool deflateInto(const char *data, qint64 length, int flush);
    bool fail(const QString &what);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    QFile m_file;
    quint32 m_crc = 0; // CRC-32 of nothing
    qint64 m_plainSize = 0;
    QString m_error;
};
