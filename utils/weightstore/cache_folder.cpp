/*
 * Walks from / or the current folder to a cache folder one name at a time, then does all file work
 * relative to the descriptor it ends with. CacheFolder::open drives the walk: openStep opens or
 * creates one name, checkOwnership judges the result, and Fd holds the current step until the last
 * descriptor passes to a CacheFolder. FreshFile uses such a folder to create a file; its user
 * writes and then calls close() to learn of late write errors.
 */
#include "utils/weightstore/cache_folder.h"

#include "utils/weightstore/private_files.h"
#include "utils/weightstore/store_layout.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace weightstore {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor out
// of programs started by exec.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Closes a descriptor unless released.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    // The caller owns the result; the -1 left behind keeps the destructor from closing it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool isLink(int dir, const QByteArray& name)
{
    struct stat st {};
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder must belong to the user and be closed to group and others.
void checkOwnership(int fd, const QString& shown)
{
    // Asking the open descriptor judges the very folder used afterwards, whatever its name points
    // to by then.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        failWithErrno(QStringLiteral("Cannot read the status of folder"), shown, errno);
    if (st.st_uid != ::geteuid())
        throw CacheFolderRefused(
            QStringLiteral("Refusing to use a folder owned by another user: '%1'").arg(shown));
    // Mode 0755 passes; 0775 has the group write bit 0020 set and is refused, with the mode shown
    // in octal.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw CacheFolderRefused(
            QStringLiteral("Refusing to use a folder writable by group or others (mode %1): '%2'")
                .arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'))
                .arg(shown));
}

// Opens `name` in `dir`; in strict mode without following a link, creating
// it (mode 0700) when missing and `create`. -1 when missing and not created.
int openStep(int dir, const QByteArray& name, const QString& shown, bool& strict, bool create)
{
    int fd = ::openat(dir, name.constData(), FOLDER_FLAGS | (strict ? O_NOFOLLOW : 0));
    if (fd < 0 && errno == ENOENT) {
        if (!create)
            return -1;
        // EEXIST means the name appeared after the first openat; the second one then opens it
        // under the strict rules.
        if (::mkdirat(dir, name.constData(), 0700) != 0 && errno != EEXIST)
            failWithErrno(QStringLiteral("Cannot create folder"), shown, errno);
        // Set through the reference, so open() also checks this folder's owner and treats
        // everything below it strictly.
        strict = true;
        fd = ::openat(dir, name.constData(), FOLDER_FLAGS | O_NOFOLLOW);
    }
    if (fd >= 0)
        return fd;
    // Saved first because isLink makes a system call that can overwrite errno.
    const int err = errno;
    // A refused link can show up as ELOOP or ENOTDIR, and a plain file gives ENOTDIR too; isLink
    // tells them apart for the message.
    if (strict && (err == ELOOP || err == ENOTDIR) && isLink(dir, name))
        throw CacheFolderRefused(
            QStringLiteral("Refusing to use a folder that is a symbolic link: '%1'").arg(shown));
    if (err == ENOTDIR)
        throw qorvex::HostError(QStringLiteral("Not a folder: '%1'").arg(shown));
    failWithErrno(QStringLiteral("Cannot open folder"), shown, err);
}

// Deletes depth first, since AT_REMOVEDIR needs an empty folder. Each level keeps its descriptor
// open while it recurses.
void removeTreeAt(int dir, const QByteArray& name)
{
    const int fd = ::openat(dir, name.constData(), FOLDER_FLAGS | O_NOFOLLOW);
    if (fd < 0) {
        ::unlinkat(dir, name.constData(), 0);  // a file or a link
        return;
    }
    // On success the listing owns fd and closedir closes it; on failure it must be closed by hand.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    // Names are gathered first, so that nothing is deleted while readdir is still walking the
    // folder.
    std::vector<QByteArray> entries;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            entries.push_back(entryName);
    }
    for (const QByteArray& entry : entries)
        removeTreeAt(::dirfd(listing), entry);
    ::closedir(listing);
    ::unlinkat(dir, name.constData(), AT_REMOVEDIR);
}

}  // namespace

// For root /srv/data/cache with subfolder m, the parts are srv, data, cache, m and
// firstCacheFolder is 2: existing srv and data may be links, cache and m may not.
std::optional<CacheFolder> CacheFolder::open(const QString& root, const QStringList& subfolders,
                                             bool create)
{
    const QString rootPath = normalizePath(root);
    const bool absolute = rootPath.startsWith(u'/');
    QStringList parts = rootPath.split(u'/', Qt::SkipEmptyParts);
    if (parts == QStringList{QStringLiteral(".")})
        parts.clear();
    // Components before this one are ancestors of the cache root.
    const qsizetype firstCacheFolder = parts.size() - 1;
    parts += subfolders;

    QString shown = absolute ? QStringLiteral("/") : QStringLiteral(".");
    Fd current(::open(absolute ? "/" : ".", FOLDER_FLAGS));
    if (current.get() < 0)
        failWithErrno(QStringLiteral("Cannot open folder"), shown, errno);
    // With no component the index is -1 and the starting folder is itself the cache root. The loop
    // checks only what it opens, so the check is made here.
    if (firstCacheFolder < 0)
        checkOwnership(current.get(), shown);

    bool created = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        shown = (i == 0 && !absolute) ? parts[i] : joinPath(shown, parts[i]);
        // Once one step was strict all later ones are, also below an ancestor that had to be
        // created.
        bool strict = created || i >= firstCacheFolder;
        const int fd = openStep(current.get(), native(parts[i]), shown, strict, create);
        if (fd < 0)
            return std::nullopt;
        current.reset(fd);
        created = strict;
        if (strict)
            checkOwnership(current.get(), shown);
    }
    return CacheFolder(current.release(), shown);
}

CacheFolder::CacheFolder(CacheFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

CacheFolder& CacheFolder::operator=(CacheFolder&& other) noexcept
{
    // Without this test a self-move would keep a descriptor it has just closed.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

CacheFolder::~CacheFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString CacheFolder::filePath(const QString& name) const
{
    return joinPath(path_, name);
}

bool CacheFolder::hasEntry(const QString& name) const
{
    struct stat st {};
    return ::fstatat(fd_, native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CacheFolder::hasRegularFile(const QString& name) const
{
    struct stat st {};
    return ::fstatat(fd_, native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// For a link this is the size of the link itself. A missing entry raises, unlike in hasEntry.
qint64 CacheFolder::fileSize(const QString& name) const
{
    struct stat st {};
    if (::fstatat(fd_, native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        failWithErrno(QStringLiteral("Cannot read the size of"), filePath(name), errno);
    return qint64(st.st_size);
}

void CacheFolder::readBlocks(const QString& name, qint64 blockSize,
                             const std::function<void(const char*, qint64)>& block) const
{
    readBlocksAt(fd_, name, filePath(name), false, blockSize, block);
}

QString CacheFolder::md5(const QString& name) const
{
    return md5At(fd_, name, filePath(name), false);
}

void CacheFolder::remove(const QString& name) const
{
    if (::unlinkat(fd_, native(name).constData(), 0) != 0 && errno != ENOENT)
        failWithErrno(QStringLiteral("Cannot delete"), filePath(name), errno);
}

void CacheFolder::removeTreeQuietly(const QString& name) const
{
    removeTreeAt(fd_, native(name));
}

void CacheFolder::rename(const QString& from, const QString& to) const
{
    if (::renameat(fd_, native(from).constData(), fd_, native(to).constData()) != 0)
        failWithErrno(QStringLiteral("Cannot move '%1' to").arg(filePath(from)), filePath(to), errno);
}

FreshFile::FreshFile(const CacheFolder& folder, QString name) : path_(folder.filePath(name))
{
    folder.remove(name);
    // O_EXCL fails if something took the name after the removal, so an existing file is never
    // opened here.
    fd_ = ::openat(folder.fd(), native(name).constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        failWithErrno(QStringLiteral("Cannot create"), path_, errno);
}

FreshFile::~FreshFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The system may accept only part: of 1000 bytes with 600 taken, data moves on by 600 and 400
// remain. A call interrupted by a signal is repeated.
void FreshFile::write(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(QStringLiteral("Cannot write"), path_, errno);
        }
        data += n;
        size -= n;
    }
}

// Forgets fd_ before closing, so neither a second call nor the destructor closes it again, even
// when the error is raised.
void FreshFile::close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        failWithErrno(QStringLiteral("Cannot write"), path_, errno);
}

}  // namespace weightstore
