// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_REPORT_RECORDER_H
#define QXB_REPORT_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytecode/source_map.h"
#include "port/port.h"
#include "report/run_report.h"
#include "scanplay_core/watch.h"

namespace qxb::report {

// While it lives, the player tells it of every file's start and result and of every read,
// and the port keeps the lines' history where a waveform is asked for: the run's files and
// compares for a report. The read and shift hooks that were set (a dry run's) still run.
class Recorder {
public:
    // Compares kept at each end of a long run.
    static constexpr std::size_t kKeptCompares = 2000;
    // The lines' history: enough for the longest read (65535 samples, each with up to four
    // changes around it) and a trailer after it.
    static constexpr std::size_t kHistoryEntries = std::size_t{1} << 19;

    // `files`: the player's file arguments as it shows them (lower-cased), in order.
    Recorder(port::Port &port, std::vector<std::string> files, bool waveform);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The files, the compares and the totals of the run so far into `report`.
    void fill(RunReport &report) const;

private:
    static void on_file_start(const char *name);
    static void on_file_end(signed char result);
    static void on_read(const WatchRead *read);
    static void on_shift(unsigned char code, unsigned short bits);

    // The compare whose samples are in: its row.
    void settle_read();
    void keep(CompareRow row);
    std::string place_of(uint32_t offset);

    port::Port &port_;
    std::vector<FileRun> files_;
    std::size_t current_ = 0;  // the file being played, or files_.size()
    port::PortStats file_start_{};
    uint64_t compares_ = 0;
    std::vector<CompareRow> first_;
    std::vector<CompareRow> last_;  // a ring once full
    std::size_t last_next_ = 0;
    // The read under way: what it expects, under which mask.
    bool pending_ = false;
    CompareRow pending_row_;
    Bits pending_expected_;
    Bits pending_mask_;
    bool last_shift_ir_ = false;
    // The map beside the file being played, for the SVF places.
    bytecode::MapLookup map_;

    void (*saved_read_)(const WatchRead *) = nullptr;
    void (*saved_shift_)(unsigned char, unsigned short) = nullptr;
    uint8_t saved_watch_ = 0;
};

}  // namespace qxb::report

#endif
