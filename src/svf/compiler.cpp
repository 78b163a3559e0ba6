// SPDX-License-Identifier: Apache-2.0
#include "svf/compiler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "bytecode/bytecode.h"
#include "scanplay_core/scanplay_core.h"

namespace qxb::svf {
namespace {

constexpr std::uint64_t kMaxClocks = 0xFFFF;        // TCK keeps 16 bits
constexpr std::uint64_t kMaxMicroseconds = 0x7FFF;  // a delay word without its unit bit
constexpr std::uint64_t kMaxMilliseconds = 0x7FFF;
constexpr std::uint64_t kMilliseconds = 0x8000;
constexpr int kResetPulses = 6;                    // STATE RESET in RESET
constexpr std::uint64_t kMaxLoops = 0xFFFF;        // REPEAT keeps 16 bits
constexpr std::uint64_t kPlainRun = 8;             // like commands in a row written out; more become a REPEAT
constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;  // bits of one scan
constexpr double kMaxCount = 4294967295.0;         // pulses of one RUNTEST
constexpr double kMaxSeconds = 4294967.0;          // about 50 days
// States of one STATE path: the search for the player's moves recurses once a state.
constexpr std::size_t kMaxPathStates = 4096;

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Whether `text` spells `name`, a name of capital letters, in either case: a letter and
// only a letter matches its capital with the case bit cleared.
bool spells(const std::string &text, std::string_view name)
{
    constexpr unsigned kCaseBit = 0x20;
    if (text.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & ~kCaseBit) != static_cast<unsigned char>(name[i]))
            return false;
    }
    return true;
}

// `word` is a name of capital letters.
bool is_word(const Token &t, std::string_view word)
{
    return t.kind == Token::Kind::word && spells(t.text, word);
}

std::optional<double> real_value(const Token &t)
{
    if (t.kind != Token::Kind::word || t.text.empty())
        return std::nullopt;
    // Whole counts, the common case, without strtod: below 2^53 a double holds them exactly.
    if (t.text.size() <= 15 && std::all_of(t.text.begin(), t.text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t whole = 0;
        for (const char c : t.text)
            whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
        return static_cast<double>(whole);
    }
    const char *begin = t.text.c_str();
    char *end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end != begin + t.text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// A word as a message quotes it: a long one only by its start, so that a hostile file
// of one huge word gives a message of one short line.
std::string shown(const std::string &word)
{
    constexpr std::size_t kShown = 32;
    return word.size() <= kShown ? word : word.substr(0, kShown) + "...";
}

std::uint64_t length_value(const Token &t)
{
    const bool digits = t.kind == Token::Kind::word && !t.text.empty() &&
                        std::all_of(t.text.begin(), t.text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        throw SourceError(t.pos, "expected a length in bits, found '" + shown(t.text) + "'");
    std::uint64_t length = 0;
    for (const char c : t.text.substr(0, 11))
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    if (t.text.size() > 10 || length > kMaxLength) {
        throw SourceError(t.pos, "a length of " + shown(t.text) + " bits is more than " + std::to_string(kMaxLength));
    }
    return length;
}

Value value_of(const Token &t, std::uint64_t bits, const char *what)
{
    if (t.kind != Token::Kind::hex)
        throw SourceError(t.pos, std::string(what) + " needs a value in parentheses");
    if (t.not_hex)
        throw SourceError(*t.not_hex, "'" + std::string(1, t.not_hex_char) + "' is not a hexadecimal digit");
    if (t.digits->bits() > bits) {
        const bool cut = t.text.size() >= Token::kShownCharacters;
        throw SourceError(t.pos, std::string(what) + " (" + t.text.substr(0, 16) + (cut ? "..." : "") + ") is wider than " +
                                     std::to_string(bits) + " bits");
    }
    return Value{t.digits, false};
}

bool any_set(const Bytes &wire)
{
    return std::any_of(wire.begin(), wire.end(), [](std::uint8_t b) { return b != 0; });
}

bool all_ones(const Bytes &wire, std::size_t bits)
{
    const std::size_t whole = bits / 8;
    if (!std::all_of(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(whole),
                     [](std::uint8_t b) { return b == 0xFF; }))
        return false;
    return bits % 8 == 0 || wire[whole] == static_cast<std::uint8_t>(0xFF00u >> (bits % 8));
}

enum class Command { sir, sdr, hir, hdr, tir, tdr, endir, enddr, runtest, state, trst, frequency, pio, piomap, loop, endloop };

constexpr std::string_view kCommandNames[] = {"SIR",   "SDR",   "HIR",     "HDR",   "TIR",  "TDR",
                                              "ENDIR", "ENDDR", "RUNTEST", "STATE", "TRST", "FREQUENCY",
                                              "PIO",   "PIOMAP", "LOOP",   "ENDLOOP"};

// The command whose name the word spells, if any.
std::optional<Command> command_named(const std::string &word)
{
    // Most words are numbers or keys: a length and the first two letters let them go at once.
    constexpr std::size_t kShortest = 3;
    constexpr std::size_t kLongest = 9;
    if (word.size() < kShortest || word.size() > kLongest)
        return std::nullopt;
    const auto capital = [](char c) { return static_cast<unsigned>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
    const auto named = [&word](Command command) -> std::optional<Command> {
        if (spells(word, kCommandNames[static_cast<std::size_t>(command)]))
            return command;
        return std::nullopt;
    };
    const auto pair = [](char a, char b) { return static_cast<unsigned>(a) << 8 | static_cast<unsigned>(b); };
    switch (capital(word[0]) << 8 | capital(word[1])) {
    case pair('S', 'I'):
        return named(Command::sir);
    case pair('S', 'D'):
        return named(Command::sdr);
    case pair('S', 'T'):
        return named(Command::state);
    case pair('H', 'I'):
        return named(Command::hir);
    case pair('H', 'D'):
        return named(Command::hdr);
    case pair('T', 'I'):
        return named(Command::tir);
    case pair('T', 'D'):
        return named(Command::tdr);
    case pair('T', 'R'):
        return named(Command::trst);
    case pair('E', 'N'):
        if (const auto command = named(Command::endir))
            return command;
        if (const auto command = named(Command::enddr))
            return command;
        return named(Command::endloop);
    case pair('R', 'U'):
        return named(Command::runtest);
    case pair('F', 'R'):
        return named(Command::frequency);
    case pair('P', 'I'):
        if (const auto command = named(Command::pio))
            return command;
        return named(Command::piomap);
    case pair('L', 'O'):
        return named(Command::loop);
    default:
        return std::nullopt;
    }
}

// No argument of any statement is spelled as a command, so a command name after the first
// word is the next statement: the ';' is missing after the word before it.
void check_ended(const Statement &st)
{
    for (std::size_t i = 1; i < st.tokens.size(); ++i) {
        const Token &token = st.tokens[i];
        if (token.kind != Token::Kind::word)
            continue;
        if (const auto command = command_named(token.text)) {
            throw SourceError(st.tokens[i - 1].pos, upper(st.tokens.front().text) + " has no closing ';' before " +
                                                        std::string(kCommandNames[static_cast<std::size_t>(*command)]) +
                                                        " on line " + std::to_string(token.pos.line));
        }
    }
}

std::string note_of(const Statement &st)
{
    std::string text = upper(st.tokens.front().text);
    for (std::size_t i = 1; i < st.tokens.size() && i < 4; ++i) {
        text += st.tokens[i].kind == Token::Kind::hex ? " (...)" : " " + st.tokens[i].text;
    }
    if (st.tokens.size() > 4)
        text += " ...";
    return std::to_string(st.pos.line) + ": " + text;
}

// SVF's path from a pause state back to itself, the state left out.
std::vector<Tap> pause_to_pause(Tap pause)
{
    if (pause == Tap::pause_dr) {
        return {Tap::exit2_dr, Tap::update_dr, Tap::select_dr_scan, Tap::capture_dr, Tap::exit1_dr, Tap::pause_dr};
    }
    return {Tap::exit2_ir,   Tap::update_ir,  Tap::select_dr_scan, Tap::select_ir_scan,
            Tap::capture_ir, Tap::exit1_ir,   Tap::pause_ir};
}

}  // namespace

void Compiler::run(StatementReader &reader)
{
    begin();
    Statement st;
    while (reader.next(st)) {
        statement(st);
        if (progress_)
            progress_(reader.consumed());
    }
    sink_.end();
}

void Compiler::begin()
{
    sink_.begin(compressed_);
    sink_.note("what the player keeps from an earlier file, set afresh");
    sink_.state(::ENDDR, IDLE);
    sink_.state(::ENDIR, IDLE);
    end_dr_reg_ = IDLE;
    end_ir_reg_ = IDLE;
    for (const std::uint8_t amble : {::HIR, ::TIR, ::HDR, ::TDR})
        sink_.empty_amble(amble);
    sink_.number(::MAXSIZE, max_size_);
    sink_.number(::RESETFLOW, 0xFFFF);
    sink_.byte(::VENDOR, 1);
    at_ = RESET;
}

void Compiler::statement(const Statement &st)
{
    try {
        dispatch(st);
    } catch (const SourceError &) {
        // Every command fails on a command name among its words, which is then the next
        // statement, its ';' missing: that is the fault to name, looked for only on a failure.
        check_ended(st);
        throw;
    }
}

void Compiler::dispatch(const Statement &st)
{
    if (sink_.wants_notes())
        sink_.note(note_of(st));
    sink_.source(st.pos, st.end.line);
    const Token &command = st.tokens.front();
    const auto named = command.kind == Token::Kind::word ? command_named(command.text) : std::nullopt;
    if (!named)
        throw SourceError(st.pos, "unknown SVF command '" + shown(command.text) + "'");
    switch (*named) {
    case Command::sir:
        return scan(st, Kind::ir);
    case Command::sdr:
        return scan(st, Kind::dr);
    case Command::runtest:
        return runtest(st);
    case Command::hir:
        return amble(st, hir_);
    case Command::tir:
        return amble(st, tir_);
    case Command::hdr:
        return amble(st, hdr_);
    case Command::tdr:
        return amble(st, tdr_);
    case Command::endir:
        return end_state(st, end_ir_);
    case Command::enddr:
        return end_state(st, end_dr_);
    case Command::state:
        return state(st);
    case Command::trst:
        return trst(st);
    case Command::frequency:
        return frequency(st);
    case Command::pio:
    case Command::piomap:
    case Command::loop:
    case Command::endloop:
        break;
    }
    throw SourceError(st.pos, upper(command.text) + " cannot be played: the byte-code has no form for it");
}

void Compiler::scan_data(const Statement &st, ScanData &data)
{
    if (st.tokens.size() < 2)
        throw SourceError(st.pos, upper(st.tokens.front().text) + " needs a length");
    const std::uint64_t length = length_value(st.tokens[1]);
    if (length != data.length) {
        // A new length drops the carried-over TDI and sets MASK back to all ones.
        data.length = length;
        data.has_tdi = false;
        data.tdi = Value{};
        data.mask = Value::all(true);
    }
    data.has_tdo = false;
    for (std::size_t i = 2; i < st.tokens.size(); i += 2) {
        const Token &key = st.tokens[i];
        const char *name = is_word(key, "TDI")     ? "TDI"
                           : is_word(key, "TDO")   ? "TDO"
                           : is_word(key, "MASK")  ? "MASK"
                           : is_word(key, "SMASK") ? "SMASK"
                                                   : nullptr;
        if (name == nullptr)
            throw SourceError(key.pos, "expected TDI, TDO, MASK or SMASK, found '" + shown(key.text) + "'");
        if (i + 1 >= st.tokens.size())
            throw SourceError(key.pos, std::string(name) + " needs a value in parentheses");
        Value value = value_of(st.tokens[i + 1], length, name);
        if (name[2] == 'I') {
            data.tdi = std::move(value);
            data.has_tdi = true;
        } else if (name[2] == 'O') {
            data.tdo = std::move(value);
            data.has_tdo = true;
        } else if (name[0] == 'M') {
            data.mask = std::move(value);
        }
        // SMASK only marks TDI bits as don't-care: the TDI bits are sent as written.
    }
    if (length > 0 && !data.has_tdi) {
        throw SourceError(st.pos, upper(st.tokens.front().text) + " " + std::to_string(length) +
                                      " has no TDI and no earlier one of that length to carry over");
    }
}

void Compiler::pad(const Padding &padding)
{
    const auto set = [](ScanData &data, std::size_t bits, bool one) {
        data.length = bits;
        data.has_tdi = true;
        data.tdi = Value::all(one);
        data.mask = Value::all(true);
        data.has_tdo = false;
    };
    set(hir_, padding.hir, true);
    set(tir_, padding.tir, true);
    set(hdr_, padding.hdr, false);
    set(tdr_, padding.tdr, false);
    padded_ = true;
}

void Compiler::amble(const Statement &st, ScanData &data)
{
    if (!padded_)
        return scan_data(st, data);
    // Aimed at one device, the headers and trailers are the chain's; a file may only say it has none.
    check_ended(st);  // what follows the length is never looked at
    const std::string command = upper(st.tokens.front().text);
    if (st.tokens.size() < 2)
        throw SourceError(st.pos, command + " needs a length");
    if (length_value(st.tokens[1]) != 0) {
        throw SourceError(st.pos, command + " " + st.tokens[1].text +
                                      ": the file brings its own headers and trailers, and --device sets them "
                                      "from the chain; compile it without --chain and --device");
    }
}

void Compiler::end_state(const Statement &st, Tap &target)
{
    if (st.tokens.size() != 2)
        throw SourceError(st.pos, upper(st.tokens.front().text) + " needs one state");
    const Token &t = st.tokens[1];
    const auto state = tap::from_svf_name(t.text);
    if (!state)
        throw SourceError(t.pos, "unknown TAP state '" + shown(t.text) + "'");
    if (!is_stable(*state)) {
        throw SourceError(t.pos, std::string(tap::svf_name(*state)) +
                                     " is not a stable state (IDLE, DRPAUSE, IRPAUSE, RESET)");
    }
    target = *state;
}

void Compiler::scan(const Statement &st, Kind kind)
{
    const bool ir = kind == Kind::ir;
    ScanData &data = ir ? sir_ : sdr_;
    const ScanData &head = ir ? hir_ : hdr_;
    const ScanData &tail = ir ? tir_ : tdr_;
    scan_data(st, data);

    // The devices around the addressed one are shifted as part of the same scan.
    const std::uint64_t total = head.length + data.length + tail.length;
    ++summary_.scans;
    summary_.longest_scan = std::max(summary_.longest_scan, total);
    if (total == 0)
        return zero_length_scan(kind);
    if (ir && total > kMaxShiftBits) {
        throw SourceError(st.pos, "an instruction scan of " + std::to_string(total) + " bits is longer than " +
                                      std::to_string(kMaxShiftBits) + ", which the player cannot continue");
    }
    Scan bits;
    static const Value kNone{};
    for (const ScanData *part : {&head, static_cast<const ScanData *>(&data), &tail}) {
        bits.tdi.append(part->tdi, part->length);
        bits.tdo.append(part->has_tdo ? part->tdo : kNone, part->length);
        bits.mask.append(part->has_tdo ? part->mask : kNone, part->length);
    }

    const std::uint8_t pause = ir ? static_cast<std::uint8_t>(IRPAUSE) : static_cast<std::uint8_t>(DRPAUSE);
    const Tap end = ir ? end_ir_ : end_dr_;
    const std::uint8_t reg = end == Tap::run_test_idle ? static_cast<std::uint8_t>(IDLE) : pause;

    // From its own pause state the player's shift goes by Exit2 straight back to the shift
    // state, with no update and no new capture: SVF's path, so the scan goes on from the last.
    if (total <= kMaxShiftBits) {
        set_end(kind, reg);
        piece(kind, bits, 0, static_cast<std::size_t>(total));
    } else {
        // One scan in pieces: cascade mode keeps the TAP in Shift-DR from the first to the last.
        move(DRPAUSE);
        sink_.number(::SETFLOW, FC_CASCADE);
        const std::uint64_t count = (total - kMaxShiftBits + kPieceBits - 1) / kPieceBits;
        pieces(kind, bits, count);
        sink_.number(::RESETFLOW, FC_CASCADE);
        set_end(kind, reg);
        const std::uint64_t from = count * kPieceBits;
        piece(kind, bits, from, static_cast<std::size_t>(total - from));
    }
    at_ = reg;
    move(*player_code(end));
}

void Compiler::pieces(Kind kind, const Scan &scan, std::uint64_t count)
{
    // A piece that lies where every value holds one level is the same as its neighbours
    // there: a run of them is one piece repeated, however long the scan.
    const auto levels = [&scan](std::uint64_t k) -> std::optional<std::array<bool, 3>> {
        const auto tdi = scan.tdi.constant(k * kPieceBits, kPieceBits);
        const auto tdo = scan.tdo.constant(k * kPieceBits, kPieceBits);
        const auto mask = scan.mask.constant(k * kPieceBits, kPieceBits);
        if (!tdi || !tdo || !mask)
            return std::nullopt;
        return std::array<bool, 3>{*tdi, *tdo, *mask};
    };
    for (std::uint64_t k = 0; k < count;) {
        const auto same = levels(k);
        std::uint64_t end = k + 1;
        while (same && end < count && levels(end) == same) {
            // Every later piece that lies wholly in the same runs of fill has those levels
            // too: the run costs a step per part of the scan, not one per piece.
            const std::uint64_t fill =
                std::min({scan.tdi.fill_end(end * kPieceBits), scan.tdo.fill_end(end * kPieceBits),
                          scan.mask.fill_end(end * kPieceBits)});
            end = std::max(end + 1, std::min(count, fill / kPieceBits));
        }
        const std::uint64_t first = k;
        repeated(end - k, [&] { piece(kind, scan, first * kPieceBits, kPieceBits); });
        k = end;
    }
}

void Compiler::piece(Kind kind, const Scan &scan, std::uint64_t from, std::size_t bits)
{
    if (sink_.wants_data()) {
        scan.tdi.read(from, bits, tdi_);
        scan.tdo.read(from, bits, tdo_);
        scan.mask.read(from, bits, mask_);
    }
    shift(kind, bits);
}

void Compiler::shift(Kind kind, std::size_t bits)
{
    const std::uint8_t opcode = kind == Kind::ir ? ::SIR : ::SDR;
    // A MASK of all zeros would make the player show the data instead of comparing nothing.
    if (!sink_.wants_data() || !any_set(mask_)) {
        sink_.shift(opcode, bits, &tdi_, nullptr, nullptr);
    } else if (all_ones(mask_, bits)) {
        sink_.shift(opcode, bits, &tdi_, &tdo_, nullptr);
    } else {
        sink_.shift(opcode, bits, &tdi_, &tdo_, &mask_);
    }
}

void Compiler::zero_length_scan(Kind kind)
{
    // No bit to shift: capture and go on, as the TAP does when it leaves Capture for Exit1.
    if (kind == Kind::dr) {
        if (at_ == RESET)
            move(IDLE);
        move(DRCAPTURE);
        move(DRPAUSE);
        move(*player_code(end_dr_));
    } else {
        if (at_ == IRPAUSE)
            move(IDLE);
        move(IRPAUSE);
        move(*player_code(end_ir_));
    }
}

void Compiler::runtest(const Statement &st)
{
    const auto &t = st.tokens;
    std::size_t i = 1;
    const auto stable_at = [&](std::size_t k) {
        const auto state = tap::from_svf_name(t[k].text);
        if (!is_stable(*state)) {
            throw SourceError(t[k].pos, std::string(tap::svf_name(*state)) +
                                            " is not a stable state (IDLE, DRPAUSE, IRPAUSE, RESET)");
        }
        return *state;
    };
    std::optional<Tap> run;
    if (i < t.size() && t[i].kind == Token::Kind::word && tap::from_svf_name(t[i].text))
        run = stable_at(i++);
    std::optional<double> count;
    bool sck = false;
    const std::optional<double> first = i + 1 < t.size() ? real_value(t[i]) : std::nullopt;
    if (first && (is_word(t[i + 1], "TCK") || is_word(t[i + 1], "SCK"))) {
        count = std::ceil(*first);
        if (*count > kMaxCount)
            throw SourceError(t[i].pos, "a RUNTEST count is at most 4294967295");
        sck = is_word(t[i + 1], "SCK");
        i += 2;
    }
    std::optional<double> min_time;
    if (i + 1 < t.size() && real_value(t[i]) && is_word(t[i + 1], "SEC")) {
        min_time = real_value(t[i]);
        i += 2;
    }
    // The player cannot bound a time from above; a maximum is read and left alone.
    if (i < t.size() && is_word(t[i], "MAXIMUM")) {
        if (i + 2 >= t.size() || !real_value(t[i + 1]) || !is_word(t[i + 2], "SEC")) {
            throw SourceError(t[i].pos, "MAXIMUM needs a time in SEC");
        }
        i += 3;
    }
    std::optional<Tap> end;
    if (i < t.size() && is_word(t[i], "ENDSTATE")) {
        if (i + 1 >= t.size() || !tap::from_svf_name(t[i + 1].text))
            throw SourceError(t[i].pos, "ENDSTATE needs a state");
        end = stable_at(i + 1);
        i += 2;
    }
    if (i < t.size())
        throw SourceError(t[i].pos, "unexpected '" + shown(t[i].text) + "' in RUNTEST");
    if (!count && !min_time)
        throw SourceError(st.pos, "RUNTEST needs a count of TCK or SCK, or a time in SEC");

    // A run state given becomes the default of both; both carry over to later RUNTESTs.
    if (run)
        run_state_ = run_end_ = *run;
    if (end)
        run_end_ = *end;

    rest_in(run_state_);
    double seconds = min_time.value_or(0.0);
    if (count && !sck) {
        const auto pulses = static_cast<std::uint64_t>(*count);
        if (run_state_ == Tap::test_logic_reset) {
            // The player's TCK clocks with TMS low and would leave Test-Logic-Reset; STATE RESET
            // in RESET gives six pulses with TMS high.
            repeated((pulses + kResetPulses - 1) / kResetPulses, [this] { sink_.state(::STATE, RESET); });
        } else {
            clocks(pulses);
        }
    }
    if (sck) {
        // FREQUENCY gives the rate of TCK, never that of the system clock.
        warn_({st.pos, "SCK counts the system clock, whose rate the file never gives (FREQUENCY is TCK's), so no "
                       "wait is made for it"});
    } else if (count && frequency_) {
        seconds = std::max(seconds, *count / *frequency_);
    }
    if (!(seconds <= kMaxSeconds))
        throw SourceError(st.pos, "RUNTEST asks for more than 4294967 seconds");
    wait_us(static_cast<std::uint64_t>(std::ceil(seconds * 1e6 - 1e-6)));
    rest_in(run_end_);
}

void Compiler::state(const Statement &st)
{
    if (st.tokens.size() < 2)
        throw SourceError(st.pos, "STATE needs a state");
    std::vector<Tap> path;
    Tap at = tap_of_player_code(at_);
    for (std::size_t i = 1; i < st.tokens.size(); ++i) {
        const Token &t = st.tokens[i];
        const auto state = t.kind == Token::Kind::word ? tap::from_svf_name(t.text) : std::nullopt;
        if (!state)
            throw SourceError(t.pos, "unknown TAP state '" + shown(t.text) + "'");
        if (*state == Tap::shift_dr || *state == Tap::shift_ir) {
            const char *scan = *state == Tap::shift_dr ? "SDR" : "SIR";
            throw SourceError(t.pos, "a STATE path through " + std::string(tap::svf_name(*state)) +
                                         " would shift bits no scan gives; write them as an " + scan +
                                         " of their length, its end state set by END" + (scan + 1) + " before it");
        }
        if (st.tokens.size() > 2 && tap::next(at, false) != *state && tap::next(at, true) != *state) {
            throw SourceError(t.pos, std::string(tap::svf_name(*state)) + " does not follow " +
                                         std::string(tap::svf_name(at)) + " in one TCK: not a legal path");
        }
        if (path.size() == kMaxPathStates)
            throw SourceError(t.pos, "a STATE path of more than " + std::to_string(kMaxPathStates) + " states");
        at = *state;
        path.push_back(*state);
    }
    if (!is_stable(path.back())) {
        throw SourceError(st.tokens.back().pos,
                          "a STATE path must end in a stable state (IDLE, DRPAUSE, IRPAUSE, RESET)");
    }
    if (path.size() == 1) {
        // Already there: OpenOCD, the reference player, still clocks once in Run-Test/Idle,
        // and a device that counts its pulses there must get no fewer from us.
        if (path.back() == Tap::run_test_idle && at_ == *player_code(Tap::run_test_idle)) {
            sink_.number(::TCK, 1);
            return;
        }
        const Tap here = tap_of_player_code(at_);
        if (path.back() != here || (here != Tap::pause_dr && here != Tap::pause_ir))
            return rest_in(path.back());
        // From a pause state to itself SVF's path passes the register's Update and a new
        // Capture: the next scan starts afresh rather than going on from the last.
        path = pause_to_pause(here);
    }
    auto moves = player_moves_for_path(at_, path);
    if (!moves && at_ == IRPAUSE && path == pause_to_pause(Tap::pause_ir)) {
        // The player has no move from Pause-IR through Capture-IR that avoids Run-Test/Idle
        // or the data register's Capture and Update; Run-Test/Idle for one TCK is the least.
        if (!warned_ir_detour_) {
            warn_({st.pos, "STATE IRPAUSE in Pause-IR: the player goes by Run-Test/Idle between Update-IR and "
                           "Capture-IR, one TCK more there than SVF's path (warned once a file)"});
            warned_ir_detour_ = true;
        }
        moves = std::vector<std::uint8_t>{IDLE, IRPAUSE};
    }
    if (!moves)
        throw SourceError(st.pos, "the player's moves cannot take this path with the same effect");
    for (const std::uint8_t m : *moves) {
        if (m == kClockInIdle) {
            sink_.number(::TCK, 1);
        } else {
            move(m);
        }
    }
}

void Compiler::trst(const Statement &st)
{
    if (st.tokens.size() != 2)
        throw SourceError(st.pos, "TRST needs ON, OFF, Z or ABSENT");
    const std::string mode = upper(st.tokens[1].text);
    if (mode == "OFF" || mode == "Z" || mode == "ABSENT")
        return;  // the board has no TRST line
    if (mode != "ON")
        throw SourceError(st.tokens[1].pos, "TRST needs ON, OFF, Z or ABSENT");
    warn_({st.pos, "TRST ON: the board has no TRST line; the TAP is reset by TMS instead"});
    move(RESET);
}

void Compiler::frequency(const Statement &st)
{
    if (st.tokens.size() == 1) {
        frequency_.reset();
        return;
    }
    const auto hz = st.tokens.size() == 3 ? real_value(st.tokens[1]) : std::nullopt;
    if (!hz || !is_word(st.tokens[2], "HZ") || *hz <= 0)
        throw SourceError(st.pos, "FREQUENCY needs a frequency in HZ");
    frequency_ = *hz;
    // The player reads the value and clocks as fast as it can; the number tells the reader.
    if (*hz <= 0xFFFFFFFFu)
        sink_.number(::FREQUENCY, static_cast<std::uint64_t>(std::llround(*hz)));
}

void Compiler::move(std::uint8_t code)
{
    // The player moves nothing then either, except in RESET, where it is not needed.
    if (code == at_)
        return;
    sink_.state(::STATE, code);
    at_ = code;
}

void Compiler::rest_in(Tap stable)
{
    move(*player_code(stable));
}

void Compiler::set_end(Kind kind, std::uint8_t code)
{
    std::uint8_t &reg = kind == Kind::ir ? end_ir_reg_ : end_dr_reg_;
    if (reg == code)
        return;
    sink_.state(kind == Kind::ir ? ::ENDIR : ::ENDDR, code);
    reg = code;
}

void Compiler::repeated(std::uint64_t times, const std::function<void()> &command)
{
    // The fewest copies in the body that keep the count of passes in 16 bits; what is left
    // over is fewer than the copies.
    while (times > kPlainRun) {
        const std::uint64_t copies = (times + kMaxLoops - 1) / kMaxLoops;
        const std::uint64_t loops = times / copies;
        sink_.begin_repeat(static_cast<std::uint16_t>(loops));
        for (std::uint64_t n = 0; n < copies; ++n)
            command();
        sink_.end_repeat();
        times -= loops * copies;
    }
    for (; times > 0; --times)
        command();
}

void Compiler::clocks(std::uint64_t count)
{
    if (count >= kMaxClocks)
        repeated(count / kMaxClocks, [this] { sink_.number(::TCK, kMaxClocks); });
    if (count % kMaxClocks != 0)
        sink_.number(::TCK, count % kMaxClocks);
}

void Compiler::wait_us(std::uint64_t us)
{
    if (us == 0)
        return;
    if (us <= kMaxMicroseconds) {
        sink_.number(::WAIT, us);
        summary_.wait_us += us;
        return;
    }
    const std::uint64_t ms = (us + 999) / 1000;
    summary_.wait_us += 1000 * ms;
    if (ms >= kMaxMilliseconds)
        repeated(ms / kMaxMilliseconds, [this] { sink_.number(::WAIT, kMilliseconds | kMaxMilliseconds); });
    if (ms % kMaxMilliseconds != 0)
        sink_.number(::WAIT, kMilliseconds | (ms % kMaxMilliseconds));
}

}  // namespace qxb::svf
