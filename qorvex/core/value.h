#pragma once
// Value: a dynamically typed tree for file contents, workspace variables and
// foreign payloads. Null, bool, int64, double, text, array, list, or a
// dictionary that keeps its keys in insertion order. Values copy like values;
// arrays inside are shared (they are immutable).

#include "qorvex/core/ndarray.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <variant>
#include <vector>

namespace qorvex {

class Value;
using ValueList = std::vector<Value>;

// Dictionary with Python's ordering rules: a new key goes to the end, an
// existing key keeps its place and takes the new value.
class ValueDict {
public:
    ValueDict() = default;
    ValueDict(std::initializer_list<std::pair<QString, Value>> items);

    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    const Value* find(const QString& key) const;
    Value* find(const QString& key);
    const Value& at(const QString& key) const;  // throws HostError when missing
    Value value(const QString& key) const;      // null when missing
    Value& operator[](const QString& key);      // inserts null at the end when missing
    void insert(const QString& key, Value v);
    bool remove(const QString& key);
    void clear();

    int size() const { return static_cast<int>(m_keys.size()); }
    bool isEmpty() const { return m_keys.empty(); }
    const QStringList& keys() const { return m_keys; }
    const QString& keyAt(int i) const { return m_keys[i]; }
    const Value& valueAt(int i) const;
    Value& valueAt(int i);

    bool operator==(const ValueDict& other) const;

private:
    int indexOf(const QString& key) const;
    QStringList m_keys;
    std::vector<Value> m_values;
    QHash<QString, int> m_index;  // the position of each key
};

class Value {
public:
    enum class Kind { Null, Bool, Int, Double, Text, Array, List, Dict };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_v(b) {}
    Value(int i) : m_v(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : m_v(i) {}
    Value(double d) : m_v(d) {}
    Value(const char* s) : m_v(QString::fromUtf8(s)) {}
    Value(QString s) : m_v(std::move(s)) {}
    Value(ArrayPtr a) : m_v(std::move(a)) {}
    Value(ValueList l) : m_v(std::move(l)) {}
    Value(ValueDict d) : m_v(std::move(d)) {}

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null || (isArray() && !asArray()); }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isInt() || isDouble() || isBool(); }
    bool isText() const { return kind() == Kind::Text; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isList() const { return kind() == Kind::List; }
    bool isDict() const { return kind() == Kind::Dict; }

    bool asBool() const { return std::get<bool>(m_v); }
    std::int64_t asInt() const { return std::get<std::int64_t>(m_v); }
    double asDouble() const { return std::get<double>(m_v); }
    double toDouble() const;  // any number; throws HostError otherwise
    const QString& asText() const { return std::get<QString>(m_v); }
    const ArrayPtr& asArray() const { return std::get<ArrayPtr>(m_v); }
    const ValueList& asList() const { return std::get<ValueList>(m_v); }
    ValueList& asList() { return std::get<ValueList>(m_v); }
    const ValueDict& asDict() const { return std::get<ValueDict>(m_v); }
    ValueDict& asDict() { return std::get<ValueDict>(m_v); }

    // Deep equality; arrays compare by shape, type and elements.
    bool operator==(const Value& other) const;

    // Short Python-like type name for messages: "ndarray", "dict", "str", ...
    QString typeName() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, ArrayPtr, ValueList, ValueDict> m_v;
};

// Element-wise equality of two arrays (same shape and values, any strides).
bool arraysEqual(const NdArray& a, const NdArray& b);

}  // namespace qorvex
