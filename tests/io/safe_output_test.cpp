// The safe output writer in a temporary folder: what it replaces, what it
// writes in place, what it refuses, and what a failure leaves behind.
#include "testingshift1/io/safe_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testingshift1/error.hpp"
#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;

using namespace scratch_files;

// Every entry of `dir` and below, as paths relative to it; links are listed,
// never followed.
void list_into(const fs::path& dir, const fs::path& prefix, std::vector<std::string>& names) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const fs::path name = prefix / e.path().filename();
        names.push_back(name.string());
        if (fs::is_directory(fs::symlink_status(e.path()))) list_into(e.path(), name, names);
    }
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    list_into(dir, "", names);
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder per test, which is also the working folder, so that the
// names in the cases and in messages are short.
class SafeOutput : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("safe_output_") + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir_ = fs::path(testing::TempDir()) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    // Writes `text` to `name` and commits.
    static void write_output(const std::string& name, const std::string& text,
                             const std::vector<ts1::io::input_id>& inputs = {}) {
        ts1::io::safe_output out(name, inputs);
        out.write(text);
        out.commit();
    }

    fs::path dir_, old_cwd_;
};

// Names that end in a regular file: the file is replaced whole, links on
// the way stay links, and nothing else is left in the folder.
struct replace_case {
    const char* label;
    std::function<void()> setup;
    const char* output;   // the name given
    const char* written;  // the regular file that holds the new content
    std::vector<std::string> listing;
};

TEST_F(SafeOutput, ReplacesRegularFilesAndFollowsLinks) {
    const replace_case cases[] = {
        {"missing_name", [] {}, "out", "out", {"out"}},
        {"regular_file", [] { write_file("out", "old content\n"); }, "out", "out", {"out"}},
        {"link_to_regular_file",
         [] {
             write_file("target", "old\n");
             fs::create_symlink("target", "link");
         },
         "link",
         "target",
         {"link", "target"}},
        {"dangling_link",
         [] {
             fs::create_directory("sub");
             fs::create_symlink("sub/target", "link");
         },
         "link",
         "sub/target",
         {"link", "sub", "sub/target"}},
        {"chain_of_links_relative_to_their_folders",
         [] {
             fs::create_directory("a");
             write_file("target", "old\n");
             fs::create_symlink("../target", "a/link1");
             fs::create_symlink("a/link1", "link2");
         },
         "link2",
         "target",
         {"a", "a/link1", "link2", "target"}},
    };
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        c.setup();
        write_output(c.output, "new\n");
        EXPECT_EQ(read_file(c.written), "new\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.written)));
        if (std::string(c.output) != c.written) {
            EXPECT_TRUE(fs::is_symlink(c.output));
        }
        EXPECT_EQ(listing("."), c.listing);
    }
}

TEST_F(SafeOutput, ReplacedFileKeepsItsPermissions) {
    write_file("out", "old\n");
    fs::permissions("out", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_output("out", "new\n");
    EXPECT_EQ(fs::status("out").permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SafeOutput, FifoIsWrittenInPlace) {
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    fs::create_symlink("pipe", "link");
    // The reader is open before the writer, so opening for writing does not
    // wait; the content fits the pipe's buffer.
    const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write_output("link", "through the pipe\n");
    char got[64] = {};
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe\n");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status("pipe")));
    EXPECT_TRUE(fs::is_symlink("link"));
    EXPECT_EQ(listing("."), (std::vector<std::string>{"link", "pipe"}));
}

TEST_F(SafeOutput, CharacterDeviceIsWrittenInPlace) {
    // A null device of our own in the test folder, never the system's.
    if (::mknod("null", S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod: " << std::strerror(errno);
    write_output("null", "gone\n");
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status("null")));
    EXPECT_EQ(listing("."), (std::vector<std::string>{"null"}));
}

TEST_F(SafeOutput, OutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    write_file("in.fa", ">a\nAC\n");
    fs::create_hard_link("in.fa", "hard");
    fs::create_symlink("in.fa", "soft");
    write_file("other", "other\n");
    const std::vector<ts1::io::input_id> inputs = {{*ts1::id_of(fs::path("other")), "other"},
                                                   {*ts1::id_of(fs::path("in.fa")), "in.fa"}};
    for (const char* name : {"in.fa", "hard", "soft", "./in.fa"}) {
        EXPECT_EQ(message_of([&] { ts1::io::safe_output out(name, inputs); }),
                  std::string(name) + ": is the same file as the input in.fa; choose another output");
    }
    EXPECT_EQ(read_file("in.fa"), ">a\nAC\n");
    EXPECT_EQ(listing("."), (std::vector<std::string>{"hard", "in.fa", "other", "soft"}));
}

TEST_F(SafeOutput, WithoutCommitTheOldFileStaysAndNoTemporaryFileRemains) {
    write_file("out", "old\n");
    {
        ts1::io::safe_output out("out", {});
        // More than the buffer, so that part of it reached the temporary file.
        out.write(std::string(3 << 20, 'x'));
        EXPECT_EQ(listing(".").size(), 2u);  // "out" and the temporary file
    }
    EXPECT_EQ(read_file("out"), "old\n");
    EXPECT_EQ(listing("."), (std::vector<std::string>{"out"}));
    {
        ts1::io::safe_output out("new", {});
        out.write("partial");
    }
    EXPECT_EQ(listing("."), (std::vector<std::string>{"out"}));
}

TEST_F(SafeOutput, UnwritableNamesFailWithTheReason) {
    fs::create_directory("folder");
    fs::create_symlink("loop2", "loop1");
    fs::create_symlink("loop1", "loop2");
    const struct {
        const char* name;
        const char* message;
        int err;  // the error carries it and the name, for a front end that tells file problems apart
    } cases[] = {
        {"folder", "folder: cannot open for writing: Is a directory", EISDIR},
        {"loop1", "loop1: cannot follow the link: Too many levels of symbolic links", ELOOP},
        {"no/such/folder", "no/such/folder: cannot create a temporary file beside it: No such file or directory",
         ENOENT},
    };
    for (const auto& c : cases) {
        try {
            write_output(c.name, "x");
            ADD_FAILURE() << c.name << " was written";
        } catch (const ts1::error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.error_number(), c.err) << c.name;
            EXPECT_EQ(e.file(), c.name);
        }
    }
    EXPECT_EQ(listing("."), (std::vector<std::string>{"folder", "loop1", "loop2"}));
}

// Standard output redirected to a file of the test folder for a while.
class redirected_stdout {
public:
    explicit redirected_stdout(const char* path) : saved_(::dup(STDOUT_FILENO)) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~redirected_stdout() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST_F(SafeOutput, DashIsStandardOutput) {
    {
        redirected_stdout to("captured");
        ts1::io::safe_output out("-", {});
        EXPECT_EQ(out.name(), "standard output");
        out.write("to standard output\n");
        out.commit();
    }
    EXPECT_EQ(read_file("captured"), "to standard output\n");
    EXPECT_EQ(listing("."), (std::vector<std::string>{"captured"}));

    // Standard output appending to an input would read its own output.
    const std::vector<ts1::io::input_id> inputs = {{*ts1::id_of(fs::path("captured")), "captured"}};
    std::string message;
    {
        redirected_stdout to("captured");
        message = message_of([&] { ts1::io::safe_output out("-", inputs); });
    }
    EXPECT_EQ(message, "standard output: is the same file as the input captured; choose another output");
}

}  // namespace
