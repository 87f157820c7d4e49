#include "archivebuilder.h"

#include "progressbar.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr qint64 dictionarySize = 32 * 1024; // deflate's window: what a piece may refer back to
constexpr qint64 minimumWindow = 128 * 1024 * 1024;

// A piece of a file, deflated on its own with the 32 KiB before it as its
// dictionary. Every piece but a file's last ends with a sync flush, so the pieces
// joined are one deflate stream, whichever thread made each.
struct Piece
{
    qint64 offset = 0;
    qint64 length = 0;
    qint64 streamOffset = 0; // where the piece starts counting all files' bytes in order
    bool last = false;
    bool done = false;
    quint32 crc = 0;
    QByteArray deflated;
};

struct Job
{
    enum Kind { Hash, Deflate } kind;
    int entry;
    int piece;
};

struct Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Job> jobs;
    size_t next = 0;
    qint64 written = 0; // stream bytes the writer has put into the archive
    qint64 window = minimumWindow;
    std::vector<std::vector<Piece>> pieces;
    std::vector<int> piecesLeft;
    int hashesLeft = 0;
    bool failed = false;
    QString error;

    void fail(const QString &message)
    {
        if (!failed) {
            failed = true;
            error = message;
        }
    }
};

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Reads length bytes at offset of an entry's source; false, with error set, when
// the file cannot be read or is shorter than it was when the folder was read.
bool readRange(const ArchiveEntry &entry, qint64 offset, qint64 length, char *into, QString *error)
{
    if (entry.source.isEmpty()) {
        memcpy(into, entry.data.constData() + offset, size_t(length));
        return true;
    }
    QFile file(entry.source);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
        *error = QStringLiteral("%1: cannot read the file: %2").arg(native(entry.source), file.errorString());
        return false;
    }
    qint64 got = 0;
    while (got < length) {
        const qint64 n = file.read(into + got, length - got);
        if (n < 0) {
            *error = QStringLiteral("%1: cannot read the file: %2").arg(native(entry.source), file.errorString());
            return false;
        }
        if (n == 0) {
            *error = QStringLiteral("%1: the file changed while it was published").arg(native(entry.source));
            return false;
        }
        got += n;
    }
    return true;
}

bool deflatePiece(const ArchiveEntry &entry, Piece *piece, int level, QString *error)
{
    const qint64 before = qMin(dictionarySize, piece->offset);
    QByteArray input(int(before + piece->length), Qt::Uninitialized);
    if (!readRange(entry, piece->offset - before, before + piece->length, input.data(), error))
        return false;
    const auto *bytes = reinterpret_cast<const Bytef *>(input.constData());
    piece->crc = quint32(crc32(0, bytes + before, uInt(piece->length)));

    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = QStringLiteral("zlib cannot start deflate at level %1").arg(level);
        return false;
    }
    if (before > 0)
        deflateSetDictionary(&stream, bytes, uInt(before));
    stream.next_in = const_cast<Bytef *>(bytes + before);
    stream.avail_in = uInt(piece->length);
    QByteArray out(int(deflateBound(&stream, uLong(piece->length)) + 64), Qt::Uninitialized);
    const int flush = piece->last ? Z_FINISH : Z_SYNC_FLUSH;
    qint64 produced = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        stream.avail_out = uInt(out.size() - produced);
        const int result = deflate(&stream, flush);
        produced = out.size() - stream.avail_out;
        if (result == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            *error = QStringLiteral("zlib failed on %1").arg(entry.name);
            return false;
        }
        if (piece->last ? result == Z_STREAM_END : stream.avail_out != 0)
            break;
        out.resize(out.size() * 2);
    }
    deflateEnd(&stream);
    out.truncate(int(produced));
    piece->deflated = out;
    return true;
}

// SHA-1 of an entry's bytes, read once; the same bytes go to copy when it is named.
bool hashEntry(const ArchiveEntry &entry, const QString &copy, QByteArray *hash, ProgressBar *progress,
               QString *error)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
        *error = QStringLiteral("libcrypto cannot start SHA-1");
        return false;
    }
    QFile out(copy);
    if (!copy.isEmpty() && !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(copy), out.errorString());
        return false;
    }
    QByteArray block(int(qMin<qint64>(ArchiveBuilder::pieceSize, qMax<qint64>(entry.size, 1))), Qt::Uninitialized);
    for (qint64 offset = 0; offset < entry.size; offset += block.size()) {
        const qint64 length = qMin<qint64>(block.size(), entry.size - offset);
        if (!readRange(entry, offset, length, block.data(), error))
            return false;
        EVP_DigestUpdate(context.get(), block.constData(), size_t(length));
        if (!copy.isEmpty() && out.write(block.constData(), length) != length) {
            *error = QStringLiteral("%1: cannot write: %2").arg(native(copy), out.errorString());
            return false;
        }
        if (progress)
            progress->add(length);
    }
    if (!copy.isEmpty() && !out.flush()) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(copy), out.errorString());
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    *hash = QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    return true;
}

QFile::Permissions entryPermissions(const ArchiveEntry &entry)
{
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (entry.executable || entry.isFolder())
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return permissions;
}

void work(Shared *shared, const QList<ArchiveEntry> *entries, const ArchiveBuilder::Options *options,
          std::vector<QByteArray> *hashes, ProgressBar *progress)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        // Pieces wait while they lie too far ahead of the writer, which bounds
        // the memory held by finished pieces.
        shared->changed.wait(lock, [shared] {
            if (shared->failed || shared->next >= shared->jobs.size())
                return true;
            const Job &job = shared->jobs[shared->next];
            return job.kind == Job::Hash
                   || shared->pieces[size_t(job.entry)][size_t(job.piece)].streamOffset
                          < shared->written + shared->window;
        });
        if (shared->failed || shared->next >= shared->jobs.size())
            return;
        const Job job = shared->jobs[shared->next++];
        const ArchiveEntry &entry = entries->at(job.entry);
        QString error;
        bool ok;
        if (job.kind == Job::Hash) {
            lock.unlock();
            QByteArray hash;
            const QString copy = options->copyRoot.isEmpty() ? QString() : options->copyRoot + QLatin1Char('/') + entry.name;
            ok = hashEntry(entry, copy, &hash, progress, &error);
            lock.lock();
            (*hashes)[size_t(job.entry)] = hash;
            --shared->hashesLeft;
        } else {
            Piece piece = shared->pieces[size_t(job.entry)][size_t(job.piece)];
            lock.unlock();
            ok = deflatePiece(entry, &piece, options->level, &error);
            if (progress)
                progress->add(piece.length);
            lock.lock();
            piece.done = true;
            shared->pieces[size_t(job.entry)][size_t(job.piece)] = std::move(piece);
            --shared->piecesLeft[size_t(job.entry)];
        }
        if (!ok)
            shared->fail(error);
        shared->changed.notify_all();
    }
}

} // namespace

ArchiveBuilder::ArchiveBuilder(const QList<ArchiveEntry> &entries, const Options &options)
    : m_entries(entries)
    , m_options(options)
{
}

bool ArchiveBuilder::build(const QString &zipPath, ProgressBar *progress)
{
    m_hashes.clear();
    m_error.clear();
    Shared shared;
    shared.pieces.resize(size_t(m_entries.size()));
    shared.piecesLeft.assign(size_t(m_entries.size()), 0);
    std::vector<QByteArray> hashes(size_t(m_entries.size()));
    qint64 stream = 0;
    qint64 largest = 0;
    bool zip64 = false;
    for (int i = 0; i < m_entries.size(); ++i) {
        const ArchiveEntry &entry = m_entries.at(i);
        if (!m_options.copyRoot.isEmpty()) {
            const QString target = m_options.copyRoot + QLatin1Char('/') + entry.name;
            if (!QDir().mkpath(entry.isFolder() ? target : QFileInfo(target).absolutePath())) {
                m_error = QStringLiteral("%1: cannot create the folder").arg(native(target));
                return false;
            }
        }
        if (entry.isFolder())
            continue;
        shared.jobs.push_back({Job::Hash, i, 0});
        ++shared.hashesLeft;
        for (qint64 offset = 0; offset < entry.size; offset += pieceSize) {
            Piece piece;
            piece.offset = offset;
            piece.length = qMin(pieceSize, entry.size - offset);
            piece.streamOffset = stream + offset;
            piece.last = offset + piece.length == entry.size;
            shared.jobs.push_back({Job::Deflate, i, int(shared.pieces[size_t(i)].size())});
            shared.pieces[size_t(i)].push_back(piece);
        }
        shared.piecesLeft[size_t(i)] = int(shared.pieces[size_t(i)].size());
        stream += entry.size;
        largest = qMax(largest, entry.size);
        zip64 = zip64 || entry.size >= 0xffffffffLL;
    }
    // The writer takes whole files, so a file's pieces must all fit ahead of it.
    shared.window = qMax(minimumWindow, largest + pieceSize);
    if (progress)
        progress->start(QStringLiteral("files.zip"), 2 * stream);

    std::vector<std::thread> workers;
    for (int i = 0; i < qMax(1, m_options.jobs); ++i)
        workers.emplace_back(work, &shared, &m_entries, &m_options, &hashes, progress);
    auto stopWorkers = [&] {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.fail(m_error);
        }
        shared.changed.notify_all();
        for (std::thread &worker : workers)
            worker.join();
        workers.clear();
    };

    QFile::remove(zipPath);
    QuaZip zip(zipPath);
    zip.setUtf8Enabled(true);
    zip.setZip64Enabled(zip64);
    // Sizes go into the local headers; a descriptor after the data would only add bytes.
    zip.setDataDescriptorWritingEnabled(false);
    if (!zip.open(QuaZip::mdCreate)) {
        m_error = QStringLiteral("%1: cannot create the archive (zip error %2)").arg(native(zipPath)).arg(zip.getZipError());
        stopWorkers();
        return false;
    }
    QByteArray block;
    for (int i = 0; i < m_entries.size(); ++i) {
        const ArchiveEntry &entry = m_entries.at(i);
        std::vector<Piece> pieces;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            while (!shared.failed && shared.piecesLeft[size_t(i)] > 0) {
                shared.changed.wait_for(lock, std::chrono::milliseconds(100));
                if (progress) {
                    lock.unlock();
                    progress->draw();
                    lock.lock();
                }
            }
            if (shared.failed) {
                m_error = shared.error;
                lock.unlock();
                stopWorkers();
                return false;
            }
            pieces.swap(shared.pieces[size_t(i)]);
        }
        quint32 crc = quint32(crc32(0, nullptr, 0));
        qint64 deflated = 0;
        for (const Piece &piece : pieces) {
            crc = quint32(crc32_combine(crc, piece.crc, piece.length));
            deflated += piece.deflated.size();
        }
        // As zip does: what deflate cannot shrink is stored.
        const bool store = entry.isFolder() || entry.size == 0 || deflated >= entry.size;
        QuaZipNewInfo info(entry.name);
        info.dateTime = m_options.stamp;
        info.setPermissions(entryPermissions(entry));
        info.uncompressedSize = ulong(entry.size);
        QuaZipFile out(&zip);
        bool ok = out.open(QIODevice::WriteOnly, info, nullptr, entry.isFolder() ? 0 : crc, store ? 0 : Z_DEFLATED,
                           store ? 0 : m_options.level, true);
        if (store) {
            block.resize(int(qMin(pieceSize, qMax<qint64>(entry.size, 1))));
            for (qint64 offset = 0; ok && offset < entry.size; offset += block.size()) {
                const qint64 length = qMin<qint64>(block.size(), entry.size - offset);
                if (!readRange(entry, offset, length, block.data(), &m_error)) {
                    stopWorkers();
                    return false;
                }
                ok = out.write(block.constData(), length) == length;
            }
        } else {
            for (const Piece &piece : pieces) {
                if (!ok)
                    break;
                ok = out.write(piece.deflated) == piece.deflated.size();
            }
        }
        out.close();
        if (!ok || out.getZipError() != ZIP_OK) {
            m_error = QStringLiteral("%1: cannot write %2 (zip error %3)").arg(native(zipPath), entry.name).arg(out.getZipError());
            stopWorkers();
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.written += entry.size;
        }
        shared.changed.notify_all();
    }
    zip.close();
    if (zip.getZipError() != ZIP_OK) {
        m_error = QStringLiteral("%1: cannot finish the archive (zip error %2)").arg(native(zipPath)).arg(zip.getZipError());
        stopWorkers();
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        while (!shared.failed && shared.hashesLeft > 0) {
            shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            if (progress) {
                lock.unlock();
                progress->draw();
                lock.lock();
            }
        }
        m_error = shared.error;
    }
    const bool failed = !m_error.isEmpty();
    stopWorkers();
    if (failed)
        return false;
    if (progress)
        progress->finish();
    for (const QByteArray &hash : hashes)
        m_hashes.append(hash);
    return true;
}
