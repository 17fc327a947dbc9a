// JSON text to a Value tree in one pass.

#include "qorvex/utils/json_values.h"

#include "qorvex/core/errors.h"
#include "qorvex/utils/fileio_common.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>
#include <vector>

namespace qorvex::fileio {

namespace {

using Json = nlohmann::json;
// Counts open lists and dictionaries: 64 may be open at once, and opening a 65th throws. The limit
// also bounds the size of the Frame stack.
constexpr std::size_t kMaxDepth = 64;
// Bounds two separate counters, containers opened and entries counted; each may reach 1048576
// before the next one throws.
constexpr std::int64_t kMaxEntries = 1 << 20;

// A list of numbers (nulls among them), or a rectangular nest of such lists,
// kept as doubles while it may still become an array; the kind of each value
// keeps what it was for when it does not.
struct Numbers {
    enum Kind : std::uint8_t { Float, Integer, Null };
    Shape shape;  // {n} for a list
    std::vector<double> values;
    std::vector<std::uint8_t> kinds;
    // Kept beside the doubles because a double holds integers exactly only up to 2^53; a larger
    // one would come back changed if the list ends up as plain values.
    std::vector<std::int64_t> integers;  // the Integer values, exactly, in order

    void add(const Value& v) {
        if (v.isInt()) {
            values.push_back(static_cast<double>(v.asInt()));
            kinds.push_back(Integer);
            integers.push_back(v.asInt());
        } else {
            // Null is stored as NaN, which is what a finished array shows for it; the kind is what
            // lets scalar() give back a real null.
            values.push_back(v.isDouble() ? v.asDouble() : std::nan(""));
            kinds.push_back(v.isDouble() ? Float : Null);
        }
    }
    // Appends the nest's values behind those already held, so the order stays row by row. The
    // shape is left alone: put() has compared it and raises shape[0] itself.
    void append(const Numbers& n) {
        values.insert(values.end(), n.values.begin(), n.values.end());
        kinds.insert(kinds.end(), n.kinds.begin(), n.kinds.end());
        integers.insert(integers.end(), n.integers.begin(), n.integers.end());
    }
    // Value `i` as the number (or null) it was; `nextInteger` counts the
    // integers before it.
    Value scalar(std::size_t i, std::size_t& nextInteger) const {
        // Integers have no index of their own, so a caller must go through the values in order
        // with one counter. For 1.5, 7, 8 the counter is 0 when it reaches 7 and 1 when it reaches
        // 8.
        if (kinds[i] == Integer) return Value(integers[nextInteger++]);
        return kinds[i] == Null ? Value() : Value(values[i]);
    }
    // The `count` values from `first` (the integers among them from
    // `firstInteger`) as numbers of shape `of`.
    Numbers part(Shape of, std::size_t first, std::size_t count, std::size_t& firstInteger) const {
        Numbers n;
        n.shape = std::move(of);
        n.values.assign(values.begin() + static_cast<std::ptrdiff_t>(first), values.begin() + static_cast<std::ptrdiff_t>(first + count));
        n.kinds.assign(kinds.begin() + static_cast<std::ptrdiff_t>(first), kinds.begin() + static_cast<std::ptrdiff_t>(first + count));
        // In [[1, 2.5], [3, 4]] the first row has one integer, so firstInteger moves from 0 to 1
        // and the second row takes integers 1 and 2. Rows must therefore be cut in order, none
        // left out.
        const auto ints = static_cast<std::size_t>(std::count(n.kinds.begin(), n.kinds.end(), Integer));
        n.integers.assign(integers.begin() + static_cast<std::ptrdiff_t>(firstInteger),
                          integers.begin() + static_cast<std::ptrdiff_t>(firstInteger + ints));
        firstInteger += ints;
        return n;
    }
};

// A finished part of the document: a value, or numbers that may still join
// a nest.
using Part = std::variant<Value, Numbers>;

bool isNumberOrNull(const Value& v) { return v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Double || v.kind() == Value::Kind::Null; }

// An open list or dictionary.
struct Frame {
    // Moves from Nothing to one of the others at the first item, and from Numbers or Nests to
    // Values at the first item that does not fit; it never goes back.
    enum class Holds { Nothing, Numbers, Nests, Values };
    bool object = false;
    ValueDict dict;
    QString key;  // of the entry whose value comes next
    Holds holds = Holds::Nothing;
    Numbers numbers;  // while the list holds numbers, or nests of one shape
    ValueList items;  // once it holds anything else
};

// Receives the parser's events and keeps one Frame for each open container. A finished scalar or
// container goes through put() into the innermost open Frame, or becomes the result when none is
// open. Exceeded limits throw straight through the parser, while syntax errors are stored and stop
// it by returning false.
class Builder final : public nlohmann::json_sax<Json> {
public:
    explicit Builder(const QString& path) : m_path(path) {}

    // Moves the tree out, so it is good for one call, after a successful parse.
    Value result() { return std::move(m_result); }
    const QString& error() const { return m_error; }

    bool null() override { return put(Value()); }
    bool boolean(bool b) override { return put(Value(b)); }
    bool number_integer(number_integer_t i) override { return put(Value(static_cast<std::int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) override {
        // The parser reports non-negative integers here, not in number_integer. Up to
        // 9223372036854775807 they stay integers; from 9223372036854775808 on they become the
        // nearest double.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return put(Value(static_cast<std::int64_t>(u)));
        return put(Value(static_cast<double>(u)));
    }
    bool number_float(number_float_t d, const string_t&) override { return put(Value(static_cast<double>(d))); }
    bool string(string_t& s) override { return put(Value(QString::fromStdString(s))); }
    bool binary(binary_t&) override {
        throw ValueError(QStringLiteral("JSON file %1 holds an unsupported value").arg(quoted(m_path)));
    }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        // Dictionary entries are counted at their key, so put() does not count them again.
        count();
        m_stack.back().key = QString::fromStdString(k);
        return true;
    }
    bool end_object() override {
        // The frame is taken off before put(), which must find the enclosing container on top of
        // the stack.
        ValueDict d = std::move(m_stack.back().dict);
        m_stack.pop_back();
        return put(Value(std::move(d)));
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        switch (f.holds) {
        // An empty list becomes a plain value, not Numbers, so no nest ever has a dimension of
        // zero; [[], []] is a list of two empty lists.
        case Frame::Holds::Nothing: return put(Value(ValueList{}));
        case Frame::Holds::Numbers:
        case Frame::Holds::Nests: return put(std::move(f.numbers));
        case Frame::Holds::Values: break;
        }
        return put(Value(std::move(f.items)));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        m_error = QString::fromUtf8(e.what());
        return false;
    }

private:
    bool open(bool object) {
        if (m_stack.size() >= kMaxDepth) throw ValueError(QStringLiteral("JSON file %1 is nested too deeply").arg(quoted(m_path)));
        // Lists are counted even when they end up in an array, whose numbers count() never sees:
        // [[1, 2], [3, 4]] costs three containers and no entries.
        if (++m_containers > kMaxEntries)
            throw ValueError(QStringLiteral("JSON file %1 holds too many lists and dictionaries").arg(quoted(m_path)));
        m_stack.emplace_back().object = object;
        return true;
    }

    void count() {
        if (++m_entries > kMaxEntries)
            throw ValueError(QStringLiteral("JSON file %1 holds too many entries outside number arrays").arg(quoted(m_path)));
    }

    // A finished part into the open list or dictionary, or as the document.
    bool put(Part part) {
        if (m_stack.empty()) {
            m_result = toValue(std::move(part));
            return true;
        }
        Frame& f = m_stack.back();
        if (f.object) {
            f.dict.insert(f.key, toValue(std::move(part)));
            return true;
        }
        const auto* value = std::get_if<Value>(&part);
        const auto* nest = std::get_if<Numbers>(&part);
        const bool number = value && isNumberOrNull(*value);
        switch (f.holds) {
        case Frame::Holds::Nothing:
            f.holds = number ? Frame::Holds::Numbers : nest ? Frame::Holds::Nests : Frame::Holds::Values;
            // The leading dimension starts at 0 and grows with each item. A first row of shape {2}
            // gives {0, 2} here and {1, 2} once it is appended.
            f.numbers.shape = {0};
            if (nest) f.numbers.shape.insert(f.numbers.shape.end(), nest->shape.begin(), nest->shape.end());
            break;
        case Frame::Holds::Numbers:
            // After toValues() the list holds Values, so the item at hand takes the branch below
            // and lands behind the converted ones.
            if (!number) toValues(f);
            break;
        case Frame::Holds::Nests:
            // Compares the new item's shape with the list's own minus its leading dimension: {2}
            // fits {5, 2}, but in [[1, 2], [3]] the {1} does not and the list turns into values.
            if (!nest || !std::equal(nest->shape.begin(), nest->shape.end(), f.numbers.shape.begin() + 1, f.numbers.shape.end()))
                toValues(f);
            break;
        case Frame::Holds::Values: break;
        }
        if (f.holds == Frame::Holds::Values) {
            count();
            f.items.push_back(toValue(std::move(part)));
            return true;
        }
        ++f.numbers.shape[0];
        if (number) f.numbers.add(*value);
        else f.numbers.append(*nest);
        return true;
    }

    // The list's numbers, or nests, as its first items: it holds something
    // else too.
    void toValues(Frame& f) {
        Numbers n = std::move(f.numbers);
        f.numbers = {};
        f.holds = Frame::Holds::Values;
        std::size_t integer = 0;
        if (n.shape.size() == 1) {
            for (std::size_t i = 0; i < n.values.size(); ++i) {
                // These numbers were not counted while they might still have become an array, so
                // they are counted now.
                count();
                f.items.push_back(n.scalar(i, integer));
            }
            return;
        }
        const Shape each(n.shape.begin() + 1, n.shape.end());
        // Numbers in one item: for shape {3, 2, 4} each item has shape {2, 4} and 8 values, and
        // item 2 starts at value 16. Items with two or more dimensions still become arrays in
        // toValue().
        const auto size = static_cast<std::size_t>(shapeSize(each));
        for (std::int64_t i = 0; i < n.shape[0]; ++i) {
            count();
            f.items.push_back(toValue(n.part(each, static_cast<std::size_t>(i) * size, size, integer)));
        }
    }

    Value toValue(Part part) {
        if (auto* v = std::get_if<Value>(&part)) return std::move(*v);
        const Numbers& n = std::get<Numbers>(part);
        // Only nests become arrays; a flat list such as [1, 2, 3] becomes a list of values and
        // keeps its integers and nulls. In an array every number is a double: [[1, 2], [3, null]]
        // gives 1, 2, 3, NaN.
        if (n.shape.size() > 1) {
            checkArrayBytes(n.shape, sizeof(double), m_path);
            ArrayBuilder b(DType::Float64, n.shape, Buffer::Uninitialized{});
            // Fills the whole uninitialized buffer, since the number of values equals the product
            // of the shape: put() adds one full item for each step of shape[0].
            std::memcpy(b.data<double>(), n.values.data(), n.values.size() * sizeof(double));
            return std::move(b).finish();
        }
        ValueList items;
        items.reserve(n.values.size());
        std::size_t integer = 0;
        for (std::size_t i = 0; i < n.values.size(); ++i) {
            count();
            items.push_back(n.scalar(i, integer));
        }
        return items;
    }

    // A reference, so the path must outlive the builder.
    const QString& m_path;
    std::vector<Frame> m_stack;
    Value m_result;
    QString m_error;
    std::int64_t m_containers = 0;
    std::int64_t m_entries = 0;
};

}  // namespace

Value parseJsonValues(const QByteArray& bytes, const QString& path) {
    Builder builder(path);
    // False comes only from parse_error(), which has set the message by then. Text left over after
    // the document is an error too.
    if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &builder))
        throw ValueError(QStringLiteral("JSON file %1 is not valid JSON: %2").arg(quoted(path), builder.error()));
    return builder.result();
}

}  // namespace qorvex::fileio
