// SPDX-License-Identifier: Apache-2.0
// Program entry of the host build.
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char *argv[])
{
    return qxb::app::run_qxb(std::vector<std::string>(argv, argv + argc));
}
