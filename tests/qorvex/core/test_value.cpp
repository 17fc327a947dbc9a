/*
 * Fixes how Value and the ordered ValueDict behave: key order, absent keys, what a copy shares
 * with its source, and when two values are equal.
 */
#include "qorvex/core/errors.h"
#include "qorvex/core/value.h"

#include <gtest/gtest.h>

using namespace qorvex;

TEST(ValueDict, KeepsInsertionOrderLikeAPythonDict) {
    ValueDict d;
    d.insert("b", 1);
    d.insert("a", 2.5);
    d.insert("c", "text");
    d.insert("b", 3);  // existing key keeps its place, takes the value
    EXPECT_EQ(d.keys(), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(d.at("b").asInt(), 3);
    EXPECT_TRUE(d.remove("a"));
    EXPECT_FALSE(d.remove("a"));
    // Writing through operator[] to an absent key appends it, so z comes last.
    d["z"] = ValueList{1, "x"};
    EXPECT_EQ(d.keys(), (QStringList{"b", "c", "z"}));
    EXPECT_TRUE(d.value("missing").isNull());
    EXPECT_THROW(d.at("missing"), HostError);
}

TEST(Value, CopiesAreIndependentButShareArrays) {
    auto arr = NdArray::zeros(DType::UInt8, {2, 2});
    Value v = ValueDict{{"vol", arr}, {"meta", ValueDict{{"n", 1}}}};
    Value copy = v;
    copy.asDict()["meta"].asDict().insert("n", 2);
    EXPECT_EQ(v.asDict().at("meta").asDict().at("n").asInt(), 1);
    // Compares pointers: the copy holds the same array object, although its nested dict is its
    // own.
    EXPECT_EQ(copy.asDict().at("vol").asArray(), arr);
    EXPECT_TRUE(v == v);
    EXPECT_FALSE(v == copy);
}

TEST(Value, EqualityComparesArrayContentsAndKinds) {
    auto a = NdArray::fromVector<int>({2, 2}, {1, 2, 3, 4});
    // The buffer holds 1, 3, 2, 4 and reads as 1, 2, 3, 4 through the transpose, so equality has
    // to follow strides, not raw memory.
    auto b = NdArray::fromVector<int>({2, 2}, {1, 3, 2, 4})->transpose({1, 0});
    EXPECT_TRUE(Value(a) == Value(b));
    EXPECT_FALSE(Value(a) == Value(a->flip(0)));
    EXPECT_FALSE(Value(1) == Value(1.0));
    EXPECT_EQ(Value(1).toDouble(), 1.0);
    EXPECT_THROW(Value("x").toDouble(), HostError);
    EXPECT_TRUE(Value(ArrayPtr()).isNull());
    EXPECT_EQ(Value(a).typeName(), "ndarray");
}
