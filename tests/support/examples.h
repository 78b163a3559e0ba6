// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TEST_EXAMPLES_H
#define QXB_TEST_EXAMPLES_H

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qxb::test {

// The example files (*.qxb of QXB_EXAMPLES_DIR, which the test's target defines), in name order.
inline std::vector<std::filesystem::path> example_files()
{
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(QXB_EXAMPLES_DIR))
        if (entry.path().extension() == ".qxb")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The --chain option of an example that has a chain file beside it (FILE.json), else none.
inline std::vector<std::string> example_chain_args(const std::filesystem::path &file)
{
    std::filesystem::path chain = file;
    chain.replace_extension(".json");
    if (!std::filesystem::exists(chain))
        return {};
    return {"--chain=" + chain.string()};
}

}  // namespace qxb::test

#endif
