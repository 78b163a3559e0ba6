// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of one parser's target; QXB_FUZZ_CHECK names its check.
#include <cstdio>
#include <cstdlib>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string fault = qxb::fuzz::QXB_FUZZ_CHECK(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "qxb fuzz: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
