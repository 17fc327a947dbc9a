#include "utils/script_catalog_definitions.h"

#include "utils/script_catalog_process.h"
#include "utils/script_catalog_text.h"

#include <QFileInfo>

#include <algorithm>

using nlohmann::json;

namespace script_catalog {

const Definition* ScriptDefinitions::find(const QString& name) const {
    const auto it = std::find_if(definitions.begin(), definitions.end(), [&](const Definition& d) { return d.name == name; });
    return it == definitions.end() ? nullptr : &*it;
}

QString ScriptDefinitions::text() const {
    const QString body = lines.join(QString());
    return byteOrderMark ? QChar(0xFEFF) + body : body;
}

std::optional<ScriptDefinitions> read_script_definitions(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    ScriptDefinitions script;
    const QString code = readPythonSource(path, &script.byteOrderMark);
    json reply;
    try {
        reply = detail::catalogRequest({{"op", "definitions"}, {"code", code.toStdString()}}, detail::importDeadline());
    } catch (const qorvex::HostError& e) {
        throw ScriptFileError(QStringLiteral("Could not parse '%1': the loader process %2").arg(path, e.message()));
    }
    // readScriptText has turned CR LF and CR into LF: these are the lines
    // the parser numbers.
    for (qsizetype start = 0; start < code.size();) {
        const qsizetype end = code.indexOf(QLatin1Char('\n'), start);
        const qsizetype next = end < 0 ? code.size() : end + 1;
        script.lines << code.mid(start, next - start);
        start = next;
    }
    const qsizetype count = script.lines.size();
    for (const json& d : reply.value("definitions", json::array())) {
        const Definition definition{detail::jsonText(d.at(0)), d.at(1).get<qsizetype>() - 1,
                                    d.at(2).get<qsizetype>() - 1, d.at(3).get<qsizetype>() - 1};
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
    return script->lines.mid(d->first, d->last - d->first + 1).join(QString());
}

}  // namespace script_catalog
