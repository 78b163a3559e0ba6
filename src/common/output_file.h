// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_OUTPUT_FILE_H
#define QXB_COMMON_OUTPUT_FILE_H

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/owned_file.h"

namespace qxb {

// How an output reaches a regular file or a name that does not exist yet. Whatever else
// can be written (a character or block device, a FIFO with a reader) is always written
// where it is, never replaced.
enum class WriteMode {
    // Under a temporary name beside it (mkstemp), renamed over it by commit() with the old
    // file's mode: until then, and after any failure, the old file stays as it was.
    replace,
    // Into the file itself, emptied by open(): a log that readers follow while it grows.
    in_place,
};

// One file a program writes. Every program opens its outputs here, so that none can
// lose a file the user did not ask it to change:
//   - a file the run reads (under any name: links followed, hard links seen) is refused;
//   - a directory, a file without write permission (for root too: no write bit at all
//     is read-only) and a FIFO that nothing reads are refused, without waiting;
//   - a symbolic link is followed: its target gets the output, the link stays;
//   - no other name is ever touched (the temporary name cannot exist already).
// A refusal changes nothing and sets `error` to "NAME: message".
class OutputFile {
public:
    static std::optional<OutputFile> open(const std::string &name, WriteMode mode,
                                          const std::vector<std::string> &reads, std::string &error);
    // Standard output, "standard output" in messages; commit() flushes it, never closes it.
    static OutputFile standard_output();

    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&other) noexcept;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // Without a commit, a replacement is thrown away: the temporary file is removed.
    ~OutputFile();

    // The stream to write; null after commit().
    std::FILE *file() const { return file_; }
    // The same as a std::ostream, seekable where the file is.
    std::ostream &stream();
    // Whether the output takes its name by a rename at commit() (a regular file or a new
    // name), not written where it is (a device, a FIFO, standard output, in place).
    bool replaces() const { return !temporary_.empty(); }
    // Whether the writer can go back (not on a FIFO or a terminal).
    bool seekable() const;
    // The name as given (for messages).
    const std::string &name() const { return name_; }

    // Writes out what is buffered and closes; a replacement takes the name only now. False
    // (with "NAME: cannot write: ...") where any of the data could not be written, and
    // then the old file stays.
    bool commit(std::string &error);

private:
    OutputFile() = default;
    void discard();

    struct Stream;
    std::string name_;
    std::string target_;     // the file the name reaches, links followed
    std::string temporary_;  // the replacement until commit(), if any
    OwnedFile owned_;
    std::FILE *file_ = nullptr;
    std::unique_ptr<Stream> stream_;
    int slot_ = -1;  // where a signal handler finds the temporary file
};

// For a program that a signal may end while it writes (Ctrl-C in a long compile): from
// now on SIGINT, SIGTERM and SIGHUP first remove every temporary file still open, then
// end the program as the signal would. A signal the program ignores stays ignored.
void remove_temporaries_on_signals();

// Writes `text` (a usage text, a version line) to standard output and returns the exit
// status: 0, or 1 after one line "PROGRAM: standard output: cannot write: ..." on standard
// error, so that `--help > /dev/full` does not pass for a success.
int print_to_standard_output(const char *program, const char *text);

}  // namespace qxb

#endif
