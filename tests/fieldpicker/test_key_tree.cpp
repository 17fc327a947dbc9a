// Key tree lines of nested dictionaries and the depth, key, key path and value
// read back from them.
#include "LoadGroupDataDlg/LoadGroupDataDlg.h"

#include "qorvex/core/ndarray.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using qorvex::ArrayPtr;
using qorvex::DType;
using qorvex::NdArray;
using qorvex::Value;
using qorvex::ValueDict;
using qorvex::ValueList;
using Picker = LoadGroupDataClass;

// Leaves the depth and prefix arguments at their defaults, so the keys of `data` are written at
// depth 0, without branch glyphs. The list starts empty because the extractor appends.
QStringList linesOf(const ValueDict& data) {
    QStringList lines;
    Picker::_extract_keys_recursive(data, lines);
    return lines;
}

// An array of any size that shares one element, so long arrays cost nothing.
ArrayPtr broadcast(DType dtype, qorvex::Shape shape) {
    // Eight bytes hold one element of the types used here, and a zero stride per axis maps each
    // index to that element. The (500, 1024, 500) UInt16 volume below would otherwise need
    // 512,000,000 bytes.
    auto buffer = std::make_shared<qorvex::Buffer>(8);
    return NdArray::fromBuffer(dtype, shape, std::vector<std::int64_t>(shape.size(), 0), 0, buffer);
}

// The expected lines follow the order in which the keys are listed here, so they rely on ValueDict
// keeping insertion order.
ValueDict exampleTree() {
    return ValueDict{
        {"a", ValueDict{{"b", NdArray::zeros(DType::Float64, {10, 20})}, {"c", ValueDict{{"d", 5}}}}},
        {"e", NdArray::zeros(DType::UInt8, {3})},
    };
}

// `lines`, `depths` and `paths` run in parallel: entry i of each describes row i. `paths` holds
// what is read back from the lines, which can be shorter than the real keys, as "first.given" for
// "first name" and "given name".
struct TreeCase {
    const char* name;
    ValueDict data;
    QStringList lines;
    std::vector<int> depths;
    QStringList paths;
};

// A line is built from units of four characters. An ancestor below the top level adds a pipe unit
// if siblings follow it and four blanks if it is last; then comes the key's own branch glyph. So
// `d` below the last key `c` starts with blanks in the first case, but with a pipe in the second,
// where `f` follows `c`. Dictionaries carry their icon only at depth 0, and single values carry
// theirs only below it.
std::vector<TreeCase> treeCases() {
    // 23 characters with two line breaks, then 5000 more. The value must stay in one list entry: a
    // list with more rows than keys would shift the rows that the path search walks over.
    const QString longText = QStringLiteral("first line\nsecond line\n") + QString(5000, u'x');
    return {
        {"the documented example",
         exampleTree(),
         {"🗄️ a [dict, 2 items]", "├── 🔢 b [array float64, (10, 20)]", "└── c [dict, 1 items]",
          "    └── 🔢 d [int, 5]", "e [array uint8, (3,)]"},
         {0, 1, 1, 2, 0},
         {"a", "a.b", "a.c", "a.c.d", "e"}},
        {"a parent that is not last carries a pipe below it",
         ValueDict{{"a", ValueDict{{"b", NdArray::zeros(DType::Float64, {10, 20})},
                                   {"c", ValueDict{{"d", 5}}},
                                   {"f", "x"}}}},
         {"🗄️ a [dict, 3 items]", "├── 🔢 b [array float64, (10, 20)]", "├── c [dict, 1 items]",
          "│   └── 🔢 d [int, 5]", "└── 🔢 f [str, x]"},
         {0, 1, 1, 2, 1},
         {"a", "a.b", "a.c", "a.c.d", "a.f"}},
        {"four levels mixing last and inner keys",
         ValueDict{{"r", ValueDict{{"x", ValueDict{{"y", ValueDict{{"z", 1}}}, {"w", 2}}},
                                   {"v", ValueDict{{"u", ValueDict{{"t", 3}}}}}}}},
         {"🗄️ r [dict, 2 items]", "├── x [dict, 2 items]", "│   ├── y [dict, 1 items]", "│   │   └── 🔢 z [int, 1]",
          "│   └── 🔢 w [int, 2]", "└── v [dict, 1 items]", "    └── u [dict, 1 items]", "        └── 🔢 t [int, 3]"},
         {0, 1, 2, 3, 2, 1, 2, 3},
         {"r", "r.x", "r.x.y", "r.x.y.z", "r.x.w", "r.v", "r.v.u", "r.v.u.t"}},
        {"an empty dictionary has no lines", ValueDict{}, {}, {}, {}},
        {"empty containers",
         ValueDict{{"meta", ValueDict{}},
                   {"a", ValueDict{{"e", ValueDict{}}, {"f", ValueList{}}, {"g", ""}}},
                   {"none", NdArray::zeros(DType::Float32, {0, 3})}},
         {"🗄️ meta [dict, 0 items]", "🗄️ a [dict, 3 items]", "├── e [dict, 0 items]", "├── 🔢 f [list, []]",
          "└── 🔢 g [str, ]", "none [array float32, (0, 3)]"},
         {0, 0, 1, 1, 1, 0},
         {"meta", "a", "a.e", "a.f", "a.g", "none"}},
        {"single values at the top have neither icon nor glyph",
         ValueDict{{"n", 5}, {"x", 0.5}, {"big", 1e16}, {"flag", false}, {"nothing", Value()}, {"eye", "OD"},
                   {"null array", ArrayPtr()}},
         {"n [int, 5]", "x [float, 0.5]", "big [float, 1e+16]", "flag [bool, False]", "nothing [NoneType, None]",
          "eye [str, OD]", "null array [NoneType, None]"},
         {0, 0, 0, 0, 0, 0, 0},
         {"n", "x", "big", "flag", "nothing", "eye", "null"}},
        {"lists are single values written whole",
         ValueDict{{"cells", ValueList{1, 2.5, "it's", Value(), true, ValueList{}, ValueDict{{"k", 1}},
                                       NdArray::zeros(DType::Int32, {2})}},
                   {"s", ValueDict{{"names", ValueList{"a\tb", "c"}}}}},
         {"cells [list, [1, 2.5, \"it's\", None, True, [], {'k': 1}, array(shape=(2,), dtype=int32)]]",
          "🗄️ s [dict, 1 items]", "└── 🔢 names [list, ['a\\tb', 'c']]"},
         {0, 0, 1},
         {"cells", "s", "s.names"}},
        {"long arrays show their shape only",
         ValueDict{{"volume", broadcast(DType::UInt16, {500, 1024, 500})},
                   {"g", ValueDict{{"flat", broadcast(DType::Float32, {100000000})},
                                   {"scalar", NdArray::zeros(DType::Float64, {})},
                                   {"mask", broadcast(DType::Bool, {2, 2})}}}},
         {"volume [array uint16, (500, 1024, 500)]", "🗄️ g [dict, 3 items]",
          "├── 🔢 flat [array float32, (100000000,)]", "├── 🔢 scalar [array float64, ()]",
          "└── 🔢 mask [array bool, (2, 2)]"},
         {0, 0, 1, 1, 1},
         {"volume", "g", "g.flat", "g.scalar", "g.mask"}},
        {"a long text with line breaks stays whole in one line",
         ValueDict{{"note", longText}},
         {"note [str, " + longText + "]"},
         {0},
         {"note"}},
        {"non-ASCII keys",
         ValueDict{{"Grüße", ValueDict{{"眼底", NdArray::zeros(DType::Int16, {2, 2})}, {"👁", 1}}}, {"αβγ", 2}},
         {"🗄️ Grüße [dict, 2 items]", "├── 🔢 眼底 [array int16, (2, 2)]", "└── 🔢 👁 [int, 1]", "αβγ [int, 2]"},
         {0, 1, 1, 0},
         {"Grüße", "Grüße.眼底", "Grüße.👁", "αβγ"}},
        {"keys with dots and slashes",
         ValueDict{{"oct/raw", NdArray::zeros(DType::UInt8, {2})}, {"scan.v2", ValueDict{{"a.b", 1}, {"c/d", 2}}}},
         {"oct/raw [array uint8, (2,)]", "🗄️ scan.v2 [dict, 2 items]", "├── 🔢 a.b [int, 1]", "└── 🔢 c/d [int, 2]"},
         {0, 0, 1, 1},
         {"oct/raw", "scan.v2", "scan.v2.a.b", "scan.v2.c/d"}},
        {"keys with blanks give their first word",
         ValueDict{{"first name", ValueDict{{"given name", "Ada"}}}},
         {"🗄️ first name [dict, 1 items]", "└── 🔢 given name [str, Ada]"},
         {0, 1},
         {"first", "first.given"}},
    };
}

TEST(KeyTree, LinesDepthsAndKeyPaths) {
    for (const auto& c : treeCases()) {
        SCOPED_TRACE(c.name);
        const QStringList lines = linesOf(c.data);
        // Stops the test on a mismatch, since the loop below indexes the expected values by row.
        ASSERT_EQ(lines, c.lines);
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(c.depths.size()));
        for (int row = 0; row < lines.size(); ++row) {
            SCOPED_TRACE(lines[row].toStdString());
            const int depth = Picker::_calculate_tree_depth(lines[row]);
            EXPECT_EQ(depth, c.depths[static_cast<std::size_t>(row)]);
            const QString key = Picker::_extract_key_from_tree_line(lines[row]);
            // The path comes from the key and depth just read plus the rows above. In the first
            // case row 3 gives key `d` at depth 2; the nearest row above at depth 1 is `c`, not
            // `b`, and the one at depth 0 is `a`, which makes "a.c.d".
            EXPECT_EQ(Picker::_build_key_path(row, key, depth, lines), c.paths[row]);
        }
    }
}

// An existing entry neither moves nor affects the glyphs: `x` is still written as a top-level key.
TEST(KeyTree, KeysAreAppendedAfterWhatTheListHolds) {
    QStringList lines{"kept"};
    Picker::_extract_keys_recursive(ValueDict{{"x", 1}}, lines);
    EXPECT_EQ(lines, (QStringList{"kept", "x [int, 1]"}));
    // Written below a parent at depth 2 whose own parent is not last.
    QStringList nested;
    // The prefix holds the units of the ancestors below the top level, one fewer than the depth,
    // because the key adds its own glyph: one pipe unit and the branch make depth 2 for `y`. As
    // `y` is last, its child `z` gets the pipe unit, then four blanks, then its branch.
    Picker::_extract_keys_recursive(ValueDict{{"y", ValueDict{{"z", 1}}}}, nested, 2, {"│   "});
    EXPECT_EQ(nested, (QStringList{"│   └── y [dict, 1 items]", "│       └── 🔢 z [int, 1]"}));
}

// Depth is the number of whole units at the very start of the line. Counting ends at the first
// text that is no unit, so a glyph after a tab adds nothing, while eight blanks and a branch give
// 3.
TEST(KeyTree, DepthOfLine) {
    const struct {
        QString line;
        int depth;
    } rows[] = {
        {"", 0},
        {"abc [int, 1]", 0},
        {"🗄️ a [dict, 2 items]", 0},
        {"├── b", 1},
        {"└── 🔢 b", 1},
        {"│   └── x", 2},
        {"        └── x", 3},
        {"    x", 1},             // a unit without a glyph still counts
        {"│  x", 0},              // not a whole unit
        {"├──x", 0},              // glyph without its blank
        {"│   │   │   ├── x", 4},
        {"\t└── x", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(Picker::_calculate_tree_depth(r.line), r.depth) << r.line.toStdString();
}

// Tree pieces are removed first, then white space is trimmed at both ends, then the rest is cut at
// the first plain blank. A piece includes its trailing blank, which is why "k🔢 ey" closes up to
// "key". The U+001C row needs wider trimming than QString::trimmed, which does not count that
// character as white space.
TEST(KeyTree, KeyOfLine) {
    const struct {
        QString line;
        QString key;
    } rows[] = {
        {"", ""},
        {"    ", ""},
        {"├── ", ""},
        {"🗄️ a [dict, 2 items]", "a"},
        {"│   │   └── 🔢 z [int, 1]", "z"},
        {"first name [int, 1]", "first"},
        {"  padded", "padded"},
        {"\u3000wide\u2003blank", "wide\u2003blank"},  // Unicode white space trims, only U+0020 cuts
        {"x\x1c", "x"},
        {"眼底 [array int16, (2, 2)]", "眼底"},
        {"a.b [int, 1]", "a.b"},
        {"k🔢 ey", "key"},  // tree pieces go wherever they stand
    };
    for (const auto& r : rows) EXPECT_EQ(Picker::_extract_key_from_tree_line(r.line), r.key) << r.line.toStdString();
}

// For row 2 the search passes the keyless row at depth 1 and still reaches `a`, giving "a.z"
// rather than "a..z". At depth 0 there is no parent to look for, so the key is the path. For row 9
// at depth 1, the rows at depths 2 and 1 cannot be parents, so `a` is again the first match.
TEST(KeyTree, KeyPathSkipsAncestorRowsWithoutKey) {
    const QStringList lines{"🗄️ a [dict, 1 items]", "├── ", "│   └── z [int, 1]"};
    EXPECT_EQ(Picker::_build_key_path(2, "z", 2, lines), "a.z");
    EXPECT_EQ(Picker::_build_key_path(0, "a", 0, lines), "a");
    // A row past the end of the list walks from the last line.
    EXPECT_EQ(Picker::_build_key_path(9, "q", 1, lines), "a.q");
}

// The path is split at each dot and every part must name a key in a dictionary. An empty path is
// one empty part and so finds the key "", while "a..b" fails on the empty part below `a`.
TEST(KeyTree, NestedValueLookup) {
    const auto b = NdArray::zeros(DType::Float64, {10, 20});
    const Value data = ValueDict{
        {"a", ValueDict{{"b", b}, {"c", ValueDict{{"d", 5}}}}},
        {"oct/raw", 7},
        {"scan.v2", ValueDict{{"x", 1}}},
        {"", "empty key"},
        {"眼底", ValueDict{{"👁", 3}}},
        {"nothing", Value()},
    };
    const struct {
        QString path;
        std::optional<Value> value;
    } rows[] = {
        {"a.b", Value(b)},
        {"a.c", Value(ValueDict{{"d", 5}})},
        {"a.c.d", Value(5)},
        {"a", data.asDict().at("a")},
        {"a.b.x", std::nullopt},  // through an array
        {"a.c.d.e", std::nullopt},
        {"a.z", std::nullopt},
        {"oct/raw", Value(7)},
        {"scan.v2.x", std::nullopt},  // the dot in the key splits it
        {"scan", std::nullopt},
        {"", Value("empty key")},
        {"a..b", std::nullopt},
        {"眼底.👁", Value(3)},
        {"nothing", Value()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        const auto found = Picker::_get_nested_value(data, r.path);
        // A missing path gives no value, whereas a key that holds None gives a present, empty
        // Value. Comparing presence first keeps "a.z" and "nothing" apart and guards the
        // dereference below.
        ASSERT_EQ(found.has_value(), r.value.has_value());
        if (found) {
            EXPECT_TRUE(*found == *r.value);
        }
    }
    // A root that is no dictionary has nothing to look up, and an empty path does not return the
    // root itself.
    EXPECT_FALSE(Picker::_get_nested_value(Value(b), "a"));
    EXPECT_FALSE(Picker::_get_nested_value(Value(ValueDict{}), ""));
}

// Random trees with plain keys: every line reads back the depth it was written
// at, its key, and a key path that leads to the value it was written for.
struct Generated {
    ValueDict data;
    // Entry i of these three lists belongs to line i: a parent comes directly before its
    // descendants, as in the extracted lines.
    std::vector<int> depths;
    QStringList paths;
    std::vector<Value> values;
};

// Records each key in `out` while building the dictionary, and never touches `out.data`, which the
// caller sets from the result.
ValueDict randomDict(std::mt19937& rng, int depth, const QString& prefix, Generated& out) {
    ValueDict d;
    // The top level has at least one key; deeper dictionaries may be empty.
    const int n = std::uniform_int_distribution<int>(depth == 0 ? 1 : 0, 4)(rng);
    for (int i = 0; i < n; ++i) {
        // Keys must hold no dots or blanks, or the path would not read back. The index keeps them
        // unique within a dictionary, but names repeat between branches, so a path built from the
        // wrong parent does not match.
        const QString key = QStringLiteral("k%1_%2").arg(depth).arg(i);
        const QString path = prefix.isEmpty() ? key : prefix + u'.' + key;
        // Kinds 2 and 3 both make a dictionary, half of the draws. At depth 5 just 0 and 1 remain,
        // which ends the recursion.
        const int kind = std::uniform_int_distribution<int>(0, depth < 5 ? 3 : 1)(rng);
        // The entry is reserved before the recursion so that the parent precedes its children. An
        // index is kept because the recursion appends to `values`, which can invalidate a
        // reference.
        const std::size_t at = out.paths.size();
        out.depths.push_back(depth);
        out.paths << path;
        out.values.emplace_back();
        Value v;
        if (kind == 0) v = NdArray::zeros(DType::UInt8, {i + 1, 2});
        else if (kind == 1) v = QStringLiteral("t%1").arg(i);
        else v = randomDict(rng, depth + 1, path, out);
        out.values[at] = v;
        d.insert(key, v);
    }
    return d;
}

TEST(KeyTree, GeneratedTreesReadBack) {
    // The fixed seed repeats the same trees with the same standard library; another library may
    // map the engine's numbers to different ones. The trials share the engine, so each tree
    // depends on the draws before it.
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 200; ++trial) {
        Generated g;
        g.data = randomDict(rng, 0, QString(), g);
        const QStringList lines = linesOf(g.data);
        ASSERT_EQ(lines.size(), g.paths.size());
        const Value root(g.data);
        for (int row = 0; row < lines.size(); ++row) {
            const int depth = Picker::_calculate_tree_depth(lines[row]);
            const QString key = Picker::_extract_key_from_tree_line(lines[row]);
            ASSERT_EQ(depth, g.depths[static_cast<std::size_t>(row)]) << lines[row].toStdString();
            // The last dotted part is the key itself: "k0_1.k1_2" gives "k1_2".
            ASSERT_EQ(key, g.paths[row].section(u'.', -1));
            const QString path = Picker::_build_key_path(row, key, depth, lines);
            ASSERT_EQ(path, g.paths[row]);
            const auto value = Picker::_get_nested_value(root, path);
            ASSERT_TRUE(value);
            ASSERT_TRUE(*value == g.values[static_cast<std::size_t>(row)]);
        }
    }
}

}  // namespace
