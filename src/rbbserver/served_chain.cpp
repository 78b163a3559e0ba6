// SPDX-License-Identifier: Apache-2.0
#include "rbbserver/served_chain.h"

#include <cstdio>

namespace qxb::rbbserver {

ServedChain::ServedChain(sim::SimChain &chain, uint64_t step_ns, sim::VcdTrace *trace, sim::ScanLog *scans)
    : chain_(chain), step_ns_(step_ns), trace_(trace), scans_(scans)
{
    chain_.set_scan_log(scans_);
}

void ServedChain::begin_client()
{
    if (scans_)
        scans_->reset(0);
}

void ServedChain::end_client()
{
    now_ns_ = now_ns() + step_ns_;
    untraced_writes_ = 0;
    tck_ = tms_ = tdi_ = true;
    trst_ = false;
    if (fresh_)
        chain_.power_on(*fresh_);
    else
        chain_.restart();
    record();
    if (scans_)
        scans_->flush();
}

void ServedChain::traced_write(unsigned bits)
{
    now_ns_ += step_ns_;
    tck_ = (bits & 4) != 0;
    tms_ = (bits & 2) != 0;
    tdi_ = (bits & 1) != 0;
    // TMS high keeps a TAP in Test-Logic-Reset: that is how an asserted TRST holds it.
    chain_.drive(tck_, tms_ || trst_, tdi_);
    record();
}

void ServedChain::reset_signals(bool trst, bool /*srst*/)
{
    if (trst && !trst_) {
        chain_.reset();
        record();
    }
    trst_ = trst;
}

void ServedChain::record()
{
    if (trace_)
        trace_->record(now_ns_, tck_, tms_, tdi_, chain_.tdo());
}

// A byte that is no pin write and no read: the reset lines, the LED, the quit, or a fault.
// False where it ends the feed.
bool BitbangSession::other(char c, std::size_t at, FeedResult &result)
{
    if (c >= 'r' && c <= 'u') {
        const int bits = c - 'r';
        chain_.reset_signals((bits & 2) != 0, (bits & 1) != 0);
        return true;
    }
    if (c == 'B' || c == 'b')
        return true;  // the LED: nothing to show it on
    if (c == 'Q') {
        result.quit = true;
        return false;
    }
    const auto u = static_cast<unsigned char>(c);
    char text[96];
    if (u >= 0x20 && u < 0x7F) {
        std::snprintf(text, sizeof text, "byte 0x%02x ('%c') at offset %llu is not a remote_bitbang command", u, c,
                      static_cast<unsigned long long>(offset_ + at));
    } else {
        std::snprintf(text, sizeof text, "byte 0x%02x at offset %llu is not a remote_bitbang command", u,
                      static_cast<unsigned long long>(offset_ + at));
    }
    result.error = text;
    return false;
}

FeedResult BitbangSession::feed(const char *data, std::size_t size, std::string &replies)
{
    // At most one reply a byte: room for them all first, so a reply is one store.
    const std::size_t base = replies.size();
    replies.resize(base + size);
    const FeedResult result = feed(data, size, &replies[base]);
    replies.resize(base + result.replied);
    return result;
}

FeedResult BitbangSession::feed(const char *data, std::size_t size, char *replies)
{
    FeedResult result;
    char *reply = replies;
    const std::size_t used =
        chain_.trace_ ? feed_traced(data, size, reply, result) : feed_untraced(data, size, reply, result);
    result.replied = static_cast<std::size_t>(reply - replies);
    result.used = used;
    offset_ += used;
    return result;
}

std::size_t BitbangSession::feed_traced(const char *data, std::size_t size, char *&reply, FeedResult &result)
{
    for (std::size_t used = 0; used < size; ++used) {
        const char c = data[used];
        const unsigned write = static_cast<unsigned char>(c) - unsigned{'0'};
        if (write < 8)
            chain_.traced_write(write);
        else if (c == 'R')
            *reply++ = static_cast<char>('0' + chain_.read());
        else if (!other(c, used, result))
            return result.quit ? used + 1 : used;
    }
    return size;
}

// Untraced, the edges are made here with the chain's TCK level and TRST in registers (handed
// back before anything else looks at them), and the time counted as writes: every byte
// that is neither a reply nor another command.
std::size_t BitbangSession::feed_untraced(const char *data, std::size_t size, char *&reply, FeedResult &result)
{
    sim::SimChain &pins = chain_.chain_;
    bool tck = pins.tck();
    bool trst = chain_.trst_;
    std::size_t others = 0;
    const char *const first_reply = reply;
    const char *p = data;
    const char *const end = data + size;
    // TMS high keeps a TAP in Test-Logic-Reset: that is how an asserted TRST holds it.
    auto rise = [&](bool tms, bool tdi) {
        if (!tck) {
            tck = true;
            pins.rising_edge_inline(tms || trst, tdi);
        }
    };
    // What was acted on up to `stop`: the chain gets its TCK level back, the time its writes.
    auto finish = [&](const char *stop) {
        pins.set_tck(tck);
        const auto used = static_cast<std::size_t>(stop - data);
        chain_.untraced_writes_ += used - static_cast<std::size_t>(reply - first_reply) - others;
        return used;
    };
    for (; p != end; ++p) {
        switch (*p) {
        case '0':
        case '1':
        case '2':
        case '3':
            // A client sends a bit as TCK low, perhaps a read, then TCK high, and a scan as
            // such bits one after another: they are taken here, a whole pulse at a time,
            // rather than by three turns of the loop for each.
            for (;;) {
                if (tck) {
                    tck = false;
                    pins.falling_edge_inline();
                }
                if (p + 1 == end)
                    break;
                if (p[1] == 'R') {
                    *reply++ = static_cast<char>('0' + pins.tdo());
                    if (++p + 1 == end)
                        break;
                }
                const unsigned high = static_cast<unsigned char>(p[1]) - unsigned{'4'};
                if (high >= 4)
                    break;
                tck = true;
                pins.rising_edge_inline((high & 2) != 0 || trst, (high & 1) != 0);
                if (++p + 1 == end || static_cast<unsigned char>(p[1]) - unsigned{'0'} >= 4)
                    break;
                ++p;
            }
            break;
        case '4':
        case '5':
        case '6':
        case '7':
            // The byte's low bits are TMS and TDI.
            rise((*p & 2) != 0, (*p & 1) != 0);
            break;
        case 'R':
            *reply++ = static_cast<char>('0' + pins.tdo());
            break;
        default:
            pins.set_tck(tck);
            if (!other(*p, static_cast<std::size_t>(p - data), result)) {
                if (!result.quit)
                    return finish(p);  // the bad byte is not acted on
                ++others;
                return finish(p + 1);
            }
            ++others;
            tck = pins.tck();
            trst = chain_.trst_;
        }
    }
    return finish(end);
}

}  // namespace qxb::rbbserver
