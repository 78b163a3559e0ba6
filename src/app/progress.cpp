// SPDX-License-Identifier: Apache-2.0
#include "app/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>

#include "app/options.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::app {

namespace {

std::chrono::milliseconds redraw_interval{100};
// A dry run of a large file takes a fraction of a second on a host.
std::chrono::milliseconds counting_budget{3000};
// The hooks are static functions that get no object, so they reach the live display through this
// pointer; it is null while there is none.
ProgressLine *the_line = nullptr;

std::string seconds(uint64_t ns)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
    return text;
}

// The columns of the terminal `out` is, 0 where it is none.
std::size_t width_of(FILE *out)
{
    struct winsize size {};
    // The call fails where the output is a file or a pipe; the 0 then tells fit_progress_line()
    // not to limit the line.
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

}  // namespace

std::string fit_progress_line(const std::string &name, const std::vector<ProgressField> &fields, std::size_t width)
{
    // Joins what is left once ranks 1 to `dropped` are gone. Rank 0 stays, and the first field
    // kept goes without its separator.
    const auto join = [&fields](int dropped) {
        std::string text;
        for (const ProgressField &field : fields) {
            if (field.drop_rank != 0 && field.drop_rank <= dropped)
                continue;
            text += (text.empty() ? "" : field.separator) + field.text;
        }
        return text;
    };
    if (width == 0)
        return name + ": " + join(0);
    const std::size_t room = width - 1;
    int last_rank = 0;
    for (const ProgressField &field : fields)
        last_rank = std::max(last_rank, field.drop_rank);
    std::string figures;
    // Starts with nothing dropped and stops at the first fit, so no field is lost without need.
    // Where none fits, `figures` is left in its shortest form for the steps below.
    for (int dropped = 0; dropped <= last_rank; ++dropped) {
        figures = join(dropped);
        if (name.size() + 2 + figures.size() <= room)
            return name + ": " + figures;
    }
    // The end of a name tells files apart better than its folders.
    const std::string ellipsis = "...";
    std::string line = figures;
    if (figures.size() + 2 + ellipsis.size() < room) {
        // With a width of 40, 20 columns of figures and a name of 30, room is 39 and keep is 39 -
        // 20 - 2 - 3 = 14: the line is 3 + 14 + 2 + 20 = 39 columns. The test above keeps this
        // unsigned subtraction from wrapping; where it fails, the name is left out altogether.
        const std::size_t keep = room - figures.size() - 2 - ellipsis.size();
        line = ellipsis + name.substr(name.size() - std::min(keep, name.size())) + ": " + figures;
    }
    return line.substr(0, room);
}

ProgressLine::ProgressLine(port::Port &port, FILE *out)
    : port_(port), out_(out), time_is_real_(dynamic_cast<port::VirtualClock *>(&port.clock()) == nullptr)
{
    the_line = this;
    g_pfnScanPlayProgress = &ProgressLine::on_command;
    g_pfnScanPlayFile = &ProgressLine::on_file;
    // Sets this one bit, and the destructor clears only it, so that other watch bits stay as they
    // are.
    g_ucScanPlayWatch |= WATCH_PROGRESS;
    port_.on_console([this] { clear(); });
    // Over a link, what a read costs before the first file makes one.
    port_.sample_read();
}

// Unhooks everything the constructor hooked, so that no later callback reaches a destroyed object.
ProgressLine::~ProgressLine()
{
    finish();
    port_.on_console(nullptr);
    g_ucScanPlayWatch &= static_cast<uint8_t>(~WATCH_PROGRESS);
    g_pfnScanPlayProgress = nullptr;
    g_pfnScanPlayFile = nullptr;
    the_line = nullptr;
}

void ProgressLine::set_counting_budget(std::chrono::milliseconds budget)
{
    counting_budget = budget;
}

void ProgressLine::set_redraw_interval(std::chrono::milliseconds interval)
{
    redraw_interval = interval;
}

void ProgressLine::on_file(const char *name)
{
    ProgressLine *line = the_line;
    if (line == nullptr)
        return;
    // Before the port does anything for this file, so that its figures are the file's own.
    line->work_ = count_file_work(name, counting_budget);
    // update() compares this pointer, not the name's text. Were it not noted here, the first
    // command would look like a file whose start was not seen, and the counted work would be
    // thrown away.
    line->file_ = g_pszWatchFile;
    line->start_file(line->port_.stats());
}

// The port's figures run on across files. These copies are the zero point that update() subtracts
// to get the file's own share.
void ProgressLine::start_file(const port::PortStats &stats)
{
    file_start_ns_ = stats.ns;
    file_start_pulses_ = stats.tck_pulses;
    file_start_wait_ns_ = stats.wait_ns;
    file_start_reads_ = stats.tdo_reads;
    file_start_read_ns_ = stats.read_ns;
    // The mean over the run so far: 600000 ns for 200 reads gives a guess of 3000 ns. With no read
    // yet, the division is avoided and the port's sample is used.
    read_guess_ns_ =
        stats.tdo_reads > 0 ? std::optional<uint64_t>(stats.read_ns / stats.tdo_reads) : port_.read_sample_ns();
    rates_from_.reset();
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
    const port::PortStats stats = port_.stats();
    if (key != file_) {
        // A file whose start was not seen: its figures from here.
        file_ = key;
        start_file(stats);
        work_.reset();
    }
    // Must stay ahead of the redraw limit below: a first command that draws nothing still has to
    // set the point from which rates are measured. On a virtual clock it stays unset.
    if (time_is_real_ && !rates_from_)
        rates_from_ = stats;
    const auto now = std::chrono::steady_clock::now();
    // The flag is needed because last_draw_ holds no real draw time before the first draw.
    if (drawn_once_ && now - last_draw_ < redraw_interval)
        return;
    drawn_once_ = true;
    last_draw_ = now;

    const uint64_t elapsed = stats.ns - file_start_ns_;
    const std::string place = places_ != nullptr ? places_->current() : "";
    // The SVF line says where the file is, so it is kept longest.
    const std::string place_field = place.empty() ? "" : "at " + place;
    std::vector<ProgressField> fields;
    // Counted work allows an estimate from pulses, waits and reads; without it the share of bytes
    // read has to do.
    if (work_) {
        const FileWork done{stats.tck_pulses - file_start_pulses_, stats.wait_ns - file_start_wait_ns_,
                            stats.tdo_reads - file_start_reads_};
        FileSoFar so_far;
        so_far.done = done;
        so_far.elapsed_ns = elapsed;
        so_far.read_ns = stats.read_ns - file_start_read_ns_;
        so_far.read_guess_ns = read_guess_ns_;
        if (rates_from_) {
            // Counted from the file's start, like `done`, so that the estimate can set one against
            // the other.
            so_far.done_before_rates = {rates_from_->tck_pulses - file_start_pulses_,
                                        rates_from_->wait_ns - file_start_wait_ns_,
                                        rates_from_->tdo_reads - file_start_reads_};
            so_far.elapsed_before_rates_ns = rates_from_->ns - file_start_ns_;
            so_far.read_before_rates_ns = rates_from_->read_ns - file_start_read_ns_;
        }
        const ProgressFigures estimate = estimate_progress(*work_, so_far);
        fields = {{std::to_string(estimate.percent) + "%"},
                  {"of " + std::to_string(work_->tck_pulses) + " TCK and " + seconds(work_->wait_ns) + " of waits", " ",
                   1},
                  {place_field},
                  {std::to_string(done.tck_pulses) + " TCK", ", ", 2},
                  {seconds(elapsed), ", ", 3},
                  {(estimate.left_ns ? seconds(*estimate.left_ns) : "?") + " left"}};
    } else {
        struct stat info;
        const long position = ftell(file);
        const uint64_t size =
            fstat(fileno(file), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
        // ftell() gives -1 on failure; that counts as nothing read and leaves the time as "?
        // left".
        const uint64_t done = position > 0 ? static_cast<uint64_t>(position) : 0;
        const unsigned percent = size > 0 ? static_cast<unsigned>(done * 100 / size) : 0;
        std::string left = "? left";
        // Assumes the rest plays at the pace so far: 250 of 1000 bytes in 2 s leaves 2 * 750 / 250
        // = 6.0 s. The test rules out a division by zero and a wrapped size - done.
        if (done > 0 && size >= done)
            left = seconds(static_cast<uint64_t>(static_cast<double>(elapsed) * static_cast<double>(size - done) /
                                                 static_cast<double>(done))) +
                   " left";
        fields = {{std::to_string(percent) + "%"},
                  {"of " + std::to_string(size) + " bytes", " ", 1},
                  {place_field},
                  {std::to_string(stats.tck_pulses) + " TCK", ", ", 2},
                  {seconds(elapsed), ", ", 3},
                  {left}};
    }

    const std::string name = player_lower_case(g_pszWatchFile != nullptr ? g_pszWatchFile : "");
    // The player's own lines first, whole.
    fflush(stdout);
    std::vector<ProgressField> shown;
    // An empty field, such as the place where there is no map, would put two separators in a row.
    for (ProgressField &field : fields) {
        if (!field.text.empty())
            shown.push_back(std::move(field));
    }
    // The carriage return goes back over the last draw, and the escape erases what a longer one
    // left behind. With no newline, the cursor stays on the line until clear() or finish() deals
    // with it.
    fprintf(out_, "\r%s\033[K", fit_progress_line(name, shown, width_of(out_)).c_str());
    fflush(out_);
    shown_ = true;
}

void ProgressLine::clear()
{
    // Without a line of its own on show, erasing could wipe text the player has written.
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
    // Makes a second call, such as the destructor's after an explicit one, write nothing.
    shown_ = false;
}

}  // namespace qxb::app
