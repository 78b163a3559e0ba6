// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_INPUT_FILE_H
#define QXB_COMMON_INPUT_FILE_H

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxb {

// A regular file opened for reading. Anything else (a FIFO, a device, a directory) is
// refused without waiting on it, as the player refuses it: a FIFO can be read only once
// and a device may never end, so neither has a size or a second pass.
class InputFile {
public:
    // Nothing on a refusal, with `error` as "NAME: message".
    static std::optional<InputFile> open(const std::string &name, std::string &error);

    InputFile(InputFile &&other) noexcept;
    InputFile &operator=(InputFile &&other) noexcept;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile();

    const std::string &name() const { return name_; }
    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // A stream from the first byte, seekable; each is independent of the others. A read
    // fault sets its badbit.
    std::unique_ptr<std::istream> stream() const;
    // The whole file; nothing, with "NAME: message", on a read fault or when it holds
    // more than `limit` bytes.
    std::optional<std::vector<std::uint8_t>> read_all(std::uint64_t limit, std::string &error) const;

private:
    InputFile(std::string name, int fd, std::uint64_t size);

    std::string name_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace qxb

#endif
