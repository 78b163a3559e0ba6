// SPDX-License-Identifier: Apache-2.0
// The seam's real side: libftdi1 opens the cable, puts the channel in MPSSE mode and moves
// the bytes. Nothing here knows JTAG.
#include <ftdi.h>
#include <libusb.h>

// ftdi.h gives the opcodes as macros under the names the port's constants have: their
// values are kept here and the macros dropped, so both can be compared.
namespace libftdi {
// Opens an FTDI cable over USB through libftdi1 and moves raw bytes to and from its MPSSE engine.
// The opcodes of ftdi.h are first saved as constants and checked at compile time against the
// port's own. usb_opener() hands out open_usb(), which finds the device, switches the channel to
// MPSSE mode and names the chip, then gives the open context to a UsbLink. That link offers
// blocking write() and read(), and transfer(), which runs both directions at once with two
// Submitted guards. Closing resets the channel's mode before the device is released.
constexpr int MPSSE_WRITE_NEG_value = MPSSE_WRITE_NEG;
constexpr int MPSSE_BITMODE_value = MPSSE_BITMODE;
constexpr int MPSSE_READ_NEG_value = MPSSE_READ_NEG;
constexpr int MPSSE_LSB_value = MPSSE_LSB;
constexpr int MPSSE_DO_WRITE_value = MPSSE_DO_WRITE;
constexpr int MPSSE_DO_READ_value = MPSSE_DO_READ;
constexpr int MPSSE_WRITE_TMS_value = MPSSE_WRITE_TMS;
constexpr int SET_BITS_LOW_value = SET_BITS_LOW;
constexpr int GET_BITS_LOW_value = GET_BITS_LOW;
constexpr int SET_BITS_HIGH_value = SET_BITS_HIGH;
constexpr int GET_BITS_HIGH_value = GET_BITS_HIGH;
constexpr int LOOPBACK_START_value = LOOPBACK_START;
constexpr int LOOPBACK_END_value = LOOPBACK_END;
constexpr int TCK_DIVISOR_value = TCK_DIVISOR;
constexpr int SEND_IMMEDIATE_value = SEND_IMMEDIATE;
constexpr int DIS_DIV_5_value = DIS_DIV_5;
constexpr int EN_DIV_5_value = EN_DIV_5;
constexpr int EN_3_PHASE_value = EN_3_PHASE;
constexpr int DIS_3_PHASE_value = DIS_3_PHASE;
constexpr int CLK_BITS_value = CLK_BITS;
constexpr int CLK_BYTES_value = CLK_BYTES;
constexpr int EN_ADAPTIVE_value = EN_ADAPTIVE;
constexpr int DIS_ADAPTIVE_value = DIS_ADAPTIVE;
}
#undef MPSSE_WRITE_NEG
#undef MPSSE_BITMODE
#undef MPSSE_READ_NEG
#undef MPSSE_LSB
#undef MPSSE_DO_WRITE
#undef MPSSE_DO_READ
#undef MPSSE_WRITE_TMS
#undef SET_BITS_LOW
#undef GET_BITS_LOW
#undef SET_BITS_HIGH
#undef GET_BITS_HIGH
#undef LOOPBACK_START
#undef LOOPBACK_END
#undef TCK_DIVISOR
#undef SEND_IMMEDIATE
#undef DIS_DIV_5
#undef EN_DIV_5
#undef EN_3_PHASE
#undef DIS_3_PHASE
#undef CLK_BITS
#undef CLK_BYTES
#undef EN_ADAPTIVE
#undef DIS_ADAPTIVE
namespace libftdi {
// With the macros gone these names are ordinary scoped constants, so libftdi::X and op::X can
// stand side by side in the assertion below.
constexpr int MPSSE_WRITE_NEG = MPSSE_WRITE_NEG_value;
constexpr int MPSSE_BITMODE = MPSSE_BITMODE_value;
constexpr int MPSSE_READ_NEG = MPSSE_READ_NEG_value;
constexpr int MPSSE_LSB = MPSSE_LSB_value;
constexpr int MPSSE_DO_WRITE = MPSSE_DO_WRITE_value;
constexpr int MPSSE_DO_READ = MPSSE_DO_READ_value;
constexpr int MPSSE_WRITE_TMS = MPSSE_WRITE_TMS_value;
constexpr int SET_BITS_LOW = SET_BITS_LOW_value;
constexpr int GET_BITS_LOW = GET_BITS_LOW_value;
constexpr int SET_BITS_HIGH = SET_BITS_HIGH_value;
constexpr int GET_BITS_HIGH = GET_BITS_HIGH_value;
constexpr int LOOPBACK_START = LOOPBACK_START_value;
constexpr int LOOPBACK_END = LOOPBACK_END_value;
constexpr int TCK_DIVISOR = TCK_DIVISOR_value;
constexpr int SEND_IMMEDIATE = SEND_IMMEDIATE_value;
constexpr int DIS_DIV_5 = DIS_DIV_5_value;
constexpr int EN_DIV_5 = EN_DIV_5_value;
constexpr int EN_3_PHASE = EN_3_PHASE_value;
constexpr int DIS_3_PHASE = DIS_3_PHASE_value;
constexpr int CLK_BITS = CLK_BITS_value;
constexpr int CLK_BYTES = CLK_BYTES_value;
constexpr int EN_ADAPTIVE = EN_ADAPTIVE_value;
constexpr int DIS_ADAPTIVE = DIS_ADAPTIVE_value;
}

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "ftdi_usb/usb_link.h"

namespace qxb::ftdi_usb {

namespace {

using namespace qxb::ftdi;

// ftdi.h's opcodes are the port's: each pair compared.
static_assert(op::MPSSE_WRITE_NEG == libftdi::MPSSE_WRITE_NEG &&
              op::MPSSE_BITMODE == libftdi::MPSSE_BITMODE &&
              op::MPSSE_READ_NEG == libftdi::MPSSE_READ_NEG &&
              op::MPSSE_LSB == libftdi::MPSSE_LSB &&
              op::MPSSE_DO_WRITE == libftdi::MPSSE_DO_WRITE &&
              op::MPSSE_DO_READ == libftdi::MPSSE_DO_READ &&
              op::MPSSE_WRITE_TMS == libftdi::MPSSE_WRITE_TMS &&
              op::SET_BITS_LOW == libftdi::SET_BITS_LOW &&
              op::GET_BITS_LOW == libftdi::GET_BITS_LOW &&
              op::SET_BITS_HIGH == libftdi::SET_BITS_HIGH &&
              op::GET_BITS_HIGH == libftdi::GET_BITS_HIGH &&
              op::LOOPBACK_START == libftdi::LOOPBACK_START &&
              op::LOOPBACK_END == libftdi::LOOPBACK_END &&
              op::TCK_DIVISOR == libftdi::TCK_DIVISOR &&
              op::SEND_IMMEDIATE == libftdi::SEND_IMMEDIATE &&
              op::DIS_DIV_5 == libftdi::DIS_DIV_5 &&
              op::EN_DIV_5 == libftdi::EN_DIV_5 &&
              op::EN_3_PHASE == libftdi::EN_3_PHASE &&
              op::DIS_3_PHASE == libftdi::DIS_3_PHASE &&
              op::CLK_BITS == libftdi::CLK_BITS &&
              op::CLK_BYTES == libftdi::CLK_BYTES &&
              op::EN_ADAPTIVE == libftdi::EN_ADAPTIVE &&
              op::DIS_ADAPTIVE == libftdi::DIS_ADAPTIVE,
              "the MPSSE opcodes are libftdi1's");

// Lets unique_ptr free the context on every early return of open_usb() as well as at the end of a
// UsbLink.
struct ContextFree {
    void operator()(ftdi_context *context) const { ftdi_free(context); }
};

// A submitted transfer of libftdi1's: cancelled and freed unless it was waited for, so
// that none outlives the buffer it reads or writes, on every path.
class Submitted {
public:
    // Null is accepted: it stands for a direction with nothing to move as well as for a failed
    // submission, so transfer() checks the size along with submitted().
    explicit Submitted(ftdi_transfer_control *control) : control_(control) {}
    ~Submitted()
    {
        if (control_ != nullptr) {
            // libftdi1 cancels the transfer and waits for libusb to give it back.
            timeval step{0, 100000};
            // The exchange empties control_ first, so the control is given to libftdi1 for release
            // just once.
            ftdi_transfer_data_cancel(std::exchange(control_, nullptr), &step);
        }
    }
    // A copy would release the same control twice.
    Submitted(const Submitted &) = delete;
    Submitted &operator=(const Submitted &) = delete;

    bool submitted() const { return control_ != nullptr; }
    // libftdi1's callback sets `completed` while libusb events are handled, so this changes only
    // as the loop in transfer() runs them.
    bool pending() const { return control_ != nullptr && control_->completed == 0; }
    // Needs a control that is still held; transfer() asks for it only from a transfer that is
    // pending.
    int *flag() { return &control_->completed; }
    // Once completed: the bytes moved, or < 0 where the transfer failed.
    int done() { return ftdi_transfer_data_done(std::exchange(control_, nullptr)); }

private:
    ftdi_transfer_control *control_;
};

// Owns the opened context for its whole life. The blocking calls and transfer() share that one
// context, with its timeouts and read buffer.
class UsbLink final : public MpsseLink {
public:
    UsbLink(std::unique_ptr<ftdi_context, ContextFree> context, Chip chip) : context_(std::move(context)), chip_(chip)
    {
    }
    ~UsbLink() override { close(); }

    Chip chip() const override { return chip_; }

    // libftdi1 may take fewer bytes than offered, so the loop goes on from where the last call
    // stopped. A size of 0 succeeds without touching the cable.
    bool write(const uint8_t *data, size_t size, std::string &error) override
    {
        while (size > 0) {
            const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
            const int sent = ftdi_write_data(context_.get(), data, chunk);
            // Zero counts as a failure too, or a cable that takes nothing would keep the loop
            // going for ever.
            if (sent <= 0) {
                error = fault("write");
                return false;
            }
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }

    // The limit covers the whole request and is not renewed as bytes come in, but it is looked at
    // only after a call that brought nothing. Bytes that arrived before a timeout are already in
    // `data`.
    bool read(uint8_t *data, size_t size, std::chrono::milliseconds timeout, std::string &error) override
    {
        // libftdi1 strips each packet's two status bytes and gives what has come so far,
        // 0 while nothing has.
        const auto limit = std::chrono::steady_clock::now() + timeout;
        while (size > 0) {
            const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
            const int got = ftdi_read_data(context_.get(), data, chunk);
            if (got < 0) {
                error = fault("read");
                return false;
            }
            data += got;
            size -= static_cast<size_t>(got);
            if (got == 0 && std::chrono::steady_clock::now() > limit) {
                error = "the cable gave no answer for " + std::to_string(timeout.count()) + " ms (unplugged?)";
                return false;
            }
        }
        return true;
    }

    bool transfer(const uint8_t *out, size_t out_size, uint8_t *in, size_t in_size, std::chrono::milliseconds timeout,
                  std::string &error) override
    {
        // libftdi1 takes sizes as int, so the casts below rely on this check.
        if (out_size > INT_MAX || in_size > INT_MAX) {
            error = "a transfer of more than 2 GiB";
            return false;
        }
        ftdi_context *c = context_.get();
        // The libusb transfers carry the same limit. They alone would not end a stall:
        // libftdi1 1.5 resubmits a transfer that timed out, and a live chip completes reads
        // with its status bytes every latency period; ftdi_transfer_data_done waits for
        // completion without a limit. So the wait below has its own: past it, both
        // transfers are cancelled (Submitted) and the port fails. An unplugged cable fails
        // the resubmission, which completes the transfer with an error.
        const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, INT_MAX));
        // These stay set in the context, so later write() and read() calls run under them too.
        c->usb_write_timeout = ms;
        c->usb_read_timeout = ms;
        // The cast only meets libftdi1's non-const parameter; an outgoing transfer reads from the
        // buffer. `out` has to stay valid until the guard has finished with it.
        Submitted write(out_size == 0 ? nullptr
                                      : ftdi_write_data_submit(c, const_cast<uint8_t *>(out), static_cast<int>(out_size)));
        if (out_size != 0 && !write.submitted()) {
            error = "USB write failed: the transfer could not be submitted (unplugged?)";
            return false;
        }
        // Submitted before the write is waited for, so answers are drained while commands still go
        // out. If this fails, the return lets the write's guard cancel what is already under way.
        Submitted read(in_size == 0 ? nullptr : ftdi_read_data_submit(c, in, static_cast<int>(in_size)));
        if (in_size != 0 && !read.submitted()) {
            error = "USB read failed: the transfer could not be submitted (unplugged?)";
            return false;
        }
        const auto limit = std::chrono::steady_clock::now() + timeout;
        // An empty direction has a null control and so is never pending; with both sizes 0 the
        // loop is skipped and the call succeeds.
        while (write.pending() || read.pending()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error = "the cable gave no answer for " + std::to_string(timeout.count()) + " ms (unplugged?)";
                return false;
            }
            // At most 100 ms per wait, which fits tv_usec with tv_sec at 0: with 250 ms left the
            // wait is 100 ms or less, then the flags and the limit are looked at again.
            const long step_us = static_cast<long>(std::min<std::chrono::microseconds::rep>(left.count(), 100000));
            timeval step{0, step_us};
            // The loop condition means that one of the two is pending, so the flag passed here
            // belongs to a control still held. Events for both transfers are handled whichever
            // flag is given.
            const int rc =
                libusb_handle_events_timeout_completed(c->usb_ctx, &step, read.pending() ? read.flag() : write.flag());
            // An interrupted wait just goes round again; the limit still bounds it.
            if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED) {
                error = std::string("USB transfer failed: ") + libusb_error_name(rc) + " (unplugged?)";
                return false;
            }
        }
        // Both transfers have completed by now, so done() does not block. A short count fails just
        // like a negative one, since the caller counts on every byte having moved.
        if (out_size != 0 && write.done() != static_cast<int>(out_size)) {
            error = "USB write failed: the transfer did not complete (unplugged?)";
            return false;
        }
        if (in_size != 0 && read.done() != static_cast<int>(in_size)) {
            error = "USB read failed: the transfer did not complete (unplugged?)";
            return false;
        }
        return true;
    }

    // May be called more than once: open_ lets only the first call through, and the destructor
    // calls it again.
    void close() override
    {
        if (open_) {
            open_ = false;
            // Has to come before the close, as it needs the device handle. It takes the channel
            // out of MPSSE mode, so the engine no longer drives the pins.
            ftdi_set_bitmode(context_.get(), 0, BITMODE_RESET);
            ftdi_usb_close(context_.get());
        }
    }

private:
    // Reads the context's latest error text, so it has to be called before any other libftdi1
    // call.
    std::string fault(const char *what)
    {
        return std::string("USB ") + what + " failed: " + ftdi_get_error_string(context_.get()) + " (unplugged?)";
    }

    std::unique_ptr<ftdi_context, ContextFree> context_;
    Chip chip_;
    // True from the start because open_usb() builds the link only around a device that is already
    // open.
    bool open_ = true;
};

std::string id_text(uint16_t vid, uint16_t pid)
{
    // Two 16-bit numbers in hex take 4 digits each; with the colon and the end mark that is 10
    // characters.
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vid, pid);
    return text;
}

// Gives null with `error` set on each failure. Once the device is open, the failure paths close it
// before returning.
std::unique_ptr<MpsseLink> open_usb(const UsbTarget &target, std::string &error)
{
    std::unique_ptr<ftdi_context, ContextFree> context(ftdi_new());
    if (!context) {
        error = "libftdi1 could not start (ftdi_new)";
        return nullptr;
    }
    static const ftdi_interface kInterfaces[] = {INTERFACE_A, INTERFACE_B, INTERFACE_C, INTERFACE_D};
    // Has to precede the open, since libftdi1 claims the chosen interface then and refuses a
    // change afterwards. The mask keeps the index within the table: channel 1 picks INTERFACE_B.
    if (ftdi_set_interface(context.get(), kInterfaces[target.channel & 3u]) < 0) {
        error = std::string("channel ") + std::to_string(target.channel) + ": " + ftdi_get_error_string(context.get());
        return nullptr;
    }
    // Null tells libftdi1 not to compare that string. The pointers borrow from `target`, which
    // outlives the loop.
    const char *description = target.description.empty() ? nullptr : target.description.c_str();
    const char *serial = target.serial.empty() ? nullptr : target.serial.c_str();
    std::string tried;
    bool opened = false;
    // The IDs are tried in the order given and the first that opens wins; the reasons for the
    // others are gathered, so the final error covers each attempt.
    for (const auto &[vid, pid] : target.vid_pids) {
        // The last argument picks among several matching devices; 0 is the first.
        const int rc = ftdi_usb_open_desc_index(context.get(), vid, pid, description, serial, 0);
        if (rc == 0) {
            opened = true;
            break;
        }
        // -3: no such device; -4 and -5 (open, claim) mostly mean no permission or busy.
        tried += (tried.empty() ? "" : "; ") + id_text(vid, pid) + ": " + ftdi_get_error_string(context.get());
        if (rc == -4 || rc == -5)
            tried += " (no permission? see the udev rule in docs/ftdi.md; busy with another program?)";
    }
    if (!opened) {
        error = "cannot open the cable: " + tried;
        return nullptr;
    }
    ftdi_context *c = context.get();
    // The order matters: the mode is reset before MPSSE is chosen, and the flush comes last so
    // that stale bytes are not taken for the engine's answers. The 1 ms latency timer makes the
    // chip send a part-filled packet soon instead of holding it. The first step to fail skips the
    // rest.
    if (ftdi_usb_reset(c) < 0 || ftdi_set_latency_timer(c, 1) < 0 || ftdi_set_bitmode(c, 0, BITMODE_RESET) < 0 ||
        ftdi_set_bitmode(c, 0, BITMODE_MPSSE) < 0 || ftdi_tcioflush(c) < 0) {
        // The text is copied before the close, which can set an error of its own.
        error = std::string("cannot put the channel in MPSSE mode: ") + ftdi_get_error_string(c);
        ftdi_usb_close(c);
        return nullptr;
    }
    Chip chip;
    // The type is what libftdi1 worked out when it opened the device. The choice matters later:
    // ft2232d gets the smaller answer budget and only the 12 MHz base.
    switch (c->type) {
    case TYPE_2232C:
        chip = Chip::ft2232d;
        break;
    case TYPE_2232H:
        chip = Chip::ft2232h;
        break;
    case TYPE_4232H:
        chip = Chip::ft4232h;
        break;
    case TYPE_232H:
        chip = Chip::ft232h;
        break;
    // Other FTDI types can match the USB IDs as well, so they are turned away here and not driven
    // with MPSSE commands.
    default:
        error = "the chip has no MPSSE engine";
        ftdi_usb_close(c);
        return nullptr;
    }
    // Give the engine a moment after the mode change, as the application notes do.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // From here the link owns the context, and its destructor does the closing.
    return std::make_unique<UsbLink>(std::move(context), chip);
}

}  // namespace

// Touches no USB device itself; that happens when the returned function is called.
ftdi::LinkOpener usb_opener()
{
    return open_usb;
}

}  // namespace qxb::ftdi_usb
