// SPDX-License-Identifier: Apache-2.0
#include "app/svf_places.h"

#include <sys/stat.h>

#include "app/options.h"
#include "scanplay_core/watch.h"

namespace qxb::app {

std::string opened_file_name(const std::string &typed)
{
    // Asked of the name, never by opening it: a FIFO would keep the open waiting.
    const std::string lower = player_lower_case(typed);
    struct stat info;
    return stat(lower.c_str(), &info) == 0 ? lower : typed;
}

std::string SvfPlaces::current(bool column)
{
    if (g_pszWatchFile == nullptr || g_uiWatchCommands == 0 || g_ucWatchFileEnded)
        return "";
    if (g_pszWatchFile != file_) {
        file_ = g_pszWatchFile;
        lookup_ = bytecode::find_map(opened_file_name(g_pszWatchFile));
    }
    if (!lookup_.map)
        return "";
    return lookup_.map->place(g_uiWatchCommand, column);
}

}  // namespace qxb::app
