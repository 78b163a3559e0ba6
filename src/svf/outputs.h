// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_OUTPUTS_H
#define QXB_SVF_OUTPUTS_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bytecode/source_map.h"
#include "common/output_file.h"

namespace qxb::svf {

// What svf2qxb writes: the output, and beside the bytes their source map (OUT.map). Both
// take their names only once all is written, the map first, so that a failure leaves
// neither new file. With no map asked for, a map of the output as it was goes at the
// commit; any other file under that name stays, with a warning.
class CompileOutputs {
public:
    struct Request {
        std::string output;              // "-": standard output (the text form only)
        std::vector<std::string> reads;  // the files the run reads
        std::string source;              // the SVF file, as the map names it
        bool text = false;
        bool map = true;
    };
    using Warn = std::function<void(const std::string &)>;

    // Nothing, with "NAME: message" in `error`, where an output is refused.
    static std::optional<CompileOutputs> open(const Request &request, std::string &error, const Warn &warn);

    std::ostream &stream() { return out_->stream(); }
    const std::string &name() const { return out_->name(); }
    // Where the commands' places go; null when no map is written.
    bytecode::SourceMapWriter *map_writer() { return writer_ ? &*writer_ : nullptr; }

    // False, with the reason in `error`, where a file could not be written: neither new file
    // is left, the old output stays, and so does its old map unless the output failed only
    // after the map had taken its name.
    bool commit(std::string &error);

private:
    CompileOutputs() = default;

    std::optional<OutputFile> out_;
    std::string map_file_;
    std::optional<OutputFile> map_out_;
    std::optional<bytecode::SourceMapWriter> writer_;  // writes to map_out_
    // The stale map to remove at the commit, known by its device and inode.
    std::optional<std::pair<dev_t, ino_t>> stale_map_;
    Warn warn_;
};

}  // namespace qxb::svf

#endif
