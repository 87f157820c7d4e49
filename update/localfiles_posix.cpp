// POSIX implementation notes: hashing reads with plain read(2) into one buffer
// per thread and feeds OpenSSL's libcrypto, which uses the CPU's SHA extensions
// (Qt's own SHA-1 does not, and is half as fast). A copy passes its bytes
// through the same buffer so that what is written is also what is hashed: a
// kernel copy (copy_file_range) would be faster, but its bytes cannot be checked
// and an installed file that changes between its hash and its copy would go
// into the new folder unnoticed.

#include "localfiles.h"
#include "fileerrors_posix_p.h"
#include "partfile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LocalFiles {

namespace {

using FileErrors::errnoText;
using FileErrors::writeError;

const size_t bufferSize = 1 << 20;

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Digest newSha1()
{
    Digest ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        ctx.reset();
    return ctx;
}

// "" when the digest cannot be finished.
QString hexOf(EVP_MD_CTX *ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// One buffer per thread: a fresh megabyte per file would cost a mapping and its
// page faults each time.
char *threadBuffer()
{
    thread_local std::vector<char> buffer(bufferSize);
    return buffer.data();
}

// Reads fd to its end, hashing every byte and, with out >= 0, writing it there.
// False with failure set when a read, a write or the digest fails.
bool pump(int in, int out, EVP_MD_CTX *ctx, const QString &from, const QString &to, QString *failure)
{
    char *buffer = threadBuffer();
    for (;;) {
        const ssize_t n = ::read(in, buffer, bufferSize);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *failure = errnoText("read", from);
            return false;
        }
        if (EVP_DigestUpdate(ctx, buffer, size_t(n)) != 1) {
            *failure = QStringLiteral("the SHA-1 of %1 cannot be computed").arg(from);
            return false;
        }
        for (ssize_t done = 0; out >= 0 && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                *failure = writeError(to);
                return false;
            }
            done += w;
        }
    }
}

// The source as a regular file, opened for reading; -1 with failure set.
int openSource(const QString &from, mode_t *mode, QString *failure)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *failure = errnoText("open", from);
        return -1;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        *failure = QStringLiteral("not a regular file: %1").arg(from);
        return -1;
    }
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    *mode = st.st_mode;
    return in;
}

// Gives the finished temporary file its mode and closes it.
bool finishTemp(int out, mode_t mode, const QString &to, QString *failure)
{
    // The mode goes with the file, but nobody else may change an installed program.
    bool ok = ::fchmod(out, mode & 0755) == 0;
    if (!ok)
        *failure = errnoText("chmod", to);
    if (::close(out) != 0 && ok) {
        *failure = writeError(to);
        ok = false;
    }
    return ok;
}

} // namespace

QString sha1(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const Digest ctx = newSha1();
    QString ignored;
    const bool ok = ctx && pump(fd, -1, ctx.get(), path, QString(), &ignored);
    ::close(fd);
    return ok ? hexOf(ctx.get()) : QString();
}

CopyResult copy(const QString &from, const QString &to, const QString &expectedSha1, QString *error)
{
    QString failure;
    mode_t mode = 0;
    const int in = openSource(from, &mode, &failure);
    // The download's temporary name: a copy that a kill cut short is then either
    // made again or, its bytes being a prefix of the listed file, gone on from.
    // Whatever stands there goes first (a link itself, never its target).
    const QByteArray temp = QFile::encodeName(PartFile::tempPath(to));
    if (in >= 0 && ::unlink(temp.constData()) != 0 && errno != ENOENT)
        failure = errnoText("remove", QFile::decodeName(temp));
    const int out = in < 0 || !failure.isEmpty()
                        ? -1
                        : ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (in >= 0 && out < 0 && failure.isEmpty())
        failure = errnoText("create", QFile::decodeName(temp));

    CopyResult result = CopyResult::Failed;
    if (out >= 0) {
        const Digest ctx = newSha1();
        if (!ctx)
            failure = QStringLiteral("no SHA-1 for %1").arg(from);
        bool ok = ctx && pump(in, out, ctx.get(), from, to, &failure);
        ok = finishTemp(out, mode, to, &failure) && ok;
        const QString hash = ok ? hexOf(ctx.get()) : QString();
        if (ok && !expectedSha1.isEmpty() && hash != expectedSha1) {
            qDebug() << "changed while copied:" << from << hash << "expected" << expectedSha1;
            result = CopyResult::Changed;
        } else if (ok && ::rename(temp.constData(), QFile::encodeName(to).constData()) != 0) {
            failure = errnoText("rename to", to);
        } else if (ok) {
            result = CopyResult::Copied;
        }
        if (result != CopyResult::Copied)
            ::unlink(temp.constData());
    }
    if (in >= 0)
        ::close(in);
    if (result == CopyResult::Failed && error)
        *error = failure;
    return result;
}

bool isExecutable(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
           && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

} // namespace LocalFiles
