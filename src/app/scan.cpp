// SPDX-License-Identifier: Apache-2.0
#include "app/scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/makers.h"
#include "app/status.h"
#include "gpio/gpio.h"
#include "hardware/hardware.h"
#include "scanplay_core/scanplay_core.h"

namespace qxb::app {

namespace {

// Room for every device's IDCODE and the 32 ones that mark the chain's end.
constexpr int kDrScanBits = 32 * (kMaxScanDevices + 1);
// The longest instruction path a scan measures.
constexpr int kMaxIrBits = 4096;

// One bit in the shift state: TDO as the last pulse left it, then TDI and a pulse. The scan
// decides on each bit as it comes, so a board that answers reads late answers it at once.
bool shift_bit(bool tdi)
{
    unsigned char sample = readPort() != 0 ? 0x80 : 0;
    platform_board_samples(&sample, 1);
    const bool tdo = sample != 0;
    writePort(g_ucPinTDI, tdi ? 1 : 0);
    sclock();
    return tdo;
}

// Pulses with TDI high until a 1 comes out of TDO; the count, or -1 if none within `limit`.
int ones_after(int limit)
{
    for (int k = 0; k <= limit; ++k) {
        if (shift_bit(true))
            return k;
    }
    return -1;
}

// The first `bits` bits out of a path while zeros go in.
std::vector<bool> read_path(int bits)
{
    std::vector<bool> out;
    for (int k = 0; k < bits; ++k)
        out.push_back(shift_bit(false));
    return out;
}

// Whether a path of `length` bits fits what was read of it: past its end come only the
// zeros shifted in behind it. A longer path sends its own bits there, and its first 1 ends
// the count of ones_after() early.
bool fits(const std::vector<bool> &read, int length)
{
    if (length < 0)
        return false;
    for (size_t k = static_cast<size_t>(length); k < read.size(); ++k) {
        if (read[k])
            return false;
    }
    return true;
}

ChainScan &fail(ChainScan &scan, const std::string &fault)
{
    scanPlayStateMachine(RESET);
    scan.devices.clear();
    scan.fault = fault;
    return scan;
}

// The reset data path into `count` registers, nearest TDO first: an IDCODE (32 bits,
// bit 0 is 1) or BYPASS (one 0). Where bit 0 does not tell, the lengths do: every
// register of 32 bits when the path is 32 bits per device.
bool split_dr(const std::vector<bool> &bits, int count, std::vector<ScannedDevice> &from_tdo)
{
    const auto word = [&](size_t pos) {
        uint32_t id = 0;
        for (size_t b = 0; b < 32; ++b)
            id |= static_cast<uint32_t>(bits[pos + b]) << b;
        return id;
    };
    from_tdo.clear();
    size_t pos = 0;
    while (pos < bits.size() && static_cast<int>(from_tdo.size()) < count) {
        if (!bits[pos]) {
            from_tdo.push_back(ScannedDevice{});
            ++pos;
        } else if (pos + 32 <= bits.size()) {
            from_tdo.push_back(ScannedDevice{true, word(pos), 0, {}});
            pos += 32;
        } else {
            break;
        }
    }
    if (pos == bits.size() && static_cast<int>(from_tdo.size()) == count)
        return true;
    if (bits.size() != 32u * static_cast<size_t>(count))
        return false;
    from_tdo.clear();
    for (size_t k = 0; k < static_cast<size_t>(count); ++k)
        from_tdo.push_back(ScannedDevice{true, word(32 * k), 0, {}});
    return true;
}

// Capture-IR loads each register with a pattern ending in 01 (bit 0 first: 1, then 0).
// The starts of the devices' patterns split the path when they are the only such places.
void split_ir(const std::vector<bool> &captured, std::vector<ScannedDevice> &devices)
{
    // A device alone has the whole path, whatever its capture holds past the 01.
    if (devices.size() == 1) {
        devices.front().ir_length = static_cast<int>(captured.size());
        devices.front().ir_capture = captured;
        return;
    }
    std::vector<int> starts;
    for (size_t p = 0; p + 1 < captured.size(); ++p) {
        if (captured[p] && !captured[p + 1])
            starts.push_back(static_cast<int>(p));
    }
    if (starts.size() != devices.size() || starts.empty() || starts.front() != 0)
        return;
    // The device nearest TDO shifts out first.
    starts.push_back(static_cast<int>(captured.size()));
    for (size_t k = 0; k < devices.size(); ++k) {
        ScannedDevice &device = devices[devices.size() - 1 - k];
        device.ir_length = starts[k + 1] - starts[k];
        device.ir_capture.assign(captured.begin() + starts[k], captured.begin() + starts[k + 1]);
    }
}

// A register value as the chain file writes it: lower-case hexadecimal, bit 0 the least
// significant.
std::string chain_value(const std::vector<bool> &bits)
{
    std::string digits;
    for (size_t at = 0; at < bits.size() || digits.empty(); at += 4) {
        unsigned digit = 0;
        for (size_t b = 0; b < 4 && at + b < bits.size(); ++b)
            digit |= static_cast<unsigned>(bits[at + b]) << b;
        digits.insert(digits.begin(), "0123456789abcdef"[digit]);
    }
    while (digits.size() > 1 && digits.front() == '0')
        digits.erase(digits.begin());
    return "0x" + digits;
}

bool all_lengths_known(const ChainScan &scan)
{
    for (const ScannedDevice &d : scan.devices) {
        if (d.ir_length <= 0)
            return false;
    }
    return !scan.devices.empty();
}

std::string device_name(size_t index)
{
    return "u" + std::to_string(index + 1);
}

std::string hex(uint32_t value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

ChainScan scan_chain()
{
    ChainScan scan;

    gpio_config(GPIO_PIN_TDI, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TCK, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TMS, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TDO, GPIO_IN, GPIO_SEL, GPIO_OUT_1);

    // Six pulses with TMS high reach Test-Logic-Reset from any state, which selects IDCODE
    // where a device has one, else BYPASS (a single 0). Each path is read the same way:
    // its captured bits with zeros shifted in behind them, then ones, the first of which
    // comes out after exactly the path's length.
    g_cCurrentJTAGState = RESET;
    scanPlayStateMachine(RESET);
    scanPlayStateMachine(DRPAUSE);
    scanPlayStateMachine(DRSHIFT);
    const std::vector<bool> dr = read_path(kDrScanBits);
    const int dr_bits = ones_after(kDrScanBits);
    scanPlayStateMachine(IDLE);

    bool all_ones = true;
    bool any_one = false;
    for (bool bit : dr) {
        all_ones = all_ones && bit;
        any_one = any_one || bit;
    }
    if (all_ones)
        return fail(scan, "TDO stuck at 1: no chain, or TDO not connected");
    if (dr_bits < 0 && !any_one)
        return fail(scan, "TDO stuck at 0: no chain, or TDO shorted to ground");
    // Longer than 33 IDCODEs: at 1 or 32 bits a device, more devices than a scan lists.
    if (!fits(dr, dr_bits))
        return fail(scan, "more than " + std::to_string(kMaxScanDevices) + " devices");
    if (dr_bits == 0)
        return fail(scan, "no data register between TDI and TDO: TDI wired to TDO?");

    scanPlayStateMachine(IRPAUSE);
    scanPlayStateMachine(IRSHIFT);
    std::vector<bool> ir = read_path(kMaxIrBits);
    const int ir_bits = ones_after(kMaxIrBits);
    scanPlayStateMachine(IDLE);
    if (ir_bits <= 0 || !fits(ir, ir_bits))
        return fail(scan, "no end of the instruction path within " + std::to_string(kMaxIrBits) + " bits");

    // The ones shifted in last are BYPASS in every device: one bit each.
    scanPlayStateMachine(DRPAUSE);
    scanPlayStateMachine(DRSHIFT);
    read_path(2 * kMaxScanDevices);
    const int count = ones_after(2 * kMaxScanDevices);
    scanPlayStateMachine(RESET);
    if (count < 0 || count > kMaxScanDevices)
        return fail(scan, "more than " + std::to_string(kMaxScanDevices) + " devices");
    if (count == 0)
        return fail(scan, "no device answers BYPASS");

    std::vector<bool> reset_dr(dr.begin(), dr.begin() + dr_bits);
    std::vector<ScannedDevice> from_tdo;
    if (!split_dr(reset_dr, count, from_tdo))
        return fail(scan, "the data registers at reset (" + std::to_string(dr_bits) + " bits) do not split into " +
                              std::to_string(count) + " devices of 1 or 32 bits");
    scan.devices.assign(from_tdo.rbegin(), from_tdo.rend());
    ir.resize(static_cast<size_t>(ir_bits));
    split_ir(ir, scan.devices);
    scan.ir_bits = ir_bits;
    return scan;
}

std::string scan_report(const ChainScan &scan)
{
    if (!scan.fault.empty())
        return "Scan: " + scan.fault + "\n";
    std::string out = "Devices from TDI (device 1 is the one TDI enters, the first device of a chain file):\n";
    for (size_t k = 0; k < scan.devices.size(); ++k) {
        const ScannedDevice &d = scan.devices[k];
        out += "Device " + std::to_string(k + 1) + ": ";
        if (d.has_idcode) {
            const uint32_t maker = (d.idcode >> 1) & 0x7FFu;
            const std::optional<std::string_view> name = maker_name(maker);
            out += "IDCODE " + hex(d.idcode, 8) + ", manufacturer " + hex(maker, 3) + " (" +
                   (name ? std::string(*name) + ", " : std::string()) + "JEDEC bank " +
                   std::to_string((maker >> 7) + 1) + ", number " + hex(maker & 0x7Fu, 2) + "), part " +
                   hex((d.idcode >> 12) & 0xFFFFu, 4) + ", version " + hex(d.idcode >> 28, 1);
            if ((d.idcode & 1u) == 0)
                out += " (bit 0 is 0: not an IDCODE by IEEE 1149.1)";
        } else {
            out += "no IDCODE: BYPASS at reset";
        }
        out += ", IR length " + (d.ir_length > 0 ? std::to_string(d.ir_length) : std::string("?")) + "\n";
    }
    bool all_known = true;
    for (const ScannedDevice &d : scan.devices)
        all_known = all_known && d.ir_length > 0;
    out += "Chain: " + std::to_string(scan.devices.size()) + (scan.devices.size() == 1 ? " device, " : " devices, ") +
           std::to_string(scan.ir_bits) + " IR bits" +
           (all_known ? "" : " (the capture pattern does not tell the lengths apart)") + "\n";
    if (all_known)
        out += "OpenOCD, from TDO (jtag newtap declares the device nearest TDO first):\n" + openocd_lines(scan);
    return out;
}

std::string openocd_lines(const ChainScan &scan)
{
    if (!scan.fault.empty() || !all_lengths_known(scan))
        return "";
    std::string out;
    for (size_t k = scan.devices.size(); k-- > 0;) {
        const ScannedDevice &d = scan.devices[k];
        out += "jtag newtap " + device_name(k) + " tap -irlen " + std::to_string(d.ir_length);
        if (d.has_idcode) {
            char id[16];
            snprintf(id, sizeof id, "0x%08x", d.idcode);
            out += std::string(" -expected-id ") + id;
        }
        out += "\n";
    }
    return out;
}

std::string chain_file_text(const ChainScan &scan)
{
    if (!scan.fault.empty() || !all_lengths_known(scan))
        return "";
    std::string out = "{\n  \"devices\": [\n";
    for (size_t k = 0; k < scan.devices.size(); ++k) {
        const ScannedDevice &d = scan.devices[k];
        const size_t length = static_cast<size_t>(d.ir_length);
        // BYPASS is all ones in every device. The scan cannot read IDCODE's opcode: 1 stands
        // for it, the opcode Test-Logic-Reset's selection needs no shift to reach.
        out += "    {\n      \"name\": \"" + device_name(k) + "\",\n      \"ir_length\": " + std::to_string(length) +
               ",\n      \"ir_capture\": \"" + chain_value(d.ir_capture) + "\",\n      \"instructions\": {\n" +
               "        \"BYPASS\": {\"opcode\": \"" + chain_value(std::vector<bool>(length, true)) +
               "\", \"register\": \"BYPASS\"}";
        if (d.has_idcode) {
            std::vector<bool> one(length, false);
            one[0] = true;
            std::vector<bool> id(32);
            for (size_t b = 0; b < 32; ++b)
                id[b] = ((d.idcode >> b) & 1u) != 0;
            out += ",\n        \"IDCODE\": {\"opcode\": \"" + chain_value(one) +
                   "\", \"register\": \"IDCODE\"}\n      },\n      \"registers\": {\n" +
                   "        \"IDCODE\": {\"length\": 32, \"capture\": \"" + chain_value(id) + "\"}\n      }\n";
        } else {
            out += "\n      }\n";
        }
        out += k + 1 < scan.devices.size() ? "    },\n" : "    }\n";
    }
    return out + "  ]\n}\n";
}

int run_scan(port::Port &port, OutputFiles *write_chain)
{
    port::PortBinding binding(port);
    const ChainScan scan = scan_chain();
    if (port.failed())
        return kStatusPortFailed;
    fputs(scan_report(scan).c_str(), stdout);
    port.end_of_run();
    // No chain answers as one: the port's lines lead nowhere a scan can use.
    if (!scan.fault.empty())
        return kStatusPortFailed;
    if (write_chain == nullptr)
        return 0;
    const std::string text = chain_file_text(scan);
    const std::string &path = write_chain->path("--write-chain");
    if (text.empty()) {
        printf("Error: option --write-chain: %s not written: the capture pattern does not tell the IR lengths apart; "
               "write each device's \"ir_length\" (%d bits in all) and \"ir_capture\" into a chain file by hand\n",
               path.c_str(), scan.ir_bits);
        return kStatusNotWritten;
    }
    // Opened before the scan; replaced whole, and only once all of it is written.
    std::optional<OutputFile> file = write_chain->take("--write-chain");
    std::string error;
    const bool written = fwrite(text.data(), 1, text.size(), file->file()) == text.size();
    if (!file->commit(error) || !written) {
        printf("Error: option --write-chain: %s\n", error.empty() ? (path + ": cannot write").c_str() : error.c_str());
        return kStatusNotWritten;
    }
    printf("Chain file written: %s\n", path.c_str());
    return 0;
}

}  // namespace qxb::app
