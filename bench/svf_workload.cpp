// SPDX-License-Identifier: Apache-2.0
// Writes an SVF file with one long SDR to standard output, for bench/svf_memory.sh:
//
//   qxb_svf_workload SHAPE BITS
//
//   send     TDI of random digits
//   compare  TDI and TDO of random digits
//   verify   as one vendor writes a verify: TDI of zeros, SMASK and MASK of ones, all
//            written out, and TDO of random digits
//   masked   TDI, TDO and MASK of random digits
//
// Values are written 80 digits a line, as vendor tools write them; BITS is a multiple of 4.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

void value(std::FILE *out, const char *key, unsigned long long digits, std::mt19937 *rng, char digit)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::fprintf(out, " %s (", key);
    std::string line;
    for (unsigned long long d = 0; d < digits; ++d) {
        line.push_back(rng != nullptr ? kHex[(*rng)() % 16] : digit);
        if (line.size() == 80 || d + 1 == digits) {
            std::fprintf(out, "\n%s", line.c_str());
            line.clear();
        }
    }
    std::fprintf(out, ")");
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qxb_svf_workload send|compare|verify|masked BITS\n");
        return 2;
    }
    const std::string shape = argv[1];
    const unsigned long long bits = std::strtoull(argv[2], nullptr, 10);
    if (bits == 0 || bits % 4 != 0 ||
        (shape != "send" && shape != "compare" && shape != "verify" && shape != "masked")) {
        std::fprintf(stderr, "qxb_svf_workload: unknown shape or BITS not a multiple of 4\n");
        return 2;
    }
    const unsigned long long digits = bits / 4;
    std::mt19937 rng(7);
    std::FILE *out = stdout;
    std::fprintf(out, "SIR 8 TDI (10);\nSDR %llu", bits);
    if (shape == "verify") {
        value(out, "TDI", digits, nullptr, '0');
        value(out, "SMASK", digits, nullptr, 'F');
        value(out, "TDO", digits, &rng, 0);
        value(out, "MASK", digits, nullptr, 'F');
    } else {
        value(out, "TDI", digits, &rng, 0);
        if (shape != "send")
            value(out, "TDO", digits, &rng, 0);
        if (shape == "masked")
            value(out, "MASK", digits, &rng, 0);
    }
    std::fprintf(out, ";\n");
    return std::fflush(out) == 0 ? 0 : 1;
}
