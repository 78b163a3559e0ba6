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

FeedResult BitbangSession::feed(const char *data, std::size_t size, std::string &replies)
{
    FeedResult result;
    // At most one reply a byte: room for them all first, so a reply is one store. The
    // counts in locals: fields would be reloaded after every call into the chain.
    const std::size_t base = replies.size();
    replies.resize(base + size);
    char *reply = &replies[base];
    char *const first_reply = reply;
    std::size_t used = 0;
    for (; used < size; ++used) {
        const char c = data[used];
        const unsigned write = static_cast<unsigned char>(c) - unsigned{'0'};
        if (write < 8) {
            chain_.write(write);
        } else if (c == 'R') {
            *reply++ = static_cast<char>('0' + chain_.read());
        } else if (c >= 'r' && c <= 'u') {
            const int bits = c - 'r';
            chain_.reset_signals((bits & 2) != 0, (bits & 1) != 0);
        } else if (c == 'B' || c == 'b') {
            // The LED: nothing to show it on.
        } else if (c == 'Q') {
            result.quit = true;
            ++used;
            break;
        } else {
            const auto u = static_cast<unsigned char>(c);
            char text[96];
            if (u >= 0x20 && u < 0x7F) {
                std::snprintf(text, sizeof text, "byte 0x%02x ('%c') at offset %llu is not a remote_bitbang command", u,
                              c, static_cast<unsigned long long>(offset_ + used));
            } else {
                std::snprintf(text, sizeof text, "byte 0x%02x at offset %llu is not a remote_bitbang command", u,
                              static_cast<unsigned long long>(offset_ + used));
            }
            result.error = text;
            break;
        }
    }
    replies.resize(base + static_cast<std::size_t>(reply - first_reply));
    result.used = used;
    offset_ += used;
    return result;
}

}  // namespace qxb::rbbserver
