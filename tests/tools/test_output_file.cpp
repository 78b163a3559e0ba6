// SPDX-License-Identifier: Apache-2.0
// Where an output goes: what is replaced, what is written where it is, what is refused,
// and that nothing else in the folder is ever touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "common/input_file.h"
#include "common/output_file.h"
#include "program_test.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;
using testing_support::slurp;

// Drives OutputFile and InputFile against real files, links, FIFOs, sockets and devices in a
// folder of the test's own. Most tests go through put(), which opens, writes and commits in one
// call and returns the error text, and then check three things: the contents, the kind and mode of
// what has the name, and the full list of names in the folder. The last is what finds a leftover
// temporary file. The signal tests run the write in a forked child, so the signal ends the child
// and not the test program.
class OutputFileTest : public testing_support::ProgramTest {
protected:
    OutputFileTest() : ProgramTest("qxb_output_file_") {}

    // Lists everything in the folder, so a comparison with the expected set finds an unexpected
    // file without knowing how it would be named.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_))
            found.insert(entry.path().filename().string());
        return found;
    }

    // Opens, writes `text` and commits; the error of whichever step failed, or "".
    std::string put(const std::string &name, const std::string &text, WriteMode mode = WriteMode::replace,
                    const std::vector<std::string> &reads = {})
    {
        std::string error;
        std::optional<OutputFile> out = OutputFile::open(name, mode, reads, error);
        if (!out)
            return error;
        // The result of the write is not looked at here; a failure on the way is expected in the
        // error that commit gives.
        out->stream() << text;
        return out->commit(error) ? "" : error;
    }

    static mode_t mode_of(const fs::path &path)
    {
        // lstat reports a link itself and not its target, which the tests for kept links need. If
        // the call fails, the zeroed struct gives mode 0, which is no file type and makes the S_IS
        // checks false.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode;
    }
};

TEST_F(OutputFileTest, ReplacesARegularFileOrANewNameWhole)
{
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> make;  // what is at out.qxb before
        mode_t mode;                                 // of the file written, 07777 bits
    };
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022, a new file is expected to have 0666 & ~022 = 0644.
    const mode_t umask_mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    // The first old file is longer than the new text, so a tail left over from it would show up in
    // the contents. The modes 0640 and 0750 differ from what a new file gets under the usual umask
    // of 022.
    const Case cases[] = {
        {"a new name", [](const fs::path &) {}, umask_mode},
        {"a regular file, mode kept",
         [this](const fs::path &p) {
             write(p.filename().string(), "old contents, longer than the new\n");
             fs::permissions(p, static_cast<fs::perms>(0640));
         },
         0640},
        {"an executable",
         [this](const fs::path &p) {
             write(p.filename().string(), "old");
             fs::permissions(p, static_cast<fs::perms>(0750));
         },
         0750},
    };
    for (const Case &c : cases) {
        const fs::path out = dir_ / "out.qxb";
        // Each case starts without the output left by the one before; removing a name that does
        // not exist is no error here.
        fs::remove(out);
        c.make(out);
        // A file of the user's own beside it is no temporary name.
        write("out.qxb.part", "mine");
        write("out.qxb.partial", "mine too");
        EXPECT_EQ(put(out.string(), "new\n"), "") << c.what;
        EXPECT_EQ(slurp(out), "new\n") << c.what;
        EXPECT_EQ(mode_of(out) & 07777, c.mode) << c.what;
        EXPECT_EQ(slurp(dir_ / "out.qxb.part"), "mine") << c.what;
        EXPECT_EQ(slurp(dir_ / "out.qxb.partial"), "mine too") << c.what;
        // Exactly the output and the two neighbours: one more name would be a temporary file left
        // behind.
        EXPECT_EQ(names(), (std::set<std::string>{"out.qxb", "out.qxb.part", "out.qxb.partial"})) << c.what;
    }
}

TEST_F(OutputFileTest, TheOldFileStaysUntilTheCommit)
{
    const fs::path out = write("out.qxb", "old\n");
    std::string error;
    {
        std::optional<OutputFile> file = OutputFile::open(out.string(), WriteMode::replace, {}, error);
        ASSERT_TRUE(file) << error;
        // The flush pushes the text out of the stream's buffer. Without it the old file could look
        // untouched merely because nothing had been written yet.
        file->stream() << "half of it" << std::flush;
        EXPECT_EQ(slurp(out), "old\n") << "while it is written";
    }
    // The block has ended without a commit, so the destructor had to drop the half-written text.
    EXPECT_EQ(slurp(out), "old\n") << "thrown away";
    EXPECT_EQ(names(), std::set<std::string>{"out.qxb"}) << "the temporary file is gone";
}

TEST_F(OutputFileTest, ALinkIsFollowedAndKept)
{
    const fs::path target = write("target.qxb", "old\n");
    fs::create_directory(dir_ / "sub");
    // A relative target counts from the folder of the link, here sub, and not from the working
    // directory. Resolved from anywhere else, ../target.qxb would name another file.
    fs::create_symlink("../target.qxb", dir_ / "sub" / "relative");
    fs::create_symlink(target, dir_ / "absolute");
    fs::create_symlink("absolute", dir_ / "chained");
    // The target does not exist yet; writing through the link has to create it, not replace the
    // link.
    fs::create_symlink("missing.qxb", dir_ / "dangling");
    for (const char *link : {"sub/relative", "absolute", "chained"}) {
        // The link's own name is the text, so each round writes something different and cannot
        // pass on what the round before left.
        EXPECT_EQ(put((dir_ / link).string(), link), "") << link;
        EXPECT_TRUE(S_ISLNK(mode_of(dir_ / link))) << link;
        EXPECT_EQ(slurp(target), link);
    }
    EXPECT_EQ(put((dir_ / "dangling").string(), "made"), "");
    EXPECT_TRUE(S_ISLNK(mode_of(dir_ / "dangling")));
    EXPECT_EQ(slurp(dir_ / "missing.qxb"), "made");
}

TEST_F(OutputFileTest, RefusalsChangeNothing)
{
    const fs::path input = write("in.svf", "the source\n");
    // The hard link and the symbolic link are the input under other names. Comparing paths would
    // miss both; the check has to recognise the file itself.
    fs::create_hard_link(input, dir_ / "hard.svf");
    fs::create_symlink("in.svf", dir_ / "soft.svf");
    const fs::path read_only = write("ro.qxb", "kept\n");
    // Root can normally open a 0444 file for writing, so for a run as root this refusal has to
    // come from looking at the mode.
    fs::permissions(read_only, static_cast<fs::perms>(0444));
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    const fs::path socket_file = dir_ / "rbb.sock";
    const int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // The struct was zeroed and the copy stops one short of its end, so the path stays terminated.
    socket_file.string().copy(where.sun_path, sizeof where.sun_path - 1);
    // Binding creates the socket's name in the folder, and the name stays after the descriptor is
    // closed.
    ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr *>(&where), sizeof where), 0) << socket_file;
    ::close(bound);
    const std::string d = dir_.string() + "/";
    struct Case {
        std::string name;
        std::string error;
    };
    // Opening a FIFO for writing in the default way would wait for a reader, and there is none
    // here, so the refusal must come without waiting. The ./ spelling checks that an unusual path
    // is recognised as the same input.
    const Case cases[] = {
        {d + "in.svf", d + "in.svf: cannot write over a file this run reads"},
        {d + "./in.svf", d + "./in.svf: cannot write over a file this run reads"},
        {d + "hard.svf", d + "hard.svf: cannot write over a file this run reads"},
        {d + "soft.svf", d + "soft.svf: cannot write over a file this run reads"},
        {d + "ro.qxb", d + "ro.qxb: cannot write: the file is read-only"},
        {d + "fifo", d + "fifo: cannot create: a FIFO that nothing reads"},
        {d + "rbb.sock", d + "rbb.sock: cannot create: a socket, which only a descriptor that holds it can write"},
        {d + "folder", d + "folder: cannot create: Is a directory"},
        {d + "none/out.qxb", d + "none/out.qxb: cannot create: No such file or directory"},
    };
    const std::set<std::string> before = names();
    // The refusals hold in both modes, with the same words.
    for (const WriteMode mode : {WriteMode::replace, WriteMode::in_place}) {
        for (const Case &c : cases) {
            EXPECT_EQ(put(c.name, "x", mode, {input.string()}), c.error);
            EXPECT_EQ(slurp(input), "the source\n") << c.name;
            EXPECT_EQ(slurp(read_only), "kept\n") << c.name;
            // The names are compared after each case, so a temporary file made before a refusal
            // would be noticed.
            EXPECT_EQ(names(), before) << c.name;
        }
    }
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
}

// A FIFO with a reader and a device take the output where they are: they are never
// replaced by a regular file.
TEST_F(OutputFileTest, AFifoOrADeviceIsWrittenWhereItIs)
{
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With O_NONBLOCK this returns at once although no writer exists yet. Having a reader is what
    // lets the writer's open succeed.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The text is far smaller than a FIFO's buffer, so put can finish before anything is read and
    // no second thread is needed.
    EXPECT_EQ(put(fifo.string(), "through\n"), "");
    char got[16] = {};
    // The text has 8 bytes with its newline, and the zeros behind it in the buffer end the string.
    EXPECT_EQ(::read(reader, got, sizeof got), 8);
    EXPECT_EQ(std::string(got), "through\n");
    ::close(reader);
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));

    EXPECT_EQ(put("/dev/null", "nothing"), "");
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
    // /dev/full can be opened but fails each write for lack of space, so this checks that an error
    // after the opening still reaches the caller.
    EXPECT_EQ(put("/dev/full", "too much"), "/dev/full: cannot write: No space left on device");
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
}

// The names of an open descriptor (/dev/stdout, /dev/fd/N, a shell's process substitution)
// reach what it holds: a pipe or a socket is written where it is, a regular file is
// replaced whole as under its own name.
TEST_F(OutputFileTest, ADescriptorsNameIsWrittenThroughIt)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    struct Case {
        const char *what;
        std::string name;
        int read_end;
    };
    // A socket cannot be opened by its name under /dev/fd, so that output has to go through the
    // descriptor already held. The pair works in both directions: what is written to pair[0] is
    // read from pair[1].
    const Case cases[] = {
        {"a pipe by /dev/fd", "/dev/fd/" + std::to_string(ends[1]), ends[0]},
        {"a pipe by /proc/self/fd", "/proc/self/fd/" + std::to_string(ends[1]), ends[0]},
        {"a socket by /dev/fd", "/dev/fd/" + std::to_string(pair[0]), pair[1]},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(put(c.name, c.what), "") << c.what;
        std::string got(64, '\0');
        const ssize_t n = ::read(c.read_end, got.data(), got.size());
        // A failed read returns -1, which must not become a huge length; it counts as nothing
        // received.
        EXPECT_EQ(got.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), c.what);
    }
    for (const int fd : {ends[0], ends[1], pair[0], pair[1]})
        ::close(fd);

    const fs::path file = write("out.txt", "old contents\n");
    // Opened without O_TRUNC, so the old contents are still there when put begins.
    const int held = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(put("/dev/fd/" + std::to_string(held), "new\n"), "");
    ::close(held);
    // The old text was longer, so this fails if the new one was merely laid over its beginning.
    EXPECT_EQ(slurp(file), "new\n");
    EXPECT_TRUE(S_ISREG(mode_of(file)));
    EXPECT_EQ(names(), std::set<std::string>{"out.txt"});
}

// A reader that takes nothing until the FIFO is full: the writer waits for it, as a
// writer to a pipe does, instead of failing once the FIFO holds what it can.
TEST_F(OutputFileTest, AFifoWriterWaitsForASlowReader)
{
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The size is asked for, since it can differ between systems.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // Four times what the FIFO holds, so the writer cannot finish before the reader starts taking
    // data.
    const std::string text(static_cast<std::size_t>(capacity) * 4, 'x');
    auto written = std::async(std::launch::async, [&] { return put(fifo.string(), text); });
    int held = 0;
    // Waits until the FIFO is full, or until the writer has ended early, as it would if it gave up
    // on a full FIFO. Nothing is read in this phase: the descriptor is only asked how much is
    // waiting.
    while (written.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && held < capacity) {
        ASSERT_EQ(::ioctl(reader, FIONREAD, &held), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string got;
    char buffer[65536];
    // The reader does not block, so a read has three outcomes: data, 0 when no writer has the FIFO
    // open, and -1 when it is empty but still open at the other end. A 0 ends the loop only once
    // put has returned; otherwise poll waits at most 10 ms and the loop tries again.
    for (;;) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 && written.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
            break;
        } else {
            pollfd p{reader, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }
    ::close(reader);
    // The size alone could hide a failure reported at the very end, so the writer's own result is
    // checked too.
    EXPECT_EQ(written.get(), "");
    EXPECT_EQ(got.size(), text.size());
}

// As root, a replaced file stays its owner's, with its mode (set-id bits included, which
// a change of owner after the mode would clear).
TEST_F(OutputFileTest, AReplacedFileKeepsItsOwnerAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner";
    const fs::path out = write("out.qxb", "old\n");
    // Owner and group get different numbers, so mixing them up would be noticed.
    ASSERT_EQ(::chown(out.c_str(), 4321, 4322), 0);
    // The mode is set after the owner because chown can clear the set-id bits. 06754 is
    // set-user-ID and set-group-ID plus rwxr-xr--.
    ASSERT_EQ(::chmod(out.c_str(), 06754), 0);
    EXPECT_EQ(put(out.string(), "new\n"), "");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(slurp(out), "new\n");
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 06754u);
}

// The replacement reaches the disk before it takes the name: seen in the system calls of a
// real program (strace), where an fsync of the new file comes before the rename.
TEST_F(OutputFileTest, AReplacementIsSyncedBeforeItsRename)
{
    // Skips the test when an emulator is configured or strace cannot be started.
    if (std::string(QXB_TOOLS_EMULATOR).size() > 0 || std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace on the host";
    const fs::path source = fs::path(QXB_TOOLS_FIXTURES_DIR) / "walking_one.qxbs";
    // The output exists beforehand, so the program takes the path that replaces a file.
    write("out.qxb", "old");
    const fs::path log = dir_ / "calls.txt";
    // The leak checker of a sanitizer build cannot run under a tracer.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + quoted(log) +
                                " -e trace=fsync,fdatasync,rename,renameat,renameat2 " + quoted(QXBASM_PATH) + " " +
                                quoted(source) + " -o " + quoted(dir_ / "out.qxb") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(log);
    const std::string calls = slurp(log);
    // Finds rename, renameat and renameat2 alike, as the program's library may use any of them.
    const std::size_t renamed = calls.find("rename");
    // Matches fsync and fdatasync. If neither was called, the result is npos, the largest value,
    // and the comparison below fails as it should.
    const std::size_t synced = calls.find("sync(");
    ASSERT_NE(renamed, std::string::npos) << calls;
    EXPECT_LT(synced, renamed) << calls;
    // The closing quote makes sure that a name ends in out.qxb, in the rename or after it.
    EXPECT_NE(calls.find("out.qxb\"", renamed), std::string::npos) << calls;
}

// Ctrl-C in the middle of a long write: the program ends as the signal ends it, and no
// temporary file is left beside the output.
TEST_F(OutputFileTest, ASignalLeavesNoTemporaryFile)
{
    const fs::path out = write("out.qxb", "old\n");
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by a signal or by _exit, so it does not run the fixture's cleanup,
        // which would delete the folder under the parent. Code 3 means that the open failed, 4
        // that the signal did not end the process.
        if (child == 0) {
            std::string error;
            std::optional<OutputFile> file = OutputFile::open(out.string(), WriteMode::replace, {}, error);
            if (!file)
                ::_exit(3);
            std::fputs("half of it", file->file());
            // The signal handling is set up with the output already open, so it has to cover a
            // file that was opened before the call.
            remove_temporaries_on_signals();
            ::raise(signal_number);
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The parent must see a death by this very signal and not an ordinary exit, since a shell
        // decides by it whether to stop a script.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number << ": " << status;
        EXPECT_EQ(names(), std::set<std::string>{"out.qxb"}) << signal_number;
        EXPECT_EQ(slurp(out), "old\n");
    }
}

// Under nohup the hang-up (and any signal the caller ignores) stays ignored: the write
// runs to its end.
TEST_F(OutputFileTest, AnIgnoredSignalLetsTheWriteFinish)
{
    const fs::path out = write("out.qxb", "old\n");
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The signal is ignored before the output is opened, as in a program started by nohup,
        // which inherits that setting.
        if (child == 0) {
            ::signal(signal_number, SIG_IGN);
            std::string error;
            std::optional<OutputFile> file = OutputFile::open(out.string(), WriteMode::replace, {}, error);
            if (!file)
                ::_exit(3);
            // This call has to leave an ignored signal ignored. If it installed its handler
            // regardless, the raise below would end the child halfway through the text.
            remove_temporaries_on_signals();
            std::fputs("half of it", file->file());
            ::raise(signal_number);
            std::fputs(", the rest\n", file->file());
            ::_exit(file->commit(error) ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Status 0 is reached only when the raise returned and the commit succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal_number << ": " << status;
        EXPECT_EQ(slurp(out), "half of it, the rest\n") << signal_number;
        EXPECT_EQ(names(), std::set<std::string>{"out.qxb"}) << signal_number;
    }
}

TEST_F(OutputFileTest, InPlaceKeepsTheFileAndEmptiesIt)
{
    const fs::path log = write("scans.jsonl", "an old log, longer than the new one\n");
    // The second name refers to the same file. A replacement would give scans.jsonl a new file and
    // leave the old log under other-name.
    fs::create_hard_link(log, dir_ / "other-name");
    // The new text is shorter than the old log, so what is read back also shows that the file was
    // emptied first.
    EXPECT_EQ(put(log.string(), "new\n", WriteMode::in_place), "");
    EXPECT_EQ(slurp(dir_ / "other-name"), "new\n") << "the same file, not a new one";
}

TEST_F(OutputFileTest, InputsMustBeRegularFiles)
{
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path file = write("in.txt", "0123456789");
    struct Case {
        std::string name;
        std::string error;  // "" for a file that opens
    };
    // /dev/zero has no end, so reading it whole would not finish; the FIFO has no writer to open
    // it from the other side.
    const Case cases[] = {
        {fifo.string(), fifo.string() + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {dir_.string(), dir_.string() + ": Is a directory"},
        {(dir_ / "none").string(), (dir_ / "none").string() + ": No such file or directory"},
        {file.string(), ""},
    };
    for (const Case &c : cases) {
        std::string error;
        // Would wait for a writer if it opened the FIFO as a reader does by default.
        auto opened = std::async(std::launch::async, [&] { return InputFile::open(c.name, error).has_value(); });
        // The limit turns an open that hangs into a failure with the name of the case.
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
        EXPECT_EQ(opened.get(), c.error.empty()) << c.name;
        // The wait above has seen the other thread finish, so reading the string it wrote is no
        // race.
        EXPECT_EQ(error, c.error);
    }

    std::string error;
    const std::optional<InputFile> in = InputFile::open(file.string(), error);
    ASSERT_TRUE(in);
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
    EXPECT_EQ(in->read_all(10, error), (std::vector<std::uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    EXPECT_FALSE(in->read_all(9, error));
    EXPECT_EQ(error, file.string() + ": larger than 9 bytes, the most this program reads");
    // Two passes over one file, each from the start.
    std::unique_ptr<std::istream> first = in->stream();
    // Both streams exist before either is read, so a position shared between them would show in
    // what the second one returns.
    std::unique_ptr<std::istream> second = in->stream();
    std::string a, b;
    *first >> a;
    // The first read ran into the end of the file. seekg clears that state, and reading goes on
    // from the fourth character.
    first->seekg(3);
    *first >> b;
    EXPECT_EQ(a, "0123456789");
    EXPECT_EQ(b, "3456789");
    *second >> a;
    // The first stream has read to the end twice by now, and the second still starts at the
    // beginning.
    EXPECT_EQ(a, "0123456789");
}

}  // namespace
}  // namespace qxb
