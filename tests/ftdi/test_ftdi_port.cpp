// SPDX-License-Identifier: Apache-2.0
// The FTDI port over the model of the MPSSE engine: the engine's set-up, every example
// played with the virtual board's pins, output, status and scan log, and the faults of a
// cable, each the port's error and never a pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "examples.h"
#include "ftdi/ftdi_port.h"
#include "mpsse_model.h"
#include "port/port.h"
#include "scanplay_ui/scanplay_ui.h"
#include "sim/chain_config.h"
#include "sim/scan_log.h"
#include "svf/svf2qxb.h"
#include "svf_corpus.h"
#include "test_board.h"
#include "vcd_reader.h"

namespace qxb::test {
namespace {

namespace fs = std::filesystem;
using ftdi::Chip;

// Runs the player over the FTDI port with a software model of the cable's engine in place of USB,
// and compares the result with a run on the virtual board. An opener hands the port an MpsseModel,
// which drives a simulated chain and notes bytes, edges, reads and faults in an MpsseRecord for
// the test to inspect. Some tests call open_ftdi_port with that opener directly; those that run
// the whole program install it globally through set_link_opener and clear it afterwards. Chain and
// record are held by reference, so they must outlive the port.
const char kScripts[] = "/usr/share/openocd/scripts";

// An adapter file of the test's own, so that the tests need no OpenOCD: a Bus Blaster's layout.
class FtdiPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The spaces in the folder and file names check that an adapter path may contain them, and
        // the process ID separates test programs that run at the same time.
        dir_ = fs::path(::testing::TempDir()) / ("qxb FTDI Port " + std::to_string(::getpid()));
        fs::create_directories(dir_);
        adapter_ = (dir_ / "Bus Blaster.cfg").string();
        std::ofstream(adapter_) << "adapter driver ftdi\nftdi device_desc \"Dual RS232-HS\"\n"
                                   "ftdi vid_pid 0x0403 0x6010\nftdi layout_init 0x0c08 0x0f1b\n"
                                   "ftdi layout_signal nTRST -data 0x0100 -noe 0x0400\n";
    }
    void TearDown() override
    {
        // The opener is global, and a test that stops at a failed ASSERT skips its own reset;
        // clearing it here keeps a lambda with dangling references out of the next test.
        ftdi::set_link_opener({});
        fs::remove_all(dir_);
    }

    // The opener of a model on `chain`; the model's record stays in `record`.
    ftdi::LinkOpener model_opener(sim::SimChain &chain, MpsseRecord &record, Chip chip = Chip::ft2232h,
                                  std::optional<uint64_t> unplug = std::nullopt)
    {
        // Chain and record are captured by reference and belong to the test, while the chip and
        // the unplug limit are copied. Each call makes a new model, so one opener can serve
        // several runs that add to the same record.
        return [&chain, &record, chip, unplug](const ftdi::UsbTarget &target, std::string &) {
            last_target() = target;
            auto model = std::make_unique<MpsseModel>(chain, record, chip);
            // The limit counts bytes written to the model: 0 makes the very first write fail, and
            // no value at all leaves the cable plugged in.
            if (unplug)
                model->unplug_after(*unplug);
            return std::unique_ptr<ftdi::MpsseLink>(std::move(model));
        };
    }
    // Holds what the port last asked the opener for. It is a function static shared by the tests
    // in this process, so it is meaningful only after an open that reached the opener.
    static ftdi::UsbTarget &last_target()
    {
        static ftdi::UsbTarget target;
        return target;
    }

    // Opens a port on a virtual clock, so waits add to a counter that the test controls. A tck_hz
    // of 0 leaves the rate to the port, which the first test shows to be 1 MHz.
    ftdi::FtdiOpen open(const std::string &request, ftdi::LinkOpener opener, uint64_t tck_hz = 0)
    {
        ftdi::FtdiPortSetup setup;
        setup.request = request;
        setup.machine_id = 4;
        setup.tck_hz = tck_hz;
        setup.opener = std::move(opener);
        setup.clock = std::make_unique<port::VirtualClock>();
        return ftdi::open_ftdi_port(std::move(setup));
    }

    fs::path dir_;
    std::string adapter_;
};

TEST_F(FtdiPort, OpensTheCableOfTheFileAndSetsTheEngineUp)
{
    // The rate is the base clock / (2 x (divisor + 1)). 60 MHz with 29 gives 1 MHz and with 0
    // gives 30 MHz. 200 Hz is out of reach from 60 MHz, where the largest 16-bit divisor still
    // gives about 458 Hz, so the 12 MHz base is used: 12 MHz / (2 x 30000). The FT2232D has only
    // the 12 MHz base, hence 5 for 1 MHz.
    const struct {
        Chip chip;
        uint64_t tck_hz;
        std::vector<uint8_t> bad;  // what the engine refused: only the two checks
        uint16_t divisor;
        bool div5;
        const char *rate;
    } cases[] = {
        {Chip::ft2232h, 0, {0xAA, 0xAA}, 29, false, "TCK 1000000 Hz (FT2232H, divisor 29 of 60 MHz)"},
        {Chip::ft232h, 30000000, {0xAA, 0xAA}, 0, false, "TCK 30000000 Hz (FT232H, divisor 0 of 60 MHz)"},
        {Chip::ft4232h, 200, {0xAA, 0xAA}, 29999, true, "TCK 200 Hz (FT4232H, divisor 29999 of 12 MHz)"},
        {Chip::ft2232d, 0, {0xAA, 0xAA}, 5, true, "TCK 1000000 Hz (FT2232D, divisor 5 of 12 MHz)"},
    };
    for (const auto &c : cases) {
        sim::SimChain chain(sim::builtin_chain());
        MpsseRecord record;
        ftdi::FtdiOpen opened = open(adapter_ + ",serial=X1", model_opener(chain, record, c.chip), c.tck_hz);
        ASSERT_TRUE(opened.port) << opened.error;
        EXPECT_EQ(record.bad_opcodes, c.bad) << ftdi::chip_name(c.chip);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(record.faults.empty()) << record.faults.front();
        EXPECT_EQ(record.divisor, c.divisor);
        EXPECT_EQ(record.div5, c.div5);
        EXPECT_EQ(opened.port->rate_note(), c.rate);
        // The layout's levels with TCK low, and its directions; no pulse yet.
        EXPECT_EQ(record.low_value, 0x08);
        // The layout's 16-bit words are split between the two pin groups: 0x0f1b gives directions
        // 0x1B for the low byte and 0x0F for the high one, and 0x0c08 gives levels 0x08 and 0x0C.
        EXPECT_EQ(record.low_direction, 0x1B);
        EXPECT_EQ(record.high_value, 0x0C);
        EXPECT_EQ(record.high_direction, 0x0F);
        EXPECT_EQ(record.edges, "");
        EXPECT_EQ(last_target().vid_pids, (std::vector<std::pair<uint16_t, uint16_t>>{{0x0403, 0x6010}}));
        EXPECT_EQ(last_target().description, "Dual RS232-HS");
        EXPECT_EQ(last_target().serial, "X1");
        std::string error;
        // finish() ends the use of the cable: it reports an error the port still holds, and the
        // link must be closed once it returns.
        EXPECT_TRUE(opened.port->finish(error)) << error;
        EXPECT_TRUE(record.closed);
    }
}

TEST_F(FtdiPort, ACableThatCannotBeOpenedOrSetUpIsThePortsError)
{
    sim::SimChain chain(sim::builtin_chain());
    MpsseRecord record;
    // Stands for a cable that is not plugged in: a null link together with a reason, which the
    // port must pass on behind its own name.
    const ftdi::LinkOpener absent = [](const ftdi::UsbTarget &, std::string &error) {
        error = "cannot open the cable: 0403:6010: device not found";
        return std::unique_ptr<ftdi::MpsseLink>();
    };
    // The 50 Hz row lies below the slowest clock: 12 MHz / (2 x 65536) is about 91.6 Hz, shown as
    // 91. The row with an empty opener acts as a build without USB support, and the last row names
    // neither a file nor a USB ID.
    const struct {
        std::string request;
        ftdi::LinkOpener opener;
        uint64_t tck_hz;
        std::string error;
    } cases[] = {
        {adapter_, absent, 0, "port ftdi:" + adapter_ + ": cannot open the cable: 0403:6010: device not found"},
        {adapter_, {}, 0, "port ftdi:" + adapter_ + ": this build has no FTDI support"},
        {adapter_, model_opener(chain, record), 50,
         "port ftdi:" + adapter_ + ": the FT2232H runs TCK no slower than 91 Hz, faster than the 50 Hz asked for"},
        {adapter_, model_opener(chain, record, Chip::ft2232h, 0), 0,
         "port ftdi:" + adapter_ + ": USB write failed: LIBUSB_ERROR_NO_DEVICE (unplugged?)"},
        {",channel=1", model_opener(chain, record), 0,
         "port ftdi:,channel=1: give an adapter, or the cable's USB ID as vid_pid=VID:PID"},
    };
    for (const auto &c : cases) {
        ftdi::FtdiOpen opened = open(c.request, c.opener, c.tck_hz);
        EXPECT_FALSE(opened.port) << c.error;
        EXPECT_EQ(opened.error, c.error);
    }
}

using qxb::test::example_files;

// A chain description beside the file, under the same name with .json, is used when there is one,
// and the built-in chain otherwise. A description that fails to load is recorded as a test
// failure, and the built-in chain lets the run go on.
sim::ChainConfig chain_of(const fs::path &file)
{
    fs::path chain = file;
    chain.replace_extension(".json");
    if (!fs::exists(chain))
        return sim::builtin_chain();
    sim::ChainLoad load = sim::load_chain_file(chain.string());
    EXPECT_TRUE(load.config) << load.error;
    return load.config ? *load.config : sim::builtin_chain();
}

// Packs the two levels of an edge into one character from '0' to '3': TMS high with TDI low gives
// '2'. The model records its edges in the same form, so the two strings can be compared directly.
std::string edge_string(const std::vector<Edge> &edges)
{
    std::string text;
    text.reserve(edges.size());
    for (const Edge &e : edges)
        text += static_cast<char>('0' + 2 * e.tms + e.tdi);
    return text;
}

// One file played by the player on a port bound for it: its result and output.
struct Played {
    int result;
    std::string output;
};
// Needs a port already bound and the player's state already set up by the caller, since it only
// captures standard output around the call.
Played play_on_bound_port(const fs::path &file)
{
    ::testing::internal::CaptureStdout();
    const int result = scanPlay(file.string().c_str());
    return {result, ::testing::internal::GetCapturedStdout()};
}

// The same with `port` bound for the play alone, from a fresh player state.
Played play_on_port(port::Port &port, const fs::path &file)
{
    // The binding lasts until this function returns. The player keeps its data and state in
    // globals, so they are cleared before the play to drop what an earlier file left, and again
    // after it so that the next play starts clean.
    port::PortBinding binding(port);
    scanPlayFreeMem();
    scanPlayRestoreLoadState();
    set_up_jtag_pins();
    const Played played = play_on_bound_port(file);
    scanPlayFreeMem();
    scanPlayRestoreLoadState();
    return played;
}

// Plays `file` on the virtual board and over the model of each chip's engine: the same
// result and output, the same TMS and TDI at every rising edge, and a stream the engine
// takes without a refusal or a fault.
void expect_the_virtual_boards_pins(const fs::path &file, const sim::ChainConfig &config, const std::string &adapter)
{
    // The reference run comes first, in a block of its own, so that the board is gone before
    // another port is bound; its edges are copied out as a string for that reason.
    Played expected;
    std::string virtual_edges;
    {
        TestBoard board(config);
        expected = play_on_bound_port(file);
        virtual_edges = edge_string(board.log.edges);
    }
    for (const Chip chip : {Chip::ft2232h, Chip::ft2232d}) {
        // A new chain for each chip, because a file may program the device and so change what a
        // second play would read.
        sim::SimChain chain(config);
        MpsseRecord record;
        ftdi::FtdiPortSetup setup;
        setup.request = adapter;
        setup.machine_id = 4;
        // The lambda refers to this pass's chain and record. The opened port is declared after
        // them and so is destroyed first.
        setup.opener = [&chain, &record, chip](const ftdi::UsbTarget &, std::string &) {
            return std::unique_ptr<ftdi::MpsseLink>(std::make_unique<MpsseModel>(chain, record, chip));
        };
        setup.clock = std::make_unique<port::VirtualClock>();
        ftdi::FtdiOpen opened = ftdi::open_ftdi_port(std::move(setup));
        ASSERT_TRUE(opened.port) << opened.error;
        const Played played = play_on_port(*opened.port, file);
        std::string error;
        // The record is compared only after finish(), when the link is closed and nothing more can
        // reach the model.
        EXPECT_TRUE(opened.port->finish(error)) << error;
        const std::string name = file.filename().string() + " on the " + ftdi::chip_name(chip);
        EXPECT_EQ(played.result, expected.result) << name;
        EXPECT_EQ(played.output, expected.output) << name;
        EXPECT_EQ(record.edges.size(), virtual_edges.size()) << name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings with one
        // character per pulse; the sizes checked before it already give a first hint.
        EXPECT_TRUE(record.edges == virtual_edges) << name << ": the pins differ at a rising edge";
        EXPECT_EQ(record.bad_opcodes, (std::vector<uint8_t>{0xAA, 0xAA})) << name;
        EXPECT_TRUE(record.faults.empty()) << name << ": " << record.faults.front();
        // The answers waiting in the chip must fit its buffer, so the port has to collect them in
        // time. The smaller limit of the FT2232D is why this chip is played as well.
        EXPECT_LE(record.most_held, chip == Chip::ft2232d ? 384u : 1024u) << name;
        // Every read on the edge the adapter asks for.
        EXPECT_EQ(adapter.find("falling") != std::string::npos ? record.rising_reads : record.falling_reads, 0u) << name;
    }
}

TEST_F(FtdiPort, EveryExampleAndCorpusFileHasTheVirtualBoardsPinsAtEveryRisingEdge)
{
    const std::vector<fs::path> files = example_files();
    ASSERT_GE(files.size(), 10u);
    // And with TDO sampled on the falling edge, as long cables at a fast TCK want it.
    const std::string falling = (dir_ / "falling.cfg").string();
    // The word "falling" in the file name matters: the helper looks for it in the adapter path to
    // decide which kind of read must not occur. Renaming the file would turn that check round.
    std::ofstream(falling) << "adapter driver ftdi\nftdi vid_pid 0x0403 0x6014\nftdi layout_init 0x0008 0x000b\n"
                              "ftdi tdo_sample_edge falling\n";
    for (const fs::path &file : files) {
        expect_the_virtual_boards_pins(file, chain_of(file), adapter_);
        expect_the_virtual_boards_pins(file, chain_of(file), falling);
    }
    size_t corpus = 0;
    for (const auto &entry : fs::directory_iterator(QXB_FUZZ_CORPUS_DIR)) {
        expect_the_virtual_boards_pins(entry.path(), sim::builtin_chain(), adapter_);
        ++corpus;
    }
    // A lower bound, so that an empty or misplaced corpus folder does not count as success.
    EXPECT_GE(corpus, 3u);
}

TEST_F(FtdiPort, VendorFilesHaveTheVirtualBoardsPinsAtEveryRisingEdge)
{
    if (!svf_corpus_present())
        GTEST_SKIP() << svf_corpus_missing();
    const fs::path chains = QXB_SVF_CHAINS_DIR;
    // One file is paired with two chains, a programmed device and a blank one, so the same stream
    // is compared against different answers from TDO.
    const std::pair<const char *, const char *> cases[] = {
        {"mrjimenez_idcode", "xc2c64a"},        {"rgbtohdmi_tempImpact", "xc2c64a"},
        {"libxsvf_prep_erasecpld", "xc2c256"},  {"hackrf_default", "xc2c64a_programmed"},
        {"hackrf_default", "xc2c64a"},          {"gw_update_epm240", "epm240"},
        {"pistorm_bitstream", "epm570"},
    };
    for (const auto &[svf, chain] : cases) {
        const std::string source = file_text(fs::path(QXB_SVF_CORPUS_DIR) / (std::string(svf) + ".svf"));
        // An empty text would be a missing or unreadable source; without this stop the comparison
        // would run on an empty program and prove nothing.
        ASSERT_FALSE(source.empty()) << svf;
        const fs::path compiled = dir_ / (std::string(svf) + ".qxb");
        // Binary mode keeps the compiled bytes unchanged, and the temporary stream is closed at
        // the end of the statement, before the player opens the file.
        std::ofstream(compiled, std::ios::binary) << svf::compile_string(source, svf::Options{});
        sim::ChainLoad load = sim::load_chain_file((chains / (std::string(chain) + ".json")).string());
        ASSERT_TRUE(load.config) << load.error;
        expect_the_virtual_boards_pins(compiled, *load.config, adapter_);
    }
}

TEST_F(FtdiPort, TheProgramPlaysEveryExampleOverTheModelAsOnTheVirtualBoard)
{
    for (const fs::path &file : example_files()) {
        const sim::ChainConfig config = chain_of(file);
        fs::path chain_file = file;
        chain_file.replace_extension(".json");
        std::vector<std::string> args;
        // Without a description the option is left out, which matches chain_of() falling back to
        // the built-in chain for the cable's side.
        if (fs::exists(chain_file))
            args.push_back("--chain=" + chain_file.string());
        const std::string virtual_log = (dir_ / "virtual.jsonl").string();
        args.push_back("--scans=" + virtual_log);
        args.push_back(file.string());
        const PlayerRun plain = run_player(args);

        sim::SimChain chain(config);
        std::string error;
        const std::string cable_log = (dir_ / "cable.jsonl").string();
        std::optional<sim::ScanLog> log = sim::ScanLog::open(cable_log, error);
        ASSERT_TRUE(log) << error;
        // The scan log hangs on the simulated chain behind the cable, not on the program, so it
        // shows the scans that really arrived there. It is compared with the log that the program
        // writes through --scans on the virtual board.
        chain.set_scan_log(&*log);
        log->reset(0);
        MpsseRecord record;
        ftdi::set_link_opener(model_opener(chain, record));
        const PlayerRun cable = run_player({"--port=ftdi:" + adapter_, file.string()});
        // The opener and the log are detached before the log is finished, so nothing can write to
        // it afterwards; the files are compared only once finish() has succeeded.
        ftdi::set_link_opener({});
        chain.set_scan_log(nullptr);
        ASSERT_TRUE(log->finish()) << log->error();

        const std::string name = file.filename().string();
        EXPECT_EQ(cable.output, plain.output) << name;
        EXPECT_EQ(cable.status, plain.status) << name;
        EXPECT_EQ(file_text(cable_log), file_text(virtual_log)) << name;
        EXPECT_TRUE(record.closed) << name;
    }
}

// TMS and TDI at every rising edge of TCK in a trace, as '0' + 2 × TMS + TDI.
std::string trace_edges(const std::string &path)
{
    const VcdFile vcd = read_vcd(path);
    std::map<std::string, bool> level = vcd.initial;
    std::string edges;
    for (const VcdChange &change : vcd.changes) {
        // TMS and TDI are taken as they stand when TCK rises: a change listed before the rise
        // counts for this edge and one listed after it does not. A repeated high level is no new
        // edge, which is why the level is stored only after this test.
        if (change.wire == "tck" && change.level && !level["tck"])
            edges += static_cast<char>('0' + 2 * level["tms"] + level["tdi"]);
        level[change.wire] = change.level;
    }
    return edges;
}

TEST_F(FtdiPort, TheTraceOfARunOnTheCableHasTheVirtualBoardsEdges)
{
    for (const char *name : {"idcode.qxb", "program.qxb", "chain3.qxb"}) {
        const fs::path file = fs::path(QXB_EXAMPLES_DIR) / name;
        std::vector<std::string> args = {"--trace=" + (dir_ / "virtual.vcd").string(), file.string()};
        fs::path chain_file = file;
        chain_file.replace_extension(".json");
        if (fs::exists(chain_file))
            args.insert(args.begin(), "--chain=" + chain_file.string());
        const PlayerRun plain = run_player(args);
        sim::SimChain chain(chain_of(file));
        MpsseRecord record;
        ftdi::set_link_opener(model_opener(chain, record));
        const PlayerRun cable =
            run_player({"--port=ftdi:" + adapter_, "--trace=" + (dir_ / "cable.vcd").string(), file.string()});
        ftdi::set_link_opener({});
        EXPECT_EQ(cable.output, plain.output) << name;
        const std::string edges = trace_edges((dir_ / "cable.vcd").string());
        EXPECT_FALSE(edges.empty()) << name;
        EXPECT_TRUE(edges == trace_edges((dir_ / "virtual.vcd").string())) << name;
        // The third comparison ties the trace to the pulses the model made; two traces that agreed
        // with each other could still both differ from the pins.
        EXPECT_TRUE(edges == record.edges) << name << ": the trace shows other edges than the engine made";
    }
}

TEST_F(FtdiPort, ACableUnpluggedInTheMiddleOfARunIsThePortsErrorAndNoPass)
{
    const fs::path file = fs::path(QXB_EXAMPLES_DIR) / "program.qxb";
    // The length of an undisturbed run is measured first, so that the points of failure follow the
    // real byte count if the stream changes.
    uint64_t total = 0;
    {
        sim::SimChain chain(sim::builtin_chain());
        MpsseRecord record;
        ftdi::set_link_opener(model_opener(chain, record));
        EXPECT_EQ(run_player({"--port=ftdi:" + adapter_, file.string()}).status, 0);
        total = record.bytes_written;
    }
    // Gone during the set-up, in the middle, and before the last bytes of the run.
    for (const uint64_t after : {uint64_t{10}, total / 2, total - 1}) {
        // Each failure gets a new chain and record, since the limit applies to the bytes of one
        // connection and the file may have partly programmed the device.
        sim::SimChain chain(sim::builtin_chain());
        MpsseRecord record;
        ftdi::set_link_opener(model_opener(chain, record, Chip::ft2232h, after));
        const PlayerRun cable = run_player({"--port=ftdi:" + adapter_, file.string()});
        ftdi::set_link_opener({});
        EXPECT_EQ(cable.status, 3) << after;
        EXPECT_EQ(cable.output.find("PASS"), std::string::npos) << cable.output;
        // The text stops after "USB " because the loss may show in a write or in a read, depending
        // on where the cable disappears.
        const std::string line = "Error: port ftdi:" + adapter_ + ": USB ";
        EXPECT_NE(cable.output.find(line), std::string::npos) << cable.output;
        EXPECT_NE(cable.output.find("LIBUSB_ERROR_NO_DEVICE (unplugged?)\n"), std::string::npos) << cable.output;
    }
}

TEST_F(FtdiPort, ScanAndStatsWorkOnTheCable)
{
    sim::SimChain chain(sim::builtin_chain());
    MpsseRecord record;
    ftdi::set_link_opener(model_opener(chain, record, Chip::ft232h));
    const PlayerRun scan = run_player({"--port=ftdi:" + adapter_, "--scan", "--tck-hz=6000000"});
    // 7 MHz cannot be made exactly: divisor 3 would give 7.5 MHz, faster than asked, so divisor 4
    // is taken for 60 MHz / (2 x 5) = 6 MHz. This run comes after the scan on the same record, so
    // the divisor checked below is the one it set.
    const PlayerRun stats = run_player({"--port=ftdi:" + adapter_, "--stats", "--tck-hz=7000000",
                                        (fs::path(QXB_EXAMPLES_DIR) / "idcode.qxb").string()});
    // The progress line times the cable's reads; the output is the same with it. Each run
    // on a chain of its own: the file programs the device.
    const std::string program = (fs::path(QXB_EXAMPLES_DIR) / "program.qxb").string();
    sim::SimChain first(sim::builtin_chain());
    sim::SimChain second(sim::builtin_chain());
    MpsseRecord first_record;
    MpsseRecord second_record;
    ftdi::set_link_opener(model_opener(first, first_record));
    ::testing::internal::CaptureStderr();
    const PlayerRun progress = run_player({"--port=ftdi:" + adapter_, "--progress=always", program});
    // The progress line goes to standard error, captured here on its own, which is how the
    // standard output can stay equal to that of a run without it.
    const std::string progress_line = ::testing::internal::GetCapturedStderr();
    ftdi::set_link_opener(model_opener(second, second_record));
    const PlayerRun plain = run_player({"--port=ftdi:" + adapter_, program});
    ftdi::set_link_opener({});
    // The opener is already cleared and no port is named, so this scan runs on the virtual board
    // and serves as the reference.
    const PlayerRun virtual_scan = run_player({"--scan"});
    EXPECT_EQ(scan.status, virtual_scan.status);
    EXPECT_EQ(scan.output, virtual_scan.output);
    EXPECT_EQ(stats.status, 0);
    EXPECT_NE(stats.output.find(" s, TCK 6000000 Hz (FT232H, divisor 4 of 60 MHz)\n"), std::string::npos)
        << stats.output;
    EXPECT_EQ(record.divisor, 4);
    EXPECT_EQ(progress.status, 0);
    EXPECT_EQ(progress.output, plain.output);
    EXPECT_NE(progress_line.find("program.qxb"), std::string::npos) << progress_line;
}

TEST_F(FtdiPort, AComparedFieldIsAnsweredInOneRoundTrip)
{
    // BYPASS returns TDI one bit late: a field of zeros compares all zeros. A scan of
    // 100,000 bits is two of the player's fields.
    const struct {
        unsigned bits;
        uint64_t round_trips;  // while the file plays: the fields', and the end-of-file check
    } cases[] = {{32, 1}, {8000, 1}, {9000, 1}, {100000, 2}};
    for (const auto &c : cases) {
        // The instruction FF selects BYPASS, and the mask has one hex digit for every 4 bits,
        // rounded up: 9000 bits need 2250 digits. With the whole mask set, every bit is compared.
        const std::string svf = "SIR 8 TDI (FF);\nSDR " + std::to_string(c.bits) + " TDI (0) TDO (0) MASK (" +
                                std::string((c.bits + 3) / 4, 'F') + ");\n";
        const fs::path file = dir_ / "field.qxb";
        std::ofstream(file, std::ios::binary) << svf::compile_string(svf, svf::Options{});
        sim::SimChain chain(sim::builtin_chain());
        MpsseRecord record;
        ftdi::FtdiOpen opened = open(adapter_, model_opener(chain, record));
        ASSERT_TRUE(opened.port) << opened.error;
        // Taken after the port is open, so that the reads made while setting the engine up are
        // left out of the count.
        const uint64_t before = record.reads;
        const Played played = play_on_port(*opened.port, file);
        EXPECT_EQ(played.result, 0) << c.bits << " bits: " << played.output;
        // The field's answers, then the check of the file's end.
        EXPECT_EQ(record.reads - before, c.round_trips + 1) << c.bits << " bits";
        // One byte per 8 bits shifted in byte mode, one per bit or TMS command, and the pins'.
        EXPECT_GE(record.bytes_read - 2 * 2, c.bits / 8 + 1) << c.bits << " bits";
        // The 4 bytes subtracted are the answers to the two refused opcodes of the set-up, two
        // bytes each. For 32 bits that leaves between 5 and 7 bytes.
        EXPECT_LE(record.bytes_read - 2 * 2, c.bits / 8 + 3) << c.bits << " bits";
    }
}

// The lines of a plain cable over a model of an FT2232H on the built-in chain.
struct ModelCable {
    // Only TCK, TDI and TMS are outputs, with TMS resting high; no reset signals are defined.
    static ftdi::AdapterConfig plain_layout()
    {
        ftdi::AdapterConfig config;
        config.layout_data = 0x0008;
        config.layout_direction = 0x000B;
        return config;
    }

    sim::SimChain chain{sim::builtin_chain()};
    MpsseRecord record;
    port::PortFault fault;
    // The model and the lines refer to the chain, the record and the fault, so this member must
    // stay last: members are built in order and destroyed in reverse.
    ftdi::FtdiLines lines{std::make_unique<MpsseModel>(chain, record), plain_layout(), "ftdi:test", fault};

    // Sets the engine up at `hz`; false, with the reason in `error`, where it cannot be.
    bool start(uint64_t hz, std::string &error)
    {
        ftdi::TckSetting tck;
        // The && keeps the lines from starting with an unfilled setting when the rate cannot be
        // reached; either step leaves its reason in the same error text.
        return ftdi::tck_setting(Chip::ft2232h, hz, tck, error) && lines.start(tck, error);
    }
};

TEST_F(FtdiPort, AnswersPastTheChipsBufferAreTakenIn64KiBTransfersAndNeverHeldPastIt)
{
    // 600,000 sampled pulses owe 75,000 answer bytes: one transfer of 64 KiB, one of the
    // rest; the engine never holds more than its buffer while the host does not read.
    ModelCable cable;
    std::string error;
    ASSERT_TRUE(cable.start(30000000, error)) << error;
    // Counts from the set-up are noted here and subtracted later, so the checks see only the
    // transfers of the long run.
    const uint64_t reads_at_start = cable.record.reads;
    const uint64_t read_at_start = cable.record.bytes_read;
    constexpr size_t kBits = 600000;
    for (size_t k = 0; k < kBits; ++k) {
        cable.lines.drive(false, true, k % 5 == 0);
        // The sample is asked for while TCK is low, before the rising edge of the same pulse, and
        // its level is fetched later in bulk by answer().
        cable.lines.sample();
        cable.lines.drive(true, true, k % 5 == 0);
    }
    // 2 is neither level, so finding no 2 afterwards shows that all 600,000 answers were filled
    // in.
    std::vector<uint8_t> levels(kBits, 2);
    cable.lines.answer(levels.data(), levels.size());
    EXPECT_FALSE(cable.fault.latched()) << cable.fault.message();
    EXPECT_EQ(cable.record.reads - reads_at_start, 2u);
    EXPECT_GE(cable.record.bytes_read - read_at_start, kBits / 8);
    EXPECT_LE(cable.record.most_held, 1024u);
    EXPECT_EQ(std::count(levels.begin(), levels.end(), uint8_t{2}), 0);
    EXPECT_EQ(cable.record.edges.size(), kBits);
    EXPECT_TRUE(cable.record.faults.empty());
}

TEST_F(FtdiPort, ASlowClockKeepsTheCablesBacklogShortAndGivesReadsTheTimeOfTheirPulses)
{
    // 1 kHz: a quarter of a second's pulses (250) go out at a time, and the host waits for
    // them before it sends more.
    ModelCable cable;
    std::string error;
    ASSERT_TRUE(cable.start(1000, error)) << error;
    const uint64_t reads_at_start = cable.record.reads;
    for (int k = 0; k < 10000; ++k) {
        cable.lines.drive(false, false, k % 3 == 0);
        cable.lines.drive(true, false, k % 3 == 0);
    }
    // Brings out the pulses still held back on the host's side, without which the edge count could
    // fall short of 10,000.
    cable.lines.settle();
    EXPECT_FALSE(cable.fault.latched()) << cable.fault.message();
    EXPECT_EQ(cable.record.edges.size(), 10000u);
    // The bounds allow 250 to 500 pulses at a time: 10,000 pulses then take at least 20 reads. At
    // 1 kHz a pulse lasts 1 ms, and the timeout is 2000 plus twice the time of the pulses, so it
    // lies between 2500 and 3000.
    EXPECT_GE(cable.record.reads - reads_at_start, 10000u / 500u);
    EXPECT_GE(cable.record.longest_timeout.count(), 2000 + 2 * 250);
    EXPECT_LE(cable.record.longest_timeout.count(), 2000 + 2 * 500);
}

TEST_F(FtdiPort, AWaitStartsOnlyOnceTheCableHasClockedThePulsesBeforeIt)
{
    // At 1 MHz, 100 pulses take 100 us after they are written: a wait of 50 us is made
    // that much longer, with no round trip; a wait after nothing new is its own length.
    ModelCable cable;
    std::string error;
    ASSERT_TRUE(cable.start(1000000, error)) << error;
    auto virtual_clock = std::make_unique<port::VirtualClock>();
    // The reference is taken before ownership moves into the settling clock. It stays valid
    // because the object itself does not move, but only as long as that clock lives.
    port::VirtualClock &time = *virtual_clock;
    ftdi::SettlingClock clock(cable.lines, std::move(virtual_clock));
    for (int k = 0; k < 100; ++k) {
        cable.lines.drive(false, false, false);
        cable.lines.drive(true, false, false);
    }
    cable.lines.drive(false, false, false);
    // Noted before the wait, so that the comparison after it shows the delay is worked out from
    // the pulse count and not by asking the cable.
    const uint64_t reads = cable.record.reads;
    clock.wait_us(50);
    EXPECT_EQ(cable.record.edges.size(), 100u);
    EXPECT_EQ(cable.record.reads, reads);
    EXPECT_GE(time.now_ns(), 50000u + 100000u);
    // The least is 50 us of wait and 100 us of pulses, 150,000 ns. The upper bound adds a margin
    // of 20,000 ns and 100 ns for each byte written, so the wait may be rounded up but not grow
    // freely.
    EXPECT_LE(time.now_ns(), 50000u + 100000u + 20000u + 100u * cable.record.bytes_written);
    const uint64_t after_first = time.now_ns();
    clock.wait_us(50);
    // Exact equality: with no pulses in between, nothing may be added to the second wait.
    EXPECT_EQ(time.now_ns(), after_first + 50000u);
    EXPECT_FALSE(cable.fault.latched());
}

TEST_F(FtdiPort, TheProgramsOwnCableSideFailsWithOneLineWhereThereIsNoCable)
{
    // No test opener: the USB side of this build. No cable has this ID.
    const PlayerRun run =
        run_player({"--port=ftdi:,vid_pid=0x0403:0x0001", (fs::path(QXB_EXAMPLES_DIR) / "idcode.qxb").string()});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output.find("PASS"), std::string::npos);
#if QXB_FTDI_USB
    const std::string line = "Error: port ftdi:,vid_pid=0x0403:0x0001: ";
    EXPECT_EQ(run.output.rfind(line, 0), 0u) << run.output;
    // The first line break being the last character means that the output is one line only. The
    // reason itself is left open, since it depends on the USB library and the machine.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
#else
    EXPECT_EQ(run.output, "Error: port ftdi:,vid_pid=0x0403:0x0001: this build has no FTDI support\n");
#endif
}

TEST_F(FtdiPort, AMistypedOptionIsToldBeforeAnyFileOrCableIsOpened)
{
    // Set only if the program gets as far as opening a link, so it proves the order of the checks
    // and not just the message.
    bool opened = false;
    ftdi::set_link_opener([&opened](const ftdi::UsbTarget &, std::string &error) {
        opened = true;
        error = "not to be opened";
        return std::unique_ptr<ftdi::MpsseLink>();
    });
    const PlayerRun run = run_player({"--port=ftdi:no-such-file,speed=6", "idcode.qxb"});
    ftdi::set_link_opener({});
    // A mistake in the arguments ends with status 2, unlike the 3 of a port that fails. The
    // adapter file does not exist either, so the message also shows that options are checked
    // before the file is looked for.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "Error: port ftdi:no-such-file,speed=6: unknown option speed (serial=, channel=, vid_pid=)\n");
    EXPECT_FALSE(opened);
}

TEST_F(FtdiPort, OpenOcdsNamesAreFoundInItsFolder)
{
    if (!fs::is_directory(std::string(kScripts) + "/interface/ftdi"))
        GTEST_SKIP() << "OpenOCD's interface files are not installed (Debian package openocd)";
    sim::SimChain chain(sim::builtin_chain());
    MpsseRecord record;
    // A bare name with no folder given: the port must look in the OpenOCD scripts folder by
    // itself.
    ftdi::FtdiOpen opened = open("olimex-arm-usb-ocd-h", model_opener(chain, record));
    ASSERT_TRUE(opened.port) << opened.error;
    EXPECT_EQ(last_target().vid_pids, (std::vector<std::pair<uint16_t, uint16_t>>{{0x15BA, 0x002B}}));
    EXPECT_EQ(record.low_value, 0x08);
    EXPECT_EQ(record.low_direction, 0x1B);
    // The expected bytes come from that file's layout of 0x0908 and 0x0B1B, split into low and
    // high halves as for the other adapter.
    EXPECT_EQ(record.high_value, 0x09);
    EXPECT_EQ(record.high_direction, 0x0B);
    ASSERT_EQ(opened.ignored.size(), 1u);
    EXPECT_NE(opened.ignored[0].find("ignored: ftdi layout_signal LED -data 0x0800"), std::string::npos);
}

}  // namespace
}  // namespace qxb::test
