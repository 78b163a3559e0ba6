// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_FILES_H
#define QXB_COMMON_FILES_H

#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace qxb {

// The name made absolute with every link and dot resolved as far as the name exists.
inline std::filesystem::path resolved_path(const std::string &name)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error)
        return name;
    const std::filesystem::path path = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : path;
}

// Whether two names are one file: the same device and inode where both exist; the same
// path once made absolute and resolved where neither does (an output created under the
// name would be the input); never where only one exists.
inline bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa {};
    struct stat sb {};
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_exists || b_exists)
        return false;
    return resolved_path(a) == resolved_path(b);
}

// The name with its ASCII capitals made small, as the player does before it opens a file.
inline std::string lower_case_name(std::string name)
{
    for (char &c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

// The file the player opens for the name as typed: the lower-cased name where it exists.
// Asked of the name, never by opening it: a FIFO would keep the open waiting.
inline std::string opened_name(const std::string &typed)
{
    const std::string lower = lower_case_name(typed);
    struct stat info {};
    return ::stat(lower.c_str(), &info) == 0 ? lower : typed;
}

}  // namespace qxb

#endif
