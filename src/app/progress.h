#ifndef QXB_APP_PROGRESS_H
#define QXB_APP_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

#include "app/svf_places.h"
#include "port/port.h"

namespace qxb::app {

// The one-line progress display on standard error: the file, the share of its bytes
// played, the TCK pulses, the port's time in this file and an estimate of the time left.
// Redrawn at the start of a command, at most ten times a second; cleared before the
// player writes to the console, so that its output keeps whole lines.
class ProgressLine {
public:
    // Draws on `out` for the lifetime of this object; one at a time.
    ProgressLine(port::Port &port, FILE *out);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Ends the display: a line still shown is ended by a newline.
    void finish();

    // Shows the SVF line of the command too, where the file has a map.
    void show_places(SvfPlaces *places) { places_ = places; }

private:
    static void on_command();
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
};

}  // namespace qxb::app

#endif
