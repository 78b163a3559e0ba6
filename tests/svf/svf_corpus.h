// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TESTS_SVF_CORPUS_H
#define QXB_TESTS_SVF_CORPUS_H

#include <filesystem>
#include <string>

// The vendor SVF files stay outside the tree, in QXB_SVF_CORPUS_DIR (the build's
// QXB_SVF_CORPUS); the tests that read them are skipped where the folder is missing.
namespace qxb::test {

inline bool svf_corpus_present()
{
    return std::filesystem::is_directory(QXB_SVF_CORPUS_DIR);
}

inline std::string svf_corpus_missing()
{
    return std::string("no vendor SVF files: put them in ") + QXB_SVF_CORPUS_DIR +
           " (shared/svf beside the project's folder) or configure with -DQXB_SVF_CORPUS=<folder>";
}

}  // namespace qxb::test

#endif
