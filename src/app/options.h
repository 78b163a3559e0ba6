#ifndef QXB_APP_OPTIONS_H
#define QXB_APP_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxb::host {

// The host build's own options, taken out of the command line before the player sees it.
struct HostOptions {
    std::string port = "virtual";
    std::optional<std::string> chain_file;
    std::optional<std::string> trace_file;
    uint32_t machine_id = 4;
    bool stats = false;
    bool help = false;
    // The program name and every argument that is not an extension option, in order.
    std::vector<std::string> player_args;
};

struct OptionsResult {
    std::optional<HostOptions> options;
    std::string error;
};

OptionsResult parse_host_options(const std::vector<std::string> &args);

const char *host_help_text();

}  // namespace qxb::host

#endif
