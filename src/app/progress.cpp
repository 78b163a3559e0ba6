#include "app/progress.h"

#include <sys/stat.h>

#include <cinttypes>

#include "app/options.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::app {

namespace {

constexpr std::chrono::milliseconds kRedraw{100};
ProgressLine *the_line = nullptr;

std::string seconds(uint64_t ns)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(port::Port &port, FILE *out) : port_(port), out_(out)
{
    the_line = this;
    g_pfnScanPlayProgress = &ProgressLine::on_command;
    g_ucScanPlayWatch |= WATCH_PROGRESS;
    port_.on_console([this] { clear(); });
}

ProgressLine::~ProgressLine()
{
    finish();
    port_.on_console(nullptr);
    g_ucScanPlayWatch &= static_cast<uint8_t>(~WATCH_PROGRESS);
    g_pfnScanPlayProgress = nullptr;
    the_line = nullptr;
}

void ProgressLine::on_command()
{
    if (the_line != nullptr)
        the_line->update();
}

void ProgressLine::update()
{
    FILE *file = g_pQXBFile;
    const void *key = g_pszWatchFile;
    if (file == nullptr)
        return;
    const uint64_t now_ns = port_.now_ns();
    if (key != file_) {
        file_ = key;
        file_start_ns_ = now_ns;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drawn_once_ && now - last_draw_ < kRedraw)
        return;
    drawn_once_ = true;
    last_draw_ = now;

    struct stat info;
    const long position = ftell(file);
    const uint64_t size = fstat(fileno(file), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    const uint64_t done = position > 0 ? static_cast<uint64_t>(position) : 0;
    const unsigned percent = size > 0 ? static_cast<unsigned>(done * 100 / size) : 0;
    const uint64_t elapsed = now_ns - file_start_ns_;
    std::string left = "? left";
    if (done > 0 && size >= done)
        left = seconds(static_cast<uint64_t>(static_cast<double>(elapsed) * static_cast<double>(size - done) /
                                             static_cast<double>(done))) +
               " left";

    const std::string name = player_lower_case(g_pszWatchFile != nullptr ? g_pszWatchFile : "");
    // The player's own lines first, whole.
    fflush(stdout);
    const std::string place = places_ != nullptr ? places_->current() : "";
    fprintf(out_, "\r%s: %u%% of %" PRIu64 " bytes,%s%s %" PRIu64 " TCK, %s, %s\033[K", name.c_str(), percent, size,
            place.empty() ? "" : " at ", place.empty() ? "" : (place + ",").c_str(), port_.stats().tck_pulses,
            seconds(elapsed).c_str(), left.c_str());
    fflush(out_);
    shown_ = true;
}

void ProgressLine::clear()
{
    if (!shown_)
        return;
    fputs("\r\033[K", out_);
    fflush(out_);
    shown_ = false;
}

void ProgressLine::finish()
{
    if (!shown_)
        return;
    fputs("\n", out_);
    fflush(out_);
    shown_ = false;
}

}  // namespace qxb::app
