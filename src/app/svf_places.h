// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_SVF_PLACES_H
#define QXB_APP_SVF_PLACES_H

#include <string>

#include "bytecode/source_map.h"

namespace qxb::app {

// The SVF places of the commands the player plays, from the map that svf2qxb wrote beside
// the file (a map of another file is not used). Needs the player to note its commands'
// offsets (WATCH_OFFSETS or WATCH_EXPLAIN).
class SvfPlaces {
public:
    // "design.svf:388" (with ":1" for the column where asked) of the current command, or ""
    // where the file has no map of its own or the command no SVF statement.
    std::string current(bool column = false);

private:
    const void *file_ = nullptr;  // the player's name of the file the map is of
    bytecode::MapLookup lookup_;
};

}  // namespace qxb::app

#endif
