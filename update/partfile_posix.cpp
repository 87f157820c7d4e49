// POSIX implementation notes: the temporary file is made with mkostemp beside the
// final name (so the rename stays on one file system and is atomic) and hashed
// with libcrypto while it is written, so a download is never read back.

#include "partfile.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A full disk is the usual cause, and the one a user can act on.
QString writeError(const QString &path)
{
    if (errno == ENOSPC)
        return QStringLiteral("the disk is full");
    return QStringLiteral("write %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

struct PartFile::Private
{
    QByteArray temp;
    int fd = -1;
    EVP_MD_CTX *ctx = nullptr;
    QByteArray head; // the first bytes, for looksExecutable
    ~Private()
    {
        if (ctx)
            EVP_MD_CTX_free(ctx);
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

bool PartFile::open()
{
    discard();
    d->temp = QFile::encodeName(m_final) + ".zvpart-XXXXXX";
    d->fd = ::mkostemp(d->temp.data(), O_CLOEXEC);
    if (d->fd < 0) {
        m_error = QStringLiteral("create %1: %2").arg(QFile::decodeName(d->temp), QString::fromLocal8Bit(strerror(errno)));
        d->temp.clear();
        return false;
    }
    if (!d->ctx)
        d->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(d->ctx, EVP_sha1(), nullptr);
    d->head.clear();
    return true;
}

bool PartFile::write(const char *data, qint64 size)
{
    if (d->fd < 0)
        return false;
    if (d->head.size() < 4)
        d->head.append(data, int(qMin<qint64>(size, 4 - d->head.size())));
    EVP_DigestUpdate(d->ctx, data, size_t(size));
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::write(d->fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = writeError(m_final);
            return false;
        }
        done += n;
    }
    return true;
}

QString PartFile::hash() const
{
    if (!d->ctx)
        return QString();
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX_copy_ex(copy, d->ctx);
    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

bool PartFile::looksExecutable() const
{
    return d->head.startsWith("\x7f" "ELF") || d->head.startsWith("#!");
}

bool PartFile::commit(bool executable)
{
    if (d->fd < 0)
        return false;
    bool ok = ::fchmod(d->fd, executable ? 0755 : 0644) == 0;
    if (!ok)
        m_error = QStringLiteral("chmod %1: %2").arg(m_final, QString::fromLocal8Bit(strerror(errno)));
    if (::close(d->fd) != 0 && ok) {
        m_error = writeError(m_final);
        ok = false;
    }
    d->fd = -1;
    if (ok && ::rename(d->temp.constData(), QFile::encodeName(m_final).constData()) != 0) {
        m_error = QStringLiteral("rename to %1: %2").arg(m_final, QString::fromLocal8Bit(strerror(errno)));
        ok = false;
    }
    if (ok)
        d->temp.clear();
    else
        discard();
    return ok;
}

void PartFile::discard()
{
    if (d->fd >= 0) {
        ::close(d->fd);
        d->fd = -1;
    }
    if (!d->temp.isEmpty()) {
        ::unlink(d->temp.constData());
        d->temp.clear();
    }
}
