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
    now_ns_ += step_ns_;
    tck_ = tms_ = tdi_ = true;
    trst_ = false;
    chain_.restart();
    record();
    if (scans_)
        scans_->flush();
}

void ServedChain::write(bool tck, bool tms, bool tdi)
{
    now_ns_ += step_ns_;
    tck_ = tck;
    tms_ = tms;
    tdi_ = tdi;
    // TMS high keeps a TAP in Test-Logic-Reset: that is how an asserted TRST holds it.
    chain_.drive(tck, tms || trst_, tdi);
    record();
}

bool ServedChain::read()
{
    return chain_.tdo();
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
    for (; result.used < size; ++result.used) {
        const char c = data[result.used];
        if (c >= '0' && c <= '7') {
            const int bits = c - '0';
            chain_.write((bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0);
        } else if (c == 'R') {
            replies += chain_.read() ? '1' : '0';
        } else if (c >= 'r' && c <= 'u') {
            const int bits = c - 'r';
            chain_.reset_signals((bits & 2) != 0, (bits & 1) != 0);
        } else if (c == 'B' || c == 'b') {
            // The LED: nothing to show it on.
        } else if (c == 'Q') {
            result.quit = true;
            ++result.used;
            break;
        } else {
            const auto u = static_cast<unsigned char>(c);
            char text[96];
            if (u >= 0x20 && u < 0x7F) {
                std::snprintf(text, sizeof text, "byte 0x%02x ('%c') at offset %llu is not a remote_bitbang command", u,
                              c, static_cast<unsigned long long>(offset_ + result.used));
            } else {
                std::snprintf(text, sizeof text, "byte 0x%02x at offset %llu is not a remote_bitbang command", u,
                              static_cast<unsigned long long>(offset_ + result.used));
            }
            result.error = text;
            break;
        }
    }
    offset_ += result.used;
    return result;
}

}  // namespace qxb::rbbserver
