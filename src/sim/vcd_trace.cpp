// SPDX-License-Identifier: Apache-2.0
#include "sim/vcd_trace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>

namespace qxb::sim {

namespace {

// Identifiers of tck, tms, tdi and tdo, in the order of the record() arguments.
constexpr char wire_ids[4] = {'c', 'm', 'i', 'o'};

// A trace can hold tens of millions of changes; they leave in blocks of this size.
constexpr std::size_t block_size = 64 * 1024;

constexpr const char *header = "$timescale 1 ns $end\n"
                               "$scope module jtag $end\n"
                               "$var wire 1 c tck $end\n"
                               "$var wire 1 m tms $end\n"
                               "$var wire 1 i tdi $end\n"
                               "$var wire 1 o tdo $end\n"
                               "$upscope $end\n"
                               "$enddefinitions $end\n"
                               "#0\n"
                               "$dumpvars\n"
                               "1c\n"
                               "1m\n"
                               "1i\n"
                               "1o\n"
                               "$end\n";

}  // namespace

std::optional<VcdTrace> VcdTrace::open(const std::string &path, std::string &error)
{
    std::optional<OutputFile> file = OutputFile::open(path, WriteMode::replace, {}, error);
    if (!file)
        return std::nullopt;
    return VcdTrace(std::move(*file));
}

VcdTrace VcdTrace::write_to(OutputFile file)
{
    return VcdTrace(std::move(file));
}

VcdTrace::VcdTrace(OutputFile file) : file_(std::move(file)), path_(file_->name())
{
    buffer_.reserve(block_size + 64);
    buffer_ = header;
}

// The moved-from trace holds no file, so its destructor writes nothing.
VcdTrace::VcdTrace(VcdTrace &&other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), buffer_(std::move(other.buffer_)),
      error_(std::move(other.error_)), last_time_(other.last_time_)
{
    other.file_.reset();
    std::copy(std::begin(other.levels_), std::end(other.levels_), std::begin(levels_));
}

VcdTrace &VcdTrace::operator=(VcdTrace &&other) noexcept
{
    if (this != &other) {
        finish(0);
        file_ = std::move(other.file_);
        other.file_.reset();
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        error_ = std::move(other.error_);
        last_time_ = other.last_time_;
        std::copy(std::begin(other.levels_), std::end(other.levels_), std::begin(levels_));
    }
    return *this;
}

VcdTrace::~VcdTrace()
{
    finish(0);
}

void VcdTrace::record(uint64_t time_ns, bool tck, bool tms, bool tdi, bool tdo)
{
    if (!file_)
        return;
    const bool levels[4] = {tck, tms, tdi, tdo};
    for (std::size_t w = 0; w < 4; ++w) {
        if (levels[w] == levels_[w])
            continue;
        if (time_ns > last_time_)
            write_time(time_ns);
        write_change(levels[w], wire_ids[w]);
        levels_[w] = levels[w];
    }
    if (buffer_.size() >= block_size)
        write_out();
}

bool VcdTrace::finish(uint64_t end_time_ns)
{
    if (!file_)
        return error_.empty();
    write_time(end_time_ns > last_time_ ? end_time_ns : last_time_ + 1);
    write_out();
    std::string fault;
    // A trace that could not be written whole does not take the place of the old file.
    if (error_.empty() && !file_->commit(fault))
        error_ = fault;
    file_.reset();
    return error_.empty();
}

void VcdTrace::write_time(uint64_t time_ns)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, time_ns).ptr;
    buffer_ += '#';
    buffer_.append(digits, end);
    buffer_ += '\n';
    last_time_ = time_ns;
}

void VcdTrace::write_change(bool level, char id)
{
    buffer_ += level ? '1' : '0';
    buffer_ += id;
    buffer_ += '\n';
}

void VcdTrace::write_out()
{
    // After the first failure the rest is dropped; the message keeps the first cause.
    if (error_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_->file()) != buffer_.size()) {
        error_ = path_ + ": cannot write: " + std::strerror(errno);
    }
    buffer_.clear();
}

}  // namespace qxb::sim
