// Soft deletion by "#deleted" lines, on real files.

#include "loader_folder_fixture.h"

#include "utils/script_catalog_deletion.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace script_catalog;

using SoftDeletion = LoaderFolderTest;

TEST_F(SoftDeletion, ListsDefinitionLinesInFileOrder) {
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "def load_oct(p):\n"
                                     "    \"\"\"\n"
                                     "    def in_docstring(\n"
                                     "    \"\"\"\n"
                                     "class K:\n"
                                     "\tdef  method (self):\n"
                                     "async def co(): pass\n"
                                     "def\ttabbed(): pass\n"
                                     "def no_paren:\n"
                                     "def load_oct(p): pass\n"
                                     "x = 1\x0b" "def after_vt(): pass\n"
                                     "y = 2\x1c" "def after_fs(): pass\n");
    EXPECT_EQ(iter_file_functions(path),
              (QStringList{"load_oct", "in_docstring", "method", "no_paren:", "load_oct", "after_vt", "after_fs"}));
    EXPECT_TRUE(iter_file_functions(path + QStringLiteral(".missing")).isEmpty());
    EXPECT_TRUE(iter_file_functions(loaderDir()).isEmpty());
}

TEST_F(SoftDeletion, MarksTheFirstDefinitionWithItsOwnIndentation) {
    const QString path = writeScript(QStringLiteral("s.py"),
                                     "def first(p):\n    pass\n"
                                     "class K:\n\tdef method(self):\n\t\tpass\n"
                                     "def first(p):\n    pass");
    EXPECT_FALSE(is_function_deleted(path, QStringLiteral("first")));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("first")));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("method")));
    EXPECT_EQ(readBytes(path), QByteArray("#deleted\ndef first(p):\n    pass\n"
                                          "class K:\n\t#deleted\n\tdef method(self):\n\t\tpass\n"
                                          "def first(p):\n    pass"));
    EXPECT_TRUE(is_function_deleted(path, QStringLiteral("first")));
    // Only the first definition of a name counts, so the file is all deleted.
    EXPECT_TRUE(all_functions_deleted(path));
}

TEST_F(SoftDeletion, MarkingTwiceWritesOnce) {
    const QString path = writeScript(QStringLiteral("s.py"), "x = 1\ndef f(p): pass\ndef g(p): pass\n");
    ASSERT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    const QByteArray once = readBytes(path);
    const auto modified = QFileInfo(path).lastModified();
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    EXPECT_EQ(readBytes(path), once);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    EXPECT_FALSE(all_functions_deleted(path));
}

struct MarkerCase {
    const char* text;
    bool marked;
};

class MarkerLines : public LoaderFolderTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerLines, MarkTheDefinitionBelowOnlyWhenExact) {
    const QString path = writeScript(QStringLiteral("m.py"), GetParam().text);
    EXPECT_EQ(is_function_deleted(path, QStringLiteral("f")), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(Table, MarkerLines,
                         ::testing::Values(MarkerCase{"#deleted\ndef f(p): pass\n", true},
                                           MarkerCase{"        #deleted   \ndef f(p): pass\n", true},
                                           MarkerCase{"\x1f#deleted\x1f\ndef f(p): pass\n", true},
                                           MarkerCase{"# deleted\ndef f(p): pass\n", false},
                                           MarkerCase{"#Deleted\ndef f(p): pass\n", false},
                                           MarkerCase{"#deleted now\ndef f(p): pass\n", false},
                                           MarkerCase{"#deleted\n\ndef f(p): pass\n", false},
                                           MarkerCase{"#deleted\n@decorator\ndef f(p): pass\n", false},
                                           MarkerCase{"def f(p): pass\n", false},
                                           MarkerCase{"#deleted\r\ndef f(p): pass\r\n", true},
                                           MarkerCase{"#deleted\xe2\x80\xa8" "def f(p): pass\n", true}));

TEST_F(SoftDeletion, ABlankLineAboveTheDefinitionGetsASecondMarker) {
    const QString path = writeScript(QStringLiteral("s.py"), "#deleted\n\n@decorator\ndef f(p): pass\n");
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    EXPECT_EQ(readBytes(path), QByteArray("#deleted\n\n@decorator\n#deleted\ndef f(p): pass\n"));
}

TEST_F(SoftDeletion, RewritesKeepTheByteOrderMarkAndEndLinesWithLineFeeds) {
    const QString path = writeScript(QStringLiteral("s.py"), "\xef\xbb\xbf" "def f(p): pass\r\ndef g(p): pass\rx = 1");
    // The mark makes the first line no definition.
    EXPECT_EQ(iter_file_functions(path), QStringList{"g"});
    EXPECT_FALSE(mark_function_deleted(path, QStringLiteral("f")));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("g")));
    EXPECT_EQ(readBytes(path), QByteArray("\xef\xbb\xbf" "def f(p): pass\n#deleted\ndef g(p): pass\nx = 1"));
}

TEST_F(SoftDeletion, RewritesKeepThePermissions) {
    const QString path = writeScript(QStringLiteral("s.py"), "def f(p): pass\ndef g(p): pass\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SoftDeletion, AFailedRewriteLeavesTheScriptWhole) {
    const QByteArray original("def f(p): pass\n");
    const QString path = writeScript(QStringLiteral("s.py"), original);
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    // A read-only folder refuses the temporary file.
    ASSERT_EQ(::chmod(QFile::encodeName(loaderDir()).constData(), 0500), 0);
    EXPECT_THROW(mark_function_deleted(path, QStringLiteral("f")), ScriptFileError);
    ::chmod(QFile::encodeName(loaderDir()).constData(), 0700);
    EXPECT_EQ(readBytes(path), original);
}

TEST_F(SoftDeletion, UnknownNamesAndMissingFilesChangeNothing) {
    const QByteArray original("def f(p): pass\n");
    const QString path = writeScript(QStringLiteral("s.py"), original);
    EXPECT_FALSE(mark_function_deleted(path, QStringLiteral("g")));
    EXPECT_FALSE(mark_function_deleted(path + QStringLiteral("x"), QStringLiteral("f")));
    EXPECT_FALSE(is_function_deleted(path + QStringLiteral("x"), QStringLiteral("f")));
    EXPECT_FALSE(delete_file_if_all_functions_deleted(path + QStringLiteral("x")));
    EXPECT_EQ(readBytes(path), original);
}

TEST_F(SoftDeletion, InvalidUtf8IsAnErrorForEveryOperation) {
    const QString path = writeScript(QStringLiteral("s.py"), "def f(p): return '\xff'\n");
    EXPECT_THROW(iter_file_functions(path), ScriptFileError);
    EXPECT_THROW(is_function_deleted(path, QStringLiteral("f")), ScriptFileError);
    EXPECT_THROW(mark_function_deleted(path, QStringLiteral("f")), ScriptFileError);
    EXPECT_THROW(delete_file_if_all_functions_deleted(path), ScriptFileError);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(SoftDeletion, AScriptIsRemovedOnceEveryDefinitionIsMarked) {
    const QString path = writeScript(QStringLiteral("s.py"), "def f(p):\n    def inner(): pass\ndef g(p): pass\n");
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("g")));
    // The nested definition keeps the script.
    EXPECT_FALSE(delete_file_if_all_functions_deleted(path));
    EXPECT_TRUE(mark_function_deleted(path, QStringLiteral("inner")));
    EXPECT_TRUE(delete_file_if_all_functions_deleted(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    const QString asyncOnly = writeScript(QStringLiteral("a.py"), "async def f(p): pass\n");
    EXPECT_FALSE(delete_file_if_all_functions_deleted(asyncOnly));
    EXPECT_TRUE(QFileInfo::exists(asyncOnly));
}

TEST_F(SoftDeletion, TheFolderScanContainsEachScriptsTrouble) {
    const QString broken = writeScript(QStringLiteral("a_broken.py"), "def f(p): return '\xff'\n");
    const QString gone = writeScript(QStringLiteral("b_gone.py"), "#deleted\ndef f(p): pass\n");
    const QString partly = writeScript(QStringLiteral("c_partly.py"), "#deleted\ndef hidden(p): pass\ndef shown(p): pass\n");
    const QString failing = writeScript(QStringLiteral("d_failing.py"), "raise RuntimeError('no')\n");
    writeScript(QStringLiteral("E.PY"), "def upper(p): pass\n");
    writeScript(QStringLiteral(".dot.py"), "def dotted(p): pass\n");
    ASSERT_TRUE(QDir(loaderDir()).mkdir(QStringLiteral("sub.py")));

    EXPECT_EQ(loader_script_paths(loaderDir()), (QStringList{loaderDir() + "/.dot.py", broken, gone, partly, failing}));
    QList<ScriptProblem> problems;
    const LoadedFunctions listed = scan_loader_folder(loaderDir(), &problems);
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(broken));
    QStringList rows;
    for (const auto& [script, functions] : listed)
        for (const auto& [name, fn] : functions) rows << script + "." + name;
    EXPECT_EQ(rows, (QStringList{".dot.dotted", "c_partly.shown"}));
    QStringList troubled;
    for (const auto& p : problems) troubled << QFileInfo(p.path).fileName();
    EXPECT_EQ(troubled, (QStringList{"a_broken.py", "a_broken.py", "d_failing.py"}));
}

TEST_F(SoftDeletion, RemovingTheMarkerRestoresTheFunction) {
    const QString path = writeScript(QStringLiteral("s.py"), "def keep(p): pass\ndef f(p): pass\n");
    ASSERT_TRUE(mark_function_deleted(path, QStringLiteral("f")));
    QList<ScriptProblem> problems;
    EXPECT_EQ(scan_loader_folder(loaderDir(), &problems).at(QStringLiteral("s")).count(QStringLiteral("f")), 0u);
    writeScript(QStringLiteral("s.py"), readBytes(path).replace("#deleted\n", ""));
    EXPECT_EQ(scan_loader_folder(loaderDir(), &problems).at(QStringLiteral("s")).count(QStringLiteral("f")), 1u);
    EXPECT_TRUE(problems.isEmpty());
}
