#include "qorvex/utils/atomic_target.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/decoded_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <limits>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorvex::fileio {

namespace {

constexpr int kMaxLinkHops = 40;

QString lastError() { return qt_error_string(errno); }

// The file that `path` names once every symbolic link on the way is followed
// (the link's target need not exist yet).
QString followLinks(const QString& path) {
    QString p = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const QByteArray bytes = QFile::encodeName(p);
        struct stat st {};
        if (::lstat(bytes.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(bytes.constData(), target.data(), static_cast<std::size_t>(target.size()));
        if (n < 0) throw HostError(cannotWrite(path, lastError()));
        target.truncate(n);
        p = QDir::cleanPath(QFileInfo(p).absoluteDir().absoluteFilePath(QFile::decodeName(target)));
    }
    throw HostError(cannotWrite(path, QStringLiteral("too many levels of symbolic links")));
}

// Past the file-size limit the kernel stops the process with SIGXFSZ, which
// would leave the temporary file behind; with the signal ignored the write
// fails with EFBIG instead, and the writer reports it and cleans up.
void letFileSizeLimitFailWrites() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
}

constexpr qsizetype kTempNameBytes = 40;

// The start of `name`, at most kTempNameBytes bytes long in UTF-8, so that a
// temporary name fits wherever its target's name fits.
QString shortPrefix(const QString& name) {
    QString prefix;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype len = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QString piece = name.mid(i, len);
        bytes += piece.toUtf8().size();
        if (bytes > kTempNameBytes) break;
        prefix += piece;
        i += len;
    }
    return prefix;
}

// ".<start of name>.<pid>.<12 hex digits>.tmp": the writing process is part
// of the name, so that what a dead writer left can be told from a running
// save.
QString tempName(const QString& name) {
    return QStringLiteral(".%1.%2.%3.tmp")
        .arg(shortPrefix(name))
        .arg(::getpid())
        .arg(QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0'));
}

void removeStaleTemps(const QDir& folder, const QString& name) {
    const QString start = QLatin1Char('.') + shortPrefix(name) + QLatin1Char('.');
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(start) +
                                     QStringLiteral("(\\d+)\\.[0-9a-f]{12}\\.tmp$"));
    const QStringList candidates = folder.entryList({start + QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : candidates) {
        const auto match = pattern.match(entry);
        if (!match.hasMatch()) continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || pid > std::numeric_limits<pid_t>::max()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may be running
        QFile::remove(folder.filePath(entry));
    }
}

// The owner can change only for a privileged process, the group only for a
// member of it; otherwise the new file keeps this process's own.
void keepOwner(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return;
}

// Flushes the file or folder at `path` to disk; EINVAL (a file system that
// cannot) counts as done for a folder.
void syncToDisk(const QString& path, bool folder, const QString& target, const QString& what) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) throw HostError(cannotWrite(target, QStringLiteral("%1 could not be opened: %2").arg(what, lastError())));
    const bool synced = ::fsync(fd) == 0 || (folder && errno == EINVAL);
    const QString why = synced ? QString() : lastError();
    if (::close(fd) != 0 && synced) throw HostError(cannotWrite(target, QStringLiteral("%1: %2").arg(what, lastError())));
    if (!synced) throw HostError(cannotWrite(target, QStringLiteral("%1 could not be flushed to disk: %2").arg(what, why)));
}

}  // namespace

QString cannotWrite(const QString& target, const QString& why) {
    return QStringLiteral("Cannot write '%1': %2").arg(target, why);
}

void writeFileBytes(const QString& path, const char* data, std::size_t size, const QString& target) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw HostError(cannotWrite(target, lastError()));
    QString failure;
    for (std::size_t done = 0; done < size && failure.isEmpty();) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) failure = lastError();
    }
    if (::close(fd) != 0 && failure.isEmpty()) failure = lastError();
    if (!failure.isEmpty()) throw HostError(cannotWrite(target, failure));
}

AtomicTarget::AtomicTarget(const QString& target) : m_target(target) {
    if (QFileInfo(target).fileName().isEmpty()) throw HostError(QStringLiteral("'%1' is not a file name").arg(target));
    // The chosen file's name was lost when it was decoded: writing the path
    // text would make another file.
    if (nameLostInDecoding(target))
        throw HostError(cannotWrite(target, QStringLiteral("its name is not valid UTF-8, so it cannot be written")));
    m_resolved = followLinks(target);
    const QFileInfo resolved(m_resolved);
    const QDir folder = resolved.absoluteDir();
    if (!folder.exists()) throw HostError(cannotWrite(target, QStringLiteral("the folder does not exist")));
    struct stat old {};
    const bool replacing = ::stat(QFile::encodeName(m_resolved).constData(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) throw HostError(cannotWrite(target, QStringLiteral("it is a folder")));
    if (replacing && !S_ISREG(old.st_mode)) throw HostError(cannotWrite(target, QStringLiteral("it is not a regular file")));

    letFileSizeLimitFailWrites();
    removeStaleTemps(folder, resolved.fileName());
    m_temp = folder.filePath(tempName(resolved.fileName()));
    const QByteArray temp = QFile::encodeName(m_temp);
    // A replaced file's data is never readable by more people than before,
    // not even for the time of the save.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0) throw HostError(cannotWrite(target, lastError()));
    QString failure;
    if (replacing) {
        keepOwner(fd, old);
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            failure = QStringLiteral("the mode of the file cannot be kept: %1").arg(lastError());
    }
    if (::close(fd) != 0 && failure.isEmpty()) failure = lastError();
    if (!failure.isEmpty()) {
        ::unlink(temp.constData());
        throw HostError(cannotWrite(target, failure));
    }
}

AtomicTarget::~AtomicTarget() {
    if (!m_done) ::unlink(QFile::encodeName(m_temp).constData());
    for (const QString& scratch : m_scratch) ::unlink(QFile::encodeName(scratch).constData());
}

QString AtomicTarget::scratchPath() {
    const QString path = QFileInfo(m_temp).dir().filePath(tempName(QFileInfo(m_resolved).fileName()));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw HostError(cannotWrite(m_target, lastError()));
    m_scratch << path;
    if (::close(fd) != 0) throw HostError(cannotWrite(m_target, lastError()));
    return path;
}

QByteArray AtomicTarget::tempPathBytes() const { return QFile::encodeName(m_temp); }

void AtomicTarget::commit() {
    syncToDisk(m_temp, false, m_target, QStringLiteral("the new file"));
    if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_resolved).constData()) != 0)
        throw HostError(cannotWrite(m_target, lastError()));
    m_done = true;
    syncToDisk(QFileInfo(m_resolved).absolutePath(), true, m_target, QStringLiteral("the folder"));
}

}  // namespace qorvex::fileio
