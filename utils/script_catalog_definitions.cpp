/*
 * Pairs a script's raw lines with the definitions that the loader process finds in the same text.
 * read_script_definitions sends the text for parsing, cuts it into lines and turns the reply into
 * 0-based indexes into them. function_source joins the lines of one definition, and text() joins
 * them all for writing the script back.
 */
#include "utils/script_catalog_definitions.h"

#include "utils/script_catalog_process.h"
#include "utils/script_catalog_text.h"

#include <QFileInfo>

#include <algorithm>

using nlohmann::json;

namespace script_catalog {

const Definition* ScriptDefinitions::find(const QString& name) const {
    // The result points into the definitions vector, so it is valid only while this object lives
    // and the vector is unchanged.
    const auto it = std::find_if(definitions.begin(), definitions.end(), [&](const Definition& d) { return d.name == name; });
    return it == definitions.end() ? nullptr : &*it;
}

QString ScriptDefinitions::text() const {
    // Joined with nothing between, since the lines carry their own endings.
    const QString body = lines.join(QString());
    return byteOrderMark ? QChar(0xFEFF) + body : body;
}

namespace {

// The text cut after each LF, CR LF and lone CR (the lines Python's parser
// numbers), each line with its own ending.
QStringList linesWithTheirEndings(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\n') && text[i] != QLatin1Char('\r')) continue;
        // CR LF is stepped over as one ending: "a\r\nb\rc" gives "a\r\n", "b\r" and "c".
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        lines << text.mid(start, i + 1 - start);
        start = i + 1;
    }
    // Text that ends with a line ending gets no empty last line, and empty text gives no lines.
    if (start < text.size()) lines << text.mid(start);
    return lines;
}

}  // namespace

std::optional<ScriptDefinitions> read_script_definitions(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    ScriptDefinitions script;
    QString raw = readRawScriptText(path);
    script.byteOrderMark = raw.startsWith(QChar(0xFEFF));
    if (script.byteOrderMark) raw.remove(0, 1);
    json reply;
    try {
        // The parser sees line feeds while the lines are cut from the raw text. Both must count
        // lines alike, because the parser's numbers index script.lines.
        reply = detail::catalogRequest({{"op", "definitions"}, {"code", withLineFeeds(raw).toStdString()}},
                                       detail::importDeadline());
    } catch (const qorvex::HostError& e) {
        throw ScriptFileError(QStringLiteral("Could not parse '%1': the loader process %2").arg(path, e.message()));
    }
    script.lines = linesWithTheirEndings(raw);
    const qsizetype count = script.lines.size();
    for (const json& d : reply.value("definitions", json::array())) {
        // The reply holds name, def line, first line and last line, counted from 1: 5, 4, 9
        // becomes 4, 3, 8.
        const Definition definition{detail::jsonText(d.at(0)), d.at(1).get<qsizetype>() - 1,
                                    d.at(2).get<qsizetype>() - 1, d.at(3).get<qsizetype>() - 1};
        // Entries outside the text are dropped, because users of a Definition index lines without
        // a check of their own.
        if (0 <= definition.first && definition.first <= definition.line && definition.line <= definition.last &&
            definition.last < count)
            script.definitions.push_back(definition);
    }
    return script;
}

std::optional<QString> function_source(const QString& file_path, const QString& function) {
    const std::optional<ScriptDefinitions> script = read_script_definitions(file_path);
    const Definition* d = script ? script->find(function) : nullptr;
    if (!d) return std::nullopt;
    // last is inclusive: first 3 and last 8 take 6 lines.
    return withLineFeeds(script->lines.mid(d->first, d->last - d->first + 1).join(QString()));
}

}  // namespace script_catalog
