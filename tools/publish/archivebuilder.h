#pragma once
// Builds files.zip and, in the same pass, the update release's copy of every file
// with its SHA-1. Each file is read once, then hashed, copied and deflated on one
// of several threads; the writer takes them in the given order, so the archive is
// the same for any thread count.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class ProgressBar;

// One archive entry: a folder when name ends with "/", otherwise the bytes of
// source (a file) or, when source is empty, of data.
struct ArchiveEntry
{
    QString name;
    QString source;
    QByteArray data;
    qint64 size = 0;
    bool executable = false;

    bool isFolder() const { return name.endsWith(QLatin1Char('/')); }
};

class ArchiveBuilder
{
public:
    struct Options
    {
        int jobs = 2;
        int level = 6;
        QDateTime stamp;  // every entry's time
        QString copyRoot; // each file is also written here under its name; empty: no copies
        // Beside each copy, its "<name>.gz" where that saves enough (GzipFile).
        bool gzipCopies = false;
        // Larger files are deflated as a stream by the writer (zlib) instead of
        // whole in memory on the workers (libdeflate).
        qint64 wholeFileLimit = 512LL * 1024 * 1024;
    };

    ArchiveBuilder(const QList<ArchiveEntry> &entries, const Options &options);

    // Writes the archive to zipPath. False, with errorString() set, when a file
    // cannot be read, changed size while it was read, or a write failed.
    bool build(const QString &zipPath, ProgressBar *progress = nullptr);

    // Lower-case hexadecimal SHA-1 of each entry's bytes, by entry; empty for folders.
    QList<QByteArray> hashes() const { return m_hashes; }
    QString errorString() const { return m_error; }


private:
    QList<ArchiveEntry> m_entries;
    Options m_options;
    QList<QByteArray> m_hashes;
    QString m_error;
};
