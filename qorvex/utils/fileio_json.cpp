// JSON curve files (nlohmann::ordered_json keeps the key order).

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <cmath>

namespace qorvex {

using namespace fileio;

namespace {

using Json = nlohmann::ordered_json;
constexpr int kMaxDepth = 64;
constexpr std::int64_t kMaxEntries = 1 << 20;

bool isNumberOrNull(const Json& j) { return j.is_number() || j.is_null(); }

// The shape of a rectangular nest of number lists (at least two levels);
// none for anything else.
std::optional<Shape> numericNestShape(const Json& j) {
    Shape shape;
    const Json* level = &j;
    while (level->is_array()) {
        shape.push_back(static_cast<std::int64_t>(level->size()));
        if (level->empty()) break;
        level = &(*level)[0];
    }
    if (shape.size() < 2 || !isNumberOrNull(*level)) return std::nullopt;
    return shape;
}

bool fill(const Json& j, const Shape& shape, std::size_t axis, double*& out) {
    if (axis == shape.size()) {
        if (!isNumberOrNull(j)) return false;
        *out++ = j.is_null() ? std::nan("") : j.get<double>();
        return true;
    }
    if (!j.is_array() || static_cast<std::int64_t>(j.size()) != shape[axis]) return false;
    for (const auto& item : j)
        if (!fill(item, shape, axis + 1, out)) return false;
    return true;
}

// Builds the Value tree of a parsed document, refusing one that holds more
// dictionary entries and list items than any curve file needs.
class ValueMaker {
public:
    explicit ValueMaker(const QString& path) : m_path(path) {}

    Value make(const Json& j) {
        switch (j.type()) {
        case Json::value_t::null: return Value();
        case Json::value_t::boolean: return Value(j.get<bool>());
        case Json::value_t::number_integer: return Value(j.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? Value(static_cast<std::int64_t>(u))
                                                                                            : Value(static_cast<double>(u));
        }
        case Json::value_t::number_float: return Value(j.get<double>());
        case Json::value_t::string: return Value(QString::fromStdString(j.get<std::string>()));
        case Json::value_t::object: {
            ValueDict d;
            for (const auto& [k, v] : j.items()) {
                count();
                d.insert(QString::fromStdString(k), make(v));
            }
            return d;
        }
        case Json::value_t::array: {
            if (auto shape = numericNestShape(j)) {
                checkArrayBytes(*shape, sizeof(double), m_path);
                ArrayBuilder b(DType::Float64, *shape);
                double* out = b.data<double>();
                if (fill(j, *shape, 0, out)) return std::move(b).finish();
            }
            ValueList items;
            for (const auto& item : j) {
                count();
                items.push_back(make(item));
            }
            return items;
        }
        default: throw ValueError(QStringLiteral("JSON file %1 holds an unsupported value").arg(quoted(m_path)));
        }
    }

private:
    void count() {
        if (++m_entries > kMaxEntries)
            throw ValueError(QStringLiteral("JSON file %1 holds too many entries outside number arrays").arg(quoted(m_path)));
    }

    const QString& m_path;
    std::int64_t m_entries = 0;
};

// Parses `bytes`, refusing while it parses a document nested more than
// kMaxDepth deep or holding more than kMaxEntries lists and dictionaries
// (each costs far more memory than its two bytes of text).
Json parseBounded(const QByteArray& bytes, const QString& path) {
    std::int64_t containers = 0;
    auto guard = [&](int depth, Json::parse_event_t event, Json&) {
        if (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start) return true;
        if (depth >= kMaxDepth) throw ValueError(QStringLiteral("JSON file %1 is nested too deeply").arg(quoted(path)));
        if (++containers > kMaxEntries) throw ValueError(QStringLiteral("JSON file %1 holds too many lists and dictionaries").arg(quoted(path)));
        return true;
    };
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd(), guard);
    } catch (const nlohmann::json::exception& e) {
        throw ValueError(QStringLiteral("JSON file %1 is not valid JSON: %2").arg(quoted(path), QString::fromUtf8(e.what())));
    }
}

}  // namespace

CurveSetPtr FileIO::read_curve_json_file(const QString& path) {
    requireFile(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw HostError(QStringLiteral("Cannot read JSON file %1: %2").arg(quoted(path), f.errorString()));
    // Text takes far more room than the numbers it holds: the cap on the text
    // also bounds the arrays made from it.
    if (f.size() > readSizeCap()) throw ValueError(QStringLiteral("JSON file %1 is past the size limit").arg(quoted(path)));
    const Value content = ValueMaker(path).make(parseBounded(f.readAll(), path));
    QString why;
    if (auto set = validate_curve(content, &why)) return set;
    qCWarning(lcFileIO, "JSON file %s holds no usable curve set: %s", qUtf8Printable(quoted(path)), qUtf8Printable(why));
    return nullptr;
}

}  // namespace qorvex
