// SPDX-License-Identifier: Apache-2.0
// Program entry of the host build.
#include <string>
#include <vector>

#include "app/run.h"
#include "common/standard_streams.h"

int main(int argc, char *argv[])
{
    qxb::prepare_standard_streams();
    return qxb::app::run_qxb(std::vector<std::string>(argv, argv + argc));
}
