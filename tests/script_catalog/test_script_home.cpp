// The loader folder, the name rule and the template.

#include "loader_folder_fixture.h"

#include "utils/script_catalog.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;
using script_home::sanitize_loader_name;

namespace {

// Masking with 07777 keeps the set-id and sticky bits beside the nine permission bits, so a
// comparison with 0700 also fails when one of those is set. A failed stat gives -1, which matches
// no mode; a missing path then can't pass for one with mode 0. stat follows symbolic links, so the
// mode is that of the target.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

struct NameCase {
    const char* input;
    const char* expected;
};

class SanitizeLoaderName : public ::testing::TestWithParam<NameCase> {};

// Both strings go through fromUtf8 because the table holds raw UTF-8 bytes; another decoding would
// split the Greek, the umlauts and the emoji into several characters.
TEST_P(SanitizeLoaderName, FollowsTheRules) {
    EXPECT_EQ(sanitize_loader_name(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().expected));
}

// Replacement comes before the other two rules: "-1" becomes "_1" and needs no x in front, and "
// class" becomes "_class", which is no keyword. The emoji is two UTF-16 units but one code point,
// so it gives one underscore. The combining accent after "e" is not a word character, while
// superscript two and the Arabic digit count as leading digits. The keyword check is
// case-sensitive and leaves out soft keywords such as match. The literal is split before "abc"
// because a hex escape would otherwise swallow those letters too.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeLoaderName,
    ::testing::Values(NameCase{"", "x"}, NameCase{"   ", "___"}, NameCase{"my-file.v2", "my_file_v2"},
                      NameCase{"my loader", "my_loader"}, NameCase{"Grüße", "Grüße"}, NameCase{"αβ", "αβ"},
                      NameCase{"e\xcc\x81", "e_"}, NameCase{"a\xf0\x9f\x98\x80", "a_"}, NameCase{"1abc", "x1abc"},
                      NameCase{"\xc2\xb2" "abc", "x\xc2\xb2" "abc"}, NameCase{"\xd9\xa3", "x\xd9\xa3"},
                      NameCase{"-1", "_1"}, NameCase{"class", "class_"}, NameCase{"import", "import_"},
                      NameCase{"None", "None_"}, NameCase{"True", "True_"}, NameCase{"match", "match"},
                      NameCase{"print", "print"}, NameCase{"_", "_"}, NameCase{"Class", "Class"},
                      NameCase{"cl-ass", "cl_ass"}, NameCase{" class", "_class"}));

TEST(SanitizeLoaderNameRules, WordCharactersAndDigitsAreThoseOfTheInterpreter) {
    // Every code point but the surrogates, classified by Python's re "\w" and
    // str.isdigit, against the rules' C++ side one character at a time.
    std::vector<std::uint32_t> pythonWords, pythonDigits;
    {
        // The lock is declared before the dict, so the dict is released while the lock is still
        // held. The lists are cast to C++ vectors inside the block, since nothing of Python may be
        // touched after it.
        qorvex::python::GilLock gil;
        // Both lists come out in ascending order because chars is built from a range; the set
        // differences below need sorted input.
        const py::dict scope = pytest::run(
            "import re\n"
            "chars = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]\n"
            "words = [ord(c) for c in chars if re.match(r'\\w', c)]\n"
            "digits = [ord(c) for c in chars if c.isdigit() and re.match(r'\\w', c)]\n");
        pythonWords = scope["words"].cast<std::vector<std::uint32_t>>();
        pythonDigits = scope["digits"].cast<std::vector<std::uint32_t>>();
    }
    // Filled in the loop's ascending order, so these two are sorted as set_difference requires.
    std::vector<std::uint32_t> words, digits;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Lone surrogates are no characters and the Python list leaves them out as well; the two
        // sides must cover the same code points.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // (QString::fromUcs4 would drop U+FEFF as a byte-order mark.)
        const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
        // Code points from U+10000 up take two UTF-16 units, below that one. The pair is computed
        // for every c but used only for the upper range.
        const QString one = c < 0x10000 ? QString(QChar(static_cast<char16_t>(c))) : QString(pair, 2);
        // The prefix "zz" keeps the character away from the first position, where the digit rule
        // applies, and keeps the whole from being a keyword. What is left is the replacement rule
        // alone: the text comes back unchanged exactly when the character counts as a word
        // character.
        if (sanitize_loader_name(QLatin1String("zz") + one) == QLatin1String("zz") + one) words.push_back(static_cast<std::uint32_t>(c));
        // Alone, the character stands first. A digit comes back as "x" plus itself, a letter
        // unchanged, and a character that is not a word character as an underscore, so only digits
        // match.
        if (sanitize_loader_name(one) == QLatin1Char('x') + one) digits.push_back(static_cast<std::uint32_t>(c));
    }
    std::vector<std::uint32_t> onlyHere, onlyPython;
    // The difference is taken in both directions, because a code point missing on one side and one
    // too many there call for different changes to the rules.
    std::set_difference(words.begin(), words.end(), pythonWords.begin(), pythonWords.end(), std::back_inserter(onlyHere));
    std::set_difference(pythonWords.begin(), pythonWords.end(), words.begin(), words.end(), std::back_inserter(onlyPython));
    // The count is written before std::hex and so in decimal; the code point after it is in
    // hexadecimal.
    EXPECT_TRUE(onlyHere.empty()) << onlyHere.size() << " code points are word characters here only, first U+" << std::hex
                                  << (onlyHere.empty() ? 0 : onlyHere.front());
    EXPECT_TRUE(onlyPython.empty()) << onlyPython.size() << " code points are word characters in Python only, first U+"
                                    << std::hex << (onlyPython.empty() ? 0 : onlyPython.front());
    std::vector<std::uint32_t> digitsHere, digitsPython;
    std::set_difference(digits.begin(), digits.end(), pythonDigits.begin(), pythonDigits.end(), std::back_inserter(digitsHere));
    std::set_difference(pythonDigits.begin(), pythonDigits.end(), digits.begin(), digits.end(), std::back_inserter(digitsPython));
    EXPECT_TRUE(digitsHere.empty()) << digitsHere.size() << " digits here only, first U+" << std::hex
                                    << (digitsHere.empty() ? 0 : digitsHere.front());
    EXPECT_TRUE(digitsPython.empty()) << digitsPython.size() << " digits in Python only, first U+" << std::hex
                                      << (digitsPython.empty() ? 0 : digitsPython.front());
}

// The lists are compared element by element, so python_keywords must keep the order of
// keyword.kwlist as well as its content. An interpreter with another keyword list makes this fail,
// which tells that the C++ list has to follow.
TEST(SanitizeLoaderNameRules, KeywordsAreThoseOfTheInterpreter) {
    qorvex::python::GilLock gil;
    const auto keywords = py::module_::import("keyword").attr("kwlist").cast<std::vector<std::string>>();
    QStringList expected;
    for (const auto& k : keywords) expected << QString::fromStdString(k);
    EXPECT_EQ(script_home::python_keywords(), expected);
}

using LoaderFolder = LoaderFolderTest;

TEST_F(LoaderFolder, IsMadeOnceInTheHomeFolderForTheOwnerOnly) {
    const QString path = script_home::get_custom_data_loader_dir();
    EXPECT_EQ(path, home() + QStringLiteral("/.qorvex/customDataLoader"));
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The comparison is exact: any bit for group or others fails it, and so does a missing owner
    // bit.
    EXPECT_EQ(modeOf(path), 0700);
    EXPECT_EQ(modeOf(home() + QStringLiteral("/.qorvex")), 0700);
    // A marker file. If the second call removed and remade the folder, the path would still be
    // right but this file would be gone.
    QFile keep(path + QStringLiteral("/kept.py"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    EXPECT_EQ(script_home::get_custom_data_loader_dir(), path);
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/kept.py")));
}

// 0755 lets others read but not write, so it is accepted, and the call must not tighten it to the
// 0700 it gives to folders of its own making.
TEST_F(LoaderFolder, LeavesExistingFoldersAsTheyAre) {
    ASSERT_TRUE(QDir(home()).mkdir(QStringLiteral(".qorvex")));
    // chmod sets the mode outright, whereas the mode left by mkdir depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(home() + QStringLiteral("/.qorvex")).constData(), 0755), 0);
    // The loader folder does not exist yet, so this call has to create it inside the existing
    // parent. An exception here would fail the test.
    script_home::get_custom_data_loader_dir();
    EXPECT_EQ(modeOf(home() + QStringLiteral("/.qorvex")), 0755);
}

TEST_F(LoaderFolder, AFileInTheWayIsAnError) {
    ASSERT_TRUE(QDir(home()).mkdir(QStringLiteral(".qorvex")));
    QFile blocker(home() + QStringLiteral("/.qorvex/customDataLoader"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        script_home::get_custom_data_loader_dir();
        // Reached only when the call returns; without it a missing exception would let the test
        // pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const script_home::LoaderDirError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Could not create the loader folder '%1': a file of that name is in the way")
                                   .arg(home() + QStringLiteral("/.qorvex/customDataLoader")));
    }
}

TEST(LoaderTemplate, HasThirtyThreeLinesWithTheArrowsInColumnNineteen) {
    const QString text = QString::fromLatin1(script_home::DEFAULT_LOADER_TEMPLATE);
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    EXPECT_FALSE(text.endsWith(QLatin1String("\n\n")));
    // Thirty-three lines that each end in a line feed split into 34 pieces, the last one empty.
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 34);  // the last "line" is what follows the final line feed
    EXPECT_EQ(lines[0], QStringLiteral("\"\"\"Custom data loader for StrataView."));
    for (int i : {8, 9, 10}) EXPECT_EQ(lines[i].indexOf(QLatin1String("->")), 18) << lines[i].toStdString();
    EXPECT_EQ(lines[17], QStringLiteral("def load_oct(file_path):"));
    EXPECT_EQ(lines[32], QStringLiteral("    return None"));
}

TEST_F(LoaderFolder, TheTemplateImportsAsThreeLoadersReturningNone) {
    const QString path = writeScript(QStringLiteral("custom_loader.py"), QByteArray(script_home::DEFAULT_LOADER_TEMPLATE));
    // The import runs the template's body, so this shows that it parses and runs as delivered. The
    // result is keyed by the file name without its suffix, hence "custom_loader" below.
    const auto result = script_catalog::load_loader_functions_from_path(path);
    ASSERT_FALSE(result.message) << result.message->toStdString();
    ASSERT_EQ(result.functions.size(), 1u);
    QStringList names;
    for (const auto& [name, fn] : result.functions.at(QStringLiteral("custom_loader"))) names << name;
    EXPECT_EQ(names, (QStringList{"load_oct", "load_octa", "load_segmentation"}));
}

// ---- folders someone else could change are refused ------------------------------

struct UnsafeFolderCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // Makes the unsafe folder under `home`; false when it cannot be made here.
    std::function<bool(const QString& home)> make;
    // The cases about the parent start with "/.qorvex'", closing quote included. A message about
    // the loader folder ends its path in customDataLoader' and would not match, so the right
    // folder has to be named.
    const char* fault;  // in the message
    const char* remedy;  // in the message
};

// Takes WithParamInterface rather than TestWithParam, because the fixture already brings in
// testing::Test and a second copy of that base would be ambiguous.
class UnsafeLoaderFolder : public LoaderFolderTest, public ::testing::WithParamInterface<UnsafeFolderCase> {};

TEST_P(UnsafeLoaderFolder, IsRefusedWithAMessageThatSaysHowToMendIt) {
    // Both folders are made first, so that each case only has to spoil one of them.
    QDir(home()).mkpath(QStringLiteral(".qorvex/customDataLoader"));
    // The case not_owned returns false unless the test runs as user 0, and is then skipped instead
    // of failing.
    if (!GetParam().make(home())) GTEST_SKIP() << "needs the superuser";
    try {
        script_home::get_custom_data_loader_dir();
        ADD_FAILURE() << "no error";
    } catch (const script_home::LoaderDirError& e) {
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(GetParam().fault))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(GetParam().remedy))) << e.message().toStdString();
    }
}

namespace {

bool chmodPath(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// The target is made first so the link does not dangle. The real folder must go before linking,
// since QFile::link does not overwrite an existing entry; with the parent this removes the loader
// folder inside it too.
bool replaceByLink(const QString& link, const QString& target) {
    QDir().mkpath(target);
    return QDir(link).removeRecursively() && QFile::link(target, link);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, UnsafeLoaderFolder,
    ::testing::Values(
        UnsafeFolderCase{"world_writable",
                         [](const QString& h) { return chmodPath(h + "/.qorvex/customDataLoader", 0777); },
                         "can be changed by other users", "chmod go-w '"},
        UnsafeFolderCase{"group_writable_parent", [](const QString& h) { return chmodPath(h + "/.qorvex", 0775); },
                         "/.qorvex' can be changed by other users", "chmod go-w '"},
        UnsafeFolderCase{"symlinked",
                         [](const QString& h) { return replaceByLink(h + "/.qorvex/customDataLoader", h + "/elsewhere"); },
                         "is a symbolic link", "mkdir -m 700 '"},
        UnsafeFolderCase{"symlinked_parent", [](const QString& h) { return replaceByLink(h + "/.qorvex", h + "/elsewhere"); },
                         "/.qorvex' is a symbolic link", "rm '"},
        UnsafeFolderCase{"not_owned",
                         [](const QString& h) {
                             // The user check comes first, so chown is tried only by the
                             // superuser. The folder was made by user 0, and giving it to 65534
                             // makes its owner differ from the running user.
                             return ::geteuid() == 0 && ::chown(QFile::encodeName(h + "/.qorvex/customDataLoader").constData(), 65534, 65534) == 0;
                         },
                         "belongs to another user", "chown"}),
    [](const auto& info) { return std::string(info.param.name); });
