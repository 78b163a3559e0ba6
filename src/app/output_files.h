// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_OUTPUT_FILES_H
#define QXB_APP_OUTPUT_FILES_H

#include <cstddef>
#include <string>
#include <vector>

#include <optional>

#include "common/files.h"
#include "common/output_file.h"

namespace qxb::app {

// The files a run writes (the trace, ...), named by the options that ask for them. They
// are checked against the files the run reads before the port is opened, and opened only
// once everything else (the options, the chain, the port) is known good. Each replaces
// its file only when its writer has finished it (see OutputFile): a refused run, or one
// whose output could not be written, leaves every file as it was.
class OutputFiles {
public:
    // Names the output of `option` (as "--trace").
    void add(std::string option, std::string path);

    // Refuses an output that is one of the files the run reads.
    bool check(const std::vector<std::string> &inputs, std::string &error) const;

    // Opens every output without waiting (a FIFO without a reader is refused); where one
    // cannot be opened, none is and the error names it.
    bool open(std::string &error);

    // The opened file of `option`, for its writer; nothing where it was not named. An option
    // named more than once gives its files one by one, in the order they were added.
    std::optional<OutputFile> take(const std::string &option);
    // The name of the output of `option`, as given.
    const std::string &path(const std::string &option) const;

private:
    struct Output {
        std::string option;
        std::string path;
        std::optional<OutputFile> file;
    };
    // The index of the output of `option`, or the count of outputs.
    size_t find(const std::string &option) const;

    std::vector<Output> outputs_;
};

// The one rule of "the same file", shared with the tools.
using qxb::same_file;

}  // namespace qxb::app

#endif
