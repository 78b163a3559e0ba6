// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_REPORT_MARKUP_H
#define QXB_REPORT_MARKUP_H

#include <string>
#include <string_view>

namespace qxb::report {

// Text from outside (file names, SVF statements, messages) for XML and HTML, in content and
// in quoted attributes: & < > " ' as references, bytes that are not UTF-8 as U+FFFD, and
// control characters that XML 1.0 cannot hold (all below 0x20 but tab, line feed and
// carriage return; DEL) as "\xNN".
std::string escaped(std::string_view text);

}  // namespace qxb::report

#endif
