// SPDX-License-Identifier: Apache-2.0
#include "scanplay_ui/scanplay_ui.h"

/* The constant tables of the file run, apart from it so that the tools read them too. */
const char *const g_szSupportedVersions[5] = {
    "__QXB2.0",
    "__QXB3.0",
    "____12.0",
    "____12.1",
    nullptr,
};

const char *const pszErrorMessage[7] = {
    "pass",
    "verification fail",
    "can't find the file",
    "wrong file type",
    "file error",
    "option error",
    "crc verification error",
};
