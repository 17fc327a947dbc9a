/*
 * Names the element types and ties each to its C++ type in both directions, through templates at
 * compile time and through visitDType for a type known only at run time. Callers hand visitDType a
 * generic callable, which is compiled for every type and run for one. A new type needs an entry in
 * the enum, the traits, dtypeOf, visitDType and the table behind dtypeSize().
 */
#pragma once
// Element types of n-dimensional arrays, with NumPy's names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qorvex {

// The order is fixed by the table in dtype.cpp, which is indexed by these values.
enum class DType { Bool, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float32, Float64 };

// Declared without a body, so using a type that has no specialisation fails to compile.
template <DType D> struct DTypeTraits;
template <> struct DTypeTraits<DType::Bool> { using type = bool; };
template <> struct DTypeTraits<DType::Int8> { using type = std::int8_t; };
template <> struct DTypeTraits<DType::UInt8> { using type = std::uint8_t; };
template <> struct DTypeTraits<DType::Int16> { using type = std::int16_t; };
template <> struct DTypeTraits<DType::UInt16> { using type = std::uint16_t; };
template <> struct DTypeTraits<DType::Int32> { using type = std::int32_t; };
template <> struct DTypeTraits<DType::UInt32> { using type = std::uint32_t; };
template <> struct DTypeTraits<DType::Int64> { using type = std::int64_t; };
template <> struct DTypeTraits<DType::UInt64> { using type = std::uint64_t; };
template <> struct DTypeTraits<DType::Float32> { using type = float; };
template <> struct DTypeTraits<DType::Float64> { using type = double; };

template <class T> constexpr DType dtypeOf() {
    // Types must match exactly; const double, for instance, reaches the static_assert. Its
    // condition depends on T, so it fires only when that last branch is instantiated.
    if constexpr (std::is_same_v<T, bool>) return DType::Bool;
    else if constexpr (std::is_same_v<T, std::int8_t>) return DType::Int8;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return DType::UInt8;
    else if constexpr (std::is_same_v<T, std::int16_t>) return DType::Int16;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return DType::UInt16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return DType::Int32;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return DType::UInt32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return DType::Int64;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return DType::UInt64;
    else if constexpr (std::is_same_v<T, float>) return DType::Float32;
    else if constexpr (std::is_same_v<T, double>) return DType::Float64;
    else static_assert(!sizeof(T), "not an array element type");
}

// Calls f(std::type_identity<T>{}) with T the C++ type of `d`.
template <class F> decltype(auto) visitDType(DType d, F&& f) {
    // The callable must return the same type for every element type, since the return type is
    // deduced from all branches.
    switch (d) {
    case DType::Bool: return f(std::type_identity<bool>{});
    case DType::Int8: return f(std::type_identity<std::int8_t>{});
    case DType::UInt8: return f(std::type_identity<std::uint8_t>{});
    case DType::Int16: return f(std::type_identity<std::int16_t>{});
    case DType::UInt16: return f(std::type_identity<std::uint16_t>{});
    case DType::Int32: return f(std::type_identity<std::int32_t>{});
    case DType::UInt32: return f(std::type_identity<std::uint32_t>{});
    case DType::Int64: return f(std::type_identity<std::int64_t>{});
    case DType::UInt64: return f(std::type_identity<std::uint64_t>{});
    case DType::Float32: return f(std::type_identity<float>{});
    // Float64 leaves the switch for the return below, so every path returns a value.
    case DType::Float64: break;
    }
    return f(std::type_identity<double>{});
}

std::size_t dtypeSize(DType d);
bool isFloating(DType d);
bool isInteger(DType d);  // signed or unsigned, not bool
// NumPy's short name: "uint16", "float32", "bool", ...
const char* dtypeName(DType d);
std::optional<DType> dtypeFromName(std::string_view name);

}  // namespace qorvex
