/*
 * Finds the user's loader folder, decides whether a script may be run from where it lies, and
 * turns free text into Python identifiers. A script check looks at the folder first and then at
 * the file, and both must belong to the effective user and be writable by nobody else. Missing
 * folders on the default path are made on the way, while other folders are only checked. Refusals
 * are thrown as LoaderDirError with text meant for the user, often with the command that mends the
 * matter.
 */
#include "utils/script_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace script_home {

namespace {

// HOME wins over the account's entry, and a HOME that is set but empty counts as not set.
QString homeFolder() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null, so both
    // are tested. The folder's name lies in `buffer` and is copied into a QString before that goes
    // away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return QString::fromLocal8Bit(found->pw_dir);
    throw LoaderDirError(QStringLiteral("Could not find the home folder: HOME is not set and the account has none"));
}

// Refuses a folder that someone else could change: a link, another user's,
// or writable by group or others.
void checkOwnFolder(const QString& path, const struct stat& st) {
    const QString quoted = QStringLiteral("'%1'").arg(path);
    // `st` must come from lstat: stat would follow the link, and this test could not see it.
    if (S_ISLNK(st.st_mode))
        throw LoaderDirError(QStringLiteral("The loader folder %1 is a symbolic link, so loader scripts are not run "
                                            "from it. Replace the link by a folder of your own: rm %1 && mkdir -m 700 %1")
                                 .arg(quoted));
    if (!S_ISDIR(st.st_mode))
        throw LoaderDirError(QStringLiteral("Could not create the loader folder '%1': a file of that name is in the way").arg(path));
    if (st.st_uid != ::geteuid())
        throw LoaderDirError(QStringLiteral("The loader folder %1 belongs to another user, so loader scripts are not run "
                                            "from it. Make it yours: chown $(id -un) %1 (as that user or root)")
                                 .arg(quoted));
    // Reading by others is allowed: mode 0755 passes, 0775 does not because of the group's write
    // bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw LoaderDirError(QStringLiteral("The loader folder %1 can be changed by other users, so loader scripts are "
                                            "not run from it. Make it yours alone: chmod go-w %1")
                                 .arg(quoted));
}

// Makes `path` unless it is a folder already; new folders are the owner's
// alone, existing ones must be (checkOwnFolder).
void makeFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // Something already at the path is never altered, only accepted or refused.
    if (::lstat(native.constData(), &st) == 0) return checkOwnFolder(path, st);
    if (::mkdir(native.constData(), S_IRWXU) == 0) return;
    // Saved at once, since the lstat on the next line can overwrite errno before the message is
    // made.
    const int error = errno;
    if (error == EEXIST && ::lstat(native.constData(), &st) == 0) return checkOwnFolder(path, st);  // made meanwhile
    throw LoaderDirError(QStringLiteral("Could not create the loader folder '%1': %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// Refuses a script file that someone else could change or that is not
// itself: a link, not a regular file, another user's, or writable by group
// or others.
void checkOwnScript(const QString& path, const struct stat& st) {
    const QString quoted = QStringLiteral("'%1'").arg(path);
    if (S_ISLNK(st.st_mode))
        throw LoaderDirError(QStringLiteral("The loader script %1 is a symbolic link, so it is not run. Replace the "
                                            "link by a file of your own: cp --remove-destination \"$(readlink -f %1)\" %1")
                                 .arg(quoted));
    // Comes after the link test, so that a link gets its own message; folders, pipes and devices
    // end here.
    if (!S_ISREG(st.st_mode))
        throw LoaderDirError(QStringLiteral("The loader script %1 is not a regular file, so it is not run.").arg(quoted));
    if (st.st_uid != ::geteuid())
        throw LoaderDirError(QStringLiteral("The loader script %1 belongs to another user, so it is not run. "
                                            "Make it yours: chown $(id -un) %1 (as that user or root)")
                                 .arg(quoted));
    // Mode 0644 passes and 0664 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw LoaderDirError(QStringLiteral("The loader script %1 can be changed by other users, so it is not run. "
                                            "Make it yours alone: chmod go-w %1")
                                 .arg(quoted));
}

// lstat describes the last part of the path itself, which lets the checks recognise a link. A path
// that does not exist throws here too.
void statOrThrow(const QString& path, struct stat& st) {
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw LoaderDirError(QStringLiteral("Could not check '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// Letters and numbers of any script count, so accented names survive; a combining mark on its own
// does not.
bool isWordCharacter(char32_t c) { return c == U'_' || QChar::isLetterOrNumber(c); }

// Narrower than a number: "½" passes isWordCharacter but has no digit value.
bool isDigitCharacter(char32_t c) { return QChar::digitValue(c) != -1; }

}  // namespace

QString get_custom_data_loader_dir() {
    QString path = homeFolder();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // From the outside in, because mkdir makes one level at a time. Both levels are checked, since
    // whoever can write to the outer folder could swap the inner one.
    for (const char* part : {".qorvex", "customDataLoader"}) {
        path += QLatin1Char('/') + QLatin1String(part);
        makeFolder(path);
    }
    return path;
}

void check_loader_script(const QString& path) {
    const QFileInfo info(path);
    // Both sides of the comparison below are cleaned, so that doubled slashes or ".." do not hide
    // the default folder. Links are not resolved by this; it works on the text alone.
    const QString folder = QDir::cleanPath(info.absolutePath());
    struct stat st {};
    if (folder == QDir::cleanPath(homeFolder() + QStringLiteral("/.qorvex/customDataLoader"))) {
        // Called for its checks, which cover .qorvex as well as the folder inside it; the returned
        // path is not needed.
        get_custom_data_loader_dir();
    } else {
        statOrThrow(folder, st);
        checkOwnFolder(folder, st);
    }
    // The script comes after its folder, because a check of the file means little while others can
    // replace it through the folder.
    statOrThrow(info.absoluteFilePath(), st);
    checkOwnScript(info.absoluteFilePath(), st);
}

// "2d scan" becomes "x2d_scan", "class" becomes "class_" and an empty name "x". Different names
// can give the same result: "a b" and "a-b" both become "a_b".
QString sanitize_loader_name(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("x");
    QString out;
    out.reserve(name.size());
    bool first = true;
    bool leadingDigit = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        // A surrogate pair is taken as one character, so a symbol past U+FFFF becomes one
        // underscore and not two.
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        }
        // A lone surrogate is no word character either.
        const bool word = !QChar::isSurrogate(c) && isWordCharacter(c);
        // Only the first character matters here: an identifier may hold digits, but not begin with
        // one.
        if (first) leadingDigit = word && isDigitCharacter(c);
        first = false;
        if (word) out += QString::fromUcs4(&c, 1);
        else out += QLatin1Char('_');
    }
    if (leadingDigit) out.prepend(QLatin1Char('x'));
    // Tested on the finished text, since this is the name Python would see.
    if (python_keywords().contains(out)) out += QLatin1Char('_');
    return out;
}

// Built on the first call and kept for the life of the process, so the reference stays valid.
// Words that Python reserves only in some places, such as "match", are not listed and stay usable
// as names.
const QStringList& python_keywords() {
    static const QStringList words{
        "False", "None",   "True",    "and",      "as",       "assert", "async", "await",  "break",
        "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally", "for",
        "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
        "or",    "pass",   "raise",   "return",   "try",      "while",  "with",   "yield"};
    return words;
}

}  // namespace script_home
