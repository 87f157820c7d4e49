#pragma once
// A file that is written under a temporary name beside its final name and hashed
// as it is written. commit() renames it into place; otherwise it is removed when
// the object goes, so a partial or wrong file never stands under the final name.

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

    // Creates the temporary file (never through a link). False with errorString().
    bool open();
    bool write(const char *data, qint64 size);
    // Lower-case hex SHA-1 of everything written so far.
    QString hash() const;
    // True when the bytes written so far begin like a program (ELF or "#!").
    bool looksExecutable() const;
    // Flushes, sets the mode (0755 when executable, else 0644) and renames the
    // file to its final name, replacing what stood there.
    bool commit(bool executable);
    // Removes the temporary file.
    void discard();

    QString errorString() const { return m_error; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    QString m_final;
    QString m_error;
};
