#pragma once
// The installer's own archive operations, beside QuaZip's JlCompress: a one-pass
// extraction that never writes outside its destination, and a single-file
// compression that another thread can stop.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QuaZip;

class ZipTool
{
public:
    // How far an extraction has come, counted over both workers.
    struct Progress
    {
        int entriesDone = 0;
        int entries = 0;
        quint64 bytesDone = 0; // uncompressed
        quint64 bytes = 0;
    };
    // Told the name of each entry once it is extracted, folders included, with the
    // progress that includes it. Called on the extraction's worker threads,
    // possibly two at once.
    using EntryDone = std::function<void(const QString &entryName, const Progress &progress)>;

    // Why an extraction failed.
    enum Failure {
        NoFailure,
        ArchiveMissing, // no archive at the path
        ArchiveDamaged, // unreadable directory, damaged data, wrong size or CRC
        UnsafeName,     // an entry would land outside the destination
        DiskFull,
        NotWritable     // a folder or file of the destination cannot be written
    };

    // Extracts every entry of zipFile below destDir in one pass, on up to two
    // workers. Returns the absolute paths written, in archive order. Returns an
    // empty list when the archive cannot be read or holds no entry, when a name
    // is unsafe (see isSafeEntryName) and when any entry fails to extract; the
    // files written so far are then deleted, created folders stay. Symbolic-link
    // entries become plain files holding the link's text: a link could lead later
    // entries out of destDir. failure, when given, is set to the cause.
    static QStringList FRLextractDir(const QString &zipFile, const QString &destDir,
                                     const EntryDone &entryDone = EntryDone(), Failure *failure = nullptr);

    // Makes zipFile an archive holding sourceFile under its bare name (deflate,
    // fastest level). False when anything fails or stop becomes true during the
    // copy; no archive file is left behind then.
    static bool zorvaneCompress(const QString &zipFile, const QString &sourceFile,
                                const std::atomic_bool &stop);
    // Adds sourceFile to an archive open for writing as entryName.
    static bool zorvaneCompressOneFile(QuaZip *zip, const QString &sourceFile,
                                       const QString &entryName, const std::atomic_bool &stop);

    // An entry name's bytes as text: UTF-8 when the entry is flagged so; otherwise
    // UTF-8 when the bytes are valid UTF-8, else GBK (code page 936), which Chinese
    // Windows archivers use.
    static QString decodeEntryName(const QByteArray &raw, bool utf8Flag);
    // False for a name that is empty, absolute, carries a drive letter or a
    // backslash, or climbs out of the folder it is extracted to.
    static bool isSafeEntryName(const QString &name);
};
