// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_VCD_TRACE_H
#define QXB_SIM_VCD_TRACE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/output_file.h"

namespace qxb::sim {

// A Value Change Dump of the four JTAG lines, in nanoseconds. All four start at 1, the
// level of a line that nothing drives.
class VcdTrace {
public:
    // Opens the file (it takes the trace whole when finished: see OutputFile) and writes
    // the header; on failure returns nothing and sets `error` to a message naming the file.
    static std::optional<VcdTrace> open(const std::string &path, std::string &error);
    // Writes the trace to a file opened for it.
    static VcdTrace write_to(OutputFile file);

    VcdTrace(VcdTrace &&other) noexcept;
    VcdTrace &operator=(VcdTrace &&other) noexcept;
    VcdTrace(const VcdTrace &) = delete;
    VcdTrace &operator=(const VcdTrace &) = delete;
    // Finishes the trace if finish() was not called.
    ~VcdTrace();

    // Levels of the lines at `time_ns`; only changes are written. A time before the last
    // one is taken as the last one. Ignored after finish().
    void record(uint64_t time_ns, bool tck, bool tms, bool tdi, bool tdo);

    // Ends the trace at `end_time_ns`, or just after the last change where that is not
    // later (readers drop changes that stand at the last time), and closes the file.
    // Returns false if any part could not be written; error() then names the fault.
    bool finish(uint64_t end_time_ns);

    const std::string &error() const { return error_; }

private:
    explicit VcdTrace(OutputFile file);

    void write_time(uint64_t time_ns);
    void write_change(bool level, char id);
    void write_out();

    std::optional<OutputFile> file_;
    std::string path_;
    std::string buffer_;
    std::string error_;
    uint64_t last_time_ = 0;  // of the last #time line
    bool levels_[4] = {true, true, true, true};
};

}  // namespace qxb::sim

#endif
