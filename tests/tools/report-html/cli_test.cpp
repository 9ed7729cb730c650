// The report-html program as a user runs it: exit status, messages and the
// page it leaves behind, in a scratch folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>

#include "report/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using report_html_test::fixture_dir;
using report_html_test::read_file;

// Each test starts the report-html executable through the shell and checks what comes back in a
// result: exit status and the text of both streams. The fixture class gives a test its own scratch
// folder, where the streams are captured and where copy_fixture puts input files that a test may
// alter. Many tests then count directory entries, so a stray or temporary file fails them as
// surely as a wrong message. Those counts depend on where the captured streams lie: in the scratch
// folder itself, not in the run folder below it.
struct result {
    int status;
    std::string out, err;
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name in the path keeps tests of this fixture that run at the same time out of
        // each other's folders.
        scratch_ = fs::temp_directory_path() /
                   ("report-html-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that ended before TearDown may have left files here, which would upset the entry
        // counts.
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // `args` goes into the shell command as it stands, so callers put their own quotes around
    // paths. A second call in the same test overwrites the two capture files. The status is -1
    // when the command did not exit normally.
    result run(const std::string& args) const {
        const fs::path out = scratch_ / "stdout.txt", err = scratch_ / "stderr.txt";
        const std::string cmd =
            std::string("'") + REPORT_HTML_EXE + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
    }

    // A copy of the fixture run in the scratch folder.
    fs::path copy_fixture() const {
        const fs::path dir = scratch_ / "run";
        fs::create_directories(dir);
        // Tests count on exactly these four files: a run folder holds 4 entries when nothing was
        // written into it and 5 with report.html.
        for (const char* f : {"Tempor.dat", "TestingResult.dat", "STDOUT", "names.tsv"})
            fs::copy(fixture_dir() / f, dir / f);
        return dir;
    }

    fs::path scratch_;
};

TEST_F(Cli, WritesThePageIntoTheRunFolderByDefault) {
    const fs::path dir = copy_fixture();
    const result r = run("-d '" + dir.string() + "' -m '" + (dir / "names.tsv").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string page = read_file(dir / "report.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("SEQ01 first test sequence"), std::string::npos);
    // Nothing but the page is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 5);
}

TEST_F(Cli, WritesToStandardOutputForDash) {
    const fs::path dir = copy_fixture();
    const result r = run("--dir=" + dir.string() + " -o -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("<!DOCTYPE html>"));
    // The closing tag shows that the page came out whole, not just its beginning.
    EXPECT_TRUE(r.out.ends_with("</html>\n"));
    EXPECT_FALSE(fs::exists(dir / "report.html"));
}

TEST_F(Cli, MissingFileNamesItself) {
    const result r = run("-d '" + scratch_.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "report-html: " + (scratch_ / "Tempor.dat").string() +
                         ": cannot open for reading: No such file or directory\n");
}

// A run folder that cannot be read is named as such, before the page (by
// default inside it) or anything else is created. Permissions stop only an
// ordinary user, so under the superuser that case runs as "nobody".
TEST_F(Cli, UnreadableRunFolderIsNamedBeforeAnythingIsWritten) {
    const std::string as_nobody = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::ofstream(scratch_ / "plain") << "not a folder\n";
    const fs::path locked = copy_fixture();
    // Read permission without search permission lets the folder be listed but no file in it be
    // opened. The owner bits matter to an ordinary user, the others bit to uid 65534, which does
    // not own the folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The other user must be able to pass through the scratch folder, and to write there, or a
    // page created too early could not show up in the listing below.
    fs::permissions(scratch_, fs::perms::all);
    const struct {
        const char* what;
        fs::path folder;
        bool elsewhere;  // -o names a page outside the folder
        const char* reason;
        std::string prefix;
    } cases[] = {
        {"missing, page inside it", scratch_ / "nodir", false, "No such file or directory", ""},
        {"missing, page elsewhere", scratch_ / "nodir", true, "No such file or directory", ""},
        {"below a missing folder", scratch_ / "nodir" / "run", false, "No such file or directory", ""},
        {"a plain file", scratch_ / "plain", false, "Not a directory", ""},
        {"not searchable", locked, false, "Permission denied", as_nobody},
    };
    for (const auto& c : cases) {
        const fs::path page = scratch_ / "page.html";
        const std::string args = "-d '" + c.folder.string() + "'" + (c.elsewhere ? " -o '" + page.string() + "'" : "");
        const std::string cmd = std::string("'") + REPORT_HTML_EXE + "' " + args;
        const fs::path err = scratch_ / "stderr.txt";
        // Not run(), because the prefix has to stand before the program and standard output must
        // leave no file in the scratch folder. The shell opens the redirections as the test's own
        // user, before setpriv changes it.
        const int raw = std::system((c.prefix + cmd + " > /dev/null 2>'" + err.string() + "'").c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.what;
        EXPECT_EQ(read_file(err),
                  "report-html: " + c.folder.string() + ": cannot read the run folder: " + c.reason + "\n")
            << c.what;
        fs::remove(err);
        // Nothing beside the fixture's files and what the test made.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scratch_)) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"plain", "run"})) << c.what;
    }
    // Without search permission an ordinary user could not delete the files inside, and TearDown
    // would fail. The count then shows that no page was made in the folder.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator{}), 4);
}

TEST_F(Cli, BrokenFileLeavesTheOldPageAlone) {
    const fs::path dir = copy_fixture();
    std::ofstream(dir / "STDOUT", std::ios::app) << "A0.00   0   0\r\n";
    const fs::path page = scratch_ / "page.html";
    std::ofstream(page) << "old page\n";
    const result r = run("-d '" + dir.string() + "' -o '" + page.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "report-html: " + (dir / "STDOUT").string() +
                  ": line 254: a profile line has 13 characters, this line has 14 (it ends with a carriage return)\n");
    EXPECT_EQ(read_file(page), "old page\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_), fs::directory_iterator{}),
              4);  // run, page, stdout, stderr
}

TEST_F(Cli, CommandLine) {
    const result help = run("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"-d, --dir FOLDER", "-m, --names FILE", "-o, --output FILE"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const result unknown = run("-x");
    // Mistakes on the command line exit with 2, whereas the failures over files and folders in the
    // tests above exit with 1.
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "report-html: unknown option -x\nTry 'report-html --help'.\n");
    const result missing = run("-m");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "report-html: option -m needs a value\nTry 'report-html --help'.\n");
}

TEST_F(Cli, RunFileAsThePageIsRefusedAndKept) {
    const fs::path dir = copy_fixture();
    // The link lies outside the run folder under another name, so comparing path texts would not
    // reveal that it leads to an input.
    fs::create_symlink(dir / "Tempor.dat", scratch_ / "link.html");
    for (const fs::path& out : {dir / "STDOUT", scratch_ / "link.html"}) {
        const result r =
            run("-d '" + dir.string() + "' -m '" + (dir / "names.tsv").string() + "' -o '" + out.string() + "'");
        EXPECT_EQ(r.status, 1) << out;
        // The message gives the output as the user typed it but the input by its own path, so for
        // the link the two differ.
        const fs::path input = out == dir / "STDOUT" ? out : dir / "Tempor.dat";
        EXPECT_EQ(r.err, "report-html: " + out.string() + ": is the same file as the input " + input.string() +
                             "; choose another output\n");
    }
    // Comparing with the fixture's originals catches an input that was truncated or overwritten
    // before the refusal.
    for (const char* f : {"Tempor.dat", "STDOUT"}) EXPECT_EQ(read_file(dir / f), read_file(fixture_dir() / f)) << f;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 4);
}

TEST_F(Cli, LinkIsFollowedAndFifoWrittenInPlace) {
    const fs::path dir = copy_fixture();
    fs::create_directory(scratch_ / "pages");
    // A relative target is resolved from the link's own folder, not the working directory. The
    // link dangles until the page is written, so this also covers a target that does not exist
    // yet.
    fs::create_symlink("pages/page.html", scratch_ / "link.html");
    result r = run("-d '" + dir.string() + "' -o '" + (scratch_ / "link.html").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // Renaming a finished file over the link would have left a regular file here.
    EXPECT_TRUE(fs::is_symlink(scratch_ / "link.html"));
    EXPECT_TRUE(read_file(scratch_ / "pages" / "page.html").starts_with("<!DOCTYPE html>"));

    const fs::path fifo = scratch_ / "page.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so the reader has to
    // be running before the program starts. With a deferred launch it would start only at get(),
    // after run(), and both would wait for ever.
    auto reader = std::async(std::launch::async, [&fifo] { return read_file(fifo); });
    r = run("-d '" + dir.string() + "' -o '" + fifo.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string page = reader.get();
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(page.ends_with("</html>\n"));
    // symlink_status looks at the path itself without opening it; a page moved into place would
    // have replaced the FIFO with a regular file.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

}  // namespace
