// SPDX-License-Identifier: Apache-2.0
#include "app/svf_places.h"

#include "common/files.h"
#include "scanplay_core/watch.h"

namespace qxb::app {

std::string SvfPlaces::current(bool column)
{
    if (g_pszWatchFile == nullptr || g_uiWatchCommands == 0 || g_ucWatchFileEnded)
        return "";
    // The lookup is kept until the player's file name pointer changes. The addresses are compared,
    // not the text, so repeated calls within one file do not search for the map again.
    if (g_pszWatchFile != file_) {
        file_ = g_pszWatchFile;
        lookup_ = bytecode::find_map(opened_name(g_pszWatchFile));
    }
    if (!lookup_.map)
        return "";
    return lookup_.map->place(g_uiWatchCommand, column);
}

}  // namespace qxb::app
