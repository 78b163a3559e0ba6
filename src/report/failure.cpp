// SPDX-License-Identifier: Apache-2.0
#include "report/failure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bytecode/bytecode.h"
#include "bytecode/disassembler.h"
#include "bytecode/field_value.h"
#include "bytecode/file_io.h"
#include "bytecode/source_map.h"
#include "common/bits.h"
#include "common/files.h"
#include "scanplay_core/scanplay_core.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"
#include "tap/tap.h"

namespace qxb::report {

namespace {

using bytecode::Bytes;

// Fields of more than 20 digits are cut to their first 16.
constexpr std::size_t kFieldDigits = 16;
// The SVF text shown of one statement; a bitstream's can run to megabytes.
constexpr std::size_t kStatementChars = 4096;
// Samples drawn either side of the first differing bit.
constexpr std::size_t kWaveBits = 6;

// A line of qxbdis with its long fields cut short.
std::string shortened(const std::string &text, std::size_t bits)
{
    std::string out;
    std::size_t start = 0;
    // The loop also runs once for start equal to text.size(), so an empty text gives one empty
    // word and a trailing space is kept. When no further space is found, end is the size and start
    // becomes one more, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        // compare() clamps its length to the word, so words shorter than a prefix are no problem.
        // The prefix is measured so that it does not count among the digits.
        const std::size_t prefix = word.compare(0, 2, "0x") == 0      ? 2
                                   : word.compare(0, 5, "wire:") == 0 ? 5
                                   : word.compare(0, 4, "enc:") == 0  ? 4
                                                                      : 0;
        // With "0x", 20 digits make 22 characters and stay whole; 21 digits make 23 and are cut to
        // "0x", 16 digits and "...".
        if (prefix > 0 && word.size() > prefix + kFieldDigits + 4) {
            word = word.substr(0, prefix + kFieldDigits) + "...";
            // A caller with no width to give passes 0 and gets the dots alone. The appended text
            // holds a space, but the word has already been split off, so it is not split again.
            if (bits > 0)
                word += "(" + std::to_string(bits) + " bits)";
        }
        if (!out.empty())
            out += ' ';
        out += word;
        start = end + 1;
    }
    return out;
}

// The excerpt is built in failure_facts for the stopped command and the compare's offset, and the
// callers here ask for just these two. A null line becomes a sentence in place of the command, so
// the report still has text to show.
std::string command_text(const bytecode::ListingExcerpt &listing, std::size_t offset, std::size_t bits)
{
    const bytecode::ListingLine *line = listing.at(offset);
    return line == nullptr ? "(qxbdis does not read a command there)" : shortened(line->text, bits);
}

// A code without a name is shown by its number, such as "state 9", so that the scan row is never
// left blank.
std::string state_text(uint8_t code)
{
    const std::string_view name = bytecode::state_name(code);
    return name.empty() ? "state " + std::to_string(code) : std::string(name);
}

// What the value read says of the chain, judged on the bits the compare compared. A fault
// is named only where nothing else in the run refutes it: TDO read at the other level by
// any sample of the run (`run_ones`, `run_zeros`, this read's included) is not stuck. All
// zeros is what devices in BYPASS give with TDI low, so it never names a fault by itself.
void fault_shape(CompareFailure &c, uint64_t run_ones, uint64_t run_zeros)
{
    const std::size_t n = c.bits;
    std::size_t compared = 0;
    std::size_t ones = 0;
    // Bits outside the mask are left out of both counts: the file expects nothing of them, so they
    // must not spoil or fake an all-ones or all-zeros pattern.
    for (std::size_t i = 0; i < n; ++i) {
        if (get_wire_bit(c.mask.data(), i)) {
            ++compared;
            ones += get_wire_bit(c.read.data(), i) ? 1 : 0;
        }
    }
    // A single compared bit is by itself all ones or all zeros, so it would match one of the
    // patterns below on every failure.
    if (compared < 2)
        return;
    const std::string bypass = "the devices may be in BYPASS: the chain is longer than the file assumes, or the "
                               "instruction is not what the file expects; run `qxb --scan`";
    if (ones == compared) {
        // run_zeros counts samples whatever their mask, so a 0 read in a masked-out bit of this
        // very scan is enough to turn the fault into a hint.
        if (run_zeros == 0)
            c.fault = "TDO stuck at 1: no chain, or TDO not connected; no read of the run saw a 0 (an erased "
                      "register reads all ones too)";
        else
            c.hint = "every compared bit read 1, and TDO read 0 elsewhere in this run: not stuck; an erased "
                     "register reads all ones";
        return;
    }
    if (ones == 0) {
        if (run_ones == 0)
            c.hint = "every compared bit read 0, and no read of the run saw a 1: " + bypass +
                     " (it also tells a TDO held at 0)";
        else
            c.hint = "every compared bit read 0, and TDO read 1 elsewhere in this run: " + bypass;
        return;
    }
    // Every instruction register captures 01 into its first two bits.
    if (c.ir && get_wire_bit(c.mask.data(), 0) && get_wire_bit(c.mask.data(), 1) &&
        !(get_wire_bit(c.read.data(), 0) && !get_wire_bit(c.read.data(), 1)))
        c.hint = "the capture does not end in 01 where the file expects it: the chain's IR is not as long as the "
                 "file assumes; run `qxb --scan`";
}

// The TAP states of the player's end-state codes.
std::optional<tap::State> tap_state_of(uint8_t code)
{
    // A code outside the table gives no state; draw_from_history then ends the path at the first
    // rising edge after the last sample, as it does for a cascade.
    switch (code) {
    case 0: return tap::State::test_logic_reset;
    case 1: return tap::State::run_test_idle;
    case 2: return tap::State::pause_ir;
    case 3: return tap::State::pause_dr;
    case 4: return tap::State::shift_ir;
    case 5: return tap::State::shift_dr;
    case 6: return tap::State::capture_dr;
    default: return std::nullopt;
    }
}

// The unknown marker has to be tested before the cast, since it is not a TAP state. The names go
// into the path as text, and the HTML report picks out the shift steps by comparing that text.
std::string state_name(uint8_t state)
{
    return state == sim::LevelHistory::unknown_state ? "?" : std::string(tap::name(static_cast<tap::State>(state)));
}

// An unknown state counts as resting, so the walk back in draw_from_history stops there instead of
// running on into entries whose state cannot be told.
bool resting(uint8_t state)
{
    const auto s = static_cast<tap::State>(state);
    return state == sim::LevelHistory::unknown_state || s == tap::State::run_test_idle ||
           s == tap::State::test_logic_reset || s == tap::State::pause_dr || s == tap::State::pause_ir;
}

// The failed read's samples are the last `n` samples of the history: its path through the
// TAP from the state it rested in before, and the pulses around the first differing bit.
void draw_from_history(const sim::LevelHistory &history, CompareFailure &c)
{
    const std::size_t n = c.bits;
    std::vector<std::size_t> samples;  // entry indexes, oldest first, of the last n samples
    // Collected from the newest entry back. k stays one above the index it reads, so the unsigned
    // counter can reach 0 without wrapping.
    for (std::size_t k = history.size(); k > 0 && samples.size() < n; --k) {
        if (history.at(k - 1).flags & sim::LevelHistory::sampled)
            samples.push_back(k - 1);
    }
    // If the history holds fewer samples than the scan has bits, samples could not be matched to
    // bits, so path and waveform stay empty.
    if (samples.size() < n || n == 0)
        return;
    // From here on samples[i] is the history entry at which bit i of the scan was sampled.
    std::reverse(samples.begin(), samples.end());

    // Back from the first sample to the Capture, then past the Select states to the rest.
    const bool ir = c.ir;
    const tap::State capture = ir ? tap::State::capture_ir : tap::State::capture_dr;
    std::size_t begin = samples.front();
    bool captured = false;
    c.path_cut = true;
    // Only rising edges count as steps. A resting state ends the walk only once the Capture has
    // been passed, because a pause met between the Capture and the first sample still belongs to
    // this scan. begin follows each step back, so it is usable even if the entries run out.
    for (std::size_t k = samples.front(); k > 0; --k) {
        const sim::LevelHistory::Entry &e = history.at(k - 1);
        if (!(e.flags & sim::LevelHistory::rising))
            continue;
        if (captured && resting(e.state)) {
            begin = k - 1;
            c.path_cut = false;
            break;
        }
        begin = k - 1;
        if (static_cast<tap::State>(e.state) == capture)
            captured = true;
    }
    // Reaching the first entry of a history that has not wrapped means that nothing earlier was
    // dropped: the path is whole although no resting state was found.
    if (c.path_cut && !history.wrapped())
        c.path_cut = false;
    // Forward from the last sample to the end state (a cascade stops at its next edge).
    const std::optional<tap::State> end_state = c.cascade ? std::nullopt : tap_state_of(c.end_code);
    std::size_t end = samples.back();
    bool left_shift = false;
    // The end code may itself name a shift state. Without left_shift, the first trailer edge still
    // in Shift would match it and end the path too early. If no edge matches, end stays at the
    // last rising edge recorded.
    for (std::size_t k = samples.back() + 1; k < history.size(); ++k) {
        const sim::LevelHistory::Entry &e = history.at(k);
        if (!(e.flags & sim::LevelHistory::rising))
            continue;
        end = k;
        const auto s = static_cast<tap::State>(e.state);
        if (s != tap::State::shift_dr && s != tap::State::shift_ir)
            left_shift = true;
        if (!end_state || (left_shift && s == *end_state))
            break;
    }
    // The entry at begin is drawn even if it is no rising edge, and counts 0 edges because it is
    // only the starting point. Later edges in the same state are folded together: eight in a row
    // in Shift-DR become one step with edges 8.
    for (std::size_t k = begin; k <= end; ++k) {
        const sim::LevelHistory::Entry &e = history.at(k);
        if (!(e.flags & sim::LevelHistory::rising) && k != begin)
            continue;
        const std::string name = state_name(e.state);
        if (!c.path.empty() && c.path.back().state == name && k != begin)
            ++c.path.back().edges;
        else
            c.path.push_back(PathStep{name, k == begin ? 0u : 1u});
    }

    // The pulses around the first differing bit (or the first bit, where none differs).
    const std::size_t focus = c.differ.empty() ? 0 : c.differ.front();
    // The window is clamped to the scan. In 32 bits, a first difference at bit 10 gives bits 4 to
    // 16, and one at bit 3 gives bits 0 to 9. n - 1 cannot wrap, as n == 0 returned earlier.
    const std::size_t from_bit = focus > kWaveBits ? focus - kWaveBits : 0;
    const std::size_t to_bit = std::min(n - 1, focus + kWaveBits);
    std::size_t from = samples[from_bit];
    // Back to the pulse before the first sample drawn.
    for (int falls = 0; from > 0 && falls < 1; --from) {
        if (history.at(from - 1).flags & sim::LevelHistory::rising)
            ++falls;
    }
    std::size_t to = samples[to_bit];
    // The window runs on through two more rising edges, or to the end of the history. to moves
    // with every entry, so the falling edges between them are drawn too.
    for (std::size_t k = to + 1, rises = 0; k < history.size() && rises < 2; ++k) {
        to = k;
        if (history.at(k).flags & sim::LevelHistory::rising)
            ++rises;
    }
    Waveform wave;
    wave.first_differ = focus;
    std::size_t next_sample = 0;
    // Samples before the window are skipped so that next_sample starts at the right bit number.
    // sample_bits grows in step with entries, holding the bit an entry sampled or -1.
    while (next_sample < n && samples[next_sample] < from)
        ++next_sample;
    for (std::size_t k = from; k <= to; ++k) {
        wave.entries.push_back(history.at(k));
        long bit = -1;
        if (next_sample < n && samples[next_sample] == k)
            bit = static_cast<long>(next_sample++);
        wave.sample_bits.push_back(bit);
    }
    c.waveform = std::move(wave);
}

// The SVF statement from the file beside its map, its lines as they stand.
void statement_text(const bytecode::MapLookup &lookup, uint32_t offset, Failure &f)
{
    // The caller has checked that the map exists. Without an entry or a line number, the SVF
    // fields stay as they were.
    const bytecode::MapEntry *entry = lookup.map->at(offset);
    if (entry == nullptr || entry->line == 0)
        return;
    f.svf_line = entry->end_line;
    // The column belongs to the line where the statement starts, while the line reported is the
    // one where it ends; for a statement over several lines the column is therefore 1.
    f.svf_column = entry->end_line == entry->line ? entry->column : 1;
    f.svf_end_line = entry->end_line;
    // The source as svf2qxb was given it: absolute, or from the map's folder; else its name
    // in the map's folder.
    const std::string &source = lookup.map->source;
    const std::size_t slash = lookup.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : lookup.path.substr(0, slash + 1);
    const std::size_t source_slash = source.rfind('/');
    // For a map in "out/" and the source "src/b.svf" this tries "out/src/b.svf", then "out/b.svf".
    const std::string candidates[] = {
        !source.empty() && source[0] == '/' ? source : folder + source,
        folder + (source_slash == std::string::npos ? source : source.substr(source_slash + 1)),
    };
    std::ifstream in;
    for (const std::string &candidate : candidates) {
        struct stat info;
        // Directories and devices are passed over, and so are named pipes, whose opening could
        // block.
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        in.open(candidate, std::ios::binary);
        if (in) {
            f.svf_file = candidate;
            break;
        }
    }
    if (!in.is_open())
        return;
    std::string line;
    std::string text;
    std::size_t more = 0;
    // Reading stops at the statement's last line. That line is kept to its end, so whatever
    // follows the statement on it is shown too.
    for (uint32_t number = 1; number <= entry->end_line && std::getline(in, line); ++number) {
        if (number < entry->line)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Columns count from 1: column 5 removes four characters. The min keeps a column beyond
        // the line from removing more than there is.
        if (number == entry->line && entry->column > 1)
            line.erase(0, std::min<std::size_t>(entry->column - 1, line.size()));
        if (!text.empty())
            text += '\n';
        // The joining newlines are not limited, so text can grow past kStatementChars; the test
        // keeps the subtraction from wrapping. With 4000 characters held, room is 96, and a line
        // of 100 adds 4 to more.
        const std::size_t room = kStatementChars > text.size() ? kStatementChars - text.size() : 0;
        if (line.size() > room) {
            more += line.size() - room;
            line.resize(room);
        }
        text += line;
    }
    if (more > 0)
        text += "... (" + std::to_string(more) + " more characters)";
    f.svf_text = std::move(text);
}

// Needs g_WatchCompare to be valid, which failure_facts checks. The values are copied out of the
// player's globals, so the Failure does not depend on them afterwards.
void compare_facts(Failure &f, const bytecode::ListingExcerpt &listing, const port::Port &port)
{
    const WatchCompare &w = g_WatchCompare;
    CompareFailure c;
    const std::size_t n = w.usBits;
    const std::size_t bytes = wire_bytes(n);
    c.offset = w.uiOffset;
    c.command = command_text(listing, w.uiOffset, n);
    c.ir = w.ucOpcode == SIR;
    c.bits = w.usBits;
    c.header = w.usHead;
    c.trailer = w.usTail;
    c.cascade = w.ucCascade != 0;
    c.end_state = state_text(w.ucEndState);
    c.end_code = w.ucEndState;
    c.masked = w.ucMasked != 0;
    c.tdi.assign(w.aucTDI, w.aucTDI + bytes);
    c.expected.assign(w.aucExpected, w.aucExpected + bytes);
    c.mask.assign(w.aucMask, w.aucMask + bytes);
    c.read = read_bits(port, n, c.have_read);
    c.retries = w.ucRetries;
    if (c.have_read) {
        // The indexes are pushed in ascending order. The drawing takes front() as the first
        // difference, and the HTML report relies on the order to join neighbours into ranges.
        for (std::size_t i = 0; i < n; ++i) {
            if (get_wire_bit(c.mask.data(), i) && get_wire_bit(c.read.data(), i) != get_wire_bit(c.expected.data(), i))
                c.differ.push_back(i);
        }
        // The last retry of vendor 3 reads in Run-Test/Idle, where TDO floats: no register's shape.
        const uint64_t ones = port.tdo_ones_taken();
        if (c.retries == 0)
            fault_shape(c, ones, port.tdo_samples_taken() - ones);
    }
    if (w.ucInRepeat) {
        // The player's count starts at 0, the one shown at 1. The field is optional and is left
        // unset outside a loop, which is how the writers know to omit it.
        c.repeat_iteration = w.usIteration + 1u;
        c.repeat_count = g_usWatchRepeatCount;
        c.repeat_offset = g_uiWatchRepeat;
    }
    if (w.ucInLCOUNT) {
        c.lcount_offset = g_uiWatchLCOUNT;
        c.lcount_passes = g_usWatchLCOUNTPasses;
    }
    if (const sim::LevelHistory *history = port.level_history(); history != nullptr && c.have_read)
        draw_from_history(*history, c);
    f.offset = w.uiOffset;
    f.compare = std::move(c);
}

void file_error_facts(Failure &f, const Bytes &file, const bytecode::ListingExcerpt &listing)
{
    const std::size_t stop = g_uiWatchCommand;
    const auto last_good = [&f](const bytecode::ListingLine *last) {
        if (last == nullptr) {
            f.no_last_good = true;
            return;
        }
        f.last_good_offset = static_cast<uint32_t>(last->offset);
        f.last_good_command = shortened(last->text, 0);
    };
    // qxbdis's fault is the player's when it lies in the command the player stopped at.
    if (listing.fault()) {
        const std::size_t at = listing.fault()->offset;
        const std::optional<std::size_t> next = listing.next_after(stop);
        // The fault must lie from the stopped command up to, but not including, the next one. With
        // stop at 0x10 and the next command at 0x14, a fault at 0x12 is taken and one at 0x14 is
        // not. If no command was counted, any fault is taken.
        if (g_uiWatchCommands == 0 || (at >= stop && !(next && *next <= at))) {
            f.offset = static_cast<uint32_t>(at);
            f.message = listing.fault()->message;
            char byte[8];
            snprintf(byte, sizeof byte, "0x%02X", at < file.size() ? file[at] & 0xFFu : 0u);
            f.found = at < file.size() ? std::string(byte)
                                       : "the end of the file (" + std::to_string(file.size()) + " bytes)";
            // Every line lies before the fault.
            last_good(g_uiWatchCommands != 0 ? listing.last_before(stop) : listing.last());
            return;
        }
    }
    f.offset = static_cast<uint32_t>(stop);
    f.message = "the player refuses this command";
    f.command = command_text(listing, stop, 0);
    // The width is read back from the listing's text, and a reason is given only for the three
    // scan commands. "SDR 5000" with a g_usMaxSize of 4096 gives "5000 bits, more than the buffers
    // of MAXSIZE 4096 hold".
    if (const bytecode::ListingLine *line = listing.at(stop); line != nullptr) {
        unsigned bits = 0;
        char name[8] = {0};
        if (sscanf(line->text.c_str(), "%7s %u", name, &bits) == 2 &&
            (strcmp(name, "SIR") == 0 || strcmp(name, "SDR") == 0 || strcmp(name, "XSDR") == 0) && bits > g_usMaxSize)
            f.reason = std::to_string(bits) + " bits, more than the buffers of MAXSIZE " + std::to_string(g_usMaxSize) +
                       " hold";
    }
    last_good(listing.last_before(stop));
}

void version_facts(Failure &f, const std::string &shown, const std::string &opened)
{
    // The checks go from the path to the content, and each one that fails gives the reason and
    // returns, so the version is looked at only in a regular file that could be read.
    struct stat info;
    if (::stat(opened.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        f.reason = shown + " is a directory, not a file";
        return;
    }
    if (::stat(opened.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        f.reason = shown + " is not a regular file";
        return;
    }
    std::string error;
    const std::optional<Bytes> file = bytecode::read_file(opened, error);
    if (!file) {
        f.reason = error;
        return;
    }
    // The player's own table.
    for (int k = 0; g_szSupportedVersions[k] != nullptr; ++k)
        f.plays.emplace_back(g_szSupportedVersions[k], 8);
    // With the CRC marker as its first byte, a file has its version string at byte 3, otherwise at
    // byte 0. The length test below includes this start, so the range copied stays inside the
    // file.
    const std::size_t start = !file->empty() && (*file)[0] == bytecode::kCrcMarker ? 3 : 0;
    if (file->size() < start + bytecode::kVersionBytes) {
        f.version_cut = file->size();
        return;
    }
    f.version.assign(file->begin() + static_cast<std::ptrdiff_t>(start),
                     file->begin() + static_cast<std::ptrdiff_t>(start + bytecode::kVersionBytes));
}

}  // namespace

Bits read_bits(const port::Port &port, std::size_t bits, bool &complete)
{
    const std::string samples = port.last_tdo_samples(bits);
    // With fewer samples than bits asked for, the result is all zeros of the full size and
    // complete is false; callers must test complete before using the bits.
    complete = samples.size() == bits;
    Bits wire(wire_bytes(bits), 0);
    for (std::size_t i = 0; i < samples.size() && complete; ++i)
        set_wire_bit(wire.data(), i, samples[i] == '1');
    return wire;
}

std::optional<Failure> failure_facts(int result, const port::Port &port, bool statement)
{
    // Success, -5 and a run in which no file was noted have no facts to give.
    if (result >= 0 || result == -5 || g_pszWatchFile == nullptr)
        return std::nullopt;
    Failure f;
    f.code = result;
    char text[32] = {0};
    error_handler(static_cast<short>(result), text);
    f.kind = text;
    const std::string typed = g_pszWatchFile;
    f.file = lower_case_name(typed);
    const std::string opened = opened_name(typed);
    if (result == -2) {
        FILE *file = fopen(opened.c_str(), "rb");
        const int error = errno;
        if (file != nullptr)
            fclose(file);
        f.reason = strerror(error);
        return f;
    }
    // This result and -6 return before the listing is built, as their facts need no commands.
    if (result == -3) {
        version_facts(f, f.file, opened);
        return f;
    }
    if (result == -6) {
        f.crc_file = g_usExpectedCRC;
        f.crc_computed = g_usCalculatedCRC;
        return f;
    }
    std::string error;
    const std::optional<Bytes> file = bytecode::read_file(opened, error);
    if (!file) {
        f.unreadable = true;
        f.reason = error;
        return f;
    }
    // Only the lines the facts name are kept: the listing of a large file is never held.
    const bytecode::ListingExcerpt listing(*file, {g_uiWatchCommand, g_WatchCompare.uiOffset});
    bytecode::FileSum sum;
    sum.add(file->data(), file->size());
    const bytecode::MapLookup lookup = bytecode::find_map(opened, sum);
    if (lookup.state == bytecode::MapLookup::State::foreign || lookup.state == bytecode::MapLookup::State::unreadable)
        f.map_note = lookup.problem + ": not used";
    if (result == -1 && g_WatchCompare.ucValid)
        compare_facts(f, listing, port);
    else if (result == -4)
        file_error_facts(f, *file, listing);
    // Only the two functions above set the offset. A -1 without a valid compare leaves it empty,
    // and the map is then not asked for a place.
    if (f.offset && lookup.map) {
        f.place = lookup.map->place(*f.offset);
        if (statement)
            statement_text(lookup, *f.offset, f);
    }
    return f;
}

}  // namespace qxb::report
