#include "utils/script_home.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace script_home {

namespace {

QString homeFolder() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return QString::fromLocal8Bit(found->pw_dir);
    throw LoaderDirError(QStringLiteral("Could not find the home folder: HOME is not set and the account has none"));
}

// Makes `path` unless it is a folder already; new folders are the owner's alone.
void makeFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw LoaderDirError(QStringLiteral("Could not create the loader folder '%1': a file of that name is in the way").arg(path));
    }
    if (::mkdir(native.constData(), S_IRWXU) == 0) return;
    const int error = errno;
    if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return;  // made meanwhile
    throw LoaderDirError(QStringLiteral("Could not create the loader folder '%1': %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

bool isWordCharacter(char32_t c) { return c == U'_' || QChar::isLetterOrNumber(c); }

bool isDigitCharacter(char32_t c) { return QChar::digitValue(c) != -1; }

}  // namespace

QString get_custom_data_loader_dir() {
    QString path = homeFolder();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    for (const char* part : {".qorvex", "customDataLoader"}) {
        path += QLatin1Char('/') + QLatin1String(part);
        makeFolder(path);
    }
    return path;
}

QString sanitize_loader_name(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("x");
    QString out;
    out.reserve(name.size());
    bool first = true;
    bool leadingDigit = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        }
        // A lone surrogate is no word character either.
        const bool word = !QChar::isSurrogate(c) && isWordCharacter(c);
        if (first) leadingDigit = word && isDigitCharacter(c);
        first = false;
        if (word) out += QString::fromUcs4(&c, 1);
        else out += QLatin1Char('_');
    }
    if (leadingDigit) out.prepend(QLatin1Char('x'));
    if (python_keywords().contains(out)) out += QLatin1Char('_');
    return out;
}

const QStringList& python_keywords() {
    static const QStringList words{
        "False", "None",   "True",    "and",      "as",       "assert", "async", "await",  "break",
        "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally", "for",
        "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
        "or",    "pass",   "raise",   "return",   "try",      "while",  "with",   "yield"};
    return words;
}

}  // namespace script_home
