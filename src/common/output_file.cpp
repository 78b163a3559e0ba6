// SPDX-License-Identifier: Apache-2.0
#include "common/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <streambuf>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"

namespace qxb {

namespace {

// Links are followed no further than the kernel follows them.
constexpr int kMaxLinks = 40;

// The temporary files alive now, for a signal handler to remove: a slot is written first,
// then marked used; the handler reads only the marked ones.
constexpr int kSlots = 8;
constexpr std::size_t kSlotPath = 4096;
// Fixed storage, because a signal handler may not allocate and could meet a std::string halfway
// through a change.
char held_paths[kSlots][kSlotPath];
volatile sig_atomic_t held[kSlots];

// Returns the slot taken, or -1 when the path does not fit with its final zero or all slots are in
// use. For open() a -1 is no failure: the output goes on, only outside the handler's reach.
int hold_temporary(const std::string &path)
{
    if (path.size() >= kSlotPath)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (held[i] == 0) {
            std::memcpy(held_paths[i], path.c_str(), path.size() + 1);
            held[i] = 1;
            return i;
        }
    }
    return -1;
}

void release_temporary(int slot)
{
    if (slot >= 0)
        held[slot] = 0;
}

// The signal is blocked while its handler runs, so the one raised at the end takes effect on
// return, by then with the default action.
extern "C" void remove_temporaries_and_end(int signal_number)
{
    for (int i = 0; i < kSlots; ++i) {
        if (held[i] != 0)
            ::unlink(held_paths[i]);
    }
    // Ended by the signal itself, as the caller of the program expects.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The number N where `path` is a descriptor's entry /proc/PID/fd/N (by any name: /dev/fd/N,
// /dev/stdout), and `own` whether PID is this process; -1 for any other name.
int descriptor_entry(const std::string &path, bool &own)
{
    char *real = ::realpath(directory_of(path).c_str(), nullptr);
    if (real == nullptr)
        return -1;
    const std::string folder = real;
    std::free(real);
    const std::string proc = "/proc/";
    const std::size_t slash = folder.find('/', proc.size());
    if (folder.compare(0, proc.size(), proc) != 0 || slash == std::string::npos || folder.substr(slash) != "/fd")
        return -1;
    const std::string pid = folder.substr(proc.size(), slash - proc.size());
    const std::string number = base_of(path);
    if (pid.find_first_not_of("0123456789") != std::string::npos || number.empty() ||
        number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    own = pid == std::to_string(::getpid());
    return std::stoi(number);
}

// The name each symbolic link of `path` leads to, as far as links go; 0 or errno. A
// descriptor's entry whose link names no file ("pipe:[N]", "socket:[N]") is kept: the
// entry itself reaches the pipe or socket.
int follow_links(std::string &path)
{
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n;
        while ((n = ::readlink(path.c_str(), target.data(), target.size())) >= static_cast<ssize_t>(target.size()))
            target.resize(target.size() * 2);
        if (n < 0)
            return errno;
        target.resize(static_cast<std::size_t>(n));
        bool own = false;
        if (target[0] != '/' && descriptor_entry(path, own) >= 0)
            return 0;
        path = target[0] == '/' ? target : directory_of(path) + "/" + target;
    }
    return ELOOP;
}

// The mode a plain open() would give a new file, where mkostemp gives 0600: with a umask of 022 it
// is 0644. The umask can be read only by setting it, so it is put back at once.
mode_t creation_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A file that nobody may write is read-only for root as well; otherwise the kernel says.
std::string write_refusal(const std::string &path, const struct stat &st)
{
    // A rename asks for write permission on the directory, not on the file, so without these
    // checks replace mode would put a new file in the place of a read-only one.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return "cannot write: the file is read-only";
    if (::access(path.c_str(), W_OK) != 0)
        return std::string("cannot write: ") + std::strerror(errno);
    return "";
}

std::string open_fault(int error)
{
    // A FIFO that nobody reads would hold the program until someone does.
    return std::string("cannot create: ") + (error == ENXIO ? "a FIFO that nothing reads" : std::strerror(error));
}

// A socket takes no open(): only a descriptor of this process that holds it (/dev/fd/N,
// /dev/stdout) can write it, through a copy of that descriptor.
int open_socket(const std::string &path, std::string &why)
{
    bool own = false;
    const int number = descriptor_entry(path, own);
    const int fd = number >= 0 && own ? ::fcntl(number, F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0)
        why = "cannot create: a socket, which only a descriptor that holds it can write";
    return fd;
}

// The file itself, opened without waiting on a FIFO; writes wait again once it is open.
int open_where_it_is(const std::string &path, int extra_flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | extra_flags, 0666);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A temporary file beside `path` with `mode`, under a name that did not exist.
int create_beside(const std::string &path, mode_t mode, const struct stat *old, std::string &temporary)
{
    // Room for the suffix within a name's 255 bytes.
    std::string base = base_of(path).substr(0, 200);
    // In the same directory, because a rename cannot cross file systems. The name takes at most 1
    // + 200 + 7 = 208 bytes.
    temporary = directory_of(path) + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
        // Only root can give it away; anyone else keeps the file as theirs.
        [[maybe_unused]] const int ignored = ::fchown(fd, old->st_uid, old->st_gid);
    }
    // Comes after fchown, which may clear the set-user-ID and set-group-ID bits that `mode` can
    // carry.
    if (::fchmod(fd, mode) != 0) {
        const int fault = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = fault;
        return -1;
    }
    return fd;
}

}  // namespace

// std::ostream over the stdio stream; keeps the first write fault for the message.
struct OutputFile::Stream : std::streambuf {
    // No buffer is set up here, so characters and blocks go straight to stdio and keep their order
    // with what is written through file().
    explicit Stream(std::FILE *file) : file(file), out(this) {}

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (std::fputc(c, file) == EOF) {
            note();
            return traits_type::eof();
        }
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        const std::size_t done = std::fwrite(s, 1, static_cast<std::size_t>(n), file);
        if (done != static_cast<std::size_t>(n))
            note();
        return static_cast<std::streamsize>(done);
    }
    int sync() override
    {
        if (std::fflush(file) == 0)
            return 0;
        note();
        return -1;
    }
    // A failed seek is noted like a failed write and makes commit() fail, so ask seekable() before
    // calling seekp() or tellp().
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        const int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
        if (::fseeko(file, static_cast<off_t>(off), whence) != 0) {
            note();
            return pos_type(off_type(-1));
        }
        return pos_type(static_cast<off_type>(::ftello(file)));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
    void note()
    {
        if (fault == 0)
            fault = errno != 0 ? errno : EIO;
    }

    std::FILE *file;
    std::ostream out;
    int fault = 0;
};

std::optional<OutputFile> OutputFile::open(const std::string &name, WriteMode mode,
                                           const std::vector<std::string> &reads, std::string &error)
{
    const auto refuse = [&](const std::string &why) {
        error = name + ": " + why;
        return std::nullopt;
    };
    for (const std::string &read : reads) {
        if (same_file(name, read))
            return refuse("cannot write over a file this run reads");
    }
    OutputFile output;
    output.name_ = name;
    output.target_ = name;
    if (const int fault = follow_links(output.target_))
        return refuse(open_fault(fault));

    struct stat st {};
    const bool exists = ::stat(output.target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return refuse(open_fault(errno));
    if (exists && S_ISDIR(st.st_mode))
        return refuse(open_fault(EISDIR));
    if (exists) {
        const std::string why = write_refusal(output.target_, st);
        if (!why.empty())
            return refuse(why);
    }

    int fd;
    if (exists && S_ISSOCK(st.st_mode)) {
        std::string why;
        fd = open_socket(output.target_, why);
        if (fd < 0)
            return refuse(why);
    } else if (exists && !S_ISREG(st.st_mode)) {
        fd = open_where_it_is(output.target_, 0);
    } else if (mode == WriteMode::in_place) {
        fd = open_where_it_is(output.target_, O_CREAT);
        if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
            const int fault = errno;
            ::close(fd);
            return refuse(open_fault(fault));
        }
    } else {
        fd = create_beside(output.target_, exists ? st.st_mode & 07777 : creation_mode(), exists ? &st : nullptr,
                           output.temporary_);
        if (fd >= 0)
            output.slot_ = hold_temporary(output.temporary_);
    }
    if (fd < 0)
        return refuse(open_fault(errno));
    output.owned_.reset(::fdopen(fd, "wb"));
    if (!output.owned_) {
        const int fault = errno;
        ::close(fd);
        output.discard();
        return refuse(open_fault(fault));
    }
    output.file_ = output.owned_.get();
    return output;
}

OutputFile OutputFile::standard_output()
{
    OutputFile output;
    output.name_ = "standard output";
    // owned_ stays empty, which is how commit() knows to flush without closing.
    output.file_ = stdout;
    return output;
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : name_(std::move(other.name_)), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      owned_(std::move(other.owned_)), file_(std::exchange(other.file_, nullptr)), stream_(std::move(other.stream_)),
      slot_(std::exchange(other.slot_, -1))
{
    // A moved-from string may still hold text, and the destructor would then unlink a file that
    // now belongs to the new object.
    other.temporary_.clear();
}

OutputFile &OutputFile::operator=(OutputFile &&other) noexcept
{
    if (this != &other) {
        discard();
        name_ = std::move(other.name_);
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, std::string());
        owned_ = std::move(other.owned_);
        file_ = std::exchange(other.file_, nullptr);
        stream_ = std::move(other.stream_);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

OutputFile::~OutputFile()
{
    discard();
}

// Can be called again without harm, since each step leaves its member empty. The slot is released
// only after the unlink, so a signal in between still finds the path.
void OutputFile::discard()
{
    stream_.reset();
    owned_.reset();
    file_ = nullptr;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    release_temporary(std::exchange(slot_, -1));
}

bool OutputFile::seekable() const
{
    return file_ != nullptr && ::lseek(::fileno(file_), 0, SEEK_CUR) != -1;
}

std::ostream &OutputFile::stream()
{
    // Made on first use and kept on the heap, so the reference stays good when the OutputFile is
    // moved; commit() ends it.
    if (!stream_)
        stream_ = std::make_unique<Stream>(file_);
    return stream_->out;
}

bool OutputFile::commit(std::string &error)
{
    if (file_ == nullptr) {
        error = name_ + ": cannot write: already closed";
        return false;
    }
    int fault = stream_ ? stream_->fault : 0;
    errno = 0;
    if (std::fflush(file_) != 0 && fault == 0)
        fault = errno != 0 ? errno : EIO;
    // An earlier failed write through file() leaves this flag set even when the last flush
    // succeeds. Its errno is gone by now, so EIO is reported.
    if (std::ferror(file_) && fault == 0)
        fault = EIO;
    if (owned_) {
        // A replacement must be on the disk before its name is: a crash leaves one of the two.
        if (fault == 0 && !temporary_.empty() && ::fsync(::fileno(file_)) != 0)
            fault = errno;
        // Closed even after a fault, and released first so that owned_ does not close it a second
        // time.
        if (std::fclose(owned_.release()) != 0 && fault == 0)
            fault = errno;
        file_ = nullptr;
        if (fault == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0)
            fault = errno;
    } else {
        std::clearerr(file_);
        file_ = nullptr;
    }
    stream_.reset();
    if (fault == 0) {
        temporary_.clear();
        release_temporary(std::exchange(slot_, -1));
        return true;
    }
    discard();
    error = name_ + ": cannot write: " + std::strerror(fault);
    return false;
}

void remove_temporaries_on_signals()
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_end;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

int print_to_standard_output(const char *program, const char *text)
{
    OutputFile out = OutputFile::standard_output();
    // The result of fputs needs no check here: commit() learns of a failed write from the flush or
    // from ferror.
    std::fputs(text, out.file());
    std::string error;
    if (out.commit(error))
        return 0;
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
}

}  // namespace qxb
