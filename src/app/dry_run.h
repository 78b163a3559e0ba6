// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_DRY_RUN_H
#define QXB_APP_DRY_RUN_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/options.h"
#include "port/port.h"
#include "sim/answering_lines.h"
#include "scanplay_core/watch.h"

namespace qxb::app {

// A dry run on the virtual board (a USERCODE check answered as a device that does not hold
// the design yet, so that the file goes on and programs, or as one that does): while it lives, the player tells the
// chain's lines of every read, and they answer its compares as the file expects; every scan and compare is counted for
// the report.
//
// With a chain file the chain answers what it describes, and the dry run checks the file
// against it: an IR scan of another length than the chain's IR path that a DR scan then uses,
// or a compare the chain answers otherwise, is a misfit, named in words in the report. After
// a misfit every compare fails, as the devices then run instructions the file did not load.
class DryRun {
public:
    // `chain_file`: the chain the run is checked against, or none. `place`: the SVF place of
    // the current command ("" where none).
    DryRun(sim::AnsweringLines &lines, DryRunAnswer mode, std::optional<std::string> chain_file = std::nullopt,
           std::function<std::string()> place = nullptr);
    ~DryRun();
    DryRun(const DryRun &) = delete;
    DryRun &operator=(const DryRun &) = delete;

    // The block after the run's summary; `result` is the player's status.
    std::string report(const port::PortStats &stats, uint64_t tck_hz, int result);
    // The file does not fit the chain it was checked against.
    bool misfit(int result) const { return !misfit_reason(result).empty(); }

private:
    struct ScanKind {
        uint64_t count = 0;
        uint64_t longest = 0;
        uint64_t bits = 0;
    };

    static void on_read(const WatchRead *read);
    static void on_shift(unsigned char code, unsigned short bits);
    void on_misfit(sim::AnsweringLines::Misfit misfit, const sim::ScanPath &path);
    // Where the current command is: "the SIR at offset 0x0012 (design.svf:12:1)".
    std::string where() const;
    // The first misfit, or the compare that ended the run ("" where the file fits).
    std::string misfit_reason(int result) const;
    // Judges the last compare, once its scan is over.
    void note_read();

    sim::AnsweringLines &lines_;
    DryRunAnswer mode_;
    std::optional<std::string> chain_file_;
    std::function<std::string()> place_;
    ScanKind ir_;
    ScanKind dr_;
    uint64_t compares_ = 0;
    uint64_t compared_bits_ = 0;
    uint64_t usercode_checks_ = 0;
    uint64_t saves_ = 0;
    unsigned char shift_code_ = 0;  // of the last shift
    uint64_t chain_compares_ = 0;   // compares with bits the chain answered
    std::string first_misfit_;
    std::string latched_;  // an IR scan of another length, until a DR scan uses it
    uint64_t misfits_ = 0;
    std::string read_where_;     // of the last compare
    bool read_pending_ = false;  // not judged yet
    std::string mismatch_;       // the first of the compares that did not match since one did
};

}  // namespace qxb::app

#endif
