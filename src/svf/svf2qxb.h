// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_SVF2QXB_H
#define QXB_SVF_SVF2QXB_H

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "svf/compiler.h"

namespace qxb::svf {

struct Options {
    bool compressed = true;          // every field in its shortest encoding; else UNCOMPRESSED
    bool text = false;               // the qxbasm text form instead of the bytes
    std::optional<Padding> padding;  // aimed at one device of a chain
};

// The input is opened afresh (InputOpener): it is read twice, once for the longest shift
// (MAXSIZE comes first in the file) and once to write, and the digits of long values are
// read back from it once more as their pieces are written.

// Compiles the SVF into `out` (seekable for the binary form). Warnings go to `warn`,
// once; progress gets the fraction done, 0 to 1; `map`, if given, gets the place of every
// command of the binary form (not its end: the output's sum is the caller's). Throws
// SourceError, or InputChanged where the input is not the same from one pass to the next;
// `out` then holds a part and must be thrown away.
Summary compile(const InputOpener &open, std::ostream &out, const Options &options, const WarningHandler &warn,
                const std::function<void(double)> &progress = {}, bytecode::SourceMapWriter *map = nullptr);

// The same for SVF held in memory; the bytes of the file or its text.
std::string compile_string(std::string_view svf, const Options &options, std::vector<Warning> *warnings = nullptr);

}  // namespace qxb::svf

#endif
