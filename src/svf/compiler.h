// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_COMPILER_H
#define QXB_SVF_COMPILER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "svf/reader.h"
#include "svf/sink.h"
#include "svf/padding.h"
#include "svf/player_moves.h"
#include "svf/value.h"

namespace qxb::svf {

// Bits that one QXB shift holds: the player keeps a bit count in 16 bits.
inline constexpr std::size_t kMaxShiftBits = 0xFFFF;
// The pieces of a longer scan: whole bytes, so that each piece is a slice of the scan's.
inline constexpr std::size_t kPieceBits = kMaxShiftBits / 8 * 8;

struct Warning {
    SourcePos pos;
    std::string message;
};

using WarningHandler = std::function<void(const Warning &)>;

// What a compiled file does, for the line svf2qxb prints.
struct Summary {
    std::uint64_t scans = 0;         // SIR and SDR statements
    std::uint64_t longest_scan = 0;  // bits, with header and trailer
    std::uint64_t wait_us = 0;       // the WAITs written
    std::uint64_t bytes = 0;         // of the output, which compile() counts
};

// Compiles SVF statements into QXB commands for a sink. Every command gets the player's
// moves that give it the same effect on the chain; docs/svf2qxb.md has the mapping.
// Throws SourceError for what the player cannot play faithfully.
class Compiler {
public:
    Compiler(Sink &sink, bool compressed, std::size_t max_size, WarningHandler warn)
        : sink_(sink), compressed_(compressed), max_size_(max_size), warn_(std::move(warn))
    {
    }

    void run(StatementReader &reader);

    // Aims the file at one device of a longer chain; the file's own HIR, TIR, HDR and TDR
    // must then be 0.
    void pad(const Padding &padding);

    // Called after every statement with the input bytes consumed so far.
    void on_progress(std::function<void(std::uint64_t)> progress) { progress_ = std::move(progress); }

    const Summary &summary() const { return summary_; }

private:
    // The carried-over data of one scan kind (SIR, SDR, HIR, HDR, TIR, TDR).
    struct ScanData {
        std::uint64_t length = 0;
        bool has_tdi = false;
        Value tdi;
        Value mask = Value::all(true);  // all ones after a change of length
        bool has_tdo = false;           // TDO is compared only in the command that writes it
        Value tdo;
    };
    // The three values of one scan, header to trailer.
    struct Scan {
        ScanBits tdi, tdo, mask;
    };
    enum class Kind { ir, dr };

    void begin();
    void statement(const Statement &st);
    void dispatch(const Statement &st);
    void scan_data(const Statement &st, ScanData &data);
    void amble(const Statement &st, ScanData &data);
    void end_state(const Statement &st, Tap &target);
    void scan(const Statement &st, Kind kind);
    void pieces(Kind kind, const Scan &scan, std::uint64_t count);
    void piece(Kind kind, const Scan &scan, std::uint64_t from, std::size_t bits);
    void shift(Kind kind, std::size_t bits);
    void zero_length_scan(Kind kind);
    void runtest(const Statement &st);
    void state(const Statement &st);
    void trst(const Statement &st);
    void frequency(const Statement &st);

    void move(std::uint8_t code);  // the player's STATE
    void rest_in(Tap stable);      // to a stable SVF state by the player's own path
    void set_end(Kind kind, std::uint8_t code);
    void repeated(std::uint64_t times, const std::function<void()> &command);
    void clocks(std::uint64_t count);
    void wait_us(std::uint64_t us);

    Sink &sink_;
    bool compressed_;
    std::size_t max_size_;
    WarningHandler warn_;
    std::function<void(std::uint64_t)> progress_;
    Summary summary_;
    Bytes tdi_, tdo_, mask_;  // one piece of a scan

    ScanData sir_, sdr_, hir_, hdr_, tir_, tdr_;
    bool padded_ = false;
    Tap end_ir_ = Tap::run_test_idle;
    Tap end_dr_ = Tap::run_test_idle;
    Tap run_state_ = Tap::run_test_idle;
    Tap run_end_ = Tap::run_test_idle;
    std::optional<double> frequency_;
    bool warned_ir_detour_ = false;
    // What the player holds: its recorded TAP state and end-state registers.
    std::uint8_t at_ = 0;
    std::uint8_t end_ir_reg_ = 0;
    std::uint8_t end_dr_reg_ = 0;
};

}  // namespace qxb::svf

#endif
