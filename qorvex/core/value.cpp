/*
 * Implements an insertion-ordered dictionary and the comparison and conversion of dynamically
 * typed values. The dictionary keeps keys and values in parallel sequences, with a hash from key
 * to position, so every change must leave all three in step. Lookups go through the hash, and
 * insertion goes through operator[]. Equality recurses through lists and dictionaries down to
 * arrays, which are compared by content.
 */
#include "qorvex/core/value.h"

#include "qorvex/core/errors.h"

#include <cstring>

namespace qorvex {

// ---- ValueDict -------------------------------------------------------------

ValueDict::ValueDict(std::initializer_list<std::pair<QString, Value>> items) {
    // A repeated key keeps its first position and takes the last value.
    for (const auto& [k, v] : items) insert(k, v);
}

int ValueDict::indexOf(const QString& key) const { return m_index.value(key, -1); }

const Value* ValueDict::find(const QString& key) const {
    const int i = indexOf(key);
    return i < 0 ? nullptr : &m_values[static_cast<std::size_t>(i)];
}

// The pointer refers into m_values, so adding or removing a key can invalidate it.
Value* ValueDict::find(const QString& key) {
    const int i = indexOf(key);
    return i < 0 ? nullptr : &m_values[static_cast<std::size_t>(i)];
}

const Value& ValueDict::at(const QString& key) const {
    if (const Value* v = find(key)) return *v;
    throw HostError(QStringLiteral("missing key '%1'").arg(key));
}

Value ValueDict::value(const QString& key) const {
    const Value* v = find(key);
    return v ? *v : Value();
}

Value& ValueDict::operator[](const QString& key) {
    if (Value* v = find(key)) return *v;
    // size() counts m_keys, so the position must be recorded before the key is appended.
    m_index.insert(key, size());
    m_keys.append(key);
    m_values.emplace_back();
    return m_values.back();
}

// v is taken by value, so a value from this same dictionary is already copied before m_values can
// reallocate.
void ValueDict::insert(const QString& key, Value v) { (*this)[key] = std::move(v); }

bool ValueDict::remove(const QString& key) {
    const int i = indexOf(key);
    if (i < 0) return false;
    m_keys.removeAt(i);
    m_values.erase(m_values.begin() + i);
    m_index.remove(key);
    // Later entries moved down one place: removing b from a, b, c, d gives c position 1 and d
    // position 2.
    for (int j = i; j < size(); ++j) m_index[m_keys[j]] = j;
    return true;
}

void ValueDict::clear() {
    m_keys.clear();
    m_values.clear();
    m_index.clear();
}

// A negative index turns into a huge unsigned one, so at() throws for it too.
const Value& ValueDict::valueAt(int i) const { return m_values.at(static_cast<std::size_t>(i)); }
Value& ValueDict::valueAt(int i) { return m_values.at(static_cast<std::size_t>(i)); }

bool ValueDict::operator==(const ValueDict& other) const {
    // Order matters: the same pairs inserted in another order compare unequal.
    return m_keys == other.m_keys && m_values == other.m_values;
}

// ---- Value -----------------------------------------------------------------

double Value::toDouble() const {
    switch (kind()) {
    case Kind::Bool: return asBool() ? 1.0 : 0.0;
    // Integers beyond 2^53 in magnitude may be rounded.
    case Kind::Int: return static_cast<double>(asInt());
    case Kind::Double: return asDouble();
    default: throw HostError(QStringLiteral("expected a number, got %1").arg(typeName()));
    }
}

bool arraysEqual(const NdArray& a, const NdArray& b) {
    if (a.shape() != b.shape() || a.dtype() != b.dtype()) return false;
    if (&a == &b) return true;
    // Strided views are copied into C order first, so that one memcmp covers all elements; it
    // compares bits, so identical NaNs match while 0.0 and -0.0 differ.
    const auto ca = a.contiguous();
    const auto cb = b.contiguous();
    return visitDType(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return std::memcmp(ca->origin<T>(), cb->origin<T>(), static_cast<std::size_t>(ca->size()) * sizeof(T)) == 0;
    });
}

bool Value::operator==(const Value& other) const {
    // Kinds are never converted, so int 1 differs from double 1.0, and a null differs from an
    // empty array pointer.
    if (kind() != other.kind()) return false;
    // The variant's own comparison would only compare array pointers, not elements.
    if (isArray()) {
        const auto& a = asArray();
        const auto& b = other.asArray();
        if (!a || !b) return !a && !b;
        return arraysEqual(*a, *b);
    }
    return m_v == other.m_v;
}

QString Value::typeName() const {
    switch (kind()) {
    case Kind::Null: return QStringLiteral("NoneType");
    case Kind::Bool: return QStringLiteral("bool");
    case Kind::Int: return QStringLiteral("int");
    case Kind::Double: return QStringLiteral("float");
    case Kind::Text: return QStringLiteral("str");
    case Kind::Array: return QStringLiteral("ndarray");
    case Kind::List: return QStringLiteral("list");
    case Kind::Dict: return QStringLiteral("dict");
    }
    return QString();
}

}  // namespace qorvex
