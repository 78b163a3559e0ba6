// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_OWNED_FILE_H
#define QXB_COMMON_OWNED_FILE_H

#include <cstdio>
#include <memory>

namespace qxb {

// A stdio stream closed when its owner goes. A writer that must know whether the last
// of its data reached the file closes it itself: std::fclose(file.release()).
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace qxb

#endif
