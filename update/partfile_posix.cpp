// POSIX implementation notes: the temporary file lies beside the final name (so the
// rename stays on one file system and is atomic) and is hashed with libcrypto while
// it is written, so a download is never read back; only a resumed one reads what
// an earlier run left. The folder may be writable by others between two runs, so
// a temporary file is used only when it is a plain file of ours with one name;
// anything else standing there is removed (the link itself, never its target).

#include "partfile.h"
#include "fileerrors_posix_p.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileErrors::errnoText;
using FileErrors::writeError;

// An existing temporary file that we may go on writing: ours, plain, one name.
int openOwn(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid())
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

struct PartFile::Private
{
    QByteArray temp;
    int fd = -1;
    qint64 size = 0;
    EVP_MD_CTX *ctx = nullptr;
    QByteArray head; // the first bytes, for looksExecutable
    ~Private()
    {
        if (ctx)
            EVP_MD_CTX_free(ctx);
    }
    void startHash()
    {
        if (!ctx)
            ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        head.clear();
        size = 0;
    }
    void add(const char *data, qint64 count)
    {
        if (head.size() < 4)
            head.append(data, int(qMin<qint64>(count, 4 - head.size())));
        EVP_DigestUpdate(ctx, data, size_t(count));
        size += count;
    }
    // Hashes what the file holds and leaves the offset at its end.
    bool hashExisting()
    {
        std::unique_ptr<char[]> buffer(new char[1 << 20]);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.get(), 1 << 20);
            if (n == 0)
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            add(buffer.get(), n);
        }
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
    d->temp = QFile::encodeName(tempPath(m_final));
    d->startHash();
    d->fd = resume ? openOwn(d->temp) : -1;
    if (d->fd >= 0 && d->hashExisting())
        return true;
    if (d->fd >= 0)
        ::close(d->fd);
    d->startHash();
    // Whatever stands there is not ours to go on with: a link goes, not its target.
    if (::unlink(d->temp.constData()) != 0 && errno != ENOENT) {
        m_error = errnoText("remove", QFile::decodeName(d->temp));
        d->temp.clear();
        d->fd = -1;
        return false;
    }
    d->fd = ::open(d->temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d->fd < 0) {
        m_error = errnoText("create", QFile::decodeName(d->temp));
        d->temp.clear();
        return false;
    }
    return true;
}

bool PartFile::restart()
{
    if (d->fd < 0)
        return false;
    d->startHash();
    if (::ftruncate(d->fd, 0) != 0 || ::lseek(d->fd, 0, SEEK_SET) != 0) {
        m_error = writeError(m_final);
        return false;
    }
    return true;
}

bool PartFile::write(const char *data, qint64 size)
{
    if (d->fd < 0)
        return false;
    d->add(data, size);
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

qint64 PartFile::size() const
{
    return d->size;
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
        m_error = errnoText("chmod", m_final);
    if (::close(d->fd) != 0 && ok) {
        m_error = writeError(m_final);
        ok = false;
    }
    d->fd = -1;
    if (ok && ::rename(d->temp.constData(), QFile::encodeName(m_final).constData()) != 0) {
        m_error = errnoText("rename to", m_final);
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

void PartFile::keep()
{
    if (d->fd >= 0) {
        ::close(d->fd);
        d->fd = -1;
    }
    d->temp.clear();
}
