#include "utils/weightstore/private_files.h"

#include "qorvex/core/errors.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace weightstore {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void fail(const QString& what, const QString& path, int err)
{
    throw qorvex::HostError(QStringLiteral("%1 '%2': %3")
                                .arg(what, path, QString::fromLocal8Bit(std::strerror(err))));
}

bool statEntry(const QString& path, bool followLinks, struct stat& st)
{
    const QByteArray p = native(path);
    return (followLinks ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) == 0;
}

// A read-only descriptor of a regular file; opening never blocks on a FIFO.
class ReadFd {
public:
    ReadFd(const QString& path, bool followLinks)
    {
        const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
        fd_ = ::open(native(path).constData(), flags);
        if (fd_ < 0) {
            const int err = errno;
            if (err == ELOOP && !followLinks)
                throw qorvex::HostError(
                    QStringLiteral("Refusing to read through a symbolic link: '%1'").arg(path));
            fail(QStringLiteral("Cannot open"), path, err);
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw qorvex::HostError(QStringLiteral("Not a regular file: '%1'").arg(path));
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

void makePrivateDirs(const QString& folder)
{
    const QByteArray p = native(folder);
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/')
            continue;
        const QByteArray part = p.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            fail(QStringLiteral("Cannot create folder"), QFile::decodeName(part), errno);
    }
    struct stat st {};
    if (!statEntry(folder, false, st))
        fail(QStringLiteral("Cannot create folder"), folder, errno);
    if (S_ISLNK(st.st_mode))
        throw qorvex::HostError(
            QStringLiteral("Refusing to use a folder that is a symbolic link: '%1'").arg(folder));
    if (!S_ISDIR(st.st_mode))
        throw qorvex::HostError(QStringLiteral("Not a folder: '%1'").arg(folder));
}

bool entryExists(const QString& path)
{
    struct stat st {};
    return statEntry(path, false, st);
}

bool pathExists(const QString& path, bool followLinks)
{
    struct stat st {};
    return statEntry(path, followLinks, st);
}

bool isRegularFile(const QString& path, bool followLinks)
{
    struct stat st {};
    return statEntry(path, followLinks, st) && S_ISREG(st.st_mode);
}

bool isDirectory(const QString& path, bool followLinks)
{
    struct stat st {};
    return statEntry(path, followLinks, st) && S_ISDIR(st.st_mode);
}

qint64 fileSize(const QString& path)
{
    struct stat st {};
    if (!statEntry(path, false, st))
        fail(QStringLiteral("Cannot read the size of"), path, errno);
    return qint64(st.st_size);
}

void removeFile(const QString& path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Cannot delete"), path, errno);
}

void removeTreeQuietly(const QString& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(native(folder).toStdString()), ignored);
}

void renameOver(const QString& from, const QString& to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        fail(QStringLiteral("Cannot move '%1' to").arg(from), to, errno);
}

void readBlocks(const QString& path, bool followLinks, qint64 blockSize,
                const std::function<void(const char*, qint64)>& block)
{
    ReadFd in(path, followLinks);
    std::vector<char> buffer(static_cast<size_t>(blockSize));
    for (;;) {
        const ssize_t n = ::read(in.fd(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot read"), path, errno);
        }
        if (n == 0)
            return;
        block(buffer.data(), qint64(n));
    }
}

QString _calculate_md5(const QString& path, bool followLinks)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    readBlocks(path, followLinks, 8192, [&](const char* data, qint64 size) {
        md5.addData(QByteArrayView(data, size));
    });
    return QString::fromLatin1(md5.result().toHex());
}

FreshFile::FreshFile(QString path) : path_(std::move(path))
{
    removeFile(path_);
    fd_ = ::open(native(path_).constData(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        fail(QStringLiteral("Cannot create"), path_, errno);
}

FreshFile::~FreshFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void FreshFile::write(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot write"), path_, errno);
        }
        data += n;
        size -= n;
    }
}

void FreshFile::close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        fail(QStringLiteral("Cannot write"), path_, errno);
}

}  // namespace weightstore
