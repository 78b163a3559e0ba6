// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_STANDARD_STREAMS_H
#define QXB_COMMON_STANDARD_STREAMS_H

namespace qxb {

// The first call of every program, against how it may have been started:
//   - a standard descriptor (0, 1 or 2) that is closed gets /dev/null, so that no file the
//     program opens takes its number and, with it, the program's own output or messages;
//   - SIGPIPE is ignored: a write to a reader that has gone fails with EPIPE, which the
//     program reports, instead of ending it without a word.
void prepare_standard_streams();

}  // namespace qxb

#endif
