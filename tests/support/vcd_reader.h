// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TEST_VCD_READER_H
#define QXB_TEST_VCD_READER_H

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qxb::test {

struct VcdChange {
    uint64_t time;
    std::string wire;
    bool level;
};

// The changes of a trace after its $dumpvars, by wire name; the last #time line in `end`.
struct VcdFile {
    std::vector<VcdChange> changes;
    std::map<std::string, bool> initial;
    uint64_t end = 0;
};

// Reads line by line and looks at the first word only, so the $end that closes a $var on its own
// line does not end the dump. A scalar change is its level joined to the wire's id: with `$var
// wire 1 ! tck $end` read before, `1!` sets tck high. Values other than 0 and 1, and ids without a
// $var, are skipped. A file that cannot be opened gives an empty trace with `end` 0.
inline VcdFile read_vcd(const std::string &path)
{
    VcdFile vcd;
    std::ifstream in(path);
    std::map<std::string, std::string> names;
    std::string line;
    uint64_t time = 0;
    bool dumping = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            names[id] = name;
        } else if (first == "$dumpvars") {
            dumping = true;
        } else if (first == "$end") {
            dumping = false;
        } else if (!first.empty() && first[0] == '#') {
            time = std::stoull(first.substr(1));
            vcd.end = time;
        } else if (!first.empty() && (first[0] == '0' || first[0] == '1') && names.count(first.substr(1))) {
            const std::string &wire = names[first.substr(1)];
            // Levels inside $dumpvars are the state at the start, not changes, and are kept apart.
            if (dumping)
                vcd.initial[wire] = first[0] == '1';
            else
                vcd.changes.push_back({time, wire, first[0] == '1'});
        }
    }
    return vcd;
}

}  // namespace qxb::test

#endif
