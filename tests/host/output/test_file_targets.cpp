// Outputs whose target is not a regular file: character devices and FIFOs
// are written into in place, other kinds are refused, and none is ever
// replaced. The device nodes are private ones in a scratch folder (mknod
// needs root; the tests skip without it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/output/file_set.h"
#include "host/output/output.h"
#include "host/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using tolvan::FileSet;
using tolvan::InputError;
using tolvan_test::slurp;

// What stands at a path, as lstat sees it.
mode_t kind(const fs::path &path) {
    struct stat s {};
    return lstat(path.c_str(), &s) == 0 ? (s.st_mode & S_IFMT) : 0;
}

class FileTargets : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = scratch_path(std::string("file_targets_") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        for (int fd : open_fds) {
            close(fd);
        }
        fs::remove_all(folder);
    }

    // A character device like /dev/null (1, 3) or /dev/full (1, 7).
    bool make_device(const fs::path &path, mode_t type, unsigned major, unsigned minor) {
        return mknod(path.c_str(), type | 0666, makedev(major, minor)) == 0;
    }
    // A FIFO, opened for reading when `reader`, so that a writer's open
    // succeeds; the reader is returned in `reader_fd`.
    void make_fifo(const fs::path &path, bool reader, int &reader_fd) {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
        reader_fd = -1;
        if (reader) {
            reader_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_NE(reader_fd, -1);
            open_fds.push_back(reader_fd);
        }
    }
    std::string read_all(int fd) {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    // Files of the scratch folder other than `target`: staged temporaries
    // that were left behind.
    std::vector<std::string> others(const fs::path &target) {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(folder)) {
            if (entry.path() != target) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }

    fs::path folder;
    std::vector<int> open_fds;
};

// Each kind of target that is not a regular file: written into in place or
// refused, with the message it gives, and still the same kind afterwards.
TEST_F(FileTargets, StreamsAreWrittenInPlaceAndOtherKindsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mknod needs root";
    }
    const struct {
        const char *what;
        mode_t type;
        unsigned major, minor;
        bool fifo, reader;
        const char *stage_error;  // empty: staged
        const char *commit_error; // empty: committed
    } cases[] = {
        {"null device", S_IFCHR, 1, 3, false, false, "", ""},
        {"full device", S_IFCHR, 1, 7, false, false, "", "No space left on device"},
        {"FIFO with a reader", S_IFIFO, 0, 0, true, true, "", ""},
        {"FIFO without a reader", S_IFIFO, 0, 0, true, false, "", "No such device or address"},
        {"block device", S_IFBLK, 7, 250, false, false, "it is a block device, not a file", ""},
    };
    for (const auto &c : cases) {
        const fs::path target = folder / c.what;
        int reader = -1;
        if (c.fifo) {
            make_fifo(target, c.reader, reader);
        } else {
            ASSERT_TRUE(make_device(target, c.type, c.major, c.minor)) << std::strerror(errno);
        }
        FileSet files;
        const std::string prefix = "tolvan: --raw: cannot write " + target.string() + ": ";
        try {
            files.stage(folder.string(), c.what, "rawfile bytes", "--raw");
            EXPECT_STREQ(c.stage_error, "") << c.what;
            files.commit();
            EXPECT_STREQ(c.commit_error, "") << c.what;
        } catch (const InputError &error) {
            const std::string expected = *c.stage_error != '\0' ? c.stage_error : c.commit_error;
            EXPECT_EQ(error.what(), prefix + expected) << c.what;
        }
        EXPECT_EQ(kind(target), c.type) << c.what << " was replaced";
        EXPECT_EQ(others(target), std::vector<std::string>{}) << c.what;
        if (c.reader) {
            EXPECT_EQ(read_all(reader), "rawfile bytes") << c.what;
        }
        fs::remove(target);
    }
}

TEST_F(FileTargets, SocketIsRefused) {
    const fs::path target = folder / "socket";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_NE(fd, -1);
    open_fds.push_back(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(target.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, target.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    FileSet files;
    try {
        files.stage(folder.string(), "socket", "x", "--raw");
        ADD_FAILURE() << "a socket was staged";
    } catch (const InputError &error) {
        EXPECT_EQ(error.what(), "tolvan: --raw: cannot write " + target.string() +
                                    ": it is a socket, not a file");
    }
    EXPECT_EQ(kind(target), static_cast<mode_t>(S_IFSOCK));
}

// A stream that cannot take the output fails the commit before any regular
// file is replaced.
TEST_F(FileTargets, FullDeviceFailsTheCommitBeforeAnyFileChanges) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mknod needs root";
    }
    const fs::path full = folder / "full";
    ASSERT_TRUE(make_device(full, S_IFCHR, 1, 7)) << std::strerror(errno);
    std::ofstream(folder / "op.csv") << "earlier";
    {
        FileSet files;
        files.stage(folder.string(), "op.csv", "new", "--csv");
        files.stage(folder.string(), "full", "rawfile bytes", "--raw");
        EXPECT_THROW(files.commit(), InputError);
    }
    EXPECT_EQ(slurp(folder / "op.csv"), "earlier");
    EXPECT_EQ(kind(full), static_cast<mode_t>(S_IFCHR));
}

// Two outputs of one run never share a path: the rawfile may not be a file
// that --csv or --plot writes, checked before the analyses and again when
// staging. --csv and --plot in one folder share their tables.
TEST_F(FileTargets, OutputsThatShareAPathAreRefused) {
    const std::string dir = folder.string();
    const struct {
        tolvan::OutputFolders folders;
        std::string error; // empty: accepted
    } cases[] = {
        {{dir, "", dir + "/tran.csv", {}},
         "tolvan: --raw " + dir + "/tran.csv: --csv writes tran.csv there"},
        {{"", dir, dir + "/./ac.png", {}},
         "tolvan: --raw " + dir + "/./ac.png: --plot writes ac.png there"},
        {{dir + "/sub/..", "", dir + "/meas.csv", {}},
         "tolvan: --raw " + dir + "/meas.csv: --csv writes meas.csv there"},
        {{dir, dir, dir + "/run.raw", {}}, ""},
        {{dir, "", dir + "/tran.png", {}}, ""},
    };
    fs::create_directories(folder / "sub");
    for (const auto &c : cases) {
        try {
            tolvan::check_output_folders(c.folders);
            EXPECT_EQ(c.error, "") << c.folders.raw;
        } catch (const InputError &error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }

    FileSet files;
    files.stage(dir, "tran.csv", "table", "--csv");
    EXPECT_EQ(files.stage(dir, "tran.csv", "table", "--plot"),
              files.stage(dir, "tran.csv", "table", "--csv"));
    try {
        files.stage(dir, "tran.csv", "rawfile", "--raw");
        ADD_FAILURE() << "the rawfile took the CSV file's path";
    } catch (const InputError &error) {
        EXPECT_EQ(error.what(), "tolvan: --raw: cannot write " + (folder / "tran.csv").string() +
                                    ": --csv writes the same file");
    }
}

// The rawfile's folder is checked before the analyses like the others.
TEST_F(FileTargets, RawfileFolderIsCheckedFirst) {
    std::ofstream(folder / "file") << "a file";
    const std::string raw = (folder / "file" / "run.raw").string();
    try {
        tolvan::check_output_folders({"", "", raw, {}});
        ADD_FAILURE() << raw;
    } catch (const InputError &error) {
        EXPECT_EQ(error.what(), "tolvan: --raw " + (folder / "file").string() +
                                    ": cannot create the directory: Not a directory");
    }
}

// No output replaces a file the run reads, by whatever name it is reached.
TEST_F(FileTargets, InputsAreNeverOutputs) {
    const fs::path netlist = folder / "y.cir", link = folder / "link.cir";
    std::ofstream(netlist) << "* netlist\n";
    fs::create_symlink(netlist, link);
    fs::create_hard_link(netlist, folder / "hard.cir");
    for (const fs::path &raw : {netlist, link, folder / "hard.cir", folder / "." / "y.cir"}) {
        try {
            tolvan::check_output_folders({"", "", raw.string(), {netlist.string()}});
            ADD_FAILURE() << raw;
        } catch (const InputError &error) {
            EXPECT_EQ(error.what(), "tolvan: --raw " + raw.string() + ": the run reads that file");
        }
        FileSet files;
        files.protect(netlist.string());
        try {
            files.stage(raw.parent_path().string(), raw.filename().string(), "x", "--raw");
            ADD_FAILURE() << raw;
        } catch (const InputError &error) {
            EXPECT_EQ(error.what(),
                      "tolvan: --raw: cannot write " + raw.string() + ": the run reads that file");
        }
    }
    EXPECT_EQ(slurp(netlist), "* netlist\n");
    EXPECT_NO_THROW(
        tolvan::check_output_folders({"", "", (folder / "z.raw").string(), {netlist.string()}}));
}

} // namespace
