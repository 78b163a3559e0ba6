// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry: the whole player on one file, through the command line's own entry.
#include <cstdio>
#include <cstdlib>

#include "player_target.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The player prints to standard output; libFuzzer reports on standard error.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int status = qxb::fuzz::play_as_file(data, size);
    if (!qxb::fuzz::is_documented_status(status)) {
        fprintf(stderr, "qxb fuzz: undocumented exit status %d\n", status);
        std::abort();
    }
    return 0;
}
