// SPDX-License-Identifier: Apache-2.0
#include "app/dry_run.h"

#include <cinttypes>
#include <cstdio>

#include "common/bits.h"
#include "scanplay_core/scanplay_core.h"

namespace qxb::app {

namespace {

// The player's hooks are plain function pointers with no context argument, so the static callbacks
// find their object here. That allows one live DryRun at a time.
DryRun *the_dry_run = nullptr;

std::string seconds(uint64_t ns)
{
    char text[48];
    snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64 " s", ns / 1000000000u, (ns / 1000u) % 1000000u);
    return text;
}

std::string count_of(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

DryRun::DryRun(sim::AnsweringLines &lines, DryRunAnswer mode) : lines_(lines), mode_(mode)
{
    // Set before the hooks are installed, because the callbacks dereference it without a null
    // check.
    the_dry_run = this;
    g_pfnScanPlayRead = &DryRun::on_read;
    g_pfnScanPlayShift = &DryRun::on_shift;
    g_ucScanPlayWatch |= WATCH_ANSWER;
}

DryRun::~DryRun()
{
    // Clears just its own bit, so other watch flags stay as they were. The pointer goes last, once
    // no hook can use it.
    g_ucScanPlayWatch &= static_cast<uint8_t>(~WATCH_ANSWER);
    g_pfnScanPlayRead = nullptr;
    g_pfnScanPlayShift = nullptr;
    the_dry_run = nullptr;
}

void DryRun::on_read(const WatchRead *read)
{
    DryRun &dry = *the_dry_run;
    const auto *expected = static_cast<const uint8_t *>(read->pucExpected);
    const auto *mask = static_cast<const uint8_t *>(read->pucMask);
    if (!read->ucCompares) {
        // Nothing compared: the chain's own bits, as a normal run reads them.
        dry.lines_.answer_as_expected(0, nullptr, nullptr, false, false);
        if (expected == nullptr || read->usBits == 0)
            return;
        if (g_usDataType & DT_DMASK)
            ++dry.saves_;
        return;
    }
    // Without a mask every bit of the read counts as compared. With one, only its set bits do: an
    // 8-bit read whose mask has 3 bits set adds 3, though the lines are still given all 8 bits to
    // answer.
    uint64_t compared = read->usBits;
    if (mask != nullptr) {
        compared = 0;
        for (size_t k = 0; k < read->usBits; ++k)
            compared += get_wire_bit(mask, k) ? 1u : 0u;
    }
    ++dry.compares_;
    dry.compared_bits_ += compared;
    if (read->ucUsercode)
        ++dry.usercode_checks_;
    // Ordinary compares are answered as expected in either mode; just a USERCODE check outside
    // programmed mode is made to mismatch.
    const bool differ = read->ucUsercode && dry.mode_ != DryRunAnswer::programmed;
    dry.lines_.answer_as_expected(read->usBits, expected, mask, true, differ);
}

void DryRun::on_shift(unsigned char code, unsigned short bits)
{
    DryRun &dry = *the_dry_run;
    // Any code other than SIR is counted as a data scan.
    ScanKind &kind = code == SIR ? dry.ir_ : dry.dr_;
    ++kind.count;
    kind.bits += bits;
    if (bits > kind.longest)
        kind.longest = bits;
}

std::string DryRun::report(const port::PortStats &stats, uint64_t tck_hz) const
{
    const auto scans = [](const ScanKind &kind) {
        if (kind.count == 0)
            return std::string("none\n");
        // Scans of 8, 10 and 10 bits read "3, longest 10 bits, 28 bits in all".
        return std::to_string(kind.count) + ", longest " + count_of(kind.longest, "bit", "bits") + ", " +
               count_of(kind.bits, "bit", "bits") + " in all\n";
    };
    std::string out = "Dry run: every compare answered as the file expects";
    out += mode_ == DryRunAnswer::programmed ? ", USERCODE as a programmed device\n" : ", USERCODE as a fresh device\n";
    out += "  TCK:      " + count_of(stats.tck_pulses, "pulse", "pulses");
    // A tck_hz of 0 means no cap, so the limit here and the held time below are both left out.
    if (tck_hz != 0)
        out += ", at most " + std::to_string(tck_hz) + " Hz";
    out += "\n";
    out += "  time:     " + seconds(stats.ns) + " (virtual), " + seconds(stats.wait_ns) + " of it in waits";
    if (tck_hz != 0)
        out += ", " + seconds(stats.held_ns) + " held for the TCK cap";
    out += "\n";
    out += "  IR scans: " + scans(ir_);
    out += "  DR scans: " + scans(dr_);
    out += "  compares: " + std::to_string(compares_) + " (" + count_of(compared_bits_, "bit", "bits") + ")";
    if (usercode_checks_ > 0)
        out += ", " + count_of(usercode_checks_, "USERCODE check", "USERCODE checks");
    out += "\n";
    if (saves_ > 0)
        out += "  saves:    " + std::to_string(saves_) + " read-and-save passes (DMASK), nothing compared\n";
    return out;
}

}  // namespace qxb::app
