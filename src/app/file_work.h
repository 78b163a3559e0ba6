#ifndef QXB_APP_FILE_WORK_H
#define QXB_APP_FILE_WORK_H

#include <chrono>
#include <cstdint>
#include <optional>

namespace qxb::app {

// What a file asks of the port: its TCK pulses and the time of its waits.
struct FileWork {
    uint64_t tck_pulses = 0;
    uint64_t wait_ns = 0;
};

// Counts the work of the file the player is about to open as `name`, from the player's
// state as it is now, by playing it first in a dry run on a virtual board of its own, in a
// child process (the run's own state, port and outputs are not touched). Nothing where
// that pass does not end within `budget` or cannot be made.
std::optional<FileWork> count_file_work(const char *name, std::chrono::milliseconds budget);

// The figures of the progress line: the share of the file's time that has passed and the
// time left. The pulses ahead take the time the pulses so far took each (the elapsed time
// less the waits), the waits ahead exactly their time. No time left is known before the
// first pulse of a file that has pulses ahead.
struct ProgressFigures {
    unsigned percent = 0;
    std::optional<uint64_t> left_ns;
};
ProgressFigures estimate_progress(const FileWork &total, const FileWork &done, uint64_t elapsed_ns);

}  // namespace qxb::app

#endif
