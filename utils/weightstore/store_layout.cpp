/*
 * Holds the rules for where the model store keeps things and how its JSON is read. Path helpers
 * work on text alone, and the cache folder and download URL are each resolved from an environment
 * variable before any fallback. Metadata passes through readSmallTextFile and parseJson, after
 * which the chunk functions take names and digests out of the records. Malformed records raise
 * HostError, whereas questionable names and URLs come back as a message for the caller to report.
 */
#include "utils/weightstore/store_layout.h"

#include "utils/weightstore/private_files.h"
#include "utils/weightstore/weightstore.h"

#include "qorvex/core/errors.h"
#include "qorvex/core/pytext.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>

#include <limits>

#include <pwd.h>

const char weightstore::DEFAULT_MODEL_DOWNLOAD_URL[] = WEIGHTSTORE_DEFAULT_MODEL_URL;

namespace weightstore {

namespace {

// Metadata and manifest are a few hundred bytes; refuse anything absurd.
constexpr qint64 MAX_JSON_FILE_BYTES = 16 * 1024 * 1024;

// Decides whether a manifest value counts as set: null, false, 0, empty text and empty containers
// do not. The text "false" does, since it is not empty.
bool isTruthy(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return v.toDouble() != 0.0;
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Array: return !v.toArray().isEmpty();
    case QJsonValue::Object: return !v.toObject().isEmpty();
    default: return false;
    }
}

const char* jsonTypeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "boolean";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "text";
    case QJsonValue::Array: return "list";
    case QJsonValue::Object: return "object";
    default: return "nothing";
    }
}

}  // namespace

QString modelFileName()
{
    return QLatin1String(MODEL_NAME) + QStringLiteral(".enc");
}

QString chunkFolderName()
{
    return QStringLiteral("chunks");
}

// Drops empty and "." parts: "/a//b/./c/" becomes "/a/b/c", an empty path becomes "." and "/"
// stays "/". A ".." part is kept, because removing it as text could name another folder when links
// are involved.
QString normalizePath(const QString& path)
{
    const bool absolute = path.startsWith(u'/');
    QStringList parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            parts << part;
    }
    const QString joined = parts.join(u'/');
    if (absolute)
        return u'/' + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

// A name that starts with a slash still lands under the folder: "/a" and "/b" give "/a/b". An
// empty folder, however, makes the result absolute.
QString joinPath(const QString& folder, const QString& name)
{
    return normalizePath(folder + u'/' + name);
}

QString expandUser(const QString& path)
{
    if (!path.startsWith(u'~'))
        return path;
    qsizetype slash = path.indexOf(u'/');
    // A bare "~" or "~user" has no slash, so the whole rest is the user part and nothing is
    // appended to the home folder.
    if (slash < 0)
        slash = path.size();
    const QString user = path.mid(1, slash - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
        const struct passwd* pw = ::getpwnam(QFile::encodeName(user).constData());
        // An unknown user leaves the path as it was, tilde included.
        if (!pw)
            return path;
        home = QFile::decodeName(pw->pw_dir);
    }
    // Avoids a double slash. With home "/" the text becomes empty, so "~/x" gives "/x" and a bare
    // "~" falls back to "/" below.
    while (home.endsWith(u'/'))
        home.chop(1);
    const QString result = home + path.mid(slash);
    return result.isEmpty() ? QStringLiteral("/") : result;
}


QString pyListRepr(const QStringList& texts)
{
    QStringList quoted;
    for (const QString& t : texts)
        quoted << qorvex::pyTextRepr(t);
    return u'[' + quoted.join(QLatin1String(", ")) + u']';
}

QString pyStr(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("None");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QJsonValue::Double: {
        // The smallest 64-bit value marks "not a whole number": 5.0 prints as "5", while 5.5 goes
        // to pyFloatStr. That smallest value itself also takes the float route.
        constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
        const qint64 whole = value.toInteger(notWhole);
        return whole != notWhole ? QString::number(whole) : qorvex::pyFloatStr(value.toDouble());
    }
    case QJsonValue::String: return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default: return QString();
    }
}

std::optional<QJsonValue> parseJson(const QByteArray& text, QString* error)
{
    // QJsonDocument takes only an object or a list at the top level: wrap the
    // text in a list of one element to accept any JSON value.
    QJsonParseError parseError{};
    // The size of the wrapped list then shows what the text held: "null" gives one element, an
    // empty text gives none, and "1,2" gives two and is refused as extra data.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text + ']', &parseError);
    // The added bracket shifts offsets by one, so one is taken off again, with 0 as the lower
    // limit. The error pointer is written without a test and must not be null.
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("invalid JSON: %1 at offset %2")
                     .arg(parseError.errorString())
                     .arg(qMax(0, parseError.offset - 1));
        return std::nullopt;
    }
    const QJsonArray wrapped = doc.array();
    if (wrapped.size() != 1) {
        *error = wrapped.isEmpty() ? QStringLiteral("invalid JSON: no value")
                                   : QStringLiteral("invalid JSON: extra data after the value");
        return std::nullopt;
    }
    return wrapped.first();
}

QByteArray readSmallTextFile(const QString& path)
{
    QByteArray bytes;
    readBlocks(path, 65536, [&](const char* data, qint64 size) {
        // Checked before appending, so the buffer never grows past the limit; a file of exactly
        // that size still passes.
        if (bytes.size() + size > MAX_JSON_FILE_BYTES)
            throw qorvex::HostError(QStringLiteral("File too large: '%1'").arg(path));
        bytes.append(data, size);
    });
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The text itself is not needed, but the assignment is: the decoder does its work only when
    // its result is converted to a QString, and hasError means nothing before that.
    [[maybe_unused]] const QString text = utf8(bytes);
    if (utf8.hasError())
        throw qorvex::HostError(QStringLiteral("Not UTF-8 text: '%1'").arg(path));
    return bytes;
}

QJsonArray chunkList(const QJsonObject& metadata)
{
    const QJsonValue chunks = metadata.value(QLatin1String("chunks"));
    if (chunks.isUndefined())
        throw qorvex::HostError(QStringLiteral("Model metadata has no 'chunks'"));
    if (!chunks.isArray())
        throw qorvex::HostError(
            QStringLiteral("Model metadata 'chunks' is a %1, not a list").arg(jsonTypeName(chunks)));
    return chunks.toArray();
}

// A bad record raises instead of being skipped, since skipping it would silently shorten the chunk
// list.
QString chunkFilename(const QJsonValue& record)
{
    if (!record.isObject())
        throw qorvex::HostError(
            QStringLiteral("Model chunk record is a %1, not an object").arg(jsonTypeName(record)));
    const QJsonValue name = record.toObject().value(QLatin1String("filename"));
    if (name.isUndefined())
        throw qorvex::HostError(QStringLiteral("Model chunk record has no 'filename'"));
    if (!name.isString())
        throw qorvex::HostError(
            QStringLiteral("Model chunk 'filename' is a %1, not text").arg(jsonTypeName(name)));
    return name.toString();
}

std::optional<QString> chunkMd5(const QJsonValue& record)
{
    const QJsonValue md5 = record.toObject().value(QLatin1String("md5"));
    if (md5.isUndefined())
        throw qorvex::HostError(
            QStringLiteral("Model chunk record %1 has no 'md5'").arg(qorvex::pyTextRepr(chunkFilename(record))));
    // A digest that is present but not text gives nullopt, which the comparison during assembly
    // treats as a mismatch. An absent one raises above.
    if (!md5.isString())
        return std::nullopt;
    return md5.toString();
}

QStringList chunkFilenames(const QJsonObject& metadata)
{
    QStringList names;
    // Order and duplicates are kept as the metadata has them.
    for (const QJsonValue& record : chunkList(metadata))
        names << chunkFilename(record);
    return names;
}

std::optional<QString> chunkNameProblem(const QStringList& names)
{
    // The dot belongs to the prefix: for a model M, "M.001" fits, while "M2.001" is foreign.
    const QString prefix = QLatin1String(MODEL_NAME) + u'.';
    // No slash is allowed, so a name stays a single path component. \z is used because $ would
    // also accept a trailing newline.
    static const QRegularExpression plainName(QStringLiteral("\\A[A-Za-z0-9._-]+\\z"));
    QStringList foreign;
    QStringList invalid;
    for (const QString& name : names) {
        if (!name.startsWith(prefix))
            foreign << name;
        else if (!plainName.match(name).hasMatch())
            invalid << name;
    }
    // Foreign names are reported first, and invalid ones only when there are none. An empty list
    // has no problem.
    if (!foreign.isEmpty())
        return QStringLiteral("Error: metadata lists chunks that do not belong to model '%1': %2")
            .arg(QLatin1String(MODEL_NAME), pyListRepr(foreign));
    if (!invalid.isEmpty())
        return QStringLiteral("Error: metadata lists invalid chunk file names: %1")
            .arg(pyListRepr(invalid));
    return std::nullopt;
}

QString chunkUrl(const QString& baseUrl, const QString& filename)
{
    QString base = baseUrl;
    // Trailing slashes are cut so that exactly one separates base and name. The name is appended
    // without escaping.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + u'/' + filename;
}

std::optional<QString> downloadUrlProblem(const QString& url)
{
    static const QRegularExpression schemePattern(QStringLiteral("\\A([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch m = schemePattern.match(url);
    if (!m.hasMatch())
        return QStringLiteral("download URL has no scheme (only http and https are allowed): %1")
            .arg(url);
    // Schemes are compared in lower case, so "HTTPS:" passes, while the message shows the scheme
    // as it was written.
    const QString scheme = m.captured(1).toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("unsupported download URL scheme '%1' (only http and https are allowed): %2")
            .arg(m.captured(1), url);
    return std::nullopt;
}

QString _user_model_cache_dir()
{
    const QString value = qEnvironmentVariable(MODEL_CACHE_DIR_ENV);
    // A variable that is set but empty counts as unset. A relative value stays relative to the
    // working folder.
    if (!value.isEmpty())
        return normalizePath(expandUser(value));
    return joinPath(QDir::homePath(), QStringLiteral(".qorvex/extensions/qorvex_ext_strataview"));
}

QString _resolve_model_download_url(const QString& packageRoot)
{
    // The first source that has a value wins: the environment, then the package manifest, then the
    // built-in URL.
    const QString fromEnv = qEnvironmentVariable(MODEL_URL_ENV);
    if (!fromEnv.isEmpty())
        return fromEnv.trimmed();

    const QString manifest = joinPath(packageRoot, QStringLiteral("extension.json"));
    if (isRegularFile(manifest)) {
        std::optional<QJsonValue> parsed;
        try {
            QString ignored;
            // A syntax error leaves parsed empty and its text is dropped, so it too leads to the
            // built-in URL.
            parsed = parseJson(readSmallTextFile(manifest), &ignored);
        } catch (const qorvex::HostError&) {
            // An unreadable manifest counts as none.
        }
        if (parsed) {
            // Valid JSON of the wrong shape is not passed over like an unreadable file: a manifest
            // holding a list, or just null, raises.
            if (!parsed->isObject())
                throw qorvex::HostError(QStringLiteral("Package manifest '%1' is a %2, not an object")
                                            .arg(manifest, jsonTypeName(*parsed)));
            const QJsonValue url = parsed->toObject().value(QLatin1String("model_download_url"));
            // A null or empty entry falls through to the built-in URL. Any other value is turned
            // into text first, so a number would be returned as its digits.
            if (isTruthy(url))
                return pyStr(url).trimmed();
        }
    }
    return QString::fromUtf8(DEFAULT_MODEL_DOWNLOAD_URL);
}

}  // namespace weightstore
