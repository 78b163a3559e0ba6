// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FUZZ_TARGETS_H
#define QXB_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxb::fuzz {

// One input through one parser, checked beyond what the sanitizers see. Returns what is
// wrong with the result, or "" when nothing is. The fuzz entry aborts on a non-empty
// answer; the tests replay every kept input through the same function.
using Check = std::string (*)(const uint8_t *data, size_t size);

// The SVF compiler on the input as an SVF file.
std::string check_svf(const uint8_t *data, size_t size);
// qxbasm's parser on the input as the text form.
std::string check_text_form(const uint8_t *data, size_t size);
// The chain file reader on the input as a chain file, and the chain it builds.
std::string check_chain_file(const uint8_t *data, size_t size);
// The FTDI port's reader on the input as an OpenOCD interface file.
std::string check_adapter_file(const uint8_t *data, size_t size);
// qxbsim's protocol handling on the input as what its clients send.
std::string check_rbb_stream(const uint8_t *data, size_t size);

}  // namespace qxb::fuzz

#endif
