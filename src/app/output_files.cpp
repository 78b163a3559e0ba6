#include "app/output_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxb::app {

namespace {

std::string open_fault(int error)
{
    // A FIFO that nobody reads would block the run until someone does.
    return error == ENXIO ? std::string("a FIFO that nothing reads") : std::strerror(error);
}

}  // namespace

void OutputFiles::add(std::string option, std::string path)
{
    outputs_.push_back({std::move(option), std::move(path), nullptr});
}

bool OutputFiles::check(const std::vector<std::string> &inputs, std::string &error) const
{
    for (size_t i = 0; i < outputs_.size(); ++i) {
        const Output &output = outputs_[i];
        for (const std::string &input : inputs) {
            if (same_file(output.path, input)) {
                error = "option " + output.option + ": " + output.path + " is a file this run reads";
                return false;
            }
        }
        for (size_t j = 0; j < i; ++j) {
            if (same_file(output.path, outputs_[j].path)) {
                error = "option " + output.option + ": " + output.path + " is also the file of " + outputs_[j].option;
                return false;
            }
        }
    }
    return true;
}

bool OutputFiles::open(std::string &error)
{
    std::vector<std::string> created;
    const auto give_up = [&](const Output &output, int fault) {
        error = output.path + ": cannot create: " + open_fault(fault);
        for (Output &o : outputs_)
            o.file.reset();
        for (const std::string &path : created)
            ::unlink(path.c_str());
        return false;
    };

    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    for (Output &output : outputs_) {
        int fd = ::open(output.path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
            created.push_back(output.path);
        else if (errno == EEXIST)
            fd = ::open(output.path.c_str(), flags);
        if (fd < 0)
            return give_up(output, errno);
        // Writes wait again: a FIFO is written only once something reads it.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        output.file.reset(::fdopen(fd, "wb"));
        if (!output.file) {
            const int fault = errno;
            ::close(fd);
            return give_up(output, fault);
        }
    }
    // Every output is open: only now is what was there given up.
    for (Output &output : outputs_) {
        const int fd = ::fileno(output.file.get());
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
            return give_up(output, errno);
    }
    return true;
}

size_t OutputFiles::find(const std::string &option) const
{
    size_t i = 0;
    while (i < outputs_.size() && outputs_[i].option != option)
        ++i;
    return i;
}

OwnedFile OutputFiles::take(const std::string &option)
{
    const size_t i = find(option);
    return i < outputs_.size() ? std::move(outputs_[i].file) : nullptr;
}

const std::string &OutputFiles::path(const std::string &option) const
{
    static const std::string none;
    const size_t i = find(option);
    return i < outputs_.size() ? outputs_[i].path : none;
}

}  // namespace qxb::app
