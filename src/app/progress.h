// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_PROGRESS_H
#define QXB_APP_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/file_work.h"
#include "app/svf_places.h"
#include "port/port.h"

namespace qxb::app {

// A figure of the progress line, with the separator before it and the rank in which it is
// dropped where the line does not fit (1 first; 0 never).
struct ProgressField {
    std::string text;
    const char *separator = ", ";
    int drop_rank = 0;
};

// "NAME: " and the fields, in at most `width` - 1 columns (the last column of a terminal
// would wrap on some): the fields of rank 1, 2, ... dropped until it fits, then the name
// cut from its start, then the line cut. A width of 0 is no limit.
std::string fit_progress_line(const std::string &name, const std::vector<ProgressField> &fields, std::size_t width);

// The one-line progress display on standard error: the file, the share of its time that
// has passed, the TCK pulses and waits it holds, the pulses so far, the port's time in this
// file and an estimate of the time left, from the pulses, reads and waits still ahead (counted by
// a dry run of the file before it plays; where that pass does not end in time, from the
// share of the file's bytes read). Redrawn at the start of a command, at most ten times a
// second; cleared before the player writes to the console, so that its output keeps whole
// lines. On a terminal it fits the terminal's width as it is at each draw.
class ProgressLine {
public:
    // Draws on `out` for the lifetime of this object; one at a time.
    ProgressLine(port::Port &port, FILE *out);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Ends the display: a line still shown is ended by a newline.
    void finish();

    // How long the pass that counts a file's work may take, and the least time between two
    // draws (tests draw at every command).
    static void set_counting_budget(std::chrono::milliseconds budget);
    static void set_redraw_interval(std::chrono::milliseconds interval);
    // Shows the SVF line of the command too, where the file has a map.
    void show_places(SvfPlaces *places) { places_ = places; }

private:
    static void on_command();
    static void on_file(const char *name);
    void start_file(const port::PortStats &stats);
    void update();
    void clear();

    port::Port &port_;
    FILE *out_;
    SvfPlaces *places_ = nullptr;
    bool shown_ = false;
    bool drawn_once_ = false;
    std::chrono::steady_clock::time_point last_draw_;
    const void *file_ = nullptr;
    uint64_t file_start_ns_ = 0;
    // The port's figures as the file began, and the file's work where it was counted.
    uint64_t file_start_pulses_ = 0;
    uint64_t file_start_wait_ns_ = 0;
    uint64_t file_start_reads_ = 0;
    uint64_t file_start_read_ns_ = 0;
    // What a read costs until the file's first: the run's reads so far, else the port's
    // timed one.
    std::optional<uint64_t> read_guess_ns_;
    std::optional<FileWork> work_;
    // Where time is real, opening a file (its header, the moves into Test-Logic-Reset) takes
    // time that is no measure of its work ahead: the rates are taken from its first command
    // on, where the port's figures were these.
    bool time_is_real_;
    std::optional<port::PortStats> rates_from_;
};

}  // namespace qxb::app

#endif
