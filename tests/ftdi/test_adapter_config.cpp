// SPDX-License-Identifier: Apache-2.0
// OpenOCD's own interface files read into what the port opens and drives, and the files
// and options it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftdi/adapter_config.h"

namespace qxb::ftdi {
namespace {

namespace fs = std::filesystem;

// Checks how a cable request becomes an adapter configuration. A request text is first split by
// parse_ftdi_request into an adapter and its options, and resolve_adapter then finds and reads the
// interface file and lays the options over it. The tables pair requests or small files written on
// the spot with the expected configuration or error text. Tests that need the installed OpenOCD
// scripts skip themselves where the folder is absent; the others bring their own files or use
// paths that cannot be read as one.
const char kScripts[] = "/usr/share/openocd/scripts";

// Guards the tests that read the installed files, so that a machine without them reports a skip
// and not a failure.
bool openocd_present()
{
    return fs::is_directory(std::string(kScripts) + "/interface/ftdi");
}

// One expected result: the request as a user would type it and the configuration it must resolve
// to. The request is a name with options after commas; an empty name before the first comma means
// that no file is read.
struct Adapter {
    const char *request;
    std::vector<std::pair<uint16_t, uint16_t>> vid_pids;
    unsigned channel;
    const char *description;
    // The low byte holds the levels of the ADBUS pins and the high byte those of ACBUS: 0x0C08 is
    // 0x08 on ADBUS and 0x0C on ACBUS.
    uint16_t data;
    // A set bit makes the pin an output. 0x000B sets bits 0, 1 and 3 for TCK, TDI and TMS and
    // leaves bit 2, TDO, as an input.
    uint16_t direction;
    // nTRST and nSRST as "NAME data ndata oe noe".
    std::vector<std::string> resets;
    bool falling;
    uint64_t speed_khz;  // 0: none
    // How many lines of the file, and of files it sources, are reported as having no effect here.
    size_t ignored;
};

// The masks are printed in decimal, so -data 0x0100 with -noe 0x0400 on nTRST becomes "nTRST 256 0
// 0 1024".
std::string signal_text(const Signal &s)
{
    return s.name + " " + std::to_string(s.data) + " " + std::to_string(s.ndata) + " " + std::to_string(s.oe) + " " +
           std::to_string(s.noe);
}

TEST(AdapterFiles, OpenOcdsFilesGiveTheCablesIdsChannelLayoutAndSignals)
{
    if (!openocd_present())
        GTEST_SKIP() << "OpenOCD's interface files are not installed (Debian package openocd)";
    const Adapter cases[] = {
        {"digilent-hs2", {{0x0403, 0x6014}}, 0, "Digilent Adept USB Device", 0x00E8, 0x60EB, {}, false, 0, 1},
        {"digilent_jtag_hs3", {{0x0403, 0x6014}}, 0, "Digilent USB Device", 0x2088, 0x308B,
         {"nSRST 8192 0 0 4096"}, false, 0, 0},
        {"c232hm", {{0x0403, 0x6014}}, 0, "", 0x4008, 0x400B, {}, false, 0, 5},
        {"dp_busblaster", {{0x0403, 0x6010}}, 0, "Dual RS232-HS", 0x0C08, 0x0F1B,
         {"nTRST 256 0 0 1024", "nSRST 512 0 0 2048"}, false, 0, 1},
        {"olimex-arm-usb-ocd-h", {{0x15BA, 0x002B}}, 0, "Olimex OpenOCD JTAG ARM-USB-OCD-H", 0x0908, 0x0B1B,
         {"nSRST 0 0 512 0", "nTRST 256 0 0 0"}, false, 0, 1},
        {"um232h", {{0x0403, 0x6014}}, 0, "", 0xFFF8, 0xFFFB, {"nTRST 256 0 256 0", "nSRST 512 0 512 0"}, false, 0,
         0},
        // A bare FT232H: the plain layout.
        {",vid_pid=0x0403:0x6014", {{0x0403, 0x6014}}, 0, "", 0x0008, 0x000B, {}, false, 0, 0},
        // Options over the file.
        {"dp_busblaster,channel=1,vid_pid=0x0403:0x6011,serial=AB12", {{0x0403, 0x6011}}, 1, "Dual RS232-HS", 0x0C08,
         0x0F1B, {"nTRST 256 0 0 1024", "nSRST 512 0 0 2048"}, false, 0, 1},
        // Two pairs, and a file that sources another.
        {"xds100v3", {{0x0403, 0xA6D1}}, 0, "", 0x0038, 0x597B, {"nTRST 16 0 0 0", "nSRST 0 0 256 0"}, false, 0, 6},
        {"xds100v2", {{0x0403, 0xA6D0}, {0x0403, 0x6010}}, 0, "", 0x0038, 0x597B,
         {"nTRST 16 0 0 0", "nSRST 0 0 256 0"}, false, 0, 6},
        {"ashling-opella-ld-jtag", {{0x0B6B, 0x0040}}, 0, "Opella-LD Debug Probe", 0x0A68, 0xFF7B,
         {"nTRST 32 0 0 0", "nSRST 64 0 0 0"}, true, 0, 4},
        {"minispartan6", {{0x0403, 0x6010}}, 0, "", 0x0008, 0x000B, {}, false, 30000, 1},
    };
    for (const Adapter &c : cases) {
        FtdiRequest request;
        std::string error;
        // The ASSERT ends the whole test at the first request that fails, because the checks below
        // would only compare an unfilled configuration.
        ASSERT_TRUE(parse_ftdi_request(c.request, request, error)) << c.request << ": " << error;
        AdapterConfig config;
        ASSERT_TRUE(resolve_adapter(request, {kScripts}, config, error)) << c.request << ": " << error;
        EXPECT_EQ(config.vid_pids, c.vid_pids) << c.request;
        EXPECT_EQ(config.channel, c.channel) << c.request;
        EXPECT_EQ(config.description, c.description) << c.request;
        EXPECT_EQ(config.layout_data, c.data) << c.request;
        EXPECT_EQ(config.layout_direction, c.direction) << c.request;
        std::vector<std::string> resets;
        for (const Signal &s : config.resets)
            resets.push_back(signal_text(s));
        // The vectors are compared in order as well as content, so a row must list its signals in
        // the order in which they are resolved; some rows have nSRST first.
        EXPECT_EQ(resets, c.resets) << c.request;
        EXPECT_EQ(config.tdo_on_falling_edge, c.falling) << c.request;
        // A missing speed becomes 0 here, which is why 0 can stand for "none" in the table.
        EXPECT_EQ(config.speed_khz.value_or(0), c.speed_khz) << c.request;
        EXPECT_EQ(config.ignored.size(), c.ignored) << c.request;
    }
    FtdiRequest request;
    std::string error;
    ASSERT_TRUE(parse_ftdi_request("dp_busblaster,serial=AB12", request, error));
    AdapterConfig config;
    ASSERT_TRUE(resolve_adapter(request, {kScripts}, config, error));
    EXPECT_EQ(config.serial, "AB12");
    // A position of 0 means that the note starts with the full path of the file and a colon, so a
    // user can find the line that was passed over.
    EXPECT_EQ(config.ignored.at(0).find(std::string(kScripts) + "/interface/ftdi/dp_busblaster.cfg:"), 0u);
    EXPECT_NE(config.ignored.at(0).find(": ignored: echo "), std::string::npos) << config.ignored.at(0);
}

TEST(AdapterFiles, EveryFtdiFileOfOpenOcdIsReadOrRefusedWithAReason)
{
    if (!openocd_present())
        GTEST_SKIP() << "OpenOCD's interface files are not installed (Debian package openocd)";
    size_t read = 0;
    for (const auto &entry : fs::directory_iterator(std::string(kScripts) + "/interface/ftdi")) {
        FtdiRequest request;
        // The full path is given in place of a name, which also makes the start of a refusal
        // predictable.
        request.adapter = entry.path().string();
        AdapterConfig config;
        std::string error;
        if (resolve_adapter(request, {kScripts}, config, error)) {
            ++read;
            EXPECT_FALSE(config.vid_pids.empty()) << request.adapter;
        } else {
            EXPECT_EQ(error.find(request.adapter + ": "), 0u) << error;
        }
    }
    // A lower bound, because the number of installed files varies; without it a reader that
    // refused them all with a well-formed reason would pass.
    EXPECT_GE(read, 70u);
}

// Gives each test a folder of its own for interface files and removes it afterwards. The process
// ID in the name keeps test programs that run at the same time apart, and the spaces make the
// paths exercise quoting.
class AdapterRefusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::path(::testing::TempDir()) / ("qxb ftdi Files " + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string &name, const std::string &text)
    {
        const fs::path path = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned. A second call with the same name replaces the text.
        std::ofstream(path) << text;
        return path.string();
    }
    fs::path dir_;
};

constexpr char kGood[] = "adapter driver ftdi\nftdi vid_pid 0x0403 0x6010\nftdi layout_init 0x0008 0x000b\n";

TEST_F(AdapterRefusals, FilesQxbCannotHonourNameTheFileLineAndReason)
{
    // Most rows change one thing in a valid file. Against directions of 0x000b, 0x000f also sets
    // bit 2 and so drives TDO, 0x0003 drops bit 3 and so stops driving TMS, and a signal on 0x0100
    // has no output pin to lie on. 0x1FFFF does not fit the 16 bits of a USB ID. The file that
    // sources itself quotes its path because the folder name has spaces.
    const struct {
        const char *name;
        std::string text;
        std::string error;  // after the path
    } cases[] = {
        {"jlink.cfg", "adapter driver jlink\n", ":1: the adapter driver is jlink, not ftdi"},
        {"swd.cfg", std::string(kGood) + "transport select swd\n", ": the adapter is set up for SWD only"},
        {"nodriver.cfg", "ftdi vid_pid 0x0403 0x6010\nftdi layout_init 0x0008 0x000b\n",
         ": no \"adapter driver ftdi\""},
        {"nolayout.cfg", "adapter driver ftdi\nftdi vid_pid 0x0403 0x6010\n", ": no ftdi layout_init"},
        {"tdo_out.cfg", "adapter driver ftdi\nftdi vid_pid 0x0403 0x6010\nftdi layout_init 0x0008 0x000f\n",
         "layout_init makes ADBUS2 (TDO) an output"},
        {"tms_in.cfg", "adapter driver ftdi\nftdi vid_pid 0x0403 0x6010\nftdi layout_init 0x0008 0x0003\n",
         "layout_init makes ADBUS3 (TMS) an input"},
        {"on_jtag.cfg", std::string(kGood) + "ftdi layout_signal nTRST -data 0x0002\n",
         "signal nTRST lies on a JTAG pin"},
        {"alias.cfg", std::string(kGood) + "ftdi layout_signal nSRST -alias nTRST\n",
         ":4: signal nSRST follows another signal"},
        {"input_only.cfg", std::string(kGood) + "ftdi layout_signal nSRST -data 0x0100\n",
         "signal nSRST is on pins that layout_init leaves as inputs"},
        {"bad_number.cfg", "adapter driver ftdi\nftdi vid_pid 0x0403 0x1FFFF\n", ":2: ftdi vid_pid: 0x0403 0x1FFFF"},
        {"odd_pairs.cfg", "adapter driver ftdi\nftdi vid_pid 0x0403\n", ":2: ftdi vid_pid takes pairs"},
        {"quote.cfg", "adapter driver ftdi\nftdi device_desc \"Dual\n", ":2: a quoted word without its closing"},
        {"channel.cfg", std::string(kGood) + "ftdi channel 2\n", "channel 2: only channels 0 and 1"},
        {"edge.cfg", std::string(kGood) + "ftdi tdo_sample_edge sideways\n", ":4: ftdi tdo_sample_edge takes"},
        {"option.cfg", std::string(kGood) + "ftdi layout_signal nTRST -bogus 1\n", ":4: ftdi layout_signal nTRST: unknown"},
        {"speed.cfg", std::string(kGood) + "adapter speed fast\n", ":4: adapter speed takes"},
        {"loop.cfg", "source \"" + (dir_ / "loop.cfg").string() + "\"\n", ":1: files sourced more than 8 deep"},
        {"folder.cfg", "source .\n", ":1: source .: is a folder, not an interface file"},
        {"device.cfg", "source /dev/null\n", ":1: source /dev/null: is not a regular file"},
        {"noid.cfg", "adapter driver ftdi\nftdi layout_init 0x0008 0x000b\n", "the file names no USB ID"},
    };
    for (const auto &c : cases) {
        const std::string path = file(c.name, c.text);
        FtdiRequest request;
        request.adapter = path;
        AdapterConfig config;
        std::string error;
        EXPECT_FALSE(resolve_adapter(request, {dir_.string()}, config, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // An expected text that begins with a colon must follow the path directly, which pins down
        // the line number or its absence. For the other rows the text may stand anywhere after the
        // path and ": ".
        if (c.error[0] == ':') {
            EXPECT_EQ(error.find(path + c.error), 0u) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error.find(path + ": "), 0u) << c.name << ": " << error;
        }
    }
}

TEST_F(AdapterRefusals, OldSpellingsBackslashesAndCommentsAreRead)
{
    const std::string path =
        file("old.cfg", "# an old file\r\ninterface ftdi\r\nftdi_vid_pid 0x0403 \\\r\n 0x6010\r\nftdi_layout_init "
                        "0x0c08 0x0f1b\r\nftdi_layout_signal nTRST -data 0x0100 -noe 0x0400\r\nadapter_khz 6000\r\n"
                        "ftdi_device_desc \"Dual RS232-HS\"\r\nreset_config trst_and_srst\r\n");
    FtdiRequest request;
    request.adapter = path;
    AdapterConfig config;
    std::string error;
    // The list of script folders is empty, which does not matter for an adapter given as a path.
    ASSERT_TRUE(resolve_adapter(request, {}, config, error)) << error;
    EXPECT_EQ(config.vid_pids, (std::vector<std::pair<uint16_t, uint16_t>>{{0x0403, 0x6010}}));
    EXPECT_EQ(config.layout_data, 0x0C08);
    EXPECT_EQ(config.speed_khz, 6000u);
    EXPECT_EQ(config.description, "Dual RS232-HS");
    ASSERT_EQ(config.resets.size(), 1u);
    EXPECT_EQ(config.resets[0].noe, 0x0400);
    ASSERT_EQ(config.ignored.size(), 1u);
    EXPECT_EQ(config.ignored[0], path + ":9: ignored: reset_config trst_and_srst (qxb drives no reset of its own: "
                                        "nTRST and nSRST stay at their layout levels)");
}

TEST(AdapterRequests, OptionsAreCheckedAndAMissingAdapterNamed)
{
    // These requests fail on their text alone, before a file is looked for. 0x10000 is one more
    // than a 16-bit ID can hold, and "0403" has no colon to divide it into a pair.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"hs2,speed=5", "unknown option speed (serial=, channel=, vid_pid=)"},
        {"hs2,channel", "\"channel\" is not option=value"},
        {"hs2,channel=4", "channel=4: give 0 to 3 (A to D)"},
        {"hs2,vid_pid=0403", "vid_pid=0403: give VID:PID"},
        {"hs2,vid_pid=0x0403:0x10000", "vid_pid=0x0403:0x10000: give VID:PID"},
    };
    for (const auto &c : cases) {
        FtdiRequest request;
        std::string error;
        EXPECT_FALSE(parse_ftdi_request(c.text, request, error)) << c.text;
        EXPECT_EQ(error.find(c.error), 0u) << c.text << ": " << error;
    }
    FtdiRequest request;
    AdapterConfig config;
    std::string error;
    // A bare name is looked up as interface/ftdi/<name>.cfg under each given folder, and the
    // message shows where it was sought.
    request.adapter = "no-such-cable";
    EXPECT_FALSE(resolve_adapter(request, {"/nonexistent/scripts"}, config, error));
    EXPECT_EQ(error, "no interface file no-such-cable.cfg in /nonexistent/scripts/interface/ftdi (is OpenOCD "
                     "installed? or give the file's path)");
    request.adapter = "";
    EXPECT_FALSE(resolve_adapter(request, {}, config, error));
    EXPECT_EQ(error, "give an adapter, or the cable's USB ID as vid_pid=VID:PID");
    request.adapter = "/";
    EXPECT_FALSE(resolve_adapter(request, {}, config, error));
    EXPECT_EQ(error, "/: is a folder, not an interface file");
    // Reading this device would never reach an end, so the path has to be refused by its type
    // before any of it is read.
    request.adapter = "/dev/zero";
    EXPECT_FALSE(resolve_adapter(request, {}, config, error));
    EXPECT_EQ(error, "/dev/zero: is not a regular file");
}

}  // namespace
}  // namespace qxb::ftdi
