// POSIX implementation notes: hashing reads with plain read(2) into one buffer
// per thread and feeds OpenSSL's libcrypto, which uses the CPU's SHA extensions
// (Qt's own SHA-1 does not, and is half as fast). Copies use copy_file_range(2),
// which shares extents on file systems with reflinks and otherwise copies inside
// the kernel; read/write is the fall-back where it is not supported.

#include "localfiles.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LocalFiles {

namespace {

const size_t hashBufferSize = 1 << 20;

QString sha1WithBuffer(const QString &path, char *buffer)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
    while (ok) {
        const ssize_t n = ::read(fd, buffer, hashBufferSize);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(ctx.get(), buffer, size_t(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString errnoText(const char *what, const QString &path)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

QString sha1(const QString &path)
{
    // One buffer per thread: a fresh megabyte per file would cost a mapping and
    // its page faults each time.
    thread_local std::vector<char> buffer(hashBufferSize);
    return sha1WithBuffer(path, buffer.data());
}

bool copy(const QString &from, const QString &to, QString *error)
{
    QString failure;
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (error)
            *error = errnoText("open", from);
        return false;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        if (error)
            *error = QStringLiteral("not a regular file: %1").arg(from);
        return false;
    }

    QByteArray temp = QFile::encodeName(to) + ".zvpart-XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        if (error)
            *error = errnoText("create", QFile::decodeName(temp));
        return false;
    }

    bool ok = true;
    bool kernelCopy = true;
    off_t left = st.st_size;
    std::vector<char> buffer;
    while (ok && left > 0) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
            if (n > 0) {
                left -= n;
                continue;
            }
            if (n == 0) // the source shrank under us
                break;
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                kernelCopy = false;
                buffer.resize(1 << 20);
                continue;
            }
            failure = errnoText("copy to", to);
            ok = false;
        } else {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = errnoText("read", from);
                ok = false;
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    failure = errnoText("write", to);
                    ok = false;
                } else {
                    done += w;
                }
            }
            left -= n;
        }
    }
    // The mode goes with the file, but nobody else may change an installed program.
    if (ok && ::fchmod(out, st.st_mode & 0755) != 0) {
        failure = errnoText("chmod", to);
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        failure = errnoText("write", to);
        ok = false;
    }
    ::close(in);
    if (ok && ::rename(temp.constData(), QFile::encodeName(to).constData()) != 0) {
        failure = errnoText("rename to", to);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        if (error)
            *error = failure;
    }
    return ok;
}

bool isExecutable(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
           && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

} // namespace LocalFiles
