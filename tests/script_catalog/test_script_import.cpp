// Validation and import of real scripts in a temporary loader folder.

#include "loader_folder_fixture.h"

#include "utils/script_catalog.h"
#include "utils/script_catalog_call.h"
#include "utils/script_catalog_deletion.h"

#include <QFileInfo>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace script_catalog;

namespace {

// The count check comes first because at() throws for an unknown key; a script without an entry
// gives an empty list. The names keep the order in which the result holds them.
QStringList functionNames(const ImportResult& r, const QString& script) {
    QStringList names;
    if (r.functions.count(script))
        for (const auto& [name, fn] : r.functions.at(script)) names << name;
    return names;
}

}  // namespace

// ---- format_syntax_error ------------------------------------------------------

struct SyntaxCase {
    // The initialisers run in this order: line number, message, source line, caret column counted
    // from 1, and the whole text, which stands in when the message is empty. Line, source line and
    // column may each be absent.
    SyntaxErrorInfo info;
    const char* expected;
};

class FormatSyntaxError : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(FormatSyntaxError, ShowsLineMessageSourceAndCaret) {
    EXPECT_EQ(format_syntax_error(GetParam().info), QString::fromUtf8(GetParam().expected));
}

// In the first case the source line loses its trailing blanks and line feed, keeps its own indent
// and gets two more spaces. Column 5 puts the caret after 2 + 4 = 6 spaces. A column of 0 or none
// gives no caret, while -3 is treated as column 1. Without source text, or with an empty one, both
// the source and the caret line are left out. An absent line number shows as "?", but 0 is printed
// as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatSyntaxError,
    ::testing::Values(
        SyntaxCase{{3, "invalid syntax", QStringLiteral("  x = = 1   \n"), 5, "s"}, "Syntax error on line 3: invalid syntax\n    x = = 1\n      ^"},
        SyntaxCase{{1, "bad", QStringLiteral("abc"), 1, "s"}, "Syntax error on line 1: bad\n  abc\n  ^"},
        SyntaxCase{{std::nullopt, "bad", std::nullopt, 4, "s"}, "Syntax error on line ?: bad"},
        SyntaxCase{{0, "bad", QStringLiteral(""), 4, "s"}, "Syntax error on line 0: bad"},
        SyntaxCase{{2, "bad", QStringLiteral("abc"), 0, "s"}, "Syntax error on line 2: bad\n  abc"},
        SyntaxCase{{2, "bad", QStringLiteral("abc"), std::nullopt, "s"}, "Syntax error on line 2: bad\n  abc"},
        SyntaxCase{{2, "bad", QStringLiteral("abc"), -3, "s"}, "Syntax error on line 2: bad\n  abc\n  ^"},
        SyntaxCase{{2, "", std::nullopt, std::nullopt, "whole text"}, "Syntax error on line 2: whole text"}));

// ---- validate_loader_source -----------------------------------------------------

TEST(ValidateLoaderSource, ParsesWithoutRunning) {
    // The import of a module that does not exist would fail if the source were run, so success
    // here shows that it was only parsed.
    EXPECT_EQ(validate_loader_source(QStringLiteral("import no_such_module\ndef f():\n    return 1\n")).ok, true);
    // The character 0x1c counts as whitespace for Python's str.strip, so a source made of it and
    // ordinary blanks is empty too.
    const auto blank = validate_loader_source(QStringLiteral(" \n\t\x1c\n"));
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.message, QStringLiteral("Loader code is empty."));
    const auto bad = validate_loader_source(QStringLiteral("\n\ndef f(:\n    pass\n"));
    EXPECT_EQ(bad.message, QStringLiteral("Syntax error on line 3: invalid syntax\n  def f(:\n        ^"));
    // A NUL character in the text is reported by an exception and not by a result with ok false.
    // Callers have to handle both ways.
    EXPECT_THROW(validate_loader_source(QStringLiteral("x = 1\n") + QChar(0) + QStringLiteral("\n")), ScriptSourceError);
}

// ---- load_loader_functions_from_path ---------------------------------------------

struct ImportCase {
    const char* file;
    // A plain literal ends at its first NUL when turned into a QByteArray, which is why nul.py
    // passes its length of 25; otherwise only "x = 1" and a line feed would be written.
    QByteArray content;
    // The null pointer is what selects the success branch of the test; an empty string would still
    // mean an expected message.
    const char* message;          // {path} stands for the script's path; null: success
    QStringList functions = {};  // on success
};

class ImportScripts : public LoaderFolderTest, public ::testing::WithParamInterface<ImportCase> {};

// A result carries either a message or functions. On failure the map must be empty, on success it
// holds exactly one script, keyed by the stem of its path.
TEST_P(ImportScripts, GiveFunctionsOrAMessage) {
    const ImportCase& c = GetParam();
    const QString path = writeScript(QString::fromUtf8(c.file), c.content);
    const ImportResult result = load_loader_functions_from_path(path);
    if (c.message) {
        ASSERT_TRUE(result.message.has_value());
        // The temporary folder is not known when the table is built, so the path is put in here.
        EXPECT_EQ(*result.message, QString::fromUtf8(c.message).replace(QLatin1String("{path}"), path));
        EXPECT_TRUE(result.functions.empty());
    } else {
        ASSERT_FALSE(result.message.has_value()) << result.message->toStdString();
        ASSERT_EQ(result.functions.size(), 1u);
        // Using pathStem for the key checks that the importer names a script the same way, also
        // for a.b.py with its two dots.
        EXPECT_EQ(functionNames(result, pathStem(path)), c.functions);
    }
    // Nothing is left behind: no bytecode, nothing the body would have made
    // before a syntax error.
    EXPECT_FALSE(QFileInfo::exists(loaderDir() + QStringLiteral("/__pycache__")));
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/side_effect")));
}

// A SyntaxError raised by running code has no line, hence "?". An exception without text is shown
// by its type alone. SystemExit and KeyboardInterrupt are caught too, though they do not derive
// from Python's Exception. Offsets in the UTF-8 messages count from 0: the bad byte follows the
// five bytes x, space, =, space and quote. Imported functions, aliases, lambdas, coroutines and
// underscore names count as loaders; classes, methods and nested functions do not. Names are
// sorted by code point: capitals, underscore, small letters. main_guard.py loads because its
// module is not named __main__.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportScripts,
    ::testing::Values(
        ImportCase{"empty.py", "", "Loader code is empty."},
        ImportCase{"blank.py", "  \n\n\t\n", "Loader code is empty."},
        ImportCase{"syntax.py",
                   "import os\nopen(os.path.expanduser('~/side_effect'), 'w').close()\n\n\ndef f(:\n    pass\n",
                   "Syntax error on line 5: invalid syntax\n  def f(:\n        ^"},
        ImportCase{"indent.py", "def f():\n  x = 1\n    y = 2\n", "Syntax error on line 3: unexpected indent\n      y = 2\n     ^"},
        ImportCase{"toplevel_return.py", "return 5\n", "Syntax error on line 1: 'return' outside function\n  return 5\n  ^"},
        ImportCase{"raises_syntax.py", "raise SyntaxError('custom')\n", "Syntax error on line ?: custom"},
        ImportCase{"missing_pkg.py", "import no_such_pkg_qorvex\n",
                   "Failed to import loader:\nModuleNotFoundError: No module named 'no_such_pkg_qorvex'"},
        ImportCase{"raises.py", "raise ValueError()\n", "Failed to import loader:\nValueError"},
        ImportCase{"exits.py", "import sys\nsys.exit(3)\n", "Failed to import loader:\nSystemExit: 3"},
        ImportCase{"interrupted.py", "raise KeyboardInterrupt\n", "Failed to import loader:\nKeyboardInterrupt"},
        ImportCase{"nul.py", QByteArray("x = 1\n\0\ndef f():\n    pass\n", 25),
                   "Failed to import loader:\nValueError: source code string cannot contain null bytes"},
        ImportCase{"latin1.py", "x = '\xff'\n",
                   "Could not read loader file:\n'{path}' is not UTF-8 text: byte 0xff at offset 5 cannot be decoded"},
        ImportCase{"surrogate.py", "x = '\xed\xa0\x80'\n",
                   "Could not read loader file:\n'{path}' is not UTF-8 text: byte 0xed at offset 5 cannot be decoded"},
        ImportCase{"classes.py", "class A:\n    pass\nX = 1\n",
                   "No loader functions were found.\nDefine at least one top-level function, for example load_oct or "
                   "load_segmentation."},
        ImportCase{"notes.txt", "def f():\n    pass\n", "Could not load module spec from:\n{path}"},
        ImportCase{"only_imported.py", "from os.path import join, basename\n", nullptr, {"basename", "join"}},
        ImportCase{"names.py",
                   "from os.path import join\n"
                   "def b(path): pass\ndef _hidden(path): pass\ndef A(path): pass\nalias = b\n"
                   "class K:\n    def method(self): pass\n"
                   "def outer():\n    def inner(): pass\n"
                   "lam = lambda path: 1\nasync def co(path): pass\n",
                   nullptr, {"A", "_hidden", "alias", "b", "co", "lam", "outer"}},
        ImportCase{"main_guard.py", "if __name__ == '__main__':\n    raise SystemExit(1)\ndef f(path): pass\n", nullptr, {"f"}},
        ImportCase{"crlf.py", "def f(path):\r\n    return 1\r\n", nullptr, {"f"}},
        ImportCase{"a.b.py", "def f(path): pass\n", nullptr, {"f"}},
        // Decoded as Python decodes a source file: past its byte-order mark.
        ImportCase{"bom.py", "\xef\xbb\xbf" "def f(path): pass\n", nullptr, {"f"}}));

// An existing folder with a .py name gets the same message as a path that does not exist, which
// the second check tries with "folder.pyx".
TEST_F(LoaderFolderTest, AFolderIsNotALoaderFile) {
    const QString path = loaderDir() + QStringLiteral("/folder.py");
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_EQ(load_loader_functions_from_path(path).message, QStringLiteral("Loader file not found:\n") + path);
    EXPECT_EQ(load_loader_functions_from_path(path + QStringLiteral("x")).message,
              QStringLiteral("Loader file not found:\n") + path + QStringLiteral("x"));
}

// A script someone else could change, or that is not itself, is refused
// before anything of it runs.
TEST_F(LoaderFolderTest, ScriptsSomeoneElseCouldChangeAreNeverRun) {
    // The spy's first statement creates this file, so its absence at the end shows that no refused
    // script ran, not even its first line.
    const QString ran = home() + QStringLiteral("/ran");
    const QByteArray spy = QStringLiteral("open('%1', 'a').write('x')\ndef load_oct(path):\n    return None\n").arg(ran).toUtf8();
    const QString elsewhere = home() + QStringLiteral("/elsewhere.py");
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(spy);
    }
    // The link's target is writable by others as well, yet the message expected for link.py is the
    // one about the link. The check must therefore look at the link itself and not only at what it
    // points to.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0666), 0);
    struct Case {
        QString name;
        std::function<void(const QString&)> make;
        const char* refusal;
    };
    // The inner lambda copies the mode, because the parameter is gone by the time the case calls
    // it. An ASSERT inside leaves only the lambda, not the test.
    const auto chmodTo = [](int mode) {
        return [mode](const QString& path) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); };
    };
    // 0620 gives write permission to the group alone, so that bit must be enough for a refusal,
    // without the one for others.
    std::vector<Case> cases{
        {"link.py", [&](const QString& path) { ASSERT_TRUE(QFile::link(elsewhere, path)); }, "is a symbolic link"},
        {"open.py", chmodTo(0666), "can be changed by other users"},
        {"group.py", chmodTo(0620), "can be changed by other users"}};
    // Only the superuser can give a file away, so for other users this case is left out.
    if (::geteuid() == 0)
        cases.push_back({"theirs.py", [](const QString& path) { ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0); },
                         "belongs to another user"});
    for (const Case& c : cases) {
        const QString path = QDir(loaderDir()).filePath(c.name);
        // link.py must not exist beforehand, since QFile::link fails on an existing path. The
        // other cases need the file first and then change its mode or owner.
        if (!c.name.startsWith(QLatin1String("link"))) writeScript(c.name, spy);
        c.make(path);
        const ImportResult result = load_loader_functions_from_path(path);
        ASSERT_TRUE(result.message) << c.name.toStdString();
        // Both arguments go into one arg call, so a percent sign with a digit in the path is not
        // taken for the second placeholder.
        EXPECT_TRUE(result.message->startsWith(QStringLiteral("The loader script '%1' %2").arg(path, QLatin1String(c.refusal))))
            << result.message->toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(ran));
}

// A script this program writes is never one it would refuse, whatever the
// umask (002 is common: a group of one's own).
TEST_F(LoaderFolderTest, ANewScriptWrittenHereIsTheUsersAlone) {
    // Under this umask a file created with 0666 would end up as 0664, writable by the group, which
    // the importer refuses. The umask belongs to the whole process, so the old one is put back
    // before the assertions, where a failure could leave the test early.
    const mode_t old = ::umask(002);
    const QString path = QDir(loaderDir()).filePath(QStringLiteral("saved.py"));
    writeScriptText(path, QStringLiteral("def load_oct(path):\n    return None\n"));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // 0644 has to come from writeScriptText itself, as the umask alone would have left the group's
    // write bit.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(load_loader_functions_from_path(path).message);
}

// What was trusted when a loader was imported is checked again at each call.
TEST_F(LoaderFolderTest, EveryCallChecksTheFolderAndTheScriptAgain) {
    // The script's body appends one character here each time it runs, so the file's length counts
    // the runs.
    const QString ran = home() + QStringLiteral("/ran");
    const QString path = writeScript(QStringLiteral("spy.py"), QStringLiteral("open('%1', 'a').write('x')\n"
                                                                              "def load_oct(path):\n    return 1\n")
                                                                   .arg(ran)
                                                                   .toUtf8());
    const auto loaded = load_loader_functions_from_path(path);
    ASSERT_FALSE(loaded.message);
    const auto fn = *find_loader_function(loaded.functions, QStringLiteral("spy"), QStringLiteral("load_oct"));
    EXPECT_EQ(call_loader_function(fn, QStringLiteral("a")), qorvex::Value(1));
    // Taken after the import and one successful call. The comparison at the end shows that neither
    // refused call ran the body again, whatever the count was by then.
    const QByteArray runs = readBytes(ran);
    const QByteArray folder = QFile::encodeName(loaderDir()), file = QFile::encodeName(path);
    // The targets are held by reference, which works because folder and file live until the end of
    // the test.
    const struct {
        const QByteArray& target;
        int mode;
        const char* refusal;
    } cases[] = {{folder, 0777, "The loader folder"}, {file, 0646, "The loader script"}};
    for (const auto& c : cases) {
        struct stat st {};
        // The mode is remembered so it can be put back after each case. If the folder stayed at
        // 0777, the script's case would meet the folder's refusal first and the message would name
        // the wrong target.
        ASSERT_EQ(::stat(c.target.constData(), &st), 0);
        ASSERT_EQ(::chmod(c.target.constData(), c.mode), 0);
        try {
            call_loader_function(fn, QStringLiteral("a"));
            ADD_FAILURE() << "the call ran";
        } catch (const LoaderCallError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.refusal))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QLatin1String("can be changed by other users"))) << e.message().toStdString();
        }
        ::chmod(c.target.constData(), st.st_mode & 07777);
    }
    EXPECT_EQ(readBytes(ran), runs);
    // With both modes restored the same function handle works again, so a refusal leaves no
    // lasting mark on it.
    EXPECT_EQ(call_loader_function(fn, QStringLiteral("a")), qorvex::Value(1));
}

// add returns the length of a module-level list. If two calls shared a module, the second would
// return 2; both give 1, so the body runs anew for each call and scripts cannot carry state from
// one call to the next.
TEST_F(LoaderFolderTest, EachCallRunsInAFreshModuleOfItsOwn) {
    const QString path = writeScript(QStringLiteral("counter.py"),
                                     "import sys\n"
                                     "state = []\n"
                                     "def add(path):\n"
                                     "    state.append(path)\n"
                                     "    return len(state)\n"
                                     "def module_name(path):\n"
                                     "    return [__name__, __name__ in sys.modules]\n");
    const auto loaded = load_loader_functions_from_path(path);
    ASSERT_FALSE(loaded.message);
    const auto add = *find_loader_function(loaded.functions, QStringLiteral("counter"), QStringLiteral("add"));
    EXPECT_EQ(call_loader_function(add, QStringLiteral("a")), qorvex::Value(1));
    EXPECT_EQ(call_loader_function(add, QStringLiteral("b")), qorvex::Value(1));
    const auto name = *find_loader_function(loaded.functions, "counter", "module_name");
    const auto first = call_loader_function(name, {});
    const auto second = call_loader_function(name, {});
    // Stops the test here if the value is no list, since the next lines read its elements.
    ASSERT_TRUE(first.isList());
    const QString firstName = first.asList().at(0).asText();
    EXPECT_TRUE(firstName.startsWith(QLatin1String("_qorvex_loader_counter_")));
    // The name is the fixed prefix with the script's stem, followed by 12 more characters.
    EXPECT_EQ(firstName.size(), QStringLiteral("_qorvex_loader_counter_").size() + 12);
    // The lists hold the module name and the sys.modules flag. With the flag false both times,
    // only a different name can make them unequal.
    EXPECT_NE(first, second);
    // The module is not registered in sys.modules while its function runs, so a loader cannot find
    // its own module there by name.
    EXPECT_EQ(first.asList().at(1), qorvex::Value(false));
}

TEST_F(LoaderFolderTest, AScanRunsAnUnchangedScriptOnceAndAnEditedOneAgain) {
    const QString marks = home() + QStringLiteral("/marks");
    const QByteArray code = QStringLiteral("with open('%1', 'a') as f:\n    f.write('x')\ndef f(path):\n    return 1\n")
                                .arg(marks)
                                .toUtf8();
    const QString path = writeScript(QStringLiteral("noisy.py"), code);
    // Each scan must still list the script, although only the first one runs it: three scans leave
    // a single "x".
    for (int scan = 0; scan < 3; ++scan) EXPECT_EQ(scan_loader_folder(loaderDir()).size(), 1u);
    EXPECT_EQ(readBytes(marks), QByteArray("x"));
    // One more line feed changes the content but not the functions, and that is enough for the
    // next scan to run the script again, giving "xx".
    writeScript(QStringLiteral("noisy.py"), code + "\n");
    scan_loader_folder(loaderDir());
    EXPECT_EQ(readBytes(marks), QByteArray("xx"));
}

// The function found before the edit returns the new value afterwards. A handle thus names a
// script and a function rather than holding the code as imported, and the file is read again for
// the call.
TEST_F(LoaderFolderTest, ACallUsesTheScriptAsItIsNow) {
    const QString path = writeScript(QStringLiteral("edited.py"), "def f(path):\n    return 1\n");
    const auto before = load_loader_functions_from_path(path);
    EXPECT_EQ(call_loader_function(*find_loader_function(before.functions, "edited", "f"), {}), qorvex::Value(1));
    // Same size, same second: a bytecode cache keyed on both would be stale.
    writeScript(QStringLiteral("edited.py"), "def f(path):\n    return 2\n");
    EXPECT_EQ(call_loader_function(*find_loader_function(before.functions, "edited", "f"), {}), qorvex::Value(2));
    EXPECT_FALSE(QFileInfo::exists(loaderDir() + QStringLiteral("/__pycache__")));
}
