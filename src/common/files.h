#ifndef QXB_COMMON_FILES_H
#define QXB_COMMON_FILES_H

#include <filesystem>
#include <string>
#include <system_error>

namespace qxb {

// Whether two names reach the same file: the same existing file (links included), or
// the same path once made absolute and normal where it does not exist yet.
inline bool same_file(const std::string &a, const std::string &b)
{
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    const std::filesystem::path canonical_a = std::filesystem::weakly_canonical(a, error);
    if (error)
        return false;
    const std::filesystem::path canonical_b = std::filesystem::weakly_canonical(b, error);
    return !error && canonical_a == canonical_b;
}

}  // namespace qxb

#endif
