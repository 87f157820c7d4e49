// Windows implementation notes: the temporary file is a QTemporaryFile beside the
// final name, hashed with the system's SHA-1 (CNG) as it is written.

#include "partfile.h"
#include "sha1_win_p.h"

#include <QFile>
#include <QTemporaryFile>

struct PartFile::Private
{
    std::unique_ptr<QTemporaryFile> file;
    Sha1 hash;
    QByteArray digest; // once taken, the hash has started afresh
    QByteArray head;
};

PartFile::PartFile(const QString &finalPath)
    : d(new Private)
    , m_final(finalPath)
{
}

PartFile::~PartFile()
{
    discard();
}

bool PartFile::open()
{
    discard();
    d->file.reset(new QTemporaryFile(m_final + QStringLiteral(".zvpart-XXXXXX")));
    if (!d->file->open()) {
        m_error = d->file->errorString();
        d->file.reset();
        return false;
    }
    d->hash.reset();
    d->digest.clear();
    d->head.clear();
    return true;
}

bool PartFile::write(const char *data, qint64 size)
{
    if (!d->file)
        return false;
    if (d->head.size() < 4)
        d->head.append(data, int(qMin<qint64>(size, 4 - d->head.size())));
    d->hash.addData(data, int(size));
    if (d->file->write(data, size) != size) {
        m_error = d->file->errorString();
        return false;
    }
    return true;
}

QString PartFile::hash() const
{
    if (d->digest.isEmpty())
        d->digest = d->hash.hexResult();
    return QString::fromLatin1(d->digest);
}

bool PartFile::looksExecutable() const
{
    return d->head.startsWith("\x7f" "ELF") || d->head.startsWith("#!");
}

bool PartFile::commit(bool executable)
{
    if (!d->file)
        return false;
    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                              | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        mode |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    bool ok = d->file->flush() && d->file->setPermissions(mode);
    d->file->close();
    if (ok) {
        QFile::remove(m_final);
        ok = d->file->rename(m_final);
    }
    if (ok) {
        d->file->setAutoRemove(false);
        d->file.reset();
    } else {
        m_error = d->file->errorString();
        discard();
    }
    return ok;
}

void PartFile::discard()
{
    d->file.reset(); // removes the temporary file
}
