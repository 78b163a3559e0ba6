// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_FILE_WORK_H
#define QXB_APP_FILE_WORK_H

#include <chrono>
#include <cstdint>
#include <optional>

namespace qxb::app {

// What a file asks of the port: its TCK pulses, the time of its waits and its reads of TDO
// (one per bit the player samples).
struct FileWork {
    uint64_t tck_pulses = 0;
    uint64_t wait_ns = 0;
    uint64_t tdo_reads = 0;
};

// Counts the work of the file the player is about to open as `name`, from the player's
// state as it is now, by playing it first in a dry run on a virtual board of its own, in a
// child process (the run's own state, port and outputs are not touched). Nothing where
// that pass does not end within `budget` or cannot be made.
std::optional<FileWork> count_file_work(const char *name, std::chrono::milliseconds budget);

// What the port has done of a file so far: its work (the reads only where they cost more
// than their access, as over a link; none elsewhere), the port's time in the file, the part
// of it the reads took, and what one read ahead costs while none of the file's has been
// done: 0 where reads cost nothing of their own, none where that is not known.
struct FileSoFar {
    FileWork done;
    uint64_t elapsed_ns = 0;
    uint64_t read_ns = 0;
    std::optional<uint64_t> read_guess_ns = 0;
    // The rates are taken from the point where these figures stood (all 0: the file's start).
    FileWork done_before_rates;
    uint64_t elapsed_before_rates_ns = 0;
    uint64_t read_before_rates_ns = 0;
};

// The figures of the progress line: the share of the file's time that has passed and the
// time left. The pulses ahead take the time the pulses so far took each (the elapsed time
// less the waits and the reads), the reads ahead the time the reads so far took each, the
// waits ahead exactly their time. Over a link a read waits for an answer and costs as much
// as many pulses, so one rate for both would misjudge a file that sends first and compares
// later, or the other way. The rates are those since the point the figures give (where time
// is real, the file's opening costs time that no pulse ahead will). No time left is known
// before the first pulse since then of a file that has pulses ahead, nor before its first
// read where reads lie ahead and their cost is not known.
struct ProgressFigures {
    unsigned percent = 0;
    std::optional<uint64_t> left_ns;
};
ProgressFigures estimate_progress(const FileWork &total, const FileSoFar &so_far);

}  // namespace qxb::app

#endif
