// SPDX-License-Identifier: Apache-2.0
// The platform calls of the player, answered by the bound port.
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "port/port.h"

namespace {
uint32_t unbound_read(uint32_t)
{
    return 0;
}
void unbound_write(uint32_t, uint32_t) {}
}  // namespace

// Constant-initialised: the player may access registers before any port is bound.
platform_bus_ops platform_bus = {unbound_read, unbound_write};
// Whether the bound port has failed: set by the binding and by the port's fault.
uint8_t platform_board_failure = 0;
// Whether the bound port answers reads late: set with the port's pair of bus functions.
uint8_t platform_reads_late = 0;

namespace qxb::port {

// The virtual pair counts for the bound port only: it goes with the binding.
PortBinding::PortBinding(Port &port) : port_(port), saved_(Port::bound_), saved_ops_(platform_bus)
{
    if (saved_ != nullptr)
        saved_->fold_pair_accesses();
    Port::bound_ = &port;
    port.grant_pair_accesses();
    platform_bus = port.bus_ops();
    platform_reads_late = port.reads_late() ? 1 : 0;
    platform_board_failure = port.failed() ? 1 : 0;
}

PortBinding::~PortBinding()
{
    port_.fold_pair_accesses();
    Port::bound_ = saved_;
    if (saved_ != nullptr)
        saved_->grant_pair_accesses();
    platform_bus = saved_ != nullptr ? saved_->bus_ops() : saved_ops_;
    platform_reads_late = saved_ != nullptr && saved_->reads_late() ? 1 : 0;
    platform_board_failure = saved_ != nullptr && saved_->failed() ? 1 : 0;
}

}  // namespace qxb::port

using qxb::port::bound_port;

// Handles that only say "present"; the board check never looks inside them.
static ::Library *standin_library()
{
    static char token;
    return reinterpret_cast<::Library *>(&token);
}

static ::Interface *standin_interface()
{
    static char token;
    return reinterpret_cast<::Interface *>(&token);
}

static bool has_machine_id()
{
    return bound_port() != nullptr && bound_port()->machine_id().has_value();
}

struct Library *OpenLibrary(const char *, uint32_t)
{
    return has_machine_id() ? standin_library() : nullptr;
}

struct Interface *GetInterface(struct Library *library, const char *, uint32_t, void *)
{
    return library != nullptr ? standin_interface() : nullptr;
}

void GetMachineInfoTags(struct Interface *, uint32_t tag, uint32_t *data, uint32_t)
{
    if (tag == GMIT_Machine && data != nullptr && has_machine_id())
        *data = *bound_port()->machine_id();
}

void MicroDelay(uint32_t microseconds)
{
    if (bound_port() != nullptr) {
        bound_port()->wait_us(microseconds);
        return;
    }
    qxb::port::RealClock clock;
    clock.wait_us(microseconds);
}

// A stream at its end at once: the read end of a pipe whose write end is closed.
static FILE *empty_file()
{
    int ends[2];
    if (pipe(ends) != 0)
        return nullptr;
    close(ends[1]);
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    FILE *file = fdopen(ends[0], "rb");
    if (file == nullptr)
        close(ends[0]);
    return file;
}

static FILE *open_to_play(const char *name)
{
    // A FIFO is never opened, so no writer is waited for; a name that turns into one
    // between the look and the open is caught by the open's own look.
    struct stat st {};
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode))
        return empty_file();
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return empty_file();
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}

FILE *platform_open_file(const char *name)
{
    FILE *file = open_to_play(name);
    if (file != nullptr && bound_port() != nullptr)
        bound_port()->opened(name);
    return file;
}

void platform_console_write(const char *text, size_t length)
{
    if (platform_board_failed() != 0)
        return;
    if (bound_port() != nullptr) {
        bound_port()->before_console();
        if (std::string *capture = bound_port()->console_capture()) {
            capture->append(text, length);
            return;
        }
    }
    fwrite(text, 1, length, stdout);
}

void platform_board_answer(unsigned char *pucSamples, uint32_t uiBits)
{
    if (bound_port() != nullptr)
        bound_port()->answer_reads(pucSamples, uiBits);
}

void platform_board_sync(void)
{
    if (bound_port() != nullptr)
        bound_port()->sync();
}

void platform_end_of_run(void)
{
    if (bound_port() != nullptr)
        bound_port()->end_of_run();
}
