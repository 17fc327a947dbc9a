// Soft deletion by "#deleted" lines, on real files.

#include "loader_folder_fixture.h"

#include "utils/script_catalog_deletion.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace script_catalog;

using SoftDeletion = LoaderFolderTest;

// Checks how Python functions in script files are listed, hidden by a marker line, and shown
// again. Each test writes a script into the fixture's folder, calls the listing, marking or query
// function on its path, and usually compares the bytes left on disk. Marking inserts a line above
// the first top-level definition of a name, the query looks for that line, and the folder scan
// imports the scripts and drops the marked functions. The script's text is the only state that
// passes between the calls, so a test undoes a deletion by rewriting the file without the marker.
TEST_F(SoftDeletion, ListsTheTopLevelDefinitionsPythonsParserSeesInFileOrder) {
    // The docstring and the triple-quoted string hold lines that look like definitions, one with
    // an unclosed parenthesis, so matching text line by line would list too much. The lambda is
    // not listed here either, and a name defined twice appears twice.
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "def load_oct(p):\n"
                                     "    \"\"\"\n"
                                     "    def in_docstring(\n"
                                     "    \"\"\"\n"
                                     "class K:\n"
                                     "\tdef  method (self): pass\n"
                                     "async def co(): pass\n"
                                     "def\ttabbed(): pass\n"
                                     "text = '''\ndef in_string(p): pass\n'''\n"
                                     "def load_oct(p): pass\n"
                                     "lam = lambda p: p\n");
    // Top-level definitions only: the method is none.
    EXPECT_EQ(iter_file_functions(path), (QStringList{"load_oct", "co", "tabbed", "load_oct"}));
    // A script that does not parse has no definitions.
    const QString broken = writeScript(QStringLiteral("b.py"), "def f(p): pass\ndef no_paren:\n");
    // The second line has no parameter list, which makes the whole file a syntax error. Even f on
    // the valid first line is then neither listed nor markable, and the answer is an empty list or
    // false, not an exception.
    EXPECT_TRUE(iter_file_functions(broken).isEmpty());
    EXPECT_FALSE(mark_function_deleted(broken, QStringLiteral("f")));
    // A path that does not exist and a path that names a folder both give an empty list. Only text
    // that cannot be decoded throws, as InvalidUtf8IsAnErrorForEveryOperation shows.
    EXPECT_TRUE(iter_file_functions(path + QStringLiteral(".missing")).isEmpty());
    EXPECT_TRUE(iter_file_functions(loaderDir()).isEmpty());
}

// The docstring's second line reads like the wanted definition and comes first. A marker put there
// would only change the docstring and hide nothing, so the bytes must show it directly above the
// async definition.
TEST_F(SoftDeletion, ADefLineInAStringGetsNoMarker) {
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "\"\"\"Loaders.\n"
                                     "def load_oct(path)\n"
                                     "\"\"\"\n"
                                     "async def load_oct(path):\n"
                                     "    return None\n");
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("load_oct")));
    EXPECT_EQ(readBytes(path), QByteArray("\"\"\"Loaders.\ndef load_oct(path)\n\"\"\"\n"
                                          "#deleted\nasync def load_oct(path):\n    return None\n"));
    EXPECT_TRUE(is_function_deleted(path, QStringLiteral("load_oct")));
}

TEST_F(SoftDeletion, MarksTheFirstTopLevelDefinitionOnly) {
    // A method and a nested function of the same name come earlier; neither
    // is marked, and marking a name defined only inside is refused.
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "class K:\n\tdef first(self):\n\t\tpass\n"
                                     "def outer(p):\n    def first(q): pass\n"
                                     "def first(p):\n    pass\n"
                                     "def first(p):\n    pass");
    // Of the four definitions of this name, the third in the file is the first at top level, and
    // it alone gets the marker. The last line has no line end and must not gain one from the
    // rewrite.
    EXPECT_FALSE(is_function_deleted(path, QStringLiteral("first")));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("first")));
    EXPECT_FALSE(mark_function_deleted(path, QStringLiteral("method")));
    EXPECT_EQ(readBytes(path), QByteArray("class K:\n\tdef first(self):\n\t\tpass\n"
                                          "def outer(p):\n    def first(q): pass\n"
                                          "#deleted\ndef first(p):\n    pass\n"
                                          "def first(p):\n    pass"));
    // One marker answers for the name, although the later top-level duplicate still has none.
    EXPECT_TRUE(is_function_deleted(path, QStringLiteral("first")));
}

TEST_F(SoftDeletion, AHandWrittenMarkerAboveTheTopLevelDefinitionHidesIt) {
    // A marker above a method or a nested function of the name hides nothing.
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "class K:\n    #deleted\n    def load(self): pass\n"
                                     "def helper(p):\n    #deleted\n    def shown(q): pass\n"
                                     "#deleted\ndef load(p): pass\n"
                                     "def shown(p): pass\n");
    // Both names have a marker above an inner definition, but only load also has one above its
    // top-level definition. That is why load counts as deleted and shown does not.
    EXPECT_TRUE(is_function_deleted(path, QStringLiteral("load")));
    EXPECT_FALSE(is_function_deleted(path, QStringLiteral("shown")));
    const LoadedFunctions listed = scan_loader_folder(loaderDir());
    QStringList names;
    for (const auto& [name, fn] : listed.at(QStringLiteral("s"))) names << name;
    EXPECT_EQ(names, (QStringList{"helper", "shown"}));
}

// The second call also returns true: the result says that the function is marked, not that
// something was written.
TEST_F(SoftDeletion, MarkingTwiceWritesOnce) {
    const QString path = writeScript(QStringLiteral("s.py"), "x = 1\ndef f(p): pass\ndef g(p): pass\n");
    ASSERT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    const QByteArray once = readBytes(path);
    // Equal bytes cannot tell an untouched file from one rewritten with the same content, so the
    // modification time is compared as well.
    const auto modified = QFileInfo(path).lastModified();
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    EXPECT_EQ(readBytes(path), once);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
}

// One row of the table: a whole script, and whether f counts as deleted in it.
struct MarkerCase {
    const char* text;
    bool marked;
};

// Joins the folder fixture with a table row, so each row runs as a test of its own with a freshly
// set up fixture.
class MarkerLines : public LoaderFolderTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerLines, MarkTheDefinitionBelowOnlyWhenExact) {
    const QString path = writeScript(QStringLiteral("m.py"), GetParam().text);
    EXPECT_EQ(is_function_deleted(path, QStringLiteral("f")), GetParam().marked);
}

// Spaces and form feeds around the marker are tolerated, but a different case, an inner space or
// extra words are not. The marker must also sit on the line directly above the definition: a blank
// line or a decorator between them breaks the link. In the last row the literal is split because
// the d, e and f of "def" are hex digits and would otherwise be read as part of the \xa8 escape.
INSTANTIATE_TEST_SUITE_P(Table, MarkerLines,
                         ::testing::Values(MarkerCase{"#deleted\ndef f(p): pass\n", true},
                                           MarkerCase{"        #deleted   \ndef f(p): pass\n", true},
                                           MarkerCase{"\x0c#deleted\x0c\ndef f(p): pass\n", true},
                                           MarkerCase{"# deleted\ndef f(p): pass\n", false},
                                           MarkerCase{"#Deleted\ndef f(p): pass\n", false},
                                           MarkerCase{"#deleted now\ndef f(p): pass\n", false},
                                           MarkerCase{"#deleted\n\ndef f(p): pass\n", false},
                                           MarkerCase{"#deleted\n@decorator\ndef f(p): pass\n", false},
                                           MarkerCase{"def f(p): pass\n", false},
                                           MarkerCase{"#deleted\r\ndef f(p): pass\r\n", true},
                                           // No line end for the parser: one comment line.
                                           MarkerCase{"#deleted\xe2\x80\xa8" "def f(p): pass\n", false}));

// The old marker is not directly above the def line, so the function does not count as deleted and
// a new marker is written. It goes between the decorator and the def, where Python allows a
// comment.
TEST_F(SoftDeletion, ABlankLineAboveTheDefinitionGetsASecondMarker) {
    const QString path = writeScript(QStringLiteral("s.py"), "#deleted\n\n@decorator\ndef f(p): pass\n");
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    EXPECT_EQ(readBytes(path), QByteArray("#deleted\n\n@decorator\n#deleted\ndef f(p): pass\n"));
}

TEST_F(SoftDeletion, RewritesKeepTheByteOrderMarkAndTheFilesLineEndings) {
    // The three line ends differ on purpose: \r\n after f, a lone \r after g, and none after the
    // last line. The literal is split after \xbf so that "def" is not read as more hex digits.
    const QString path = writeScript(QStringLiteral("s.py"), "\xef\xbb\xbf" "def f(p): pass\r\ndef g(p): pass\rx = 1");
    // Python reads past the byte-order mark, and so does the parse here.
    EXPECT_EQ(iter_file_functions(path), (QStringList{"f", "g"}));
    // The marker ends in \r\n because the line above g does, although g's own line ends in a lone
    // \r.
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("g")));
    EXPECT_EQ(readBytes(path), QByteArray("\xef\xbb\xbf" "def f(p): pass\r\n#deleted\r\ndef g(p): pass\rx = 1"));
    // Marking the first line's definition keeps the mark at the file's start.
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    EXPECT_EQ(readBytes(path), QByteArray("\xef\xbb\xbf" "#deleted\r\ndef f(p): pass\r\n#deleted\r\ndef g(p): pass\rx = 1"));
    EXPECT_TRUE(is_function_deleted(path, QStringLiteral("f")));
    // The script still imports, and lists nothing but what is left.
    const LoadedFunctions listed = scan_loader_folder(loaderDir());
    // A script with no function left has no entry in the result at all, not an empty one. Looking
    // up "s" is therefore only valid after the next step brings g back.
    ASSERT_EQ(listed.size(), 0u);
    // The pattern includes the start of g's line, so only the marker above g is removed and f
    // stays hidden.
    writeScript(QStringLiteral("s.py"), readBytes(path).replace("#deleted\r\ndef g", "def g"));
    EXPECT_EQ(scan_loader_folder(loaderDir()).at(QStringLiteral("s")).count(QStringLiteral("g")), 1u);
}

TEST_F(SoftDeletion, EachLineEndingIsKeptAndTheMarkerEndsAsTheLineAboveIt) {
    struct Case {
        QByteArray before, after;
    };
    // The third case has no line above the definition, and the marker still gets \r\n. In the
    // fourth, a lone \r inside a string and a \r\n come earlier, yet the marker ends in \n because
    // "y = 2" directly above does. The \r in the string must survive, so the text cannot pass
    // through any newline translation.
    for (const Case& c : {Case{"x = 1\r\ndef f(p):\r\n    pass\r\n", "x = 1\r\n#deleted\r\ndef f(p):\r\n    pass\r\n"},
                          Case{"x = 1\rdef f(p):\r    pass\r", "x = 1\r#deleted\rdef f(p):\r    pass\r"},
                          Case{"def f(p):\r\n    pass\r\n", "#deleted\r\ndef f(p):\r\n    pass\r\n"},
                          Case{"x = '''a\rb'''\r\ny = 2\ndef f(p): pass", "x = '''a\rb'''\r\ny = 2\n#deleted\ndef f(p): pass"}}) {
        const QString path = writeScript(QStringLiteral("s.py"), c.before);
        EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("f"))) << c.before.toStdString();
        EXPECT_EQ(readBytes(path), c.after);
        EXPECT_TRUE(is_function_deleted(path, QStringLiteral("f")));
    }
}

TEST_F(SoftDeletion, FunctionsDefinedInTheModulesBlocksAreMarkedAtTheirIndentation) {
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "try:\n    import numpy\n    def load_oct(p):\n        return None\n"
                                     "except ImportError:\n    def load_oct(p):\n        return None\n"
                                     "if True:\n    def load_seg(p): pass\n"
                                     "def outer(p):\n    def inner(q): pass\n"
                                     "lam = lambda p: None\n");
    // Definitions inside the module's try, except and if blocks count as top level, while one
    // inside another function does not.
    EXPECT_EQ(iter_file_functions(path), (QStringList{"load_oct", "load_oct", "load_seg", "outer"}));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("load_oct")));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("load_seg")));
    // A lambda cannot be marked, although the folder scan lists it as a function below.
    EXPECT_FALSE(mark_function_deleted(path, QStringLiteral("lam")));
    EXPECT_FALSE(mark_function_deleted(path, QStringLiteral("inner")));
    EXPECT_EQ(readBytes(path), QByteArray("try:\n    import numpy\n    #deleted\n    def load_oct(p):\n        return None\n"
                                          "except ImportError:\n    def load_oct(p):\n        return None\n"
                                          "if True:\n    #deleted\n    def load_seg(p): pass\n"
                                          "def outer(p):\n    def inner(q): pass\n"
                                          "lam = lambda p: None\n"));
    // The marked script still imports; what is marked is no longer listed.
    const LoadedFunctions listed = scan_loader_folder(loaderDir());
    QStringList names;
    for (const auto& [name, file] : listed.at(QStringLiteral("s"))) names << name;
    // The names come back sorted, not in file order, where outer precedes lam. load_oct is
    // expected to be absent whether or not numpy can be imported, although the definition in the
    // except branch has no marker.
    EXPECT_EQ(names, (QStringList{"lam", "outer"}));
}

TEST_F(SoftDeletion, RewritesKeepThePermissions) {
    const QString path = writeScript(QStringLiteral("s.py"), "def f(p): pass\ndef g(p): pass\n");
    // The rewrite goes through a temporary file, which has a mode of its own, so the script's mode
    // has to be carried over to the result.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SoftDeletion, AFailedRewriteLeavesTheScriptWhole) {
    const QByteArray original("def f(p): pass\n");
    const QString path = writeScript(QStringLiteral("s.py"), original);
    // Mode bits do not stop the superuser, so the rewrite would succeed and the expected exception
    // would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    // A read-only folder refuses the temporary file.
    ASSERT_EQ(::chmod(QFile::encodeName(loaderDir()).constData(), 0500), 0);
    // A failed EXPECT lets the test go on, so the folder is made writable again in either case,
    // before the fixture has to clean it up.
    EXPECT_THROW(mark_function_deleted(path, QStringLiteral("f")), ScriptFileError);
    ::chmod(QFile::encodeName(loaderDir()).constData(), 0700);
    EXPECT_EQ(readBytes(path), original);
}

TEST_F(SoftDeletion, UnknownNamesAndMissingFilesChangeNothing) {
    const QByteArray original("def f(p): pass\n");
    const QString path = writeScript(QStringLiteral("s.py"), original);
    // An unknown name and a missing file are ordinary negative answers, reported as false and not
    // as exceptions.
    EXPECT_FALSE(mark_function_deleted(path, QStringLiteral("g")));
    EXPECT_FALSE(mark_function_deleted(path + QStringLiteral("x"), QStringLiteral("f")));
    EXPECT_FALSE(is_function_deleted(path + QStringLiteral("x"), QStringLiteral("f")));
    EXPECT_EQ(readBytes(path), original);
}

TEST_F(SoftDeletion, InvalidUtf8IsAnErrorForEveryOperation) {
    // The byte 0xff cannot occur in UTF-8, so the text cannot be decoded. That throws, unlike a
    // syntax error, which yields an empty list.
    const QString path = writeScript(QStringLiteral("s.py"), "def f(p): return '\xff'\n");
    EXPECT_THROW(iter_file_functions(path), ScriptFileError);
    EXPECT_THROW(is_function_deleted(path, QStringLiteral("f")), ScriptFileError);
    EXPECT_THROW(mark_function_deleted(path, QStringLiteral("f")), ScriptFileError);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(SoftDeletion, MarkingEveryFunctionKeepsTheFile) {
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "def f(p):\n    def inner(): pass\nasync def g(p): pass\nlam = lambda p: None\n");
    const QString single = writeScript(QStringLiteral("t.py"), "def only(p): pass\n");
    for (const char* name : {"f", "g"}) EXPECT_TRUE(mark_function_deleted(path, QString::fromLatin1(name)));
    EXPECT_FALSE(mark_function_deleted(path, QStringLiteral("inner")));
    EXPECT_TRUE(mark_function_deleted(single, QStringLiteral("only")));
    EXPECT_EQ(readBytes(path), QByteArray("#deleted\ndef f(p):\n    def inner(): pass\n"
                                          "#deleted\nasync def g(p): pass\nlam = lambda p: None\n"));
    EXPECT_EQ(readBytes(single), QByteArray("#deleted\ndef only(p): pass\n"));
    // The scan leaves both files; only the lambda is listed.
    QList<ScriptProblem> problems;
    const LoadedFunctions listed = scan_loader_folder(loaderDir(), &problems);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(single));
    // t.py has nothing left to list, so it has no entry and s.py supplies the only one. A fully
    // marked script is not reported as a problem either.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.at(QStringLiteral("s")).size(), 1u);
    EXPECT_EQ(listed.at(QStringLiteral("s")).count(QStringLiteral("lam")), 1u);
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(SoftDeletion, TheFolderScanContainsEachScriptsTrouble) {
    const QString broken = writeScript(QStringLiteral("a_broken.py"), "def f(p): return '\xff'\n");
    const QString gone = writeScript(QStringLiteral("b_gone.py"), "#deleted\ndef f(p): pass\n");
    const QString partly = writeScript(QStringLiteral("c_partly.py"), "#deleted\ndef hidden(p): pass\ndef shown(p): pass\n");
    const QString failing = writeScript(QStringLiteral("d_failing.py"), "raise RuntimeError('no')\n");
    writeScript(QStringLiteral("E.PY"), "def upper(p): pass\n");
    writeScript(QStringLiteral(".dot.py"), "def dotted(p): pass\n");
    ASSERT_TRUE(QDir(loaderDir()).mkdir(QStringLiteral("sub.py")));

    // The suffix is matched with its case, so E.PY is left out, and so is the folder named sub.py.
    // The hidden file is included and sorts first, because a dot comes before the letters.
    EXPECT_EQ(loader_script_paths(loaderDir()), (QStringList{loaderDir() + "/.dot.py", broken, gone, partly, failing}));
    QList<ScriptProblem> problems;
    const LoadedFunctions listed = scan_loader_folder(loaderDir(), &problems);
    EXPECT_TRUE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(broken));
    QStringList rows;
    for (const auto& [script, functions] : listed)
        for (const auto& [name, fn] : functions) rows << script + "." + name;
    // A script's key is its file name without the final .py, which gives ".dot" for the hidden
    // file. The scripts after a_broken.py are still scanned, so one failure does not end the scan.
    EXPECT_EQ(rows, (QStringList{".dot.dotted", "c_partly.shown"}));
    QStringList troubled;
    for (const auto& p : problems) troubled << QFileInfo(p.path).fileName();
    // The first cannot be decoded and the second raises while it is imported. b_gone.py is in
    // neither list, since having every function marked is a normal state.
    EXPECT_EQ(troubled, (QStringList{"a_broken.py", "d_failing.py"}));
}

TEST_F(SoftDeletion, RemovingTheMarkerRestoresTheFunction) {
    // The second function, keep, stays unmarked so that "s" still has an entry when the scan after
    // the marking looks it up.
    const QString path = writeScript(QStringLiteral("s.py"), "def keep(p): pass\ndef f(p): pass\n");
    ASSERT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    QList<ScriptProblem> problems;
    EXPECT_EQ(scan_loader_folder(loaderDir(), &problems).at(QStringLiteral("s")).count(QStringLiteral("f")), 0u);
    writeScript(QStringLiteral("s.py"), readBytes(path).replace("#deleted\n", ""));
    // The second scan must see the rewritten text, so it may not answer from what the first one
    // loaded for the same path.
    EXPECT_EQ(scan_loader_folder(loaderDir(), &problems).at(QStringLiteral("s")).count(QStringLiteral("f")), 1u);
    EXPECT_TRUE(problems.isEmpty());
}
