/*
 * Reads files through plain POSIX calls and turns failures into HostError. The path-based
 * readBlocks passes AT_FDCWD to readBlocksAt, which md5At also uses, so there is one read loop.
 * That loop opens its file through ReadFd, which admits regular files only and closes the
 * descriptor on every way out. The three path tests use stat instead and answer false on any
 * error.
 */
#include "utils/weightstore/private_files.h"

#include "qorvex/core/errors.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace weightstore {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool statPath(const QString& path, struct stat& st)
{
    return ::stat(native(path).constData(), &st) == 0;
}

// A read-only descriptor of a regular file.
class ReadFd {
public:
    ReadFd(int dir, const QString& name, const QString& shown, bool followLinks)
    {
        const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
        fd_ = ::openat(dir, native(name).constData(), flags);
        if (fd_ < 0) {
            // errno is saved at once because building the messages may change it. ELOOP is how
            // O_NOFOLLOW reports that the last path component is a link.
            const int err = errno;
            if (err == ELOOP && !followLinks)
                throw qorvex::HostError(
                    QStringLiteral("Refusing to read through a symbolic link: '%1'").arg(shown));
            failWithErrno(QStringLiteral("Cannot open"), shown, err);
        }
        struct stat st {};
        // The open descriptor is checked rather than the path, so the answer holds for the very
        // file that is read. It is closed by hand because a destructor does not run when its
        // constructor throws.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw qorvex::HostError(QStringLiteral("Not a regular file: '%1'").arg(shown));
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~ReadFd() { ::close(fd_); }
    ReadFd(const ReadFd&) = delete;
    ReadFd& operator=(const ReadFd&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace

void failWithErrno(const QString& what, const QString& path, int err)
{
    throw qorvex::HostError(QStringLiteral("%1 '%2': %3")
                                .arg(what, path, QString::fromLocal8Bit(std::strerror(err))));
}

void readBlocksAt(int dir, const QString& name, const QString& shown, bool followLinks,
                  qint64 blockSize, const BlockReader& block)
{
    ReadFd in(dir, name, shown, followLinks);
    // The block size must be above zero: a read into an empty buffer returns 0, which the loop
    // takes for the end of the file.
    std::vector<char> buffer(static_cast<size_t>(blockSize));
    for (;;) {
        const ssize_t n = ::read(in.fd(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal arrived before any data did; the read is simply repeated.
            if (errno == EINTR)
                continue;
            failWithErrno(QStringLiteral("Cannot read"), shown, errno);
        }
        if (n == 0)
            return;
        // A block may be shorter than the buffer, and its data is overwritten by the next read, so
        // the callback must use or copy it at once.
        block(buffer.data(), qint64(n));
    }
}

QString md5At(int dir, const QString& name, const QString& shown, bool followLinks)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    readBlocksAt(dir, name, shown, followLinks, 8192, [&](const char* data, qint64 size) {
        md5.addData(QByteArrayView(data, size));
    });
    return QString::fromLatin1(md5.result().toHex());
}

bool pathExists(const QString& path)
{
    // stat follows links, so a link whose target is gone counts as missing.
    struct stat st {};
    return statPath(path, st);
}

bool isRegularFile(const QString& path)
{
    struct stat st {};
    return statPath(path, st) && S_ISREG(st.st_mode);
}

bool isDirectory(const QString& path)
{
    struct stat st {};
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

void readBlocks(const QString& path, qint64 blockSize, const BlockReader& block)
{
    readBlocksAt(AT_FDCWD, path, path, true, blockSize, block);
}

}  // namespace weightstore
