#include "archivebuilder.h"

#include "gzipfile.h"
#include "outputfs.h"
#include "progressbar.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr qint64 minimumWindow = 128 * 1024 * 1024;
constexpr qint64 blockSize = 1024 * 1024;

// One file's work: read once, hashed, copied into the release and, unless it is
// too large to hold, deflated whole.
struct Result
{
    bool done = false;
    bool stored = false; // deflate did not shrink it: data holds the file itself
    quint32 crc = 0;
    QByteArray data;     // deflated bytes, or the file's bytes when stored
};

struct Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> jobs;          // entry indexes, in archive order
    std::vector<qint64> jobOffsets; // where each job's file starts, counting all files' bytes in order
    size_t next = 0;
    qint64 written = 0;             // bytes of files the writer has put into the archive
    qint64 window = minimumWindow;
    std::vector<Result> results;
    int left = 0;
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


// Reads length bytes of an entry's source from its current position; false, with
// error set, when the file cannot be read or is shorter than when it was listed.
bool readExactly(const ArchiveEntry &entry, QFile *file, qint64 offset, char *into, qint64 length, QString *error)
{
    if (entry.source.isEmpty()) {
        memcpy(into, entry.data.constData() + offset, size_t(length));
        return true;
    }
    qint64 got = 0;
    while (got < length) {
        const qint64 n = file->read(into + got, length - got);
        if (n < 0) {
            *error = QStringLiteral("%1: cannot read the file: %2").arg(native(entry.source), file->errorString());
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

bool openSource(const ArchiveEntry &entry, QFile *file, QString *error)
{
    if (entry.source.isEmpty())
        return true;
    file->setFileName(entry.source);
    if (!file->open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read the file: %2").arg(native(entry.source), file->errorString());
        return false;
    }
    if (file->size() != entry.size) {
        *error = QStringLiteral("%1: the file changed while it was published").arg(native(entry.source));
        return false;
    }
    return true;
}

class Sha1
{
public:
    Sha1()
        : context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        ok = context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1;
    }
    bool isValid() const { return ok; }
    void add(const char *data, qint64 length) { EVP_DigestUpdate(context.get(), data, size_t(length)); }
    QByteArray hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context.get(), digest, &length);
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context;
    bool ok = false;
};

// Hashes the entry and writes its release copy; a file held whole is also
// deflated, into result.
bool process(const ArchiveEntry &entry, bool whole, const QString &copy, libdeflate_compressor *compressor,
             Result *result, QByteArray *hash, ProgressBar *progress, QString *error)
{
    Sha1 sha1;
    if (!sha1.isValid()) {
        *error = QStringLiteral("libcrypto cannot start SHA-1");
        return false;
    }
    QFile in;
    if (!openSource(entry, &in, error))
        return false;
    QFile out(copy);
    if (!copy.isEmpty() && !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(copy), out.errorString());
        return false;
    }
    auto writeCopy = [&](const char *data, qint64 length) {
        if (copy.isEmpty() || out.write(data, length) == length)
            return true;
        *error = QStringLiteral("%1: cannot write: %2").arg(native(copy), out.errorString());
        return false;
    };

    if (whole) {
        QByteArray bytes = entry.source.isEmpty() ? entry.data : QByteArray(int(entry.size), Qt::Uninitialized);
        if (!entry.source.isEmpty() && !readExactly(entry, &in, 0, bytes.data(), entry.size, error))
            return false;
        sha1.add(bytes.constData(), bytes.size());
        if (!writeCopy(bytes.constData(), bytes.size()))
            return false;
        result->crc = libdeflate_crc32(0, bytes.constData(), size_t(bytes.size()));
        // As zip does: what deflate cannot shrink is stored. An output buffer one
        // byte short of the input tells just that.
        QByteArray deflated(int(qMax<qint64>(entry.size - 1, 0)), Qt::Uninitialized);
        const size_t size = entry.size > 0 ? libdeflate_deflate_compress(compressor, bytes.constData(), size_t(bytes.size()),
                                                                         deflated.data(), size_t(deflated.size()))
                                           : 0;
        if (size == 0) {
            result->stored = true;
            result->data = bytes;
        } else {
            deflated.truncate(int(size));
            result->data = deflated;
        }
    } else {
        QByteArray block(int(blockSize), Qt::Uninitialized);
        for (qint64 offset = 0; offset < entry.size; offset += blockSize) {
            const qint64 length = qMin(blockSize, entry.size - offset);
            if (!readExactly(entry, &in, offset, block.data(), length, error))
                return false;
            sha1.add(block.constData(), length);
            if (!writeCopy(block.constData(), length))
                return false;
        }
    }
    if (!copy.isEmpty() && !out.flush()) {
        *error = QStringLiteral("%1: cannot write: %2").arg(native(copy), out.errorString());
        return false;
    }
    *hash = sha1.hex();
    if (progress)
        progress->add(entry.size);
    return true;
}

// The copy's .gz is the deflate the archive takes, framed: no file is deflated twice.
bool writeGzipCopy(const QString &copy, const Result &result, qint64 size, QString *error)
{
    return result.stored || GzipFile::writeFramed(copy, GzipFile::frame(result.data, result.crc, size), size, error);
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
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(options->level), libdeflate_free_compressor);
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!compressor) {
        shared->fail(QStringLiteral("libdeflate cannot compress at level %1").arg(options->level));
        shared->changed.notify_all();
        return;
    }
    for (;;) {
        // A file waits while it lies too far ahead of the writer, which bounds the
        // memory that finished files hold.
        shared->changed.wait(lock, [shared] {
            return shared->failed || shared->next >= shared->jobs.size()
                   || shared->jobOffsets[shared->next] < shared->written + shared->window;
        });
        if (shared->failed || shared->next >= shared->jobs.size())
            return;
        const int index = shared->jobs[shared->next++];
        lock.unlock();
        const ArchiveEntry &entry = entries->at(index);
        const QString copy = options->copyRoot.isEmpty() ? QString() : options->copyRoot + QLatin1Char('/') + entry.name;
        Result result;
        QByteArray hash;
        QString error;
        const bool whole = entry.size <= options->wholeFileLimit;
        bool ok = process(entry, whole, copy, compressor.get(), &result, &hash, progress, &error);
        if (ok && whole && options->gzipCopies && !copy.isEmpty())
            ok = writeGzipCopy(copy, result, entry.size, &error);
        lock.lock();
        result.done = true;
        shared->results[size_t(index)] = std::move(result);
        (*hashes)[size_t(index)] = hash;
        --shared->left;
        if (!ok)
            shared->fail(error);
        shared->changed.notify_all();
    }
}

// The jobs in archive order and the release copy's folders. Gives the bytes the
// progress bar will count and whether the archive needs zip64.
bool planJobs(const QList<ArchiveEntry> &entries, const ArchiveBuilder::Options &options, Shared *shared,
              qint64 *work, bool *zip64, QString *error)
{
    qint64 stream = 0;
    qint64 streamed = 0;
    qint64 largest = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const ArchiveEntry &entry = entries.at(i);
        if (!options.copyRoot.isEmpty()) {
            const QString target = options.copyRoot + QLatin1Char('/') + entry.name;
            QString why;
            if (!OutputFs::makeFolders(entry.isFolder() ? target : QFileInfo(target).absolutePath(), &why)) {
                *error = QStringLiteral("cannot create the release's folders: %1").arg(why);
                return false;
            }
        }
        if (entry.isFolder())
            continue;
        shared->jobs.push_back(i);
        shared->jobOffsets.push_back(stream);
        ++shared->left;
        stream += entry.size;
        if (entry.size <= options.wholeFileLimit)
            largest = qMax(largest, entry.size);
        else
            streamed += entry.size; // counted once when read, once when deflated
        *zip64 = *zip64 || entry.size >= 0xffffffffLL;
    }
    // The writer waits for whole files, so the largest must fit ahead of it.
    shared->window = qMax(minimumWindow, largest + 1);
    *work = stream + streamed;
    return true;
}

// Tells the workers to end, whether or not the build failed, and waits for them.
void stopWorkers(Shared *shared, std::vector<std::thread> *workers, const QString &error)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->fail(error); // also when there is none: it tells idle workers to end
    }
    shared->changed.notify_all();
    for (std::thread &worker : *workers)
        worker.join();
}

// The writer's side: takes each file's result in archive order and adds it to
// the archive; files too large to hold are deflated here, as a stream (zlib).
class Writer
{
public:
    Writer(const QList<ArchiveEntry> &entries, const ArchiveBuilder::Options &options, Shared *shared,
           ProgressBar *progress, QString *error)
        : m_entries(entries), m_options(options), m_shared(shared), m_progress(progress), m_error(error)
    {
    }

    bool writeArchive(const QString &zipPath, bool zip64)
    {
        QFile::remove(zipPath);
        QuaZip zip(zipPath);
        zip.setUtf8Enabled(true);
        zip.setZip64Enabled(zip64);
        // Sizes go into the local headers; a descriptor after the data would only add bytes.
        zip.setDataDescriptorWritingEnabled(false);
        if (!zip.open(QuaZip::mdCreate)) {
            *m_error = QStringLiteral("%1: cannot create the archive (zip error %2)").arg(native(zipPath)).arg(zip.getZipError());
            return false;
        }
        for (int i = 0; i < m_entries.size(); ++i) {
            if (!writeEntry(&zip, i, zipPath))
                return false;
        }
        zip.close();
        if (zip.getZipError() != ZIP_OK) {
            *m_error = QStringLiteral("%1: cannot finish the archive (zip error %2)").arg(native(zipPath)).arg(zip.getZipError());
            return false;
        }
        return true;
    }

    // Waits for condition under the lock, redrawing the progress bar meanwhile.
    bool waitFor(const std::function<bool()> &condition)
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        while (!m_shared->failed && !condition()) {
            m_shared->changed.wait_for(lock, std::chrono::milliseconds(100));
            if (m_progress) {
                lock.unlock();
                m_progress->draw();
                lock.lock();
            }
        }
        if (m_shared->failed)
            *m_error = m_shared->error;
        return !m_shared->failed;
    }

private:
    bool writeEntry(QuaZip *zip, int index, const QString &zipPath)
    {
        const ArchiveEntry &entry = m_entries.at(index);
        Result result;
        if (!entry.isFolder() && !takeResult(index, &result))
            return false;
        QuaZipNewInfo info(entry.name);
        info.dateTime = m_options.stamp;
        info.setPermissions(entryPermissions(entry));
        info.uncompressedSize = ulong(entry.size);
        QuaZipFile out(zip);
        bool ok;
        if (entry.isFolder() || entry.size <= m_options.wholeFileLimit) {
            const bool store = entry.isFolder() || result.stored;
            ok = out.open(QIODevice::WriteOnly, info, nullptr, result.crc, store ? 0 : Z_DEFLATED, store ? 0 : m_options.level, true)
                 && out.write(result.data) == result.data.size();
        } else {
            ok = deflateStream(entry, info, &out);
            if (!m_error->isEmpty())
                return false;
        }
        out.close();
        if (!ok || out.getZipError() != ZIP_OK) {
            *m_error = QStringLiteral("%1: cannot write %2 (zip error %3)").arg(native(zipPath), entry.name).arg(out.getZipError());
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->written += entry.size;
        }
        m_shared->changed.notify_all();
        return true;
    }

    bool takeResult(int index, Result *result)
    {
        if (!waitFor([&] { return m_shared->results[size_t(index)].done; }))
            return false;
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        *result = std::move(m_shared->results[size_t(index)]);
        m_shared->results[size_t(index)] = Result();
        return true;
    }

    // False with m_error set when the file cannot be read; false alone when the archive refuses the bytes.
    bool deflateStream(const ArchiveEntry &entry, const QuaZipNewInfo &info, QuaZipFile *out)
    {
        QFile in;
        bool ok = openSource(entry, &in, m_error) && out->open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, m_options.level);
        // Too large to hold, so its .gz is deflated here too, from the same reads.
        std::unique_ptr<GzipFile> gzip;
        if (ok && m_options.gzipCopies && !m_options.copyRoot.isEmpty()) {
            gzip.reset(new GzipFile(m_options.copyRoot + QLatin1Char('/') + entry.name));
            if (!gzip->open(m_options.level))
                return failWith(gzip->errorString());
        }
        QByteArray block(int(blockSize), Qt::Uninitialized);
        for (qint64 offset = 0; ok && offset < entry.size; offset += blockSize) {
            const qint64 length = qMin(blockSize, entry.size - offset);
            if (!readExactly(entry, &in, offset, block.data(), length, m_error))
                return false;
            ok = out->write(block.constData(), length) == length;
            if (gzip && !gzip->add(block.constData(), length))
                return failWith(gzip->errorString());
            if (m_progress) {
                m_progress->add(length);
                m_progress->draw();
            }
        }
        if (ok && gzip && !gzip->finish())
            return failWith(gzip->errorString());
        return ok;
    }

    bool failWith(const QString &message)
    {
        *m_error = message;
        return false;
    }

    const QList<ArchiveEntry> &m_entries;
    const ArchiveBuilder::Options &m_options;
    Shared *m_shared;
    ProgressBar *m_progress;
    QString *m_error;
};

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
    shared.results.resize(size_t(m_entries.size()));
    std::vector<QByteArray> hashes(size_t(m_entries.size()));
    qint64 total = 0;
    bool zip64 = false;
    if (!planJobs(m_entries, m_options, &shared, &total, &zip64, &m_error))
        return false;
    if (progress)
        progress->start(QStringLiteral("files.zip"), total);

    std::vector<std::thread> workers;
    for (int i = 0; i < qMax(1, m_options.jobs); ++i)
        workers.emplace_back(work, &shared, &m_entries, &m_options, &hashes, progress);
    Writer writer(m_entries, m_options, &shared, progress, &m_error);
    const bool ok = writer.writeArchive(zipPath, zip64) && writer.waitFor([&] { return shared.left == 0; });
    stopWorkers(&shared, &workers, m_error);
    if (!ok)
        return false;
    if (progress)
        progress->finish();
    for (const QByteArray &hash : hashes)
        m_hashes.append(hash);
    return true;
}
