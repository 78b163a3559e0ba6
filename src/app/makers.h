// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_APP_MAKERS_H
#define QXB_APP_MAKERS_H

#include <optional>
#include <string_view>

namespace qxb::app {

// The maker of an IDCODE's 11-bit manufacturer code (bits 1 to 11: the number of JEDEC
// continuation codes, then the 7-bit code on that bank), or nothing for a code the table
// does not hold.
std::optional<std::string_view> maker_name(unsigned code);

}  // namespace qxb::app

#endif
