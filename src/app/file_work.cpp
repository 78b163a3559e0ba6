// SPDX-License-Identifier: Apache-2.0
#include "app/file_work.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "app/dry_run.h"
#include "gpio/gpio.h"
#include "port/boards.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"
#include "sim/chain_config.h"

namespace qxb::app {

namespace {

// The child: the file played through with nothing shown, its work written to `out`.
[[noreturn]] void count_in_child(const char *name, int out, unsigned seconds)
{
    // Should the parent stop waiting, the pass stops too.
    alarm(seconds);
    // The child inherits the parent's standard output and error, so without this the player's
    // messages would appear once for the dry pass and again for the real run.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // This clears the child's copy only. After fork the parent's watch flags are separate memory
    // and keep their value.
    g_ucScanPlayWatch = 0;
    sim::AnsweringLines *lines = nullptr;
    FileWork work;
    std::unique_ptr<port::Port> port = port::answering_port(sim::builtin_chain(), 4u, nullptr, lines);
    {
        // The inner block ends the binding first and then the dry run, both while the port they
        // refer to still exists.
        DryRun dry(*lines, DryRunAnswer::fresh);
        port::PortBinding binding(*port);
        // The pins as the player's start-up leaves them.
        gpio_config(GPIO_PIN_TDI, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
        gpio_config(GPIO_PIN_TCK, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
        gpio_config(GPIO_PIN_TMS, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
        gpio_config(GPIO_PIN_TDO, GPIO_IN, GPIO_SEL, GPIO_OUT_1);
        // The work is the difference of two readings, so the pin set-up above is not counted as
        // the file's.
        const port::PortStats before = port->stats();
        scanPlay(name);
        const port::PortStats after = port->stats();
        work.tck_pulses = after.tck_pulses - before.tck_pulses;
        work.wait_ns = after.wait_ns - before.wait_ns;
        work.tdo_reads = after.tdo_reads - before.tdo_reads;
    }
    char text[96];
    // One line of three decimal numbers, in the order the parent's sscanf reads them. Three 64-bit
    // values need at most 64 bytes with the separators and the ending zero, so the buffer holds
    // them.
    const int size = snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", work.tck_pulses, work.wait_ns,
                              work.tdo_reads);
    // A failed port or a short write makes the exit status 1, and the parent then discards the
    // count.
    const bool ok = !port->failed() && size > 0 && write(out, text, static_cast<size_t>(size)) == size;
    // Nothing of the parent's (its buffered output, its files) is flushed or closed here.
    _exit(ok ? 0 : 1);
}

}  // namespace

// The parent reads the child's pipe until it closes or the budget runs out, then reaps the child
// in either case. A result needs a closed pipe, a normal exit with status 0 and three readable
// numbers.
std::optional<FileWork> count_file_work(const char *name, std::chrono::milliseconds budget)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        // The alarm is set later than the parent's own deadline, so it matters only when the
        // parent is gone: a budget of 1500 ms gives 3 seconds.
        count_in_child(name, pipe_ends[1], static_cast<unsigned>(budget.count() / 1000 + 2));
    }
    // The pipe reports its end only when every write end is closed. Were this one left open, the
    // loop below would wait out the whole budget.
    close(pipe_ends[1]);

    std::string text;
    const auto until = std::chrono::steady_clock::now() + budget;
    bool ended = false;
    while (!ended) {
        // The time left is worked out anew on each turn, so signals and partial reads can't
        // stretch the budget.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{pipe_ends[0], POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        char buffer[64];
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ended = true;
        else
            text.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_ends[0]);
    // Without the kill, waitpid would block for as long as the child still plays. The child is not
    // yet reaped, so its process id can't have passed to another process.
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    FileWork work;
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        sscanf(text.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64, &work.tck_pulses, &work.wait_ns, &work.tdo_reads) != 3)
        return std::nullopt;
    return work;
}

// Example without waits or reads: 250 of 1000 pulses done in 1000000 ns make 4000 ns each, so 750
// pulses ahead leave 3000000 ns, and 25 percent has passed.
ProgressFigures estimate_progress(const FileWork &total, const FileSoFar &so_far)
{
    const FileWork &done = so_far.done;
    // The dry pass and the real run may differ, so a part larger than the whole gives 0 instead of
    // wrapping to a huge number.
    const auto ahead = [](uint64_t whole, uint64_t part) {
        return whole > part ? whole - part : 0;
    };
    const uint64_t pulses_ahead = ahead(total.tck_pulses, done.tck_pulses);
    const uint64_t waits_ahead = ahead(total.wait_ns, done.wait_ns);
    const uint64_t reads_ahead = ahead(total.tdo_reads, done.tdo_reads);
    // What the rates are measured on.
    const FileWork &before = so_far.done_before_rates;
    const uint64_t pulses = ahead(done.tck_pulses, before.tck_pulses);
    const uint64_t reads = ahead(done.tdo_reads, before.tdo_reads);
    const uint64_t waited = ahead(done.wait_ns, before.wait_ns);
    const uint64_t read_time = ahead(so_far.read_ns, so_far.read_before_rates_ns);
    const uint64_t time = ahead(so_far.elapsed_ns, so_far.elapsed_before_rates_ns);
    ProgressFigures figures;
    // Without a pulse to measure there is no rate, so the figures go back with 0 percent and no
    // time left.
    if (pulses_ahead > 0 && pulses == 0)
        return figures;
    // A measured cost per read comes first, then the guess. With neither, reads still ahead make
    // the time left unknown, while with none ahead the cost stays 0 and does no harm.
    double per_read = 0;
    if (reads > 0)
        per_read = static_cast<double>(read_time) / static_cast<double>(reads);
    else if (reads_ahead > 0 && !so_far.read_guess_ns)
        return figures;
    else if (so_far.read_guess_ns)
        per_read = static_cast<double>(*so_far.read_guess_ns);
    const uint64_t pulse_time = ahead(ahead(time, waited), read_time);
    const double per_pulse = pulses > 0 ? static_cast<double>(pulse_time) / static_cast<double>(pulses) : 0;
    const double left = per_pulse * static_cast<double>(pulses_ahead) + per_read * static_cast<double>(reads_ahead) +
                        static_cast<double>(waits_ahead);
    figures.left_ns = static_cast<uint64_t>(left);
    const double elapsed = static_cast<double>(so_far.elapsed_ns);
    const double whole = elapsed + left;
    // The division rounds down, so 100 appears only when nothing is left or the rest is too small
    // to count. A file with no elapsed time and no work ahead counts as done.
    figures.percent = whole > 0 ? static_cast<unsigned>(elapsed * 100.0 / whole) : 100u;
    return figures;
}

}  // namespace qxb::app
