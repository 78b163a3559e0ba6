// SPDX-License-Identifier: Apache-2.0
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scanplay_ui/scanplay_ui.h"
#include "test_board.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxb::test::num;
using qxb::test::plain_file;
using qxb::test::Stream;
using qxb::test::wire;
using qxb::test::write_temp_file;

// Plays small generated files through the player's command line and checks the exit status
// together with the text printed. Most rows build the expected output from the banner, one
// "Processing" line per file and a closing box, then compare it whole, so one changed space or
// line break fails them. Input files come from write_temp_file, often around idcode_file, whose
// argument is the IDCODE that the file expects: 0x0C0FFEE1 matches the default chain and another
// value makes the compare fail. Tests with special files first clear away what an earlier run left
// under the same names.
const std::string kBanner = "                 The QXB Project\n"
                            "\n"
                            "             QXB Player(TM) V12.2 Copyright (C) 2012-2026 The QXB Project\n"
                            "\n"
                            "For daisy chain programming of all in-system programmable devices\n\n";
// Follows the banner when no file is named and -c is not given, also when --stats is the only
// argument.
const std::string kUsage = "\nUsage: qxb [option] qxb_file [qxb_file]\n"
                           "Example: qxb qxb_file1.qxb qxb_file2.qxb\n"
                           "\t qxb -c\n"
                           "\t qxb -c qxb_file1.qxb qxb_file2.qxb\n"
                           "option   -c:   do the calibration.\n"
                           "\n\n\n\n";
const std::string kPass = "+=======+\n| PASS! |\n+=======+\n\n";
const std::string kFail = "+=======+\n| FAIL! |\n+=======+\n\n";

// The line that precedes each file, printed even when the file then turns out to be missing. The
// player shows names lower-cased, so a path with capitals must be lower-cased before it is passed
// in here.
std::string processing(const std::string &name)
{
    return "Processing virtual machine file (" + name + ")......\n\n";
}

qxb::test::PlayerRun qxb(const std::vector<std::string> &args)
{
    return qxb::test::run_player(args);
}

using qxb::test::idcode_file;

// Each row is run on its own and its whole output is compared, so a row also fixes what must not
// be printed, such as a banner before the board check.
TEST(CommandLine, ChecksOfTheArguments)
{
    const std::string good = write_temp_file("good.qxb", idcode_file(0x0C0FFEE1));
    // Cuts the eight characters of "good.qxb" and leaves the folder with its trailing separator. A
    // file name of another length needs another count.
    const std::string dir = good.substr(0, good.size() - 8);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    // One text answers zero, a word, a negative number and a file name taken as the value of -f.
    const std::string zero = "Error: frequency value must be a number greater than zero\n\n";
    // The frequency is kept in 16 bits: 65536 becomes 0 and is refused as zero, while 70000
    // becomes 70000 - 65536 = 4464 and is accepted. A bad extension in a later argument stops the
    // run before the first file is played. ".qxb" alone satisfies the extension check and fails
    // only when it is opened, with 254. Two good files give two processing lines but one PASS box.
    const Case cases[] = {
        {{}, 1, kBanner + kUsage},
        {{"--machine-id=5", good}, 1, "Not running on a Orvik board, exit...\n"},
        {{"-c"}, 0, kBanner + kPass},
        {{"-C"}, 0, kBanner + kPass},
        {{good, "-c"}, 1, kBanner + "Error: calibrate option -c must be the first argument\n\n"},
        {{"-f"}, 251, kBanner + "Error: frequency value not given\n\n"},
        {{"-f", "0", good}, 251, kBanner + zero},
        {{"-f", "abc", good}, 251, kBanner + zero},
        {{"-f", "-5", good}, 251, kBanner + zero},
        {{"-f", "65536", good}, 251, kBanner + zero},
        {{"-f", "400", good}, 0, kBanner + "CPU Frequency: 400 MHz\n" + processing(good) + kPass},
        {{"-F", "70000"}, 0, kBanner + "CPU Frequency: 4464 MHz\n" + kPass},
        {{"-f", "x.qxb"}, 251, kBanner + zero},
        {{good, dir + "notes.txt"}, 1, kBanner + "Error: QXB files must end with the extension *.qxb\n\n"},
        {{"abc"}, 1, kBanner + "Error: QXB files must end with the extension *.qxb\n\n"},
        {{".qxb"}, 254, kBanner + processing(".qxb") + "Failed due to can't find the file\n\n" + kFail},
        {{good, good}, 0, kBanner + processing(good) + processing(good) + kPass},
        {{std::string(5000, 'a') + ".qxb"},
         254,
         kBanner + processing(std::string(5000, 'a') + ".qxb") + "Failed due to can't find the file\n\n" + kFail},
    };
    for (const Case &c : cases) {
        const auto r = qxb(c.args);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.output, c.output) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, NamesAreShownLowerCasedAndOpenedAsTypedWhereNeeded)
{
    // Lowers the whole path, folder included, and only the letters A to Z, without regard to the
    // locale.
    const auto lower = [](std::string name) {
        for (char &c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return name;
    };
    // No lower-cased twin is written for this name, so the player has to fall back to the name as
    // typed while it still shows the lowered one.
    const std::string upper = write_temp_file("UPPER.QXB", idcode_file(0x0C0FFEE1));
    ::testing::internal::CaptureStderr();
    const auto r = qxb({"-F", "400", upper});
    // Falling back to the typed name is not worth a note: stderr stays empty unless two different
    // files are involved.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner + "CPU Frequency: 400 MHz\n" + processing(lower(upper)) + kPass);

    // Where the lower-cased name exists, it is the one opened, and where the name as typed
    // is another file the user is told so; a second name of the same file is no other file.
    const std::string shadow = write_temp_file("mixed.qxb", idcode_file(0x0C0FFEE1));
    // This file expects an IDCODE the chain does not have and would end with 255. A status of 0
    // for the typed name therefore proves that the lower-cased file was the one played.
    const std::string mixed = write_temp_file("Mixed.qxb", idcode_file(0xBAD));
    // With capitals in the folder, lowering the path points into another folder, and the rows
    // below could not find their files.
    if (shadow != lower(mixed))
        GTEST_SKIP() << "the temporary folder's name holds capitals: no lower-cased name exists";
    const std::string linked = write_temp_file("Linked.qxb", idcode_file(0xBAD));
    // A link left by an earlier run would make create_symlink throw; remove accepts a name that
    // does not exist.
    std::filesystem::remove(lower(linked));
    // Both spellings now lead to one file. It expects 0xBAD, so status 255 shows that it was
    // really played, and the empty note shows that the player compares the files and not just
    // their names.
    std::filesystem::create_symlink(linked, lower(linked));
    struct Case {
        std::string typed;
        int status;
        std::string note;
    };
    const Case cases[] = {
        {mixed, 0,
         "qxb: played \"" + shadow + "\" (the name lower-cased), not \"" + mixed +
             "\" as typed: they are two different files\n"},
        {linked, 255, ""},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(qxb({c.typed}).status, c.status) << c.typed;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.note) << c.typed;
    }
    // Removes the link itself and leaves the file it points to.
    std::filesystem::remove(lower(linked));
}

TEST(FileRun, ResultCodesAndTheirTexts)
{
    // Opcode 0x65 carries a 16-bit CRC. With both bytes zero the body is played without a check.
    Bytes with_crc{0x65, 0x00, 0x00};
    const Bytes body = idcode_file(0x0C0FFEE1);
    // The sum is a global that the player's own CRC function adds to, so it must start from zero
    // here. Only the body is fed in: the three bytes of the CRC head are not part of the sum.
    g_usCalculatedCRC = 0;
    for (uint8_t b : body)
        scanPlayCalculateCRC32(b);
    // Copied out at once, because the runs below may change the global.
    const uint16_t crc = g_usCalculatedCRC;
    // The high byte goes first: a CRC of 0xABCD would be stored as 0x65 0xAB 0xCD.
    Bytes good_crc{0x65, static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
    good_crc.insert(good_crc.end(), body.begin(), body.end());
    Bytes bad_crc{0x65, 0x12, 0x34};
    bad_crc.insert(bad_crc.end(), body.begin(), body.end());
    with_crc.insert(with_crc.end(), body.begin(), body.end());
    Bytes wrong_version = body;
    // One changed character of the version is enough to have the file refused with 253.
    wrong_version[7] = '9';
    // Wrong in two ways, in its CRC and in the IDCODE it expects. The row below wants 255 and no
    // CRC lines, so the verification failure is the one reported.
    Bytes bad_version_crc_fail = idcode_file(0xBAD);
    bad_version_crc_fail.insert(bad_version_crc_fail.begin(), {0x65, 0x12, 0x34});

    struct Case {
        const char *what;
        Bytes file;
        int status;
        // What follows the banner and the processing line, which the loop adds itself because they
        // are the same for each row.
        std::string tail;
    };
    char crc_lines[80];
    // The expected value is the 0x12 0x34 stored in bad_crc; the calculated one is printed with
    // four upper-case digits, leading zeros kept.
    snprintf(crc_lines, sizeof crc_lines, "Expected CRC:   0x1234\nCalculated CRC: 0x%.4X\n", crc);
    const Case cases[] = {
        {"passes", body, 0, kPass},
        {"CRC 0 is no CRC", with_crc, 0, kPass},
        {"right CRC", good_crc, 0, kPass},
        {"wrong CRC", bad_crc, 250, std::string(crc_lines) + "Failed due to crc verification error\n\n" + kFail},
        {"a failed run is not CRC-checked", bad_version_crc_fail, 255, "Failed due to verification fail\n\n" + kFail},
        {"compare fails", idcode_file(0x0C0FFEE0), 255, "Failed due to verification fail\n\n" + kFail},
        {"unknown version", wrong_version, 253, "Failed due to wrong file type\n\n" + kFail},
        {"empty file", {}, 253, "Failed due to wrong file type\n\n" + kFail},
        {"no opcode stream", plain_file({}, 0x00), 252, "Failed due to file error\n\n" + kFail},
        {"data code as opcode", plain_file({TDI}), 252, "Failed due to file error\n\n" + kFail},
        {"cut off after a bit count", plain_file({SDR, 0x20}), 252, "Failed due to file error\n\n" + kFail},
        {"ENDLOOP ends the file", plain_file({ENDLOOP}), 0, kPass},
    };
    for (const Case &c : cases) {
        // One name serves all rows, so each file is written over the last and must be played
        // before the next row.
        const std::string path = write_temp_file("case.qxb", c.file);
        const auto r = qxb({path});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.output, kBanner + processing(path) + c.tail) << c.what;
    }
}

// Opens the FIFO for writing after a few seconds if a reader is still waiting for a
// writer, so that a player blocked in its open fails the test instead of hanging it.
class FifoWatchdog {
public:
    // The thread starts in the initialiser list and calls watch() at once, so the members it reads
    // have to be built before it.
    explicit FifoWatchdog(std::string path) : path_(std::move(path)), thread_([this] { watch(); }) {}
    // Tells the thread to stop and waits for it, so that it never outlives the members it uses.
    // The thread looks at the flag every 10 ms, so a run that did not block adds little delay
    // here.
    ~FifoWatchdog()
    {
        done_ = true;
        thread_.join();
    }
    // May be read while the thread is still running, hence the atomic. Once set, it stays set.
    bool had_to_unblock() const { return unblocked_; }

private:
    void watch()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The player came back in time: the FIFO is left alone, so that a quick run is never
        // counted as a blocked one.
        if (done_)
            return;
        // With O_NONBLOCK, opening a FIFO for writing fails when nobody has it open for reading. A
        // valid descriptor thus proves that a reader was waiting, and the open itself releases it;
        // the close then gives it an end of file.
        const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            unblocked_ = true;
            close(fd);
        }
    }

    std::string path_;
    std::atomic<bool> done_{false};
    std::atomic<bool> unblocked_{false};
    // Must stay the last member: members are built in the order of declaration, and the thread
    // uses the three above from its first step.
    std::thread thread_;
};

TEST(FileRun, WhatIsNotARegularFileIsTheWrongFileType)
{
    const std::string good = write_temp_file("good.qxb", idcode_file(0x0C0FFEE1));
    const std::string dir = good.substr(0, good.size() - 8);
    const std::string fifo = dir + "fifo.qxb";
    const std::string folder = dir + "folder.qxb";
    const std::string null_device = dir + "null.qxb";
    const std::string zero_device = dir + "zero.qxb";
    // mkfifo and create_symlink fail on a name that exists. For the links, remove_all deletes the
    // link and not the device behind it.
    for (const std::string &path : {fifo, folder, null_device, zero_device})
        std::filesystem::remove_all(path);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    // The links give the devices names ending in .qxb, which the extension check demands.
    // /dev/zero never reaches an end of file, so a player that read it whole would not return.
    std::filesystem::create_symlink("/dev/null", null_device);
    std::filesystem::create_symlink("/dev/zero", zero_device);

    for (const std::string &path : {fifo, folder, null_device, zero_device}) {
        // Has to be running before the player, whose open of the FIFO could block this thread.
        FifoWatchdog watchdog(fifo);
        // The good file comes second to show that the run stops: the output expected below has no
        // processing line for it.
        const auto r = qxb({path, good});
        EXPECT_EQ(r.status, 253) << path;
        EXPECT_EQ(r.output, kBanner + processing(path) + "Failed due to wrong file type\n\n" + kFail) << path;
        EXPECT_FALSE(watchdog.had_to_unblock()) << path << ": the player waited for a writer";
    }
}

TEST(FileRun, FirstFailureStopsTheRunAndRegistersCarryOver)
{
    const std::string bad = write_temp_file("bad.qxb", idcode_file(0xBAD));
    const std::string good = write_temp_file("good.qxb", idcode_file(0x0C0FFEE1));
    // The file that would pass must not appear in the output at all, and the status is that of the
    // first failure.
    auto r = qxb({bad, good});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, kBanner + processing(bad) + "Failed due to verification fail\n\n" + kFail);

    // The first file leaves ENDDR at IDLE: the second file's bare SDR then passes
    // Update-DR, and the storage register keeps what it wrote.
    const std::string first =
        write_temp_file("first.qxb", plain_file(Stream() << ENDDR << IDLE << MAXSIZE << num(64) << SIR << num(8) << TDI
                                                         << wire(0x10, 8) << ENDDATA << SDR << num(64) << TDI
                                                         << wire(0xFEEDFACE, 64) << ENDDATA << ENDFILE));
    // This stream sets neither MAXSIZE nor ENDDR and depends on what the first file left. It
    // shifts zeros in while it compares what comes out with 0xFEEDFACE.
    const std::string second = write_temp_file(
        "second.qxb", plain_file(Stream() << SIR << num(8) << TDI << wire(0x10, 8) << ENDDATA << SDR << num(64) << TDI
                                          << Bytes(8, 0) << TDO << wire(0xFEEDFACE, 64) << ENDDATA << ENDFILE));
    r = qxb({first, second});
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(FileRun, UsercodeStopIsASuccessWithItsOwnStatus)
{
    // The check reads 32 ones and expects 32 ones, so it passes and ends the file early. The
    // COMMENT behind it is there to be skipped: its text must not show up in the output.
    const std::string path = write_temp_file(
        "usercode.qxb",
        plain_file(Stream() << MAXSIZE << num(32) << SIR << num(8) << TDI << wire(0x03, 8) << ENDDATA << VERIFYUSERCODE
                            << SDR << num(32) << TDI << Bytes(4, 0xFF) << TDO << Bytes(4, 0xFF) << ENDDATA << COMMENT
                            << num(3) << Bytes{'n', 'o', 't'} << ENDFILE));
    const std::string other = write_temp_file("other.qxb", idcode_file(0x0C0FFEE1));
    // Stopping early ends this file only. The next one is played, prints the single PASS box and
    // decides the status, 0.
    const auto r = qxb({path, other});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner + processing(path) + "USERCODE verification passed.  Programming aborted. \n\n" +
                            processing(other) + kPass);
    // As the last file of a run the same stop gives status 1, without being a failure.
    EXPECT_EQ(qxb({path}).status, 1);
}

TEST(FileRun, ChecksumPrintsItsLowSixteenBits)
{
    // A register of n bytes of 0xFF then one last byte sums to 255 * n + that byte's weights.
    struct Case {
        // The bytes of 0xFF sit at the low end of the register, below the byte named by last.
        size_t ff_bytes;
        const char *last;
        std::string line;
    };
    // 292 * 255 + 0x69 = 74565 = 0x12345, of which 2345 is printed. 257 * 255 + 1 = 65536 =
    // 0x10000 prints 0000, while a sum of zero prints no line: whether to print is decided on the
    // full sum, not on its low sixteen bits.
    const Case cases[] = {
        {292, "69", "Data Checksum: 2345\n\n"},  // 0x12345
        {257, "01", "Data Checksum: 0000\n\n"},  // 0x10000
        {0, "00", ""},
    };
    for (const Case &c : cases) {
        const unsigned bits = static_cast<unsigned>(8 * (c.ff_bytes + 1));
        // Hex text starts with the highest byte, so last is written first and the FF bytes follow
        // it.
        std::string value = std::string("0x") + c.last;
        for (size_t i = 0; i < c.ff_bytes; ++i)
            value += "FF";
        // A chain of one device with a 2-bit IR, whose opcode 0x2 selects a register that captures
        // exactly the value built above.
        const std::string chain = R"({"devices": [{"name": "s", "ir_length": 2, "ir_capture": "0x1",
            "instructions": {"SUM": {"opcode": "0x2", "register": "SUM"}},
            "registers": {"SUM": {"length": )" +
                                  std::to_string(bits) + R"(, "capture": ")" + value + R"("}}}]})";
        const std::string chain_path = write_temp_file("sum.json", Bytes(chain.begin(), chain.end()));
        // TDO is all zeros although the first two rows capture something else, and the runs still
        // pass: under CMASK the bits read are summed, not compared. The mask of ones lets each bit
        // count.
        const std::string path =
            write_temp_file("sum.qxb", plain_file(Stream() << MAXSIZE << num(bits) << SIR << num(2) << TDI << wire(2, 2)
                                                           << ENDDATA << SDR << num(bits) << TDO << Bytes(bits / 8, 0)
                                                           << CMASK << Bytes(bits / 8, 0xFF) << ENDDATA << ENDFILE));
        const auto r = qxb({"--chain", chain_path, path});
        EXPECT_EQ(r.status, 0) << c.last;
        EXPECT_EQ(r.output, kBanner + processing(path) + kPass + c.line) << c.last;
    }
}

TEST(HostOptions, ErrorsHelpAndStats)
{
    const std::string good = write_temp_file("good.qxb", idcode_file(0x0C0FFEE1));
    const std::string broken = write_temp_file("broken.json", {'{', '"', 'd'});
    // 1e400 is valid JSON syntax but lies beyond the range of a double, so it must be reported as
    // an overflow with the key's name.
    const std::string text = R"({"bus_access_ns": 1e400, "devices": []})";
    const std::string overflow = write_temp_file("overflow.json", std::vector<uint8_t>(text.begin(), text.end()));
    struct Case {
        std::vector<std::string> args;
        int status;
        // Only the start is fixed, since some texts go on with details from the system or the JSON
        // parser.
        std::string starts;
    };
    // Option errors end with 2 and come before banner and usage, even in the rows that name no
    // file. --help wins over the unknown option behind it and ends with 0.
    const Case cases[] = {
        {{"--bogus", good}, 2, "Error: unknown option --bogus"},
        {{"--machine-id=four", good}, 2, "Error: option --machine-id"},
        {{"--gpio=fast", good}, 2, "Error: option --gpio: \"fast\" is not rmw or shadow"},
        {{"--trace"}, 2, "Error: option --trace needs a value"},
        {{"--stats=yes"}, 2, "Error: option --stats takes no value"},
        {{"--port=serial", good}, 2, "Error: port serial"},
        {{"--chain", broken, good}, 2, "Error: " + broken},
        {{"--chain=/nonexistent/chain.json"}, 2, "Error: /nonexistent/chain.json"},
        {{"--chain", overflow, good}, 2, "Error: " + overflow + ": bus_access_ns: number overflow"},
        {{"--chain=/dev/zero", good}, 2, "Error: /dev/zero: cannot read: not a regular file"},
        {{"--trace=/nonexistent/dir/t.vcd"}, 2, "Error: "},
        {{"--help", "--bogus"}, 0, "Usage: qxb [extension options]"},
    };
    for (const Case &c : cases) {
        const auto r = qxb(c.args);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.output.rfind(c.starts, 0), 0u) << r.output;
        // The first line break must also be the last character, which rules out a banner or a
        // second message.
        if (c.status != 0) {
            EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line only: " << r.output;
        }
    }

    auto r = qxb({"--stats", good});
    ASSERT_EQ(r.status, 0);
    const std::string expected_start = kBanner + processing(good) + kPass + "Stats: ";
    EXPECT_EQ(r.output.rfind(expected_start, 0), 0u) << r.output;
    // Steps back over the seven characters of "Stats: ", so that the scan below starts at the
    // label.
    const std::string stats = r.output.substr(expected_start.size() - 7);
    unsigned long long pulses = 0, accesses = 0, seconds = 0, micros = 0;
    ASSERT_EQ(sscanf(stats.c_str(), "Stats: %llu TCK pulses, %llu register accesses, %llu.%6llu s\n", &pulses,
                     &accesses, &seconds, &micros),
              4)
        << stats;
    EXPECT_EQ(stats.back(), '\n');
    // Rising edges of TCK: 51 sclock pulses (reset 6, RESET to DRPAUSE 5, to DRSHIFT 2, the
    // read 31, back to DRPAUSE 2, the end's reset 5), less the first, whose high level finds
    // TCK already high from its set-up.
    EXPECT_EQ(pulses, 50u);
    // 28 set-up accesses, 7 per shifted bit; the file ends with a 1000 us wait.
    EXPECT_GT(accesses, 28u + 7u * 32u);
    // Each access costs 100 ns and the wait adds 1000000 ns; the sum is cut to whole microseconds.
    // With 500 accesses that is 1050000 ns, printed as 0.001050.
    EXPECT_EQ(seconds * 1000000 + micros, (accesses * 100 + 1000000) / 1000) << "virtual time";

    EXPECT_EQ(qxb({"--stats"}).output, kBanner + kUsage) << "no summary, no stats line";
    r = qxb({"--port", "virtual", "--machine-id", "4", good});
    EXPECT_EQ(r.output, kBanner + processing(good) + kPass) << "options that change no byte";
}

}  // namespace
