#pragma once
// Paths, JSON files and chunk records of the model store.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace weightstore {

// Names in the model folder: the model file "stratamodel.enc" and the chunk
// folder "chunks".
QString modelFileName();
QString chunkFolderName();

// A path written the way the store prints it: repeated "/" and "." parts
// dropped, no trailing "/"; ".." is kept.
QString normalizePath(const QString& path);
QString joinPath(const QString& folder, const QString& name);
// A leading "~" or "~user" replaced by that home folder.
QString expandUser(const QString& path);

// Python-style texts for console lines: repr of a list of texts, str of a
// JSON value.
QString pyListRepr(const QStringList& texts);
QString pyStr(const QJsonValue& value);

// Parses a JSON text of any top level (null, scalar, array or object).
// Invalid JSON gives nothing and sets `error`.
std::optional<QJsonValue> parseJson(const QByteArray& text, QString* error);
// Reads a small UTF-8 file whole; raises qorvex::HostError on failure.
QByteArray readSmallTextFile(const QString& path);

// The metadata's "chunks" list and the keys of one record. A missing or
// mistyped list, record or file name raises qorvex::HostError; a missing
// "md5" too, while an "md5" that is not text gives nothing (it never matches).
QJsonArray chunkList(const QJsonObject& metadata);
QString chunkFilename(const QJsonValue& record);
std::optional<QString> chunkMd5(const QJsonValue& record);
QStringList chunkFilenames(const QJsonObject& metadata);

// The console line for chunk names the store must not use (names without the
// "stratamodel." prefix, or not a plain file name of [A-Za-z0-9._-]), or
// nothing when every name is fine.
std::optional<QString> chunkNameProblem(const QStringList& names);

// The base URL with every trailing "/" removed, "/", and the file name.
QString chunkUrl(const QString& baseUrl, const QString& filename);
// Why the store will not fetch from this URL (not http or https), or nothing.
std::optional<QString> downloadUrlProblem(const QString& url);

}  // namespace weightstore
