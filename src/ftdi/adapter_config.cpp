// SPDX-License-Identifier: Apache-2.0
#include "ftdi/adapter_config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qxb::ftdi {

namespace {

namespace fs = std::filesystem;

// The file first asked for is at depth 0 and each source adds one, so a chain of eight sourced
// files is read and a ninth is refused. This is also what ends a file that sources itself.
constexpr int kMaxSourceDepth = 8;
// Interface files are a few kilobytes; a file far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

// A number as Tcl reads one for these commands: decimal, or hexadecimal after 0x.
bool parse_number(const std::string &text, uint64_t limit, uint64_t &value)
{
    size_t at = 0;
    unsigned base = 10;
    // Base 16 needs at least one character after the prefix. A bare "0x" stays decimal and fails
    // in the loop at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at >= text.size())
        return false;
    uint64_t v = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // The limit is tested before the multiplication, so v never passes it and cannot wrap.
        // With limit 65535 and text "65536", v is 6553 before the last digit: 6553 is not above
        // 65535 / 10, but the digit 6 is above 65535 - 65530 = 5, so the number is refused.
        if (digit >= base || v > limit / base || digit > limit - v * base)
            return false;
        v = v * base + digit;
    }
    // Written only on success: after a failure the caller's variable holds what it held before.
    value = v;
    return true;
}

// The limit 0xFFFF is what makes the narrowing cast lossless. A text that fails leaves `value`
// alone.
bool parse16(const std::string &text, uint16_t &value)
{
    uint64_t v = 0;
    if (!parse_number(text, 0xFFFF, v))
        return false;
    value = static_cast<uint16_t>(v);
    return true;
}

// The words of one command: blanks part them, "..." and [...] hold blanks, \ escapes.
bool split_words(const std::string &line, std::vector<std::string> &words, std::string &fault)
{
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                // The backslash is dropped and the character after it taken as it stands, so \"
                // puts a quote into the word instead of ending it.
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                word += line[i++];
            }
            if (i >= line.size()) {
                fault = "a quoted word without its closing quote";
                return false;
            }
            ++i;
        } else if (line[i] == '[') {
            // Brackets are counted, so a nested pair does not end the word early. The word keeps
            // its outer brackets: source() recognises "[find ...]" by them.
            int depth = 0;
            do {
                if (line[i] == '[')
                    ++depth;
                else if (line[i] == ']')
                    --depth;
                word += line[i++];
            } while (i < line.size() && depth > 0);
            if (depth > 0) {
                fault = "a bracket without its closing bracket";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        // An empty pair of quotes gives an empty word, which still counts as an argument.
        words.push_back(word);
    }
    return true;
}

// A message is one line: the file's control characters (a quoted word over two lines) are
// shown as blanks.
std::string one_line(std::string text)
{
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

// Tells read_text whether a command must take in the next line: true after an odd number of
// quotes. An escaped character is skipped, so \" does not count.
bool open_quote(const std::string &text)
{
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            open = !open;
    }
    return open;
}

// For messages, not for parsing again: quotes that split_words took off are not put back.
std::string joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// Reads one interface file and all it sources into one AdapterConfig. read() checks and loads a
// file, read_text() builds commands from its lines, command_line() carries each out, and source()
// goes back to read() one level deeper. The same object serves every level, so settings and the
// flags below add up over all the files, and a later setting replaces an earlier one. The first
// fault ends the reading at all levels, with its message in error_; what was set in the
// configuration by then stays set.
class Reader {
public:
    Reader(const std::string &scripts, AdapterConfig &config) : scripts_(scripts), config_(config) {}

    // The kind of file is looked up by name before the stream is opened, since opening a FIFO
    // without a writer would already wait. A name that does not exist passes both tests and fails
    // at file_size(), which sets `ec`.
    bool read(const std::string &path, int depth)
    {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            error_ = path + ": is a folder, not an interface file";
            return false;
        }
        // A device or a FIFO could be read for ever.
        if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
            error_ = path + ": is not a regular file";
            return false;
        }
        const std::uintmax_t size = fs::file_size(path, ec);
        std::ifstream in(path, std::ios::binary);
        // This must come before the size test: a failed file_size() returns the largest value of
        // its type, which would be reported as a file too large.
        if (!in || ec) {
            error_ = path + ": cannot be read";
            return false;
        }
        if (size > kMaxFileBytes) {
            error_ = path + ": " + std::to_string(size) + " bytes, too large for an interface file";
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        return read_text(text.str(), path, depth);
    }

    // Lines are gathered in `command` until no backslash and no open quote carries it on; then it
    // is run and emptied. `path` only names the place in messages, so text that comes from no file
    // can be read too.
    bool read_text(const std::string &text, const std::string &path, int depth)
    {
        std::istringstream in(text);
        std::string line;
        std::string command;
        int number = 0;
        int first = 0;
        while (std::getline(in, line)) {
            ++number;
            // A command over several lines is reported at the line it starts on, so the number is
            // taken only while nothing is pending.
            if (command.empty())
                first = number;
            // The carriage return goes first, or a backslash at the end of a CRLF line would not
            // be seen as the last character.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A backslash at the end goes on on the next line.
            if (!line.empty() && line.back() == '\\') {
                line.pop_back();
                command += line + " ";
                continue;
            }
            command += line;
            // A quoted word goes on over the end of the line.
            if (open_quote(command)) {
                command += "\n";
                continue;
            }
            const std::string place = path + ":" + std::to_string(first);
            if (!command_line(command, place, depth))
                return false;
            command.clear();
        }
        // The text may end after a backslash or inside a quoted word. What was gathered is still
        // run, so a missing quote is reported by split_words, at the line where the command began.
        if (!command.empty())
            return command_line(command, path + ":" + std::to_string(first), depth);
        return true;
    }

    const std::string &error() const { return error_; }
    // A file that selects both transports passes: only swd without jtag rules the adapter out. The
    // answer holds once the whole file has been read, as a later line may still select jtag.
    bool swd_only() const { return swd_ && !jtag_; }
    bool driver_seen() const { return driver_seen_; }

private:
    // Returns false so that a caller can report and stop in one statement.
    bool fail(const std::string &place, const std::string &fault)
    {
        error_ = one_line(place + ": " + fault);
        return false;
    }
    // Does not stop the reading: the command is listed in the configuration, with its reason, for
    // the caller to show.
    void ignore(const std::string &place, const std::vector<std::string> &words, const std::string &why)
    {
        config_.ignored.push_back(one_line(place + ": ignored: " + joined(words) + " (" + why + ")"));
    }

    // Carries out one whole command. Old spellings are rewritten first, so the tests below know
    // only the new ones. A command that would make the adapter unusable is a fault, one that is
    // not needed goes to ignore(), and blank lines and comments do nothing.
    bool command_line(const std::string &text, const std::string &place, int depth)
    {
        size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#')
            return true;
        std::vector<std::string> words;
        std::string fault;
        if (!split_words(text.substr(start), words, fault))
            return fail(place, fault);
        if (words.empty())
            return true;
        // The old spellings: ftdi_vid_pid is ftdi vid_pid, adapter_khz adapter speed,
        // interface ftdi adapter driver ftdi.
        if (words[0].compare(0, 5, "ftdi_") == 0) {
            // One word becomes two: "ftdi_vid_pid 0x0403 0x6014" goes on as "ftdi vid_pid 0x0403
            // 0x6014". The count `n` is taken after this, so the argument checks fit both
            // spellings.
            std::string sub = words[0].substr(5);
            words[0] = "ftdi";
            words.insert(words.begin() + 1, sub);
        } else if (words[0] == "adapter_khz") {
            words[0] = "speed";
            words.insert(words.begin(), "adapter");
        } else if (words[0] == "interface") {
            words[0] = "driver";
            words.insert(words.begin(), "adapter");
        }
        const size_t n = words.size();
        if (words[0] == "adapter" && n >= 2 && words[1] == "driver") {
            if (n != 3)
                return fail(place, "adapter driver takes one name");
            if (words[2] != "ftdi")
                return fail(place, "the adapter driver is " + words[2] + ", not ftdi: qxb drives FTDI MPSSE cables only");
            driver_seen_ = true;
            return true;
        }
        if (words[0] == "adapter" && n >= 2 && words[1] == "speed") {
            uint64_t khz = 0;
            // The parser accepts 0, so the lower end of the range is tested apart.
            if (n != 3 || !parse_number(words[2], 1000000, khz) || khz == 0)
                return fail(place, "adapter speed takes a rate in kHz from 1 to 1000000");
            config_.speed_khz = khz;
            return true;
        }
        if (words[0] == "transport" && n >= 2 && words[1] == "select") {
            if (n != 3)
                return fail(place, "transport select takes one name");
            if (words[2] == "jtag")
                jtag_ = true;
            else if (words[2] == "swd")
                swd_ = true;
            else
                return fail(place, "transport " + words[2] + ": qxb drives JTAG only");
            return true;
        }
        if (words[0] == "source")
            return source(words, place, depth);
        if (words[0] == "ftdi")
            return ftdi_command(words, place);
        if (words[0] == "echo")
            ignore(place, words, "qxb prints nothing of the file");
        else if (words[0] == "reset_config")
            ignore(place, words, "qxb drives no reset of its own: nTRST and nSRST stay at their layout levels");
        else
            ignore(place, words, "not a command qxb needs");
        return true;
    }

    // Reads another file in the place of the command, into the same configuration. A name outside
    // "[find ...]" is used as given, so a relative one starts at the working directory, not at the
    // folder of the file that names it.
    bool source(const std::vector<std::string> &words, const std::string &place, int depth)
    {
        static const std::string kFind = "[find ";
        if (words.size() != 2)
            return fail(place, "source takes one file");
        std::string target = words[1];
        // The prefix has 6 characters and the closing bracket 1: "[find a.cfg]" has 12, so the 5
        // from position 6 on, "a.cfg", are put after the scripts folder.
        if (target.compare(0, kFind.size(), kFind) == 0 && target.back() == ']')
            target = scripts_ + "/" + target.substr(kFind.size(), target.size() - kFind.size() - 1);
        if (depth >= kMaxSourceDepth)
            return fail(place, "files sourced more than " + std::to_string(kMaxSourceDepth) + " deep");
        std::error_code ec;
        if (!fs::exists(target, ec))
            return fail(place, "source: no file " + target);
        // Named at the line that sources it: a relative name alone would not say which file.
        if (fs::is_directory(target, ec))
            return fail(place, "source " + target + ": is a folder, not an interface file");
        if (!fs::is_regular_file(target, ec))
            return fail(place, "source " + target + ": is not a regular file");
        // A fault inside the sourced file names that file, by its whole path, and its line.
        return read(fs::absolute(target, ec).string(), depth + 1);
    }

    bool ftdi_command(const std::vector<std::string> &words, const std::string &place)
    {
        const size_t n = words.size();
        if (n < 2)
            return fail(place, "ftdi needs a subcommand");
        const std::string &sub = words[1];
        if (sub == "vid_pid") {
            // The words "ftdi" and "vid_pid" count too, so whole pairs make `n` even: two pairs
            // give 6.
            if (n < 4 || n % 2 != 0)
                return fail(place, "ftdi vid_pid takes pairs of a VID and a PID");
            // Each vid_pid command replaces the list of an earlier one, so a file can override the
            // IDs of a file it sources.
            config_.vid_pids.clear();
            for (size_t i = 2; i < n; i += 2) {
                uint16_t vid = 0;
                uint16_t pid = 0;
                if (!parse16(words[i], vid) || !parse16(words[i + 1], pid))
                    return fail(place, "ftdi vid_pid: " + words[i] + " " + words[i + 1] +
                                           " is not a pair of 16-bit numbers");
                config_.vid_pids.emplace_back(vid, pid);
            }
            return true;
        }
        if (sub == "channel") {
            uint64_t channel = 0;
            // All four channel numbers are accepted here. resolve_adapter() refuses 2 and 3 later,
            // because a channel in the request may still replace this one.
            if (n != 3 || !parse_number(words[2], 3, channel))
                return fail(place, "ftdi channel takes a number from 0 to 3");
            config_.channel = static_cast<unsigned>(channel);
            return true;
        }
        if (sub == "device_desc" || sub == "serial") {
            if (n != 3)
                return fail(place, "ftdi " + sub + " takes one text");
            (sub == "serial" ? config_.serial : config_.description) = words[2];
            return true;
        }
        if (sub == "layout_init") {
            if (n != 4 || !parse16(words[2], config_.layout_data) || !parse16(words[3], config_.layout_direction))
                return fail(place, "ftdi layout_init takes two 16-bit numbers, the levels and the directions");
            // Set only after both numbers are stored; resolve_adapter() refuses a file that leaves
            // it unset.
            config_.has_layout = true;
            return true;
        }
        if (sub == "layout_signal")
            return layout_signal(words, place);
        if (sub == "tdo_sample_edge") {
            if (n != 3 || (words[2] != "rising" && words[2] != "falling"))
                return fail(place, "ftdi tdo_sample_edge takes rising or falling");
            config_.tdo_on_falling_edge = words[2] == "falling";
            return true;
        }
        ignore(place, words, "an ftdi setting qxb does not use");
        return true;
    }

    // Reads a signal's options in pairs of a name and a value, and keeps the signal only if it is
    // one of the two resets. Whether its pins can be driven is left to check_layout(), since
    // layout_init may come later in the file.
    bool layout_signal(const std::vector<std::string> &words, const std::string &place)
    {
        const size_t n = words.size();
        if (n < 3)
            return fail(place, "ftdi layout_signal needs a name");
        Signal signal;
        signal.name = words[2];
        bool aliased = false;
        for (size_t i = 3; i < n; i += 2) {
            const std::string &option = words[i];
            if (i + 1 >= n)
                return fail(place, "ftdi layout_signal " + signal.name + ": " + option + " needs a value");
            // The value here is the name of another signal, not a mask, so it must not reach
            // parse16. Whether this is a fault depends on the signal's name, which is tested after
            // the loop.
            if (option == "-alias" || option == "-nalias") {
                aliased = true;
                continue;
            }
            uint16_t mask = 0;
            // The masks of -input and -ninput are checked like the others but not stored.
            if (!parse16(words[i + 1], mask))
                return fail(place, "ftdi layout_signal " + signal.name + ": " + option + " " + words[i + 1] +
                                       " is not a 16-bit mask");
            if (option == "-data")
                signal.data = mask;
            else if (option == "-ndata")
                signal.ndata = mask;
            else if (option == "-oe")
                signal.oe = mask;
            else if (option == "-noe")
                signal.noe = mask;
            else if (option != "-input" && option != "-ninput")
                return fail(place, "ftdi layout_signal " + signal.name + ": unknown option " + option);
        }
        // This comes after the loop, so a malformed option is a fault even for a signal that is
        // then ignored.
        if (signal.name != "nTRST" && signal.name != "nSRST") {
            ignore(place, words, "qxb drives no " + signal.name + " line: it stays at its layout level");
            return true;
        }
        if (aliased)
            return fail(place, "signal " + signal.name + " follows another signal, which qxb cannot drive");
        config_.resets.push_back(signal);
        return true;
    }

    // A reference: the string, like the configuration, belongs to the caller and must outlive the
    // reader.
    const std::string &scripts_;
    AdapterConfig &config_;
    std::string error_;
    bool swd_ = false;
    bool jtag_ = false;
    bool driver_seen_ = false;
};

// The low byte of a 16-bit mask is ADBUS and the high byte ACBUS: bit 3 is ADBUS3, bit 10 is
// ACBUS2.
std::string pin_name(int bit)
{
    return (bit < 8 ? "ADBUS" : "ACBUS") + std::to_string(bit % 8);
}

}  // namespace

// Returns the first fault found, or an empty string where the layout can be used. The text names
// no file; resolve_adapter() puts that in front.
std::string check_layout(const AdapterConfig &config)
{
    static const char *const kNames[] = {"TCK", "TDI", "TDO", "TMS"};
    for (int bit = 0; bit < 4; ++bit) {
        const bool out = (config.layout_direction >> bit) & 1u;
        // Bit 2, TDO, must be 0 and the other three 1, so the low four bits of the directions must
        // be 0xB. With 0x000F the loop stops at bit 2, as TDO would be an output.
        if (out != (bit != 2))
            return std::string("layout_init makes ") + pin_name(bit) + " (" + kNames[bit] + ") an " +
                   (out ? "output" : "input") + ": qxb needs TCK, TDI and TMS out and TDO in";
    }
    for (const Signal &s : config.resets) {
        const uint16_t pins = s.data | s.ndata | s.oe | s.noe;
        if (pins == 0)
            return "signal " + s.name + " has no pin";
        // The enable masks count here as well: a reset that switched any of the four JTAG pins
        // would disturb the transfer.
        if (pins & 0x000F)
            return "signal " + s.name + " lies on a JTAG pin (ADBUS0 to ADBUS3)";
        const uint16_t levels = s.data | s.ndata;
        // Without an enable mask, each level pin must already be an output. For data 0x0100 and
        // directions 0x000B, 0x0100 stays after masking and the signal is refused; with directions
        // 0x010B nothing stays.
        if (s.oe == 0 && s.noe == 0 && (levels & ~config.layout_direction) != 0)
            return "signal " + s.name + " is on pins that layout_init leaves as inputs, with no output enable";
    }
    return "";
}

namespace {

// Checks that make sense only after the last line, since the driver and the transport may be set
// anywhere, also in a sourced file. SWD is tested first, so a file with both faults is reported
// for its transport.
bool finish_reading(const Reader &reader, const std::string &path, std::string &error)
{
    if (reader.swd_only()) {
        error = one_line(path) + ": the adapter is set up for SWD only (transport select swd); qxb drives JTAG";
        return false;
    }
    if (!reader.driver_seen()) {
        error = one_line(path) + ": no \"adapter driver ftdi\": not an interface file of an FTDI adapter";
        return false;
    }
    return true;
}

}  // namespace

// Adds to `config` without clearing it, so the caller passes a fresh one. On failure it may be
// partly filled and should not be used.
bool read_adapter_file(const std::string &path, const std::string &scripts, AdapterConfig &config,
                       std::string &error)
{
    Reader reader(scripts, config);
    if (!reader.read(path, 0)) {
        error = reader.error();
        return false;
    }
    return finish_reading(reader, path, error);
}



// Does the same for a text already in memory. `name` stands in for the path in messages, and
// source commands in the text still read real files below `scripts`.
bool read_adapter_text(const std::string &text, const std::string &name, const std::string &scripts,
                       AdapterConfig &config, std::string &error)
{
    Reader reader(scripts, config);
    if (!reader.read_text(text, name, 0)) {
        error = reader.error();
        return false;
    }
    return finish_reading(reader, name, error);
}

// Splits "ADAPTER,option=value,..." at the commas. The first part is the adapter and may be empty,
// as in ",vid_pid=0x0403:0x6014", which describes a cable without an interface file. A value
// cannot hold a comma, and an option given twice keeps its last value. On failure the options
// before the faulty one are already stored.
bool parse_ftdi_request(const std::string &text, FtdiRequest &request, std::string &error)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ','))
        parts.push_back(part);
    // getline gives no empty part after a last comma. It is added here, so that "name," is refused
    // for its empty option instead of passing as "name".
    if (!text.empty() && text.back() == ',')
        parts.push_back("");
    // An empty text gives no part at all, and parts[0] is read next.
    if (parts.empty())
        parts.push_back("");
    request.adapter = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &option = parts[i];
        // The first equals sign parts name and value, so a value may hold further ones. An option
        // that starts with it has no name and is refused.
        const size_t equals = option.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "\"" + option + "\" is not option=value (serial=, channel=, vid_pid=)";
            return false;
        }
        const std::string name = option.substr(0, equals);
        const std::string value = option.substr(equals + 1);
        if (name == "serial") {
            request.serial = value;
        } else if (name == "channel") {
            uint64_t channel = 0;
            if (!parse_number(value, 3, channel)) {
                error = "channel=" + value + ": give 0 to 3 (A to D)";
                return false;
            }
            request.channel = static_cast<unsigned>(channel);
        } else if (name == "vid_pid") {
            const size_t colon = value.find(':');
            uint16_t vid = 0;
            uint16_t pid = 0;
            if (colon == std::string::npos || !parse16(value.substr(0, colon), vid) ||
                !parse16(value.substr(colon + 1), pid)) {
                error = "vid_pid=" + value + ": give VID:PID, e.g. 0x0403:0x6014";
                return false;
            }
            request.vid_pid = std::make_pair(vid, pid);
        } else {
            error = "unknown option " + name + " (serial=, channel=, vid_pid=)";
            return false;
        }
    }
    return true;
}

// In order of preference: resolve_adapter() takes the first folder that has the file.
std::vector<std::string> openocd_script_folders()
{
    return {"/usr/share/openocd/scripts", "/usr/local/share/openocd/scripts"};
}

// Turns a request into a configuration ready to use: the interface file or the plain layout first,
// then the request's own options over it, and the checks last, so that they see the values that
// will count. `error` is empty on success.
bool resolve_adapter(const FtdiRequest &request, const std::vector<std::string> &folders, AdapterConfig &config,
                     std::string &error)
{
    // Starts from the defaults, so nothing of an earlier call is left in `config`.
    config = AdapterConfig{};
    const std::string &name = request.adapter;
    // The file read, for the faults found in it as a whole.
    std::string source;
    if (!name.empty()) {
        // A slash or the ending .cfg makes the name a path, used as it is. Otherwise "abc" is
        // looked for as interface/ftdi/abc.cfg in each folder.
        const bool path = name.find('/') != std::string::npos ||
                          (name.size() > 4 && name.compare(name.size() - 4, 4, ".cfg") == 0);
        std::string file;
        std::string scripts = folders.empty() ? "" : folders.front();
        if (path) {
            file = name;
        } else {
            for (const std::string &folder : folders) {
                const std::string candidate = folder + "/interface/ftdi/" + name + ".cfg";
                std::error_code ec;
                if (fs::is_regular_file(candidate, ec)) {
                    file = candidate;
                    // The file's own "[find ...]" names are then looked up in the installation it
                    // came from, not in the first folder of the list.
                    scripts = folder;
                    break;
                }
            }
            if (file.empty()) {
                error = "no interface file " + name + ".cfg in " +
                        (folders.empty() ? std::string("OpenOCD's folders") : folders.front() + "/interface/ftdi") +
                        " (is OpenOCD installed? or give the file's path)";
                return false;
            }
        }
        if (!read_adapter_file(file, scripts, config, error))
            return false;
        source = file;
        // Reading accepts a file without a layout, but guessing levels and directions could drive
        // pins against the board.
        if (!config.has_layout) {
            error = file + ": no ftdi layout_init: the levels and directions of the pins are not known";
            return false;
        }
    } else {
        // A plain MPSSE cable: TCK, TDI and TMS out, TMS high, the rest inputs.
        config.has_layout = true;
        config.layout_data = kPlainLayoutData;
        config.layout_direction = kPlainLayoutDirection;
    }
    // The ID given replaces the file's whole list, so that no other cable the file names can
    // match.
    if (request.vid_pid)
        config.vid_pids = {*request.vid_pid};
    if (request.channel)
        config.channel = *request.channel;
    if (request.serial)
        config.serial = *request.serial;
    // Put before faults that come from the file. It is empty for a plain cable, and the channel
    // check below leaves it out when the number came from the request.
    const std::string in_file = source.empty() ? "" : source + ": ";
    if (config.vid_pids.empty()) {
        error = name.empty() ? "give an adapter, or the cable's USB ID as vid_pid=VID:PID"
                             : in_file + "the file names no USB ID (ftdi vid_pid): give vid_pid=VID:PID";
        return false;
    }
    if (config.channel > 1) {
        error = (request.channel ? "" : in_file) + "channel " + std::to_string(config.channel) +
                ": only channels 0 and 1 (A and B) have an MPSSE engine";
        return false;
    }
    error = check_layout(config);
    if (!error.empty())
        error = in_file + error;
    return error.empty();
}

}  // namespace qxb::ftdi
