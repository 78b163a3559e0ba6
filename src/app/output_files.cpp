// SPDX-License-Identifier: Apache-2.0
#include "app/output_files.h"

namespace qxb::app {

// Only records the pair; nothing is opened before open(). The order of the calls decides which
// file take() hands out first for a repeated option.
void OutputFiles::add(std::string option, std::string path)
{
    outputs_.push_back({std::move(option), std::move(path), std::nullopt});
}

// Stops at the first clash, and leaves the error untouched when there is none.
bool OutputFiles::check(const std::vector<std::string> &inputs, std::string &error) const
{
    for (size_t i = 0; i < outputs_.size(); ++i) {
        const Output &output = outputs_[i];
        for (const std::string &input : inputs) {
            if (same_file(output.path, input)) {
                error = "option " + output.option + ": " + output.path + " is a file this run reads";
                return false;
            }
        }
        // Looking only at earlier outputs compares each pair once and blames the later one: with
        // --trace added before --report on one file, the error is about --report and names --trace
        // as the holder.
        for (size_t j = 0; j < i; ++j) {
            if (same_file(output.path, outputs_[j].path)) {
                error = "option " + output.option + ": " + output.path + " is also the file of " + outputs_[j].option;
                return false;
            }
        }
    }
    return true;
}

bool OutputFiles::open(std::string &error)
{
    for (Output &output : outputs_) {
        output.file = OutputFile::open(output.path, WriteMode::replace, {}, error);
        if (!output.file) {
            // Nothing is replaced before its writer finishes: dropping the others is enough.
            for (Output &o : outputs_)
                o.file.reset();
            return false;
        }
    }
    return true;
}

// A result equal to the count means not found, so test it before indexing. A repeated option gives
// its first entry.
size_t OutputFiles::find(const std::string &option) const
{
    size_t i = 0;
    while (i < outputs_.size() && outputs_[i].option != option)
        ++i;
    return i;
}

std::optional<OutputFile> OutputFiles::take(const std::string &option)
{
    // An option given more than once (--report) hands out its files in the order named.
    for (Output &output : outputs_) {
        if (output.option != option || !output.file)
            continue;
        std::optional<OutputFile> file = std::move(output.file);
        // A moved-from optional still counts as holding a value; without the reset the next call
        // would stop at this entry again.
        output.file.reset();
        return file;
    }
    return std::nullopt;
}

const std::string &OutputFiles::path(const std::string &option) const
{
    // Static, because the returned reference must outlive the call.
    static const std::string none;
    const size_t i = find(option);
    return i < outputs_.size() ? outputs_[i].path : none;
}

}  // namespace qxb::app
