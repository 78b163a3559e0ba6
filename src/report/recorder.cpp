// SPDX-License-Identifier: Apache-2.0
#include "report/recorder.h"

#include <algorithm>

#include "common/bits.h"
#include "common/files.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::report {

namespace {

// Records a run while the player plays it, through static hooks in the player's global function
// pointers that reach the object by this pointer, so one Recorder can be live at a time. The start
// of a file picks its entry and notes the port's counters; the end stores the result and the
// differences. A read is handled in two steps: on_read keeps what it expects, and settle_read
// compares the samples at the next read or at the end of the file. Finished rows go through keep,
// and fill copies everything into the report.
Recorder *the_recorder = nullptr;

}  // namespace

// The port is held by reference and must outlive the recorder.
Recorder::Recorder(port::Port &port, std::vector<std::string> files, bool waveform) : port_(port)
{
    for (std::string &name : files) {
        FileRun file;
        file.shown = std::move(name);
        files_.push_back(std::move(file));
    }
    // An index equal to the size means that no file is being played.
    current_ = files_.size();
    if (waveform)
        port_.keep_level_history(kHistoryEntries);
    the_recorder = this;
    // The old hooks must be saved before ours are installed; otherwise the forwarding calls would
    // come back to this class without end.
    saved_read_ = g_pfnScanPlayRead;
    saved_shift_ = g_pfnScanPlayShift;
    saved_watch_ = g_ucScanPlayWatch;
    g_pfnScanPlayFileStart = &Recorder::on_file_start;
    g_pfnScanPlayFileEnd = &Recorder::on_file_end;
    g_pfnScanPlayRead = &Recorder::on_read;
    g_pfnScanPlayShift = &Recorder::on_shift;
    // The offsets name each compare's command.
    g_ucScanPlayWatch |= WATCH_FILES | WATCH_ANSWER | WATCH_OFFSETS;
}

Recorder::~Recorder()
{
    // Puts back only the three bits set by the constructor and leaves the other watch bits as they
    // are now.
    g_ucScanPlayWatch = static_cast<uint8_t>((g_ucScanPlayWatch & ~(WATCH_FILES | WATCH_ANSWER | WATCH_OFFSETS)) |
                                             (saved_watch_ & (WATCH_FILES | WATCH_ANSWER | WATCH_OFFSETS)));
    g_pfnScanPlayFileStart = nullptr;
    g_pfnScanPlayFileEnd = nullptr;
    g_pfnScanPlayRead = saved_read_;
    g_pfnScanPlayShift = saved_shift_;
    the_recorder = nullptr;
}

void Recorder::on_file_start(const char *)
{
    Recorder &r = *the_recorder;
    // Files are played in the order they are named; the next one not yet played is this.
    std::size_t next = 0;
    while (next < r.files_.size() && r.files_[next].played)
        ++next;
    r.current_ = next;
    // With every file already played the index stays at the size, and the end hook then leaves the
    // files alone.
    if (next < r.files_.size())
        r.files_[next].played = true;
    // The port's counters run on across files, so this is the baseline that the end of the file
    // subtracts.
    r.file_start_ = r.port_.stats();
    r.map_ = g_pszFileAsTyped != nullptr ? bytecode::find_map(opened_name(g_pszFileAsTyped)) : bytecode::MapLookup{};
}

void Recorder::on_file_end(signed char result)
{
    Recorder &r = *the_recorder;
    // The last read of a file has no later read to settle it, so it is settled here.
    r.settle_read();
    if (r.current_ >= r.files_.size())
        return;
    FileRun &file = r.files_[r.current_];
    const port::PortStats now = r.port_.stats();
    // After a fault of the port the player's result is not the board's.
    if (r.port_.failed())
        file.result.reset();
    else
        file.result = result;
    file.ns = now.ns - r.file_start_.ns;
    file.tck_pulses = now.tck_pulses - r.file_start_.tck_pulses;
    file.accesses = now.accesses - r.file_start_.accesses;
    r.current_ = r.files_.size();
}

void Recorder::on_shift(unsigned char code, unsigned short bits)
{
    Recorder &r = *the_recorder;
    // Remembered for the next read, whose row takes its IR or DR from the latest shift.
    r.last_shift_ir_ = code == SIR;
    if (r.saved_shift_ != nullptr)
        r.saved_shift_(code, bits);
}

void Recorder::on_read(const WatchRead *read)
{
    Recorder &r = *the_recorder;
    // The samples since the last read are that read's, before anything answers this one.
    r.settle_read();
    if (r.saved_read_ != nullptr)
        r.saved_read_(read);
    if (!read->ucCompares || read->pucExpected == nullptr)
        return;
    const std::size_t bytes = wire_bytes(read->usBits);
    // Copied because the comparison happens only after this hook has returned.
    r.pending_expected_.assign(read->pucExpected, read->pucExpected + bytes);
    if (read->pucMask != nullptr)
        r.pending_mask_.assign(read->pucMask, read->pucMask + bytes);
    else
        r.pending_mask_.assign(bytes, 0xFF);
    CompareRow &row = r.pending_row_;
    row = CompareRow{};
    // The counter moves only when a read is settled, and at most one is pending, so adding 1 gives
    // the row's final number.
    row.index = r.compares_ + 1;
    row.file = r.current_;
    row.offset = g_uiWatchCommand;
    row.place = r.map_.map ? r.map_.map->place(g_uiWatchCommand, false) : "";
    row.ir = r.last_shift_ir_;
    row.bits = read->usBits;
    row.usercode = read->ucUsercode != 0;
    // Counts up to the bit length, not the whole bytes: 10 bits without a mask have 16 mask bits
    // set but count as 10.
    for (std::size_t i = 0; i < read->usBits; ++i)
        row.compared += get_wire_bit(r.pending_mask_.data(), i) ? 1u : 0u;
    r.pending_ = true;
}

void Recorder::settle_read()
{
    if (!pending_)
        return;
    pending_ = false;
    CompareRow row = pending_row_;
    row.port_failed = port_.failed();
    const std::string samples = port_.last_tdo_samples(row.bits);
    // With too few samples or a failed port, differ stays 0, yet the row is still counted and
    // kept.
    if (samples.size() == row.bits && !row.port_failed) {
        for (std::size_t i = 0; i < row.bits; ++i) {
            if (get_wire_bit(pending_mask_.data(), i) && (samples[i] == '1') != get_wire_bit(pending_expected_.data(), i))
                ++row.differ;
        }
    }
    ++compares_;
    if (row.file < files_.size())
        ++files_[row.file].compares;
    keep(std::move(row));
}

// The first 2000 rows fill first_ and the next 2000 fill last_. From then on each row overwrites
// the oldest in last_: row 4001 replaces row 2001 in slot 0, and the next slot becomes 1.
void Recorder::keep(CompareRow row)
{
    if (first_.size() < kKeptCompares) {
        first_.push_back(std::move(row));
        return;
    }
    if (last_.size() < kKeptCompares) {
        last_.push_back(std::move(row));
        return;
    }
    last_[last_next_] = std::move(row);
    last_next_ = (last_next_ + 1) % kKeptCompares;
}

void Recorder::fill(RunReport &report) const
{
    report.files = files_;
    const port::PortStats stats = port_.stats();
    report.ns = stats.ns;
    report.tck_pulses = stats.tck_pulses;
    report.accesses = stats.accesses;
    report.compare_count = compares_;
    report.first_compares = first_;
    report.last_compares.clear();
    // Starts at the oldest row so that the copy is in run order. Until the ring wraps, last_next_
    // is 0 and the order is unchanged; when it is empty the loop, and its modulo, never runs.
    for (std::size_t k = 0; k < last_.size(); ++k)
        report.last_compares.push_back(last_[(last_next_ + k) % last_.size()]);
}

}  // namespace qxb::report
