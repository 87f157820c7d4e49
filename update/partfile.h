#pragma once
// A file that is written under the temporary name "<final>.zvpart" beside its final
// name and hashed as it is written. commit() renames it into place; otherwise it is
// removed when the object goes, unless keep() leaves it for a later run to go on
// from. A killed run leaves it too: the name is fixed so that the next run finds
// it, and the suffix keeps it apart from a whole file.

#include <QByteArray>
#include <QString>

#include <memory>

class PartFile
{
public:
    explicit PartFile(const QString &finalPath);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // "<finalPath>.zvpart"
    static QString tempPath(const QString &finalPath) { return finalPath + QStringLiteral(".zvpart"); }

    // Opens the temporary file, never through a link. With resume, the bytes an
    // earlier run left there are kept and hashed, and writing goes on after them
    // (size() tells how many); otherwise it starts empty. False with errorString().
    bool open(bool resume = false);
    // Drops what was written and starts again from the first byte.
    bool restart();
    bool write(const char *data, qint64 size);
    // Bytes in the temporary file.
    qint64 size() const;
    // Lower-case hex SHA-1 of everything written so far. Afterwards only commit(),
    // restart() or discard() may follow (a system hash may finish here).
    QString hash() const;
    // True when the bytes written so far begin like a program (ELF or "#!").
    bool looksExecutable() const;
    // Flushes, sets the mode (0755 when executable, else 0644) and renames the
    // file to its final name, replacing what stood there.
    bool commit(bool executable);
    // Removes the temporary file.
    void discard();
    // Closes the temporary file and leaves it where it is, to be resumed.
    void keep();

    QString errorString() const { return m_error; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    QString m_final;
    QString m_error;
};
