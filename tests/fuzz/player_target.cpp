// SPDX-License-Identifier: Apache-2.0
#include "player_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/run.h"
#include "hardware/hardware.h"
#include "platform/platform.h"
#include "port/port.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::fuzz {

namespace {

// One input file per process, so that parallel workers never share one; in memory where
// the machine has a tmpfs, since it is written for every input. Removed at exit.
class InputFile {
public:
    InputFile()
    {
        dir_ = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir_ += "/qxb-fuzz.XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) {
            perror("qxb fuzz: mkdtemp");
            std::abort();
        }
        path_ = dir_ + "/input.qxb";
    }
    ~InputFile()
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

const std::string &input_path()
{
    static const InputFile file;
    return file.path();
}

// Everything the player carries from one file to the next, and what a run that ended at a
// port fault leaves behind, goes back to its load-time value.
void reset_player()
{
    if (g_pQXBFile != nullptr)
        fclose(g_pQXBFile);
    g_pQXBFile = nullptr;
    scanPlayFreeMem();
    scanPlayRestoreLoadState();
    g_usPreviousSize = 0;
    g_usExpectedCRC = 0;
    g_usCpu_Frequency = 0;
    g_pszFileAsTyped = nullptr;
    ExpansionBase = nullptr;
    IExpansion = nullptr;
}

}  // namespace

int play_as_file(const uint8_t *data, size_t size)
{
    const std::string &path = input_path();
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        perror("qxb fuzz: writing the input");
        std::abort();
    }
    reset_player();
    port::set_port_access_limit(kAccessLimit);
    // The port, the simulated chain and the binding are made anew by every run.
    const int status = app::run_qxb({"qxb", path});
    port::set_port_access_limit(0);
    reset_player();
    return status;
}

bool is_documented_status(int status)
{
    switch (status) {
    case 0:
    case 1:
    case 3:  // the access limit cuts a run off as a port fault
    case 250:
    case 251:
    case 252:
    case 253:
    case 254:
    case 255:
        return true;
    default:
        return false;
    }
}

}  // namespace qxb::fuzz
