// SPDX-License-Identifier: Apache-2.0
#include "app/dry_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "bytecode/disassembler.h"
#include "common/bits.h"
#include "scanplay_core/scanplay_core.h"

namespace qxb::app {

namespace {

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

const char *shift_name(unsigned char code)
{
    return code == SIR ? "SIR" : code == XSDR ? "XSDR" : "SDR";
}

// Bits `from` to `to` (bit 0 the least significant, as SVF writes register values), in
// upper-case hexadecimal digits, one per four bits.
std::string value_of(const std::vector<uint8_t> &bits, size_t from, size_t to)
{
    std::string digits;
    for (size_t at = from; at < to; at += 4) {
        unsigned digit = 0;
        for (size_t b = 0; b < 4 && at + b < to; ++b)
            digit |= (bits[at + b] == 1 ? 1u : 0u) << b;
        digits.insert(digits.begin(), "0123456789ABCDEF"[digit]);
    }
    return "0x" + digits;
}

std::string path_list(const sim::ScanPath &path)
{
    std::string list;
    for (size_t k = path.parts.size(); k-- > 0;) {
        const sim::PathPart &part = path.parts[k];
        list += (list.empty() ? "" : ", ") + part.device + (path.ir ? "" : " " + part.register_name) + " " +
                std::to_string(part.length);
    }
    return list;
}

// Why a compare the chain answered did not match, in words; "" where it matched. `scan` is the
// read's own scan, complete; `where` names the command.
std::string chain_reason(const sim::AnsweringLines::ChainRead &read, const sim::ScanPath &scan,
                         const std::string &where)
{
    const size_t k = read.first_difference();
    if (k == sim::AnsweringLines::ChainRead::npos)
        return "";
    if (!read.in_shift)
        return "a read outside Shift-IR and Shift-DR, where TDO floats: " +
               value_of(read.expected, 0, read.expected.size()) + " expected, the chain gives " +
               value_of(read.got, 0, read.got.size()) + ", in " + where;
    // The register of the path the differing bit lies in, from TDO.
    const uint64_t at = read.path.shifted + k;
    uint64_t start = 0;
    const sim::PathPart *part = nullptr;
    for (const sim::PathPart &p : read.path.parts) {
        if (at < start + p.length) {
            part = &p;
            break;
        }
        start += p.length;
    }
    const size_t n = read.expected.size();
    const auto first_bit = [&](uint64_t s) {
        return s > read.path.shifted ? static_cast<size_t>(s - read.path.shifted) : 0;
    };
    const size_t from = first_bit(start);
    const size_t to = part ? std::min<size_t>(n, static_cast<size_t>(start + part->length - read.path.shifted)) : n;
    bool masked = false;
    for (size_t b = from; b < to; ++b)
        masked = masked || read.compared[b] == 0;
    const std::string expected = value_of(read.expected, from, to);
    const std::string got = value_of(read.got, from, to);
    std::string text;
    bool guessed = false;
    if (part == nullptr) {
        text = "the read passes the end of the chain's " + std::to_string(read.path.length()) +
               "-bit path at its bit " + std::to_string(from) + ": " + expected + " expected, the chain gives back " +
               got;
    } else {
        const bool whole = start >= read.path.shifted && to - from == part->length;
        const std::string bits = whole ? ""
                                       : " bits " + std::to_string(read.path.shifted + from - start) + "-" +
                                             std::to_string(read.path.shifted + to - 1 - start);
        const bool alone = read.path.parts.size() == 1;
        if (read.path.ir) {
            // The chain answers only the two bits every capture ends in.
            const auto two = [&](const std::vector<uint8_t> &v) {
                std::string t;
                for (size_t b = std::min<size_t>(to, from + 2); b-- > from;)
                    t += v[b] == 1 ? '1' : '0';
                return t;
            };
            return (alone ? "the IR" : "the IR of " + part->device) + " captures " + two(read.got) +
                   " in its lowest bits on this chain, as every device does, the file expects " + two(read.expected) +
                   ", in " + where;
        }
        if (part->register_name == sim::idcode_instruction && whole)
            text = "IDCODE " + expected + " expected, the chain has " + got + (alone ? "" : " (" + part->device + ")");
        else
            text =
                part->device + "'s " + part->register_name + bits + ": " + expected + " expected, the chain has " + got;
        // The opcode that a chain written by --scan gives IDCODE is a guess.
        guessed = part->register_name == sim::idcode_instruction && !part->at_reset;
    }
    if (masked) {
        std::vector<uint8_t> mask(read.compared.begin(), read.compared.end());
        text += " (compared under the mask " + value_of(mask, from, to) + ")";
    }
    text += ", in " + where;
    if (guessed)
        text += "; IDCODE was selected by its opcode, which --scan cannot read and writes as 1: give the "
                "chain file the device's own";
    // A file for another chain shifts another length.
    if (!scan.ir && scan.all_described() && scan.shifted != scan.length())
        text += "; the scan is " + std::to_string(scan.shifted) + " bits, the chain's DR path " +
                std::to_string(scan.length()) + " (" + path_list(scan) + ")";
    return text;
}

}  // namespace

DryRun::DryRun(sim::AnsweringLines &lines, DryRunAnswer mode, std::optional<std::string> chain_file,
               std::function<std::string()> place)
    : lines_(lines), mode_(mode), chain_file_(std::move(chain_file)), place_(std::move(place))
{
    the_dry_run = this;
    g_pfnScanPlayRead = &DryRun::on_read;
    g_pfnScanPlayShift = &DryRun::on_shift;
    g_ucScanPlayWatch |= WATCH_ANSWER;
    if (chain_file_) {
        // Misfits name the command by its offset.
        g_ucScanPlayWatch |= WATCH_OFFSETS;
        lines_.check_chain(
            [this](sim::AnsweringLines::Misfit misfit, const sim::ScanPath &path) { on_misfit(misfit, path); });
    }
}

DryRun::~DryRun()
{
    g_ucScanPlayWatch &= static_cast<uint8_t>(~WATCH_ANSWER);
    g_pfnScanPlayRead = nullptr;
    g_pfnScanPlayShift = nullptr;
    the_dry_run = nullptr;
}

void DryRun::on_read(const WatchRead *read)
{
    DryRun &dry = *the_dry_run;
    dry.note_read();
    const auto *expected = static_cast<const uint8_t *>(read->pucExpected);
    const auto *mask = static_cast<const uint8_t *>(read->pucMask);
    if (!read->ucCompares) {
        // Nothing compared: the chain's own bits, as a normal run reads them.
        dry.lines_.answer(0, nullptr, nullptr, false, false);
        if (expected == nullptr || read->usBits == 0)
            return;
        if (g_usDataType & DT_DMASK)
            ++dry.saves_;
        return;
    }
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
    const bool differ = read->ucUsercode && dry.mode_ != DryRunAnswer::programmed;
    // The USERCODE check asks whether the design is there already: the dry run's mode says,
    // not the USERCODE a chain file holds of the device as it once was.
    dry.lines_.answer(read->usBits, expected, mask, true, differ, dry.misfits_ > 0, !read->ucUsercode);
    dry.read_where_ = dry.where();
    dry.read_pending_ = true;
    const std::vector<uint8_t> &by_chain = dry.lines_.last_chain_read().compared;
    if (std::find(by_chain.begin(), by_chain.end(), uint8_t{1}) != by_chain.end())
        ++dry.chain_compares_;
}

void DryRun::on_shift(unsigned char code, unsigned short bits)
{
    DryRun &dry = *the_dry_run;
    dry.shift_code_ = code;
    ScanKind &kind = code == SIR ? dry.ir_ : dry.dr_;
    ++kind.count;
    kind.bits += bits;
    if (bits > kind.longest)
        kind.longest = bits;
}

std::string DryRun::where() const
{
    std::string text =
        std::string("the ") + shift_name(shift_code_) + " at offset " + bytecode::format_offset(g_uiWatchCommand);
    const std::string place = place_ ? place_() : "";
    return place.empty() ? text : text + " (" + place + ")";
}

void DryRun::on_misfit(sim::AnsweringLines::Misfit misfit, const sim::ScanPath &path)
{
    using Misfit = sim::AnsweringLines::Misfit;
    if (misfit == Misfit::forgotten) {
        latched_.clear();
        return;
    }
    if (misfit == Misfit::used) {
        if (misfits_++ == 0)
            first_misfit_ = latched_;
        return;
    }
    std::string text = "IR is " + std::to_string(path.length()) + " bits on this chain";
    if (path.parts.size() > 1)
        text += " (" + path_list(path) + ")";
    latched_ = text + ", the file shifts " + std::to_string(path.shifted) + ", in " + where();
}

void DryRun::note_read()
{
    if (!chain_file_ || !read_pending_)
        return;
    read_pending_ = false;
    const std::string reason = chain_reason(lines_.last_chain_read(), lines_.last_completed_scan(), read_where_);
    // The first of a run of reads that do not match names the fault (vendor 3's retries and an
    // LCOUNT's passes read the same register again); a read that matches ends the run.
    if (reason.empty())
        mismatch_.clear();
    else if (mismatch_.empty())
        mismatch_ = reason;
}

std::string DryRun::misfit_reason(int result) const
{
    if (!chain_file_)
        return "";
    if (!first_misfit_.empty())
        return first_misfit_;
    return (result & 0xFF) == 0xFF ? mismatch_ : "";
}

std::string DryRun::report(const port::PortStats &stats, uint64_t tck_hz, int result)
{
    note_read();
    const auto scans = [](const ScanKind &kind) {
        if (kind.count == 0)
            return std::string("none\n");
        return std::to_string(kind.count) + ", longest " + count_of(kind.longest, "bit", "bits") + ", " +
               count_of(kind.bits, "bit", "bits") + " in all\n";
    };
    const char *usercode =
        mode_ == DryRunAnswer::programmed ? ", USERCODE as a programmed device\n" : ", USERCODE as a fresh device\n";
    std::string out;
    if (chain_file_) {
        out = "Dry run: checked against the chain of " + *chain_file_ +
              ", what it does not describe answered as the file expects" + usercode;
        const std::string reason = misfit_reason(result);
        if (!reason.empty()) {
            out += "  misfit:   " + reason + "\n";
            if (misfits_ > 1)
                out += "            and " + count_of(misfits_ - 1, "more IR scan", "more IR scans") +
                       " of another length, used\n";
        } else {
            // A file that stopped on a fault of its own fits only as far as it played.
            const bool stopped = result < 0 || (result & 0xFF) >= 250;
            out += std::string("  chain:    ") +
                   (stopped ? "no misfit before the file stopped: " : "the file fits it: ") +
                   count_of(lines_.checked_scans(true), "IR scan", "IR scans") + " of its IR length, " +
                   count_of(lines_.checked_scans(false), "DR scan", "DR scans") + " through registers it describes, " +
                   count_of(chain_compares_, "compare", "compares") + " answered by it\n";
        }
    } else {
        out = std::string("Dry run: every compare answered as the file expects") + usercode;
    }
    out += "  TCK:      " + count_of(stats.tck_pulses, "pulse", "pulses");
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
