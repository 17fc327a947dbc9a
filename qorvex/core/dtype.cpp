/*
 * Answers questions about an element type's size, name and kind, the first two from one table that
 * also serves the lookup by name.
 */
#include "qorvex/core/dtype.h"

#include <array>

namespace qorvex {

namespace {
struct DTypeInfo {
    DType dtype;
    const char* name;
    std::size_t size;
};
// The rows must stay in the order of the DType enum, because info() uses the enum value as the
// index.
constexpr std::array<DTypeInfo, 11> kInfo{{
    {DType::Bool, "bool", 1},      {DType::Int8, "int8", 1},       {DType::UInt8, "uint8", 1},
    {DType::Int16, "int16", 2},    {DType::UInt16, "uint16", 2},   {DType::Int32, "int32", 4},
    {DType::UInt32, "uint32", 4},  {DType::Int64, "int64", 8},     {DType::UInt64, "uint64", 8},
    {DType::Float32, "float32", 4}, {DType::Float64, "float64", 8},
}};
const DTypeInfo& info(DType d) { return kInfo[static_cast<std::size_t>(d)]; }
}  // namespace

std::size_t dtypeSize(DType d) { return info(d).size; }
const char* dtypeName(DType d) { return info(d).name; }
bool isFloating(DType d) { return d == DType::Float32 || d == DType::Float64; }
bool isInteger(DType d) { return !isFloating(d) && d != DType::Bool; }

// The match is exact and case-sensitive: "uint16" is found, "UInt16" gives none.
std::optional<DType> dtypeFromName(std::string_view name) {
    for (const auto& i : kInfo)
        if (name == i.name) return i.dtype;
    return std::nullopt;
}

}  // namespace qorvex
