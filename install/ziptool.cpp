#include "ziptool.h"

#include "rawinflate.h"
#include "platform/writeerrors.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <quazipnewinfo.h>
#include <unzip.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Large enough that inflate and few, large writes, not the call overhead,
// dominate; small enough that two workers stay far below our memory budget.
const qint64 packedChunk = 256 * 1024;
const qint64 unpackedChunk = 1024 * 1024;

struct Entry
{
    int index = 0;
    QString name;
    QString target;
    unz64_file_pos position{};
    quint64 size = 0;
    quint64 packedSize = 0;
    quint32 crc = 0;
    int method = 0;
    QFile::Permissions permissions;
    bool isDir = false;
    bool encrypted = false;
};

// What one worker leaves behind: the files it opened for writing (to delete them
// when the extraction fails) and whether its entries all succeeded.
struct WorkerResult
{
    QStringList written;
    bool ok = true;
};

bool copyDataCancellable(QIODevice &in, QIODevice &out, const std::atomic_bool &stop)
{
    char buffer[4096];
    while (!in.atEnd()) {
        const qint64 read = in.read(buffer, sizeof buffer);
        if (read <= 0)
            return false;
        if (out.write(buffer, read) != read)
            return false;
        if (stop.load())
            return false;
    }
    return true;
}

// The first cause of failure wins: once one worker fails, the other stops early,
// and whatever that leads to is not the cause.
void setFailure(std::atomic_int &failure, ZipTool::Failure cause)
{
    int none = ZipTool::NoFailure;
    failure.compare_exchange_strong(none, cause);
}

// A write or create that failed: a full disk, or a folder that cannot be written.
ZipTool::Failure writeFailure()
{
    return Platform::lastErrorIsDiskFull() ? ZipTool::DiskFull : ZipTool::NotWritable;
}

bool fail(std::atomic_int &failure, ZipTool::Failure cause, const Entry &entry, const char *what,
          const QString &detail = QString())
{
    qDebug() << "extract failed:" << entry.name << what << detail;
    setFailure(failure, cause);
    return false;
}

// One worker's own handles and buffers, kept from entry to entry: its memory
// does not grow with the archive or with any entry.
struct Worker
{
    explicit Worker(const QString &zipFile) : zip(zipFile), archive(zipFile) {}
    QuaZip zip;
    QFile archive; // the packed bytes of deflated entries, read past minizip
    RawInflate inflater;
    QByteArray packed = QByteArray(int(packedChunk), Qt::Uninitialized);
    QByteArray unpacked = QByteArray(int(unpackedChunk), Qt::Uninitialized);
};

// Inflates a deflated entry's packed bytes, which start at offset in the archive,
// into out. The stream must end exactly where the recorded sizes say, and the
// CRC must match.
bool inflateEntry(Worker &worker, qint64 offset, const Entry &entry, QFile &out, const std::atomic_bool &abort,
                  std::atomic_int &failure)
{
    auto damaged = [&](const char *what, const QString &detail = QString()) {
        return fail(failure, ZipTool::ArchiveDamaged, entry, what, detail);
    };
    if (!worker.archive.seek(offset))
        return damaged("cannot be read", worker.archive.errorString());
    RawInflate &inflater = worker.inflater;
    inflater.reset();
    uchar *const packed = reinterpret_cast<uchar *>(worker.packed.data());
    uchar *const unpacked = reinterpret_cast<uchar *>(worker.unpacked.data());
    quint64 packedLeft = entry.packedSize;
    quint64 total = 0;
    quint32 crc = 0;
    // Some archivers mark an empty file deflated without writing a stream.
    const bool noStream = entry.packedSize == 0 && entry.size == 0;
    while (!noStream) {
        if (abort.load(std::memory_order_relaxed))
            return false; // the other worker failed; stop early, it reported why
        if (inflater.inputLeft() == 0 && packedLeft > 0) {
            const qint64 want = qint64(qMin<quint64>(packedLeft, quint64(worker.packed.size())));
            const qint64 read = worker.archive.read(worker.packed.data(), want);
            if (read != want)
                return damaged("is cut short", worker.archive.errorString());
            packedLeft -= quint64(read);
            inflater.setInput(packed, size_t(read));
        }
        size_t produced = 0;
        const RawInflate::Status status = inflater.inflate(unpacked, size_t(worker.unpacked.size()), &produced);
        if (status == RawInflate::Damaged)
            return damaged("damaged data");
        if (produced > 0) {
            if (total + produced > entry.size)
                return damaged("is longer than recorded", QString::number(entry.size));
            crc = inflater.crc32(crc, unpacked, produced);
            if (out.write(worker.unpacked.constData(), qint64(produced)) != qint64(produced))
                return fail(failure, writeFailure(), entry, "cannot be written to",
                            QDir::toNativeSeparators(entry.target) + QLatin1Char(' ') + out.errorString());
            total += produced;
        }
        if (status == RawInflate::Finished)
            break;
        if (produced == 0 && inflater.inputLeft() == 0 && packedLeft == 0)
            return damaged("ends early");
    }
    // Bytes after the final block are not part of the file; the CRC and the size
    // vouch for what was written.
    if (total != entry.size)
        return damaged("has the wrong size", QStringLiteral("%1 of %2").arg(total).arg(entry.size));
    if (crc != entry.crc)
        return damaged("has the wrong CRC");
    return true;
}

// Any other entry: minizip reads it and checks its CRC.
bool copyEntry(Worker &worker, QuaZipFile &in, const Entry &entry, QFile &out, const std::atomic_bool &abort,
               std::atomic_int &failure)
{
    auto damaged = [&](const char *what, const QString &detail = QString()) {
        return fail(failure, ZipTool::ArchiveDamaged, entry, what, detail);
    };
    QByteArray &buffer = worker.unpacked;
    quint64 total = 0;
    for (;;) {
        if (abort.load(std::memory_order_relaxed))
            return false;
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0)
            return damaged("damaged data, zip error", QString::number(in.getZipError()));
        if (read == 0)
            break;
        if (out.write(buffer.constData(), read) != read)
            return fail(failure, writeFailure(), entry, "cannot be written to",
                        QDir::toNativeSeparators(entry.target) + QLatin1Char(' ') + out.errorString());
        total += quint64(read);
    }
    in.close();
    if (in.getZipError() != UNZ_OK)
        return damaged("damaged data, zip error", QString::number(in.getZipError()));
    // minizip checks the CRC only once the declared size was read; a stream that
    // ends early would otherwise pass as a short file.
    if (total != entry.size)
        return damaged("has the wrong size", QStringLiteral("%1 of %2").arg(total).arg(entry.size));
    return true;
}

bool extractEntry(Worker &worker, const Entry &entry, WorkerResult &result, const std::atomic_bool &abort,
                  std::atomic_int &failure)
{
    auto damaged = [&](const char *what, const QString &detail = QString()) {
        return fail(failure, ZipTool::ArchiveDamaged, entry, what, detail);
    };
    auto unwritable = [&](const char *what, const QString &detail) {
        return fail(failure, writeFailure(), entry, what, detail);
    };
    if (entry.isDir) {
        if (!QDir().mkpath(entry.target))
            return unwritable("cannot create folder", QDir::toNativeSeparators(entry.target));
        return true;
    }
    if (entry.encrypted)
        return damaged("is encrypted");
    const QString parent = QFileInfo(entry.target).absolutePath();
    if (!QDir().mkpath(parent))
        return unwritable("cannot create folder", QDir::toNativeSeparators(parent));

    unz64_file_pos position = entry.position;
    if (unzGoToFilePos64(worker.zip.getUnzFile(), &position) != UNZ_OK)
        return damaged("cannot be found in the archive");
    // Deflated entries open raw: minizip checks the local header, we inflate.
    const bool deflated = entry.method == Z_DEFLATED;
    QuaZipFile in(&worker.zip);
    int method = 0;
    int level = 0;
    if (!in.open(QIODevice::ReadOnly, &method, &level, deflated))
        return damaged("cannot be opened, zip error", QString::number(in.getZipError()));
    qint64 offset = 0;
    if (deflated) {
        offset = qint64(unzGetCurrentFileZStreamPos64(worker.zip.getUnzFile()));
        in.close();
    }

    QFile out(entry.target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return unwritable("cannot be written to", QDir::toNativeSeparators(entry.target) + QLatin1Char(' ') + out.errorString());
    result.written.append(entry.target);

    if (deflated ? !inflateEntry(worker, offset, entry, out, abort, failure)
                 : !copyEntry(worker, in, entry, out, abort, failure))
        return false;
    out.close();
    if (out.error() != QFileDevice::NoError)
        return unwritable("cannot be written to", QDir::toNativeSeparators(entry.target) + QLatin1Char(' ') + out.errorString());
    if (entry.permissions != QFile::Permissions())
        out.setPermissions(entry.permissions);
    return true;
}

// What the workers share: how to report, how far they have come, and whether
// (and why) one of them failed.
struct Shared
{
    ZipTool::EntryDone entryDone;
    int entries = 0;
    quint64 bytes = 0;
    std::atomic_int entriesDone{0};
    std::atomic<quint64> bytesDone{0};
    std::atomic_bool failed{false};
    std::atomic_int failure{ZipTool::NoFailure};
};

void runWorker(const QString &zipFile, const std::vector<const Entry *> &entries, Shared &shared,
               WorkerResult &result)
{
    std::atomic_bool &failed = shared.failed;
    std::atomic_int &failure = shared.failure;
    Worker worker(zipFile);
    // Our QuaZipFile reads the entry that we position raw minizip on; QuaZip only
    // needs to know that there is a current entry.
    if (!worker.zip.open(QuaZip::mdUnzip) || !worker.zip.goToFirstFile()
        || !worker.archive.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qDebug() << "extract failed: cannot open" << QDir::toNativeSeparators(zipFile) << worker.zip.getZipError();
        setFailure(failure, ZipTool::ArchiveDamaged);
        result.ok = false;
        failed = true;
        return;
    }
    for (const Entry *entry : entries) {
        if (failed.load())
            break;
        if (!extractEntry(worker, *entry, result, failed, failure)) {
            result.ok = false;
            failed = true;
            break;
        }
        ZipTool::Progress progress;
        progress.entries = shared.entries;
        progress.bytes = shared.bytes;
        progress.entriesDone = shared.entriesDone.fetch_add(1) + 1;
        progress.bytesDone = shared.bytesDone.fetch_add(entry->size) + entry->size;
        if (shared.entryDone)
            shared.entryDone(entry->name, progress);
    }
    worker.zip.close();
}

// Reads the central directory once: names, sizes and where each entry lies.
ZipTool::Failure listEntries(const QString &zipFile, const QDir &dest, std::vector<Entry> &entries)
{
    if (!QFileInfo(zipFile).isFile()) {
        qDebug() << "extract failed: no archive at" << QDir::toNativeSeparators(zipFile);
        return ZipTool::ArchiveMissing;
    }
    QuaZip zip(zipFile);
    if (!zip.open(QuaZip::mdUnzip)) {
        qDebug() << "extract failed: cannot open" << QDir::toNativeSeparators(zipFile) << zip.getZipError();
        return ZipTool::ArchiveDamaged;
    }
    if (!zip.goToFirstFile()) {
        qDebug() << "extract failed: no entry in" << QDir::toNativeSeparators(zipFile) << zip.getZipError();
        return ZipTool::ArchiveDamaged;
    }
    unzFile unz = zip.getUnzFile();
    QByteArray rawName(0x10000, Qt::Uninitialized);
    const QString destPath = dest.absolutePath();
    do {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(unz, &info, rawName.data(), uLong(rawName.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            qDebug() << "extract failed: unreadable entry" << entries.size() << "in" << QDir::toNativeSeparators(zipFile);
            return ZipTool::ArchiveDamaged;
        }
        Entry entry;
        entry.index = int(entries.size());
        entry.name = ZipTool::decodeEntryName(rawName.left(int(qMin<uLong>(info.size_filename, uLong(rawName.size())))),
                                              info.flag & UNZ_ENCODING_UTF8);
        if (!ZipTool::isSafeEntryName(entry.name)) {
            qDebug() << "extract failed: unsafe entry name" << entry.name;
            return ZipTool::UnsafeName;
        }
        entry.isDir = entry.name.endsWith(QLatin1Char('/'));
        entry.target = QDir::cleanPath(destPath + QLatin1Char('/') + entry.name);
        unzGetFilePos64(unz, &entry.position);
        entry.size = info.uncompressed_size;
        entry.packedSize = info.compressed_size;
        entry.crc = quint32(info.crc);
        entry.method = int(info.compression_method);
        entry.encrypted = info.flag & 1;
        QuaZipFileInfo64 attributes;
        attributes.externalAttr = quint32(info.external_fa);
        attributes.versionCreated = quint16(info.version);
        // Nothing we install is writable by other users: the folder holds a program
        // that starts with the system.
        entry.permissions = attributes.getPermissions() & ~(QFile::WriteGroup | QFile::WriteOther);
        entries.push_back(entry);
    } while (zip.goToNextFile());
    if (zip.getZipError() != UNZ_OK) {
        qDebug() << "extract failed: damaged directory in" << QDir::toNativeSeparators(zipFile) << zip.getZipError();
        return ZipTool::ArchiveDamaged;
    }
    return ZipTool::NoFailure;
}

// Splits the entries between the workers so that each gets about the same work
// (inflating the packed bytes, writing the unpacked ones, plus a per-file cost),
// largest first. Entries for the same target stay on one worker, in archive
// order, so the last one wins as in a sequential extraction.
std::vector<std::vector<const Entry *>> balance(const std::vector<Entry> &entries, int workers)
{
    struct Group { quint64 weight = 0; std::vector<const Entry *> members; };
    std::vector<Group> groups;
    QHash<QString, int> groupOf;
    for (const Entry &entry : entries) {
        const QString key = entry.target.toLower();
        auto it = groupOf.find(key);
        if (it == groupOf.end()) {
            it = groupOf.insert(key, int(groups.size()));
            groups.emplace_back();
        }
        Group &group = groups[size_t(*it)];
        group.weight += entry.packedSize + entry.size / 2 + 16 * 1024;
        group.members.push_back(&entry);
    }
    std::vector<int> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return groups[size_t(a)].weight > groups[size_t(b)].weight; });

    std::vector<std::vector<const Entry *>> plan(static_cast<size_t>(workers));
    std::vector<quint64> load(static_cast<size_t>(workers), 0);
    for (int g : order) {
        const size_t lightest = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[lightest] += groups[size_t(g)].weight;
        for (const Entry *entry : groups[size_t(g)].members)
            plan[lightest].push_back(entry);
    }
    // Archive order within a worker: reads move forward through the file.
    for (auto &list : plan)
        std::sort(list.begin(), list.end(), [](const Entry *a, const Entry *b) { return a->index < b->index; });
    return plan;
}

void removeFiles(const QStringList &files)
{
    for (const QString &file : files) {
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        if (!QFile::remove(file))
            qDebug() << "cannot remove" << QDir::toNativeSeparators(file);
    }
}

} // namespace

QString ZipTool::decodeEntryName(const QByteArray &raw, bool utf8Flag)
{
    if (utf8Flag)
        return QString::fromUtf8(raw);
    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return utf8;
    if (QTextCodec *gbk = QTextCodec::codecForName("GBK"))
        return gbk->toUnicode(raw);
    return utf8;
}

bool ZipTool::isSafeEntryName(const QString &name)
{
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)) || driveLetter.match(name).hasMatch())
        return false;
    // Resolved against a root of our own, a safe name must stay strictly below it.
    const QString resolved = QDir::cleanPath(QStringLiteral("/dest/") + name);
    return resolved.startsWith(QLatin1String("/dest/"));
}

QStringList ZipTool::FRLextractDir(const QString &zipFile, const QString &destDir, const EntryDone &entryDone,
                                   Failure *failure)
{
    std::vector<Entry> entries;
    const Failure listed = listEntries(zipFile, QDir(destDir), entries);
    if (failure)
        *failure = listed;
    if (listed != NoFailure)
        return QStringList();

    Shared shared;
    shared.entryDone = entryDone;
    shared.entries = int(entries.size());
    int fileCount = 0;
    for (const Entry &entry : entries) {
        fileCount += entry.isDir ? 0 : 1;
        shared.bytes += entry.size;
    }
    const int workers = QThread::idealThreadCount() > 1 && fileCount > 1 ? 2 : 1;
    const auto plan = balance(entries, workers);

    std::vector<WorkerResult> results(static_cast<size_t>(workers));
    std::unique_ptr<QThread> helper;
    if (workers > 1) {
        helper.reset(QThread::create(runWorker, zipFile, plan[1], std::ref(shared), std::ref(results[1])));
        helper->start();
    }
    runWorker(zipFile, plan[0], shared, results[0]);
    if (helper)
        helper->wait();

    if (shared.failed) {
        for (const WorkerResult &result : results)
            removeFiles(result.written);
        if (failure)
            *failure = shared.failure == NoFailure ? ArchiveDamaged : Failure(shared.failure.load());
        return QStringList();
    }
    QStringList extracted;
    extracted.reserve(int(entries.size()));
    for (const Entry &entry : entries)
        extracted.append(entry.target);
    return extracted;
}

bool ZipTool::zorvaneCompress(const QString &zipFile, const QString &sourceFile, const std::atomic_bool &stop)
{
    QuaZip zip(zipFile);
    QDir().mkpath(QFileInfo(zipFile).absolutePath());
    if (!zip.open(QuaZip::mdCreate)) {
        QFile::remove(zipFile);
        return false;
    }
    const QFileInfo source(sourceFile);
    if (!source.exists() || !zorvaneCompressOneFile(&zip, sourceFile, source.fileName(), stop)) {
        zip.close();
        QFile::remove(zipFile);
        return false;
    }
    zip.close();
    if (zip.getZipError() != UNZ_OK) {
        QFile::remove(zipFile);
        return false;
    }
    return true;
}

bool ZipTool::zorvaneCompressOneFile(QuaZip *zip, const QString &sourceFile, const QString &entryName,
                                     const std::atomic_bool &stop)
{
    if (!zip)
        return false;
    const QuaZip::Mode mode = zip->getMode();
    if (mode != QuaZip::mdCreate && mode != QuaZip::mdAppend && mode != QuaZip::mdAdd)
        return false;
    QFile in(sourceFile);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QuaZipFile out(zip);
    if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entryName, sourceFile), nullptr, 0, Z_DEFLATED, 1))
        return false;
    if (!copyDataCancellable(in, out, stop) || out.getZipError() != UNZ_OK)
        return false;
    out.close();
    return out.getZipError() == UNZ_OK;
}
