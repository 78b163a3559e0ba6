// SPDX-License-Identifier: Apache-2.0
// The source map svf2qxb writes beside its output, and the reports that read it: qxb's
// --explain, --scans and --progress, and qxbdis --map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytecode/disassembler.h"
#include "bytecode/source_map.h"
#include "program_test.h"
#include "svf/svf2qxb.h"

namespace qxb::svf {
namespace {

namespace fs = std::filesystem;
using bytecode::MapLookup;
using testing_support::Outcome;
using testing_support::slurp;

// Statements over several lines, one that gives several commands, two on one line.
constexpr const char *kSvf = "STATE RESET;\n"                     // 1
                             "SIR 8 TDI (01);\n"                  // 2
                             "SDR 32 TDI (00000000)\n"            // 3
                             "   TDO (0C0FFEE1);\n"               // 4
                             "  RUNTEST 10 TCK 1E-3 SEC;\n"       // 5
                             "ENDDR DRPAUSE; SDR 8 TDI (5A);\n";  // 6

// A missing offset gives a placeholder text rather than a failure here, so a wrong map entry shows
// up in the caller's comparison of whole lists, with its offset.
std::string text_of(const bytecode::Listing &listing, std::uint64_t offset)
{
    for (const auto &line : listing.lines) {
        if (line.offset == offset)
            return line.text;
    }
    return "(no line at " + bytecode::format_offset(offset) + ")";
}

// The bytes svf2qxb makes of `svf` as `name`, and the map it writes beside them, read back.
struct Compiled {
    std::string file;
    bytecode::FileSum sum;
    // Empty when the parser refuses the map; error then holds its reason. Tests assert on it
    // before they read through it.
    std::optional<bytecode::SourceMap> map;
    std::string error;
};
// Runs the compiler in memory. The order matters: compile fills the byte stream and feeds the
// writer, the sum is taken over the finished bytes, finish closes the map with that sum, and only
// then is the text parsed, since a map without its output line is refused.
Compiled compile_with_map(const std::string &svf, const std::string &name)
{
    std::stringstream bytes(std::ios::in | std::ios::out | std::ios::binary);
    std::stringstream map_text;
    bytecode::SourceMapWriter writer(map_text, name);
    // The source is handed over as a function that makes a new stream at each call, so a reader
    // can begin again at the start of the text.
    compile([&svf] { return std::make_unique<std::istringstream>(svf); }, bytes, Options{}, [](const Warning &) {}, {},
            &writer);
    Compiled out;
    out.file = bytes.str();
    out.sum.add(reinterpret_cast<const std::uint8_t *>(out.file.data()), out.file.size());
    writer.finish(out.sum);
    out.map = bytecode::parse_source_map(map_text, out.error);
    return out;
}

TEST(SourceMap, EveryCommandNamesTheStatementItCameFrom)
{
    const Compiled compiled = compile_with_map(kSvf, "t.svf");
    const std::string &file = compiled.file;
    const auto &map = compiled.map;
    ASSERT_TRUE(map) << compiled.error;
    EXPECT_EQ(map->source, "t.svf");
    // The map carries the size and checksum of the bytes it belongs to; this is what lets a reader
    // tell it from the map of another build.
    EXPECT_EQ(map->output, compiled.sum);

    // One entry per command of the file, at the offsets qxbdis reads (the preamble before
    // the first command has none).
    const bytecode::Listing listing = bytecode::disassemble(bytecode::Bytes(file.begin(), file.end()));
    std::vector<std::uint64_t> commands;
    for (const auto &line : listing.lines) {
        if (line.offset >= 0x0C)
            commands.push_back(line.offset);
    }
    std::vector<std::uint64_t> mapped;
    for (const auto &entry : map->entries)
        mapped.push_back(entry.offset);
    // Compares order as well as content: the entries must rise through the file as the listing
    // does, with no command left out or entered twice.
    EXPECT_EQ(mapped, commands);

    // Each command by its statement: the line the statement ends on, the column it starts at.
    std::vector<std::string> shown;
    // place gives an empty string for a command that no statement caused, so such a line ends in a
    // bare "@ ".
    for (const auto &entry : map->entries)
        shown.push_back(text_of(listing, entry.offset) + " @ " + map->place(entry.offset));
    const std::vector<std::string> expected = {
        "ENDDR IDLE @ ",
        "ENDIR IDLE @ ",
        "HIR 0 @ ",
        "TIR 0 @ ",
        "HDR 0 @ ",
        "TDR 0 @ ",
        "MAXSIZE 32 @ ",
        "RESETFLOW 0xFFFF @ ",
        "VENDOR 0x01 @ ",
        "SIR 8 TDI(plain) 0x01 @ t.svf:2:1",
        "SDR 32 TDI(rle00) 0x00000000 TDO(plain) 0x0C0FFEE1 @ t.svf:4:1",
        "TCK 10 @ t.svf:5:3",
        "WAIT 1000 @ t.svf:5:3",
        "ENDDR DRPAUSE @ t.svf:6:16",
        "SDR 8 TDI(plain) 0x5A @ t.svf:6:16",
        "ENDFILE @ ",
    };
    EXPECT_EQ(shown, expected);
    // Entries 0 to 8 are the set-up and 9 is the SIR, so 10 is the SDR over two lines. The false
    // argument drops the column.
    EXPECT_EQ(map->place(map->entries[10].offset, false), "t.svf:4");
}

// Long runs become REPEATs: the HEAP, the REPEAT, each command of its body and its closing
// ENDLOOP are at the offsets qxbdis reads, each with the statement of the run.
TEST(SourceMap, TheCommandsOfARepeatHaveTheirPlaces)
{
    const Compiled compiled =
        compile_with_map("SIR 8 TDI (01);\nRUNTEST 700000 TCK;\nRUNTEST RESET 100 TCK;\nSDR 8 TDI (1);\n", "r.svf");
    const std::string &file = compiled.file;
    const auto &map = compiled.map;
    ASSERT_TRUE(map) << compiled.error;

    std::vector<std::string> shown;
    for (const auto &line : bytecode::disassemble(bytecode::Bytes(file.begin(), file.end())).lines) {
        // The nine set-up commands lie below 0x20, and the first command made from a statement is
        // at 0x20.
        if (line.offset >= 0x20)
            shown.push_back(line.text + " @ " + map->place(line.offset));
    }
    // The 700000 clocks are split into 10 turns of 65535, which make 655350, and a rest of 44650.
    // The second run becomes one STATE RESET and a loop of 17 more. The closing brace is the
    // ENDLOOP and has an entry of its own.
    const std::vector<std::string> expected = {
        "SIR 8 TDI(plain) 0x01 @ r.svf:1:1",
        "HEAP @ r.svf:2:1",
        "REPEAT 10 { @ r.svf:2:1",
        "TCK 65535 @ r.svf:2:1",
        "} @ r.svf:2:1",
        "TCK 44650 @ r.svf:2:1",
        "STATE RESET @ r.svf:3:1",
        "HEAP @ r.svf:3:1",
        "REPEAT 17 { @ r.svf:3:1",
        "STATE RESET @ r.svf:3:1",
        "} @ r.svf:3:1",
        "SDR 8 TDI(plain) 0x01 @ r.svf:4:1",
        "ENDFILE @ ",
    };
    EXPECT_EQ(shown, expected);
    // The loop above looks up only offsets that the listing has; the count also catches an entry
    // at an offset where no command starts. Here it is 9 + 13 = 22.
    ASSERT_EQ(map->entries.size(), 9 + expected.size());  // the set-up's nine, then one a line
}

TEST(SourceMap, OnlyAWholeMapIsRead)
{
    const std::string head = "qxbmap 1\nsource t.svf\n0x000C -\n0x0020 3:1-4\n";
    const std::string end = "output 41 0123456789abcdef\n";
    struct MapCase {
        const char *what;
        std::string text;
        const char *error;  // nullptr: read
    };
    const MapCase cases[] = {
        {"a whole map", head + end, nullptr},
        {"cut before its output line", head, "line 4: the map ends before its output line"},
        {"not a map", "{\"kind\": \"reset\"}\n", "line 1: not a source map"},
        {"offsets out of order", head + "0x0010 5:1\n" + end, "line 5: offsets out of order"},
        {"a place without a column", head + "0x0030 5\n" + end, "line 5: expected"},
        {"an end before its start", head + "0x0030 5:1-4\n" + end, "line 5: expected"},
        {"column 0", head + "0x0030 5:0\n" + end, "line 5: expected"},
        {"line 0", head + "0x0030 0:1\n" + end, "line 5: expected"},
        {"two entries at one offset", head + "0x0020 5:1\n" + end, "line 5: offsets out of order"},
        {"a short checksum", head + "output 41 0123\n", "line 5: expected \"output"},
        {"text after the end", head + end + "0x0040 6:1\n", "line 6: text after the output line"},
    };
    for (const MapCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        std::string error;
        const auto map = bytecode::parse_source_map(in, error);
        if (c.error == nullptr) {
            ASSERT_TRUE(map) << error;
            EXPECT_EQ(map->place(0x20), "t.svf:4:1");
            EXPECT_EQ(map->place(0x0C), "");
        } else {
            EXPECT_FALSE(map);
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

// Runs the built programs on files in the fixture's own directory. path names a file there, and
// the commands take such paths in quotes, so a directory name with a space stays one argument.
class MapFiles : public testing_support::ProgramTest {
protected:
    MapFiles() : ProgramTest("qxb_svfmap_") {}

    Outcome svf2qxb(const std::string &args) const { return run(SVF2QXB_PATH, args); }
    Outcome qxb(const std::string &args) const { return run(QXB_PLAYER_PATH, args); }
    Outcome qxbdis(const std::string &args) const { return run(QXBDIS_PATH, args); }
    fs::path path(const std::string &name) const { return dir_ / name; }
    // Takes the name of the output, not of the map, and asks the library's own lookup whether a
    // map that belongs to it lies beside it.
    MapLookup::State map_state(const std::string &name) const { return bytecode::find_map(path(name).string()).state; }
};

TEST_F(MapFiles, BesideTheOutputAndOnlyItsOwn)
{
    enum class Earlier { nothing, foreign_map, compiled };  // what lies there before the run
    struct FileCase {
        const char *what;
        const char *svf;
        const char *args;
        const char *output;
        Earlier earlier;
        int status;
        MapLookup::State map;
        const char *warning;  // on standard error; nullptr: none
    };
    const FileCase cases[] = {
        {"written by default", kSvf, "", "t.qxb", Earlier::nothing, 0, MapLookup::State::valid, nullptr},
        {"in place of an earlier one", kSvf, "", "t.qxb", Earlier::foreign_map, 0, MapLookup::State::valid, nullptr},
        {"--no-map: none, and the earlier output's goes", kSvf, "--no-map", "t.qxb", Earlier::compiled, 0,
         MapLookup::State::absent, nullptr},
        {"--no-map: a map of another output stays", kSvf, "--no-map", "t.qxb", Earlier::foreign_map, 0,
         MapLookup::State::foreign, "left as it is (not the map of"},
        {"the text form carries its lines, no map", kSvf, "--text", "t.qxbs", Earlier::nothing, 0,
         MapLookup::State::absent, nullptr},
        {"a failed compile leaves no map", "SDR 8 TDI (1FF);\n", "", "t.qxb", Earlier::nothing, 1,
         MapLookup::State::absent, nullptr},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"t.qxb", "t.qxbs", "t.qxb.map", "t.qxbs.map"})
            fs::remove(path(name));
        write("t.svf", c.svf);
        if (c.earlier == Earlier::foreign_map)
            write(std::string(c.output) + ".map", "qxbmap 1\nsource t.svf\noutput 1 0000000000000000\n");
        if (c.earlier == Earlier::compiled) {
            write("earlier.svf", "SIR 8 TDI (01);\n");
            ASSERT_EQ(svf2qxb(quoted(path("earlier.svf")) + " -o " + quoted(path(c.output))).status, 0);
            ASSERT_EQ(map_state(c.output), MapLookup::State::valid);
        }
        const Outcome o = svf2qxb(quoted(path("t.svf")) + " " + c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(fs::exists(path(c.output)), c.status == 0);
        EXPECT_EQ(map_state(c.output), c.map);
        EXPECT_FALSE(fs::exists(path(std::string(c.output) + ".map.part")));
        if (c.warning == nullptr) {
            EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;
        } else {
            EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
        }
    }
}

// A map that cannot be written fails the compile and leaves neither it nor the new bytes:
// the output and the map there before stay as they were.
TEST_F(MapFiles, AMapThatCannotBeWrittenLeavesNeitherFile)
{
    if (!std::string(QXB_TOOLS_EMULATOR).empty())
        GTEST_SKIP() << "the file size limit is set by a shell of the build host";
    write("earlier.svf", "SIR 8 TDI (01);\n");
    ASSERT_EQ(svf2qxb(quoted(path("earlier.svf")) + " -o " + quoted(path("t.qxb"))).status, 0);
    const std::string old_bytes = slurp(path("t.qxb"));
    const std::string old_map = slurp(path("t.qxb.map"));
    // Bytes of a few hundred, a map of several KiB: 4 KiB lets the bytes through, not the map.
    std::string svf;
    for (int i = 0; i < 400; ++i)
        svf += "RUNTEST 1 TCK;\n";
    write("t.svf", svf);
    const Outcome o = run("/bin/sh", "-c \"ulimit -f 8; trap '' XFSZ; exec '" + std::string(SVF2QXB_PATH) + "' " +
                                         quoted(path("t.svf")) + " -o " + quoted(path("t.qxb")) + "\"");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("t.qxb.map: cannot write"), std::string::npos) << o.err;
    EXPECT_EQ(slurp(path("t.qxb")), old_bytes);
    EXPECT_EQ(slurp(path("t.qxb.map")), old_map);
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"earlier.svf", "stderr.txt", "stdout.txt", "t.qxb", "t.qxb.map", "t.svf"}));
}

// A file name that is no UTF-8 (Latin-1 here) keeps the scan log JSON: the byte is
// written as the \u escape of its Latin-1 character.
TEST_F(MapFiles, AScanLogNamesAFileNameOfLatin1AsJson)
{
    const std::string name = "d\xe9sign";
    write(name + ".svf", "SIR 8 TDI (01);\n");
    ASSERT_EQ(svf2qxb(quoted(path(name + ".svf"))).status, 0);
    const Outcome o = qxb("--scans=" + quoted(path("s.jsonl")) + " " + quoted(path(name + ".qxb")));
    EXPECT_EQ(o.status, 0) << o.out;
    const std::string log = slurp(path("s.jsonl"));
    EXPECT_NE(log.find("\"svf\": \"" + path("").string() + "d\\u00e9sign.svf:1\"}\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\xe9'), std::string::npos) << log;
}

// A map is read only from a regular file, and only as far as a map of its file can reach:
// a FIFO, a device or a huge file named as the map is no map, and never holds the reader.
TEST_F(MapFiles, OnlyARegularFileOfAMapsSizeIsRead)
{
    write("t.svf", kSvf);
    ASSERT_EQ(svf2qxb(quoted(path("t.svf"))).status, 0);
    const std::string file = path("t.qxb").string();
    const std::string map = path("t.qxb.map").string();
    ASSERT_EQ(bytecode::find_map(file).state, MapLookup::State::valid);
    const std::string good = slurp(map);

    // No writer: opening it to read would wait for ever.
    ASSERT_EQ(::mkfifo(path("fifo.map").c_str(), 0600), 0);
    for (const std::string &named : {path("fifo.map").string(), std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(named);
        const MapLookup lookup = bytecode::load_map(named, file);
        EXPECT_EQ(lookup.state, MapLookup::State::unreadable);
        EXPECT_NE(lookup.problem.find("not a regular file"), std::string::npos) << lookup.problem;
    }

    // Longer than any map of the file can be, by its lines or by a hole at its end.
    const auto size = fs::file_size(file);
    const std::string line = "0x0000000000000000 4294967295:4294967295-4294967295\n";
    const std::size_t head = good.find("\n0x") + 1;
    std::string lines;
    while (lines.size() + good.size() <= 64 * size + 256 * 1024)
        lines += line;
    write("t.qxb.map", good.substr(0, head) + lines + good.substr(head));
    MapLookup lookup = bytecode::find_map(file);
    EXPECT_EQ(lookup.state, MapLookup::State::unreadable);
    EXPECT_NE(lookup.problem.find("bytes a map of"), std::string::npos) << lookup.problem;
    write("t.qxb.map", good);
    fs::resize_file(map, std::uint64_t{1} << 32);
    lookup = bytecode::find_map(file);
    EXPECT_EQ(lookup.state, MapLookup::State::unreadable);
    EXPECT_NE(lookup.problem.find("bytes a map of"), std::string::npos) << lookup.problem;
}

// The chain of one device, u1, with its IR capture, its IDCODE and a 64-bit storage
// register DATA (instruction 0x10), for faults of the chain's shape.
std::string chain(const char *ir_capture, const char *idcode, const char *data = "0x0")
{
    // The pieces are joined as JSON text: each raw string ends or begins with the quote that
    // encloses an argument, so the arguments are given without quotes. The first piece is made a
    // std::string because two plain C strings cannot be added.
    return std::string(R"({"devices": [{"name": "u1", "ir_length": 8, "ir_capture": ")") + ir_capture +
           R"(", "instructions": {"IDCODE": {"opcode": "0x01", "register": "IDCODE"},
                                  "DATA": {"opcode": "0x10", "register": "DATA"}},
              "registers": {"IDCODE": {"length": 32, "capture": ")" +
           idcode + R"("}, "DATA": {"length": 64, "storage": true, "reset": ")" + data + R"("}}}]})";
}

// --no-map removes only what a map written there would replace: never a file the run reads
// (its SVF input, its chain file), nor one it could not write over; those stay with a warning.
TEST_F(MapFiles, NoMapRemovesOnlyAStaleMapItCouldReplace)
{
    write("t.svf", kSvf);
    write("earlier.svf", "SIR 8 TDI (01);\n");
    struct KeptCase {
        const char *what;
        std::string args;  // after the input
        const char *input;
        const char *map;
        const char *reason;
    };
    const KeptCase cases[] = {
        {"the SVF input itself", "-o " + quoted(path("s")) + " --no-map", "s.map", "s.map", "a file this run reads"},
        {"the chain file", "-o " + quoted(path("c")) + " --no-map --chain=" + quoted(path("c.map")) + " --device=u1",
         "t.svf", "c.map", "a file this run reads"},
        {"a read-only map of the output", "-o " + quoted(path("r.qxb")) + " --no-map", "t.svf", "r.qxb.map",
         "read-only"},
        {"a link to a map of the output", "-o " + quoted(path("l.qxb")) + " --no-map", "t.svf", "l.qxb.map",
         "not a regular file"},
    };
    for (const KeptCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string map = c.map;
        if (map == "s.map") {
            write("s.map", kSvf);
            // The output s, compiled from the same file, so that s.map would be its map's name.
            ASSERT_EQ(svf2qxb(quoted(path("s.map")) + " -o " + quoted(path("s")) + " --no-map").status, 0);
        } else if (map == "c.map") {
            write("c.map", chain("0x01", "0x0C0FFEE1"));
        } else {
            const std::string output = map.substr(0, map.size() - 4);
            ASSERT_EQ(svf2qxb(quoted(path("earlier.svf")) + " -o " + quoted(path(output))).status, 0);
            if (map == "r.qxb.map") {
                fs::permissions(path(map), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            } else {
                fs::rename(path(map), path("elsewhere.map"));
                fs::create_symlink(path("elsewhere.map"), path(map));
            }
        }
        const std::string before = slurp(path(map));
        const Outcome o = svf2qxb(quoted(path(c.input)) + " " + c.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(fs::exists(fs::symlink_status(path(map))));
        EXPECT_EQ(slurp(path(map)), before);
        EXPECT_NE(o.err.find(path(map).string() + ": left as it is (" + c.reason + ")"), std::string::npos) << o.err;
    }
}


// A compare that fails, over two lines.
// The offset of its SDR.
constexpr const char *kSdrOffset = "0x0028";
// The name as the player shows it.
std::string app_lower_case(std::string name)
{
    // Changes ASCII letters only and leaves digits, separators and other bytes as they are. The
    // sum is an int, hence the cast back to char.
    for (char &c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

constexpr const char *kIdcodeFails = "SIR 8 TDI (01);\nRUNTEST 100 TCK;\nSDR 32 TDI (00000000)\n   TDO (0C0FFEE2);\n";

// Plays one failing file three times: with its own map, with a map of another build, and with
// none. The steps depend on each other, because each one changes t.qxb or the map beside it for
// the next.
TEST_F(MapFiles, ReportsNameTheSvfLineOfTheirOwnFileOnly)
{
    write("t.svf", kIdcodeFails);
    ASSERT_EQ(svf2qxb(quoted(path("t.svf"))).status, 0);
    const std::string svf = path("t.svf").string();
    const std::string qxb_file = quoted(path("t.qxb"));

    // The map that belongs: --explain by the offset, a key "svf" on each scan line of the
    // file's commands (not on the session's first reset nor on the player's closing one).
    Outcome o = qxb("--explain --scans=" + quoted(path("s.jsonl")) + " " + qxb_file);
    EXPECT_EQ(o.status, 255);
    const std::string shown = app_lower_case(path("t.qxb").string());
    // The player shows the .qxb name in lower case, but the SVF path comes from the map with its
    // case kept, so the two are built differently here.
    EXPECT_NE(o.out.find("Explain: verification fail in " + shown + " at offset " + kSdrOffset + " (" + svf +
                         ":4:1)\n  command:  SDR 32"),
              std::string::npos)
        << o.out;
    const std::string log = slurp(path("s.jsonl"));
    EXPECT_NE(log.find("\"register\": \"IDCODE\", \"bits\": 8, \"shifted\": 8, \"in\": \"0x1\", \"out\": \"0x1\", "
                       "\"idle\": 1, \"svf\": \"" +
                       svf + ":1\"}\n"),
              std::string::npos)
        << log;
    // The scan log gives the line without a column, unlike --explain. The idle count is 101 where
    // the SIR has 1: the RUNTEST of 100 clocks lies between the two scans.
    EXPECT_NE(log.find("\"out\": \"0xc0ffee1\", \"idle\": 101, \"svf\": \"" + svf + ":4\"}\n"), std::string::npos)
        << log;
    // The record closes right after its idle count, which shows that a reset not caused by a
    // command of the file gets no "svf" key. The next check does the same for the closing reset.
    EXPECT_EQ(log.rfind("{\"kind\": \"reset\", \"idle\": 0}\n", 0), 0u) << log;
    EXPECT_NE(log.find("{\"kind\": \"reset\", \"idle\": 1}\n"), std::string::npos) << log;

    // Pulses enough for the line to be drawn again after its first draw.
    write("long.svf", "RUNTEST 24000000 TCK;\n");
    ASSERT_EQ(svf2qxb(quoted(path("long.svf"))).status, 0);
    o = qxb("--progress=always " + quoted(path("long.qxb")));
    EXPECT_NE(o.err.find(", at " + path("long.svf").string() + ":1, "), std::string::npos) << o.err;

    o = qxbdis("--map " + qxb_file);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find(std::string(kSdrOffset) + ": SDR 32 TDI(rle00) 0x00000000 TDO(plain) 0x0C0FFEE2  # " + svf +
                         ":4:1\n"),
              std::string::npos)
        << o.out;
    // The newline straight after the command proves that no "# place" is added to a set-up
    // command.
    EXPECT_NE(o.out.find("0x0018: MAXSIZE 32\n"), std::string::npos) << "the set-up has no place";

    // A map of another build of the file: left out, and --explain says so in one line.
    fs::copy_file(path("t.qxb.map"), path("other.map"));
    // The added SDR changes the size and checksum of the output but comes after the failing
    // compare, which therefore stays at the same offset.
    write("t.svf", std::string(kIdcodeFails) + "SDR 8 TDI (00);\n");
    // --no-map keeps the compiler from writing a matching map and also removes the earlier one.
    // The copy below needs that, since copy_file without options fails when its target exists.
    ASSERT_EQ(svf2qxb(quoted(path("t.svf")) + " --no-map").status, 0);
    fs::copy_file(path("other.map"), path("t.qxb.map"));
    o = qxb("--explain --scans=" + quoted(path("s.jsonl")) + " " + qxb_file);
    EXPECT_NE(o.out.find(std::string("at offset ") + kSdrOffset + "\n  map:      " + path("t.qxb.map").string() +
                         " belongs to another " + path("t.qxb").string() +
                         " (its size or checksum differs): not used\n  command:  SDR 32"),
              std::string::npos)
        << o.out;
    // The log is written to the same name as before, so this also needs the second run to replace
    // the first one's records.
    EXPECT_EQ(slurp(path("s.jsonl")).find("\"svf\""), std::string::npos);
    o = qxbdis("--map " + qxb_file);
    // The player goes on without a foreign map, but qxbdis was asked for the map by option and so
    // ends with status 1 and this message alone.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "qxbdis: " + path("t.qxb.map").string() + " belongs to another " + path("t.qxb").string() +
                         " (its size or checksum differs)\n");

    // No map: every output as it is without one.
    fs::remove(path("t.qxb.map"));
    const Outcome with_none = qxb("--explain --scans=" + quoted(path("s.jsonl")) + " " + qxb_file);
    // An absent map is not reported at all, in contrast to one that belongs to another file.
    EXPECT_EQ(with_none.out.find("map:"), std::string::npos);
    EXPECT_EQ(with_none.out.find(svf), std::string::npos);
    EXPECT_EQ(slurp(path("s.jsonl")).find("\"svf\""), std::string::npos);
}

// Two compiled files in one run: each file's scans and reports carry its own map.
TEST_F(MapFiles, EachFileOfARunHasItsOwnMap)
{
    write("a.svf", "SIR 8 TDI (01);\nSDR 32 TDI (00000000) TDO (0C0FFEE1);\n");
    write("b.svf", std::string("\n\n\n") + kIdcodeFails);
    ASSERT_EQ(svf2qxb(quoted(path("a.svf"))).status, 0);
    ASSERT_EQ(svf2qxb(quoted(path("b.svf"))).status, 0);
    const std::string a = path("a.svf").string();
    const std::string b = path("b.svf").string();
    const Outcome o = qxb("--explain --scans=" + quoted(path("s.jsonl")) + " " + quoted(path("a.qxb")) + " " +
                          quoted(path("b.qxb")));
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.out.find(" (" + b + ":7:1)\n  command:  SDR 32"), std::string::npos) << o.out;
    const std::string log = slurp(path("s.jsonl"));
    const std::size_t first = log.find("\"svf\": \"" + a + ":1\"}\n");
    const std::size_t second = log.find("\"svf\": \"" + b + ":4\"}\n");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second) << log;
    EXPECT_NE(log.find("\"svf\": \"" + b + ":7\"}\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(a + ":4"), std::string::npos) << log;
}

// The line after differ: judged on the bits compared, a fault of the hardware only where no
// read of the run refutes it.
TEST_F(MapFiles, ExplainNamesTheShapeOfAKnownFault)
{
    struct ShapeCase {
        const char *what;
        std::string chain;
        std::string svf;
        std::string line;  // "": none
    };
    constexpr const char *kIdcode = "SIR 8 TDI (01);\nSDR 32 TDI (0) TDO (0C0FFEE1) MASK (0FFFFFFF);\n";
    constexpr const char *kIrCapture = "SIR 8 TDI (01) TDO (01) MASK (03);\n";
    // A good read first: the IDCODE of the built-in chain.
    const std::string good = "SIR 8 TDI (01);\nSDR 32 TDI (0) TDO (0C0FFEE1);\n";
    const std::string data = "SIR 8 TDI (10);\nSDR 64 TDI (0) TDO (0123456789ABCDEF);\n";
    const std::string stuck = "  fault:    TDO stuck at 1: no chain, or TDO not connected; no read of the run saw a 0 "
                              "(an erased register reads all ones too)\n";
    const std::string bypass = "the devices may be in BYPASS: the chain is longer than the file assumes, or the "
                               "instruction is not what the file expects; run `qxb --scan`";
    const ShapeCase cases[] = {
        {"an IDCODE of all ones", chain("0x01", "0xFFFFFFFF"), kIdcode, stuck},
        // A bit outside the mask read 0: TDO is not stuck.
        {"an IDCODE whose compared bits read all ones", chain("0x01", "0x7FFFFFFF"), kIdcode,
         "  hint:     every compared bit read 1, and TDO read 0 elsewhere in this run: not stuck; an erased register "
         "reads all ones\n"},
        {"an IDCODE of all zeros", chain("0x01", "0x0"), kIdcode,
         "  hint:     every compared bit read 0, and no read of the run saw a 1: " + bypass +
             " (it also tells a TDO held at 0)\n"},
        {"an IR capture of all ones", chain("0xFF", "0x0C0FFEE1"), kIrCapture, stuck},
        {"an IR capture not ending in 01", chain("0x02", "0x0C0FFEE1"), kIrCapture,
         "  hint:     the capture does not end in 01 where the file expects it: the chain's IR is not as long as the "
         "file assumes; run `qxb --scan`\n"},
        {"a wrong IDCODE of a real shape", chain("0x01", "0x1AB0C0DF"), kIdcode, ""},
        // Erased memory reads all ones: after a good read, no fault of the chain.
        {"a data register of all ones", chain("0x01", "0x0C0FFEE1", "0xFFFFFFFFFFFFFFFF"), good + data,
         "  hint:     every compared bit read 1, and TDO read 0 elsewhere in this run: not stuck; an erased register "
         "reads all ones\n"},
        {"a data register of all zeros after a good read", chain("0x01", "0x0C0FFEE1", "0x0"), good + data,
         "  hint:     every compared bit read 0, and TDO read 1 elsewhere in this run: " + bypass + "\n"},
        // Judged on what was compared, not on a guess of the register: a 16-bit read-back
        // that looks like an IDCODE compare, after a good IDCODE.
        {"a short read-back of all ones", chain("0x01", "0x0C0FFEE1", "0xFFFFFFFFFFFFFFFF"),
         good + "SIR 8 TDI (10);\nSDR 16 TDI (0) TDO (8232);\n",
         "  hint:     every compared bit read 1, and TDO read 0 elsewhere in this run: not stuck; an erased register "
         "reads all ones\n"},
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.what);
        write("chain.json", c.chain);
        write("t.svf", c.svf);
        ASSERT_EQ(svf2qxb(quoted(path("t.svf"))).status, 0);
        const Outcome o = qxb("--explain --chain=" + quoted(path("chain.json")) + " " + quoted(path("t.qxb")));
        EXPECT_EQ(o.status, 255);
        const size_t differ = o.out.find("  differ:   ");
        ASSERT_NE(differ, std::string::npos) << o.out;
        const std::string after = o.out.substr(o.out.find('\n', differ) + 1);
        if (c.line.empty()) {
            EXPECT_EQ(after.find("  fault:"), std::string::npos) << o.out;
            EXPECT_EQ(after.find("  hint:"), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(after.rfind(c.line, 0), 0u) << o.out;
        }
    }
}

TEST_F(MapFiles, AimingAtADeviceWantsTheChainAndAFileWithoutHeaders)
{
    write("chain.json", chain("0x01", "0x0C0FFEE1"));
    // HIR 0 adds no header bits, so this file may still be aimed at a device. The other file's HIR
    // 4 does add bits and is refused at its own place, 2:1.
    write("t.svf", "HIR 0;\nSIR 8 TDI (01);\n");
    write("headers.svf", "HIR 0;\nHIR 4 TDI (F);\nSIR 8 TDI (01);\n");
    const std::string on_chain = " --chain=" + quoted(path("chain.json"));
    struct AimCase {
        const char *what;
        std::string args;
        int status;
        std::string error;  // the start of standard error
    };
    // A device can be given by name or by its place counted from 1 at the TDI end, and the option
    // takes its value after "=" or after a space. A request that cannot be met ends with status 1,
    // a wrong use of the options with 2.
    const AimCase cases[] = {
        {"by name", quoted(path("t.svf")) + on_chain + " --device=u1", 0, ""},
        {"by place", quoted(path("t.svf")) + on_chain + " --device 1", 0, ""},
        {"a device the chain does not have", quoted(path("t.svf")) + on_chain + " --device=2", 1,
         "svf2qxb: " + path("chain.json").string() + ": no device 2 (from TDI: u1; or 1 to 1)\n"},
        {"a file with its own headers", quoted(path("headers.svf")) + on_chain + " --device=u1", 1,
         "svf2qxb: " + path("headers.svf").string() + ":2:1: HIR 4: the file brings its own headers and trailers"},
        {"--device without --chain", quoted(path("t.svf")) + " --device=u1", 2, "svf2qxb: --chain and --device"},
    };
    for (const AimCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = svf2qxb(c.args);
        EXPECT_EQ(o.status, c.status);
        // Checks only the start of standard error; for the cases that succeed the expected start
        // is empty and matches whatever is there.
        EXPECT_EQ(o.err.rfind(c.error, 0), 0u) << o.err;
    }
}

TEST_F(MapFiles, AnSvfFileToPlayIsToldToBeCompiledFirst)
{
    // The test writes no file of this name, so the answer rests on the extension, which is
    // recognised in capitals too.
    const Outcome svf = qxb("Design.SVF");
    EXPECT_EQ(svf.status, 1);
    EXPECT_NE(svf.out.find("Error: QXB files must end with the extension *.qxb"), std::string::npos);
    EXPECT_EQ(svf.err, "qxb: Design.SVF is SVF; compile it first: svf2qxb Design.SVF\n");
    // A name that is neither kind gets no hint.
    EXPECT_EQ(qxb("design.txt").err, "");

    // On one stream (2>&1 into a pipe or a file) the hint follows the player's error line.
    const std::string emulator = QXB_TOOLS_EMULATOR;
    // The order of the redirections matters: standard output goes to the file first, then 2>&1
    // sends standard error to the same place. Turned round, standard error would miss the file.
    const std::string command = (emulator.empty() ? "" : emulator + " ") + "'" QXB_PLAYER_PATH "' Design.SVF >" +
                                quoted(path("both.txt")) + " 2>&1 </dev/null";
    // Only a failure to start the shell gives -1. The player's own status is not looked at here,
    // as it ends with an error by design.
    ASSERT_NE(std::system(command.c_str()), -1);
    const std::string both = slurp(path("both.txt"));
    // Output to a file is usually buffered while standard error is not, so the error line comes
    // first only if the player flushes it before the hint is written.
    const std::size_t error = both.find("Error: QXB files must end with the extension *.qxb");
    ASSERT_NE(error, std::string::npos) << both;
    EXPECT_GT(both.find("qxb: Design.SVF is SVF"), error) << both;
}

}  // namespace
}  // namespace qxb::svf
