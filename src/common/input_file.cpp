// SPDX-License-Identifier: Apache-2.0
#include "common/input_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxb {

namespace {

// Reads with pread from its own position, so several streams share one descriptor.
class PositionedReader : public std::streambuf {
public:
    explicit PositionedReader(int fd) : fd_(fd) {}

protected:
    // Called when the buffer is used up; refills it from `position_` and moves that past the bytes
    // read.
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        ssize_t n;
        do {
            n = ::pread(fd_, buffer_, sizeof buffer_, static_cast<off_t>(position_));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw std::runtime_error(std::strerror(errno));  // the stream's badbit
        if (n == 0)
            return traits_type::eof();
        position_ += static_cast<std::uint64_t>(n);
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            // `position_` is already past the whole buffer, so the unread part is taken off: 65536
            // read and 100 of them used gives 65536 - 65436 = 100. tellg comes through here with
            // an offset of 0.
            base = static_cast<off_type>(position_) - (egptr() - gptr());
        } else if (dir == std::ios_base::end) {
            struct stat st {};
            if (::fstat(fd_, &st) != 0)
                return pos_type(off_type(-1));
            base = static_cast<off_type>(st.st_size);
        }
        // Refused before anything changes, so the old position stays good. A place past the end is
        // accepted, and the next read there reports the end.
        if (base + off < 0)
            return pos_type(off_type(-1));
        position_ = static_cast<std::uint64_t>(base + off);
        // An empty buffer makes the next read call underflow, which starts at the new position;
        // the old bytes would otherwise still be served.
        setg(buffer_, buffer_, buffer_);
        return pos_type(base + off);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    // Borrowed, never closed here: a stream must not be used after the InputFile that owns the
    // descriptor has closed it.
    int fd_;
    // The file offset just after the buffer's last byte, not that of the next byte to be handed
    // out.
    std::uint64_t position_ = 0;
    char buffer_[64 * 1024];
};

// The reader is a base so that it is built before the stream that uses it.
struct ReaderHolder {
    explicit ReaderHolder(int fd) : reader(fd) {}
    PositionedReader reader;
};

class PositionedStream : private ReaderHolder, public std::istream {
public:
    explicit PositionedStream(int fd) : ReaderHolder(fd), std::istream(&reader) {}
};

}  // namespace

std::optional<InputFile> InputFile::open(const std::string &name, std::string &error)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Zeroed so that a failed fstat leaves st_mode at 0, which the choice of message below relies
    // on.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Kept now because close may change errno.
        const int fault = errno;
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            error = name + ": " + std::strerror(EISDIR);
        else if (st.st_mode != 0)
            error = name + ": not a regular file";
        else
            error = name + ": " + std::strerror(fault);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return InputFile(name, fd, static_cast<std::uint64_t>(st.st_size));
}

InputFile::InputFile(std::string name, int fd, std::uint64_t size) : name_(std::move(name)), fd_(fd), size_(size) {}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
InputFile::InputFile(InputFile &&other) noexcept
    : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_)
{
}

InputFile &InputFile::operator=(InputFile &&other) noexcept
{
    // Assigning to itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<std::istream> InputFile::stream() const
{
    // Each stream has its own position and buffer, and pread leaves the descriptor's offset alone,
    // so streams and read_all do not disturb each other.
    return std::make_unique<PositionedStream>(fd_);
}

std::optional<std::vector<std::uint8_t>> InputFile::read_all(std::uint64_t limit, std::string &error) const
{
    const auto too_large = [&] {
        error = name_ + ": larger than " + std::to_string(limit) + " bytes, the most this program reads";
        return std::nullopt;
    };
    // Refuses by the size seen at open, before memory is reserved for it.
    if (size_ > limit)
        return too_large();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size_));
    // The file may grow after open: the limit holds for what is read, not what was seen.
    std::uint8_t block[64 * 1024];
    std::uint64_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, block, sizeof block, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = name_ + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // The end is where a read gives nothing, not where size_ says; a file that shrank gives
        // fewer bytes.
        if (n == 0)
            return bytes;
        offset += static_cast<std::uint64_t>(n);
        // Checked before the block is added, so `bytes` never exceeds the limit; a file of exactly
        // `limit` bytes passes.
        if (offset > limit)
            return too_large();
        bytes.insert(bytes.end(), block, block + n);
    }
}

}  // namespace qxb
