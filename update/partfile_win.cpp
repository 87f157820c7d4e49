// Windows implementation notes: the temporary file is a plain QFile beside the
// final name, hashed with the system's SHA-1 (CNG) as it is written; a resumed
// one is read once to hash what an earlier run left. A link standing under the
// temporary name is removed (the link, not its target) before the file is made.

#include "partfile.h"
#include "platform/links.h"
#include "sha1_win_p.h"

#include <QFile>
#include <QFileInfo>

struct PartFile::Private
{
    std::unique_ptr<QFile> file;
    Sha1 hash;
    QByteArray digest; // once taken, the hash has started afresh
    QByteArray head;
    qint64 size = 0;

    void startHash()
    {
        hash.reset();
        digest.clear();
        head.clear();
        size = 0;
    }
    void add(const char *data, qint64 count)
    {
        if (head.size() < 4)
            head.append(data, int(qMin<qint64>(count, 4 - head.size())));
        hash.addData(data, int(count));
        size += count;
    }
    bool hashExisting()
    {
        while (!file->atEnd()) {
            const QByteArray chunk = file->read(1 << 20);
            if (chunk.isEmpty())
                return false;
            add(chunk.constData(), chunk.size());
        }
        return true;
    }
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

bool PartFile::open(bool resume)
{
    discard();
    const QString temp = tempPath(m_final);
    d->startHash();
    const QFileInfo info(temp);
    if (Platform::isLink(temp))
        Platform::removeLink(temp);
    else if ((info.exists() && !info.isFile()) || !resume)
        QFile::remove(temp);
    d->file.reset(new QFile(temp));
    if (!d->file->open(QIODevice::ReadWrite)) {
        m_error = d->file->errorString();
        d->file.reset();
        return false;
    }
    if (resume && d->hashExisting())
        return true;
    return restart();
}

bool PartFile::restart()
{
    if (!d->file)
        return false;
    d->startHash();
    if (!d->file->resize(0) || !d->file->seek(0)) {
        m_error = d->file->errorString();
        return false;
    }
    return true;
}

bool PartFile::write(const char *data, qint64 size)
{
    if (!d->file)
        return false;
    d->add(data, size);
    if (d->file->write(data, size) != size) {
        m_error = d->file->errorString();
        return false;
    }
    return true;
}

qint64 PartFile::size() const
{
    return d->size;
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
        d->file.reset();
    } else {
        m_error = d->file->errorString();
        discard();
    }
    return ok;
}

void PartFile::discard()
{
    if (!d->file)
        return;
    d->file->close();
    d->file->remove();
    d->file.reset();
}

void PartFile::keep()
{
    d->file.reset(); // closes it
}
