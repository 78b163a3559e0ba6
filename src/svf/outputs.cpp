// SPDX-License-Identifier: Apache-2.0
#include "svf/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qxb::svf {
namespace {

bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why the file under the map's name must stay where --no-map would remove a stale map, or
// "" where it is the map of `output` as it is now: removed by the rules a replacement
// follows (never a file the run reads, never one it would refuse to write over).
std::string why_kept(const std::string &map_file, const struct stat &info, const std::string &output,
                     const std::vector<std::string> &reads)
{
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    for (const std::string &read : reads) {
        struct stat other;
        if (::stat(read.c_str(), &other) == 0 && same_inode(info, other))
            return "a file this run reads";
    }
    // No write bit at all is read-only, for root too.
    if ((info.st_mode & 0222) == 0 || ::access(map_file.c_str(), W_OK) != 0)
        return "read-only";
    const bytecode::MapLookup lookup = bytecode::load_map(map_file, output);
    if (lookup.state != bytecode::MapLookup::State::valid)
        return "not the map of " + output + " as it was";
    return "";
}

// The sum of what the file holds now, read through its own descriptor.
std::optional<bytecode::FileSum> sum_of_descriptor(int fd, std::string &error)
{
    bytecode::FileSum sum;
    std::vector<std::uint8_t> block(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            return sum;
        sum.add(block.data(), static_cast<std::size_t>(n));
        at += n;
    }
}

}  // namespace

std::optional<CompileOutputs> CompileOutputs::open(const Request &request, std::string &error, const Warn &warn)
{
    CompileOutputs outputs;
    outputs.warn_ = warn;
    outputs.out_ = request.output == "-"
                       ? OutputFile::standard_output()
                       : OutputFile::open(request.output, WriteMode::replace, request.reads, error);
    if (!outputs.out_)
        return std::nullopt;
    if (!request.text && !outputs.out_->seekable()) {
        error = request.output +
                ": the bytes need a file that can be rewound (their CRC is written last); a FIFO takes --text";
        return std::nullopt;
    }
    // The map of the bytes goes beside them; the text form carries its lines and has none.
    // A device (-o /dev/null) has no place beside it for a map: nothing is made in /dev.
    if (request.text || !outputs.out_->replaces())
        return outputs;
    outputs.map_file_ = bytecode::map_path_of(request.output);
    if (request.map) {
        std::vector<std::string> reads = request.reads;
        reads.push_back(request.output);
        outputs.map_out_ = OutputFile::open(outputs.map_file_, WriteMode::replace, reads, error);
        if (!outputs.map_out_)
            return std::nullopt;
        outputs.writer_.emplace(outputs.map_out_->stream(), request.source);
        return outputs;
    }
    // Judged now, while the output is still the one a stale map would describe.
    struct stat info;
    if (::lstat(outputs.map_file_.c_str(), &info) != 0)
        return outputs;
    const std::string kept = why_kept(outputs.map_file_, info, request.output, request.reads);
    if (kept.empty()) {
        outputs.stale_map_ = std::make_pair(info.st_dev, info.st_ino);
    } else {
        warn(outputs.map_file_ + ": left as it is (" + kept + "), though it is no map of the new output");
    }
    return outputs;
}

bool CompileOutputs::commit(std::string &error)
{
    errno = 0;
    if (writer_) {
        // The map first: its end is the sum of the bytes, read back before they take their name.
        if (!stream().flush() || std::fflush(out_->file()) != 0) {
            error = out_->name() + ": cannot write: " + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        std::string why;
        const auto sum = sum_of_descriptor(::fileno(out_->file()), why);
        if (!sum) {
            error = out_->name() + ": cannot read it back for its map: " + why;
            return false;
        }
        writer_->finish(*sum);
        if (!map_out_->commit(error))
            return false;
    }
    if (!out_->commit(error)) {
        // The new map describes bytes that never took their name.
        if (writer_)
            std::remove(map_file_.c_str());
        return false;
    }
    if (stale_map_) {
        struct stat info;
        if (::lstat(map_file_.c_str(), &info) == 0 && info.st_dev == stale_map_->first &&
            info.st_ino == stale_map_->second && ::unlink(map_file_.c_str()) != 0)
            warn_(map_file_ + ": cannot remove the map of the output it replaces: " + std::strerror(errno));
    }
    return true;
}

}  // namespace qxb::svf
