// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpio/gpio.h"
#include "hardware/hardware.h"
#include "platform/platform.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"

/* Found by the platform's version tool; never printed. */
static const char s_szVersion[] = "\0$VER: QXB12 for AmigaOS 1.0 (24.03.2012)";
// Steps over the leading NUL so that the string begins at its $VER: tag.
const char *VerStr = s_szVersion + 1;

struct Library *ExpansionBase = nullptr;
struct Interface *IExpansion = nullptr;

void qxb_out_char(unsigned char charOut)
{
    const char c = static_cast<char>(charOut);
    platform_console_write(&c, 1);
}

void qxb_out_hex(unsigned char hexOut)
{
    char szHex[3];
    // Two digits and the NUL fill the array exactly; 5 is printed as 05.
    snprintf(szHex, sizeof szHex, "%.2X", static_cast<unsigned int>(hexOut));
    platform_console_write(szHex, 2);
}

void qxb_out_string(const char *stringOut)
{
    if (stringOut != nullptr)
        platform_console_write(stringOut, strlen(stringOut));
}

/* Lower-cases letters A to Z only, as the file names are shown and opened. */
static void lowerCopy(char *pszTarget, const char *pszSource)
{
    // The target needs room for the source and its NUL; qxb_main sizes its buffer by the longest
    // argument.
    size_t i;
    for (i = 0; pszSource[i] != '\0'; i++) {
        const char c = pszSource[i];
        pszTarget[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    pszTarget[i] = '\0';
}

/* Reads a decimal number the way atoi does, without its overflow: the low 16 bits and
 * whether the number is greater than zero. */
static void parseFrequency(const char *pszValue, uint16_t *pusLow16, int *piPositive)
{
    const char *p = pszValue;
    int iNegative = 0;
    int iNonZero = 0;
    uint32_t uiLow = 0;

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    if (*p == '+' || *p == '-') {
        iNegative = *p == '-';
        p++;
    }
    for (; *p >= '0' && *p <= '9'; p++) {
        // Masking after each digit keeps the low 16 bits exact for input of any length. For
        // "65537" the step 6553 * 10 + 7 leaves 1. iNonZero is tracked apart because "65536"
        // leaves 0 and is still greater than zero.
        uiLow = (uiLow * 10u + static_cast<uint32_t>(*p - '0')) & 0xFFFFu;
        if (*p != '0')
            iNonZero = 1;
    }
    // Two's complement in 16 bits: "-1" gives 0xFFFF, and *piPositive is 0.
    if (iNegative)
        uiLow = (0x10000u - uiLow) & 0xFFFFu;
    *pusLow16 = static_cast<uint16_t>(uiLow);
    *piPositive = iNonZero && !iNegative;
}

static void printBanner(void)
{
    qxb_out_string("                 The QXB Project\n");
    qxb_out_string("\n");
    qxb_out_string("             QXB Player(TM) V12.2");
    qxb_out_string(" Copyright (C) 2012-2026 The QXB Project\n");
    qxb_out_string("\nFor daisy chain programming of all in-system programmable devices\n\n");
}

static void printUsage(void)
{
    qxb_out_string("\nUsage: qxb [option] qxb_file [qxb_file]\n");
    qxb_out_string("Example: qxb qxb_file1.qxb qxb_file2.qxb\n");
    qxb_out_string("\t qxb -c\n");
    qxb_out_string("\t qxb -c qxb_file1.qxb qxb_file2.qxb\n");
    qxb_out_string("option   -c:   do the calibration.\n");
    qxb_out_string("\n\n");
    qxb_out_string("\n\n");
}

void qxb_out_checksum(void)
{
    char szChecksum[256];
    snprintf(szChecksum, sizeof szChecksum, "Data Checksum: %.4X\n\n",
             static_cast<unsigned int>(g_usChecksum & 0xFFFFu));
    qxb_out_string(szChecksum);
    // Cleared once shown, so the test at the end of qxb_main does not print the same sum twice.
    g_usChecksum = 0;
}

// Goes through the arguments twice: the first pass checks them all and sets the frequency, the
// second plays the files in order until one fails. Returns 1 for a wrong board or wrong usage, -5
// for a bad frequency, otherwise the code of the last scanPlay call, or 0 if no file was played.
int qxb_main(int argc, char *argv[])
{
    char szExtension[5] = {0};
    unsigned int iCommandLineIndex = 0;
    int16_t siRetCode = 0;
    int16_t sicalibrate = 0;
    uint32_t machine_id = 0;
    // With the NUL added below, the buffer has at least 300 bytes.
    size_t uiLongest = 299;

    /* The working copy is as long as the longest argument, never a fixed 300 bytes. */
    for (int i = 1; i < argc; i++) {
        const size_t uiLength = strlen(argv[i]);
        if (uiLength > uiLongest)
            uiLongest = uiLength;
    }
    std::vector<char> aszCommandLineArg(uiLongest + 1, '\0');
    char *const szCommandLineArg = aszCommandLineArg.data();

    ExpansionBase = OpenLibrary("expansion.library", 50);
    if (ExpansionBase != nullptr)
        IExpansion = GetInterface(ExpansionBase, "main", 1, nullptr);
    // The board check is made only if both the library and its interface were opened; otherwise
    // the run goes on without it.
    if (ExpansionBase != nullptr && IExpansion != nullptr) {
        // Starting from 0 means that a query which writes nothing is refused like a wrong board.
        machine_id = 0;
        GetMachineInfoTags(IExpansion, GMIT_Machine, &machine_id, TAG_DONE);
        if (machine_id != 4) {
            qxb_out_string("Not running on a Orvik board, exit...\n");
            return 1;
        }
    }

    // The pins are set up before the arguments are looked at, so even a usage error leaves them
    // configured.
    gpio_config(GPIO_PIN_TDI, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TCK, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TMS, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TDO, GPIO_IN, GPIO_SEL, GPIO_OUT_1);

    g_usChecksum = 0;
    g_uiChecksumIndex = 0;

    printBanner();

    if (argc < 2) {
        printUsage();
        return 1;
    }

    /* Every argument is checked before anything is played. */
    for (iCommandLineIndex = 1; iCommandLineIndex < static_cast<unsigned int>(argc); iCommandLineIndex++) {
        // Lower-casing first lets -C, -F and .QXB be accepted as well.
        lowerCopy(szCommandLineArg, argv[iCommandLineIndex]);
        if (strcmp(szCommandLineArg, "-c") == 0) {
            if (iCommandLineIndex == 1) {
                sicalibrate = 1;
            } else {
                qxb_out_string("Error: calibrate option -c must be the first argument\n\n");
                    return 1;
            }
        } else if (strcmp(szCommandLineArg, "-f") == 0) {
            uint16_t usFrequency;
            int iPositive;
            char szFrequency[64];

            if (iCommandLineIndex + 1 >= static_cast<unsigned int>(argc)) {
                qxb_out_string("Error: frequency value not given\n\n");
                    return -5;
            }
            // Moves on to the value so that it is not tested as a file name. The whole first pass
            // runs before anything is played, so with several -f options the last value replaces
            // the earlier ones for all files.
            iCommandLineIndex++;
            parseFrequency(argv[iCommandLineIndex], &usFrequency, &iPositive);
            g_usCpu_Frequency = usFrequency;
            // The second test catches values such as 65536, which are positive but have no low 16
            // bits set.
            if (!iPositive || g_usCpu_Frequency == 0) {
                qxb_out_string("Error: frequency value must be a number greater than zero\n\n");
                    return -5;
            }
            snprintf(szFrequency, sizeof szFrequency, "CPU Frequency: %d MHz\n", g_usCpu_Frequency);
            qxb_out_string(szFrequency);
        } else {
            const size_t uiLength = strlen(szCommandLineArg);
            // Five bytes are the four characters of the extension and the NUL: "a.qxb" has length
            // 5, so the copy starts at index 1. Shorter names are kept out because the subtraction
            // would wrap.
            if (uiLength >= 4)
                memcpy(szExtension, szCommandLineArg + uiLength - 4, 5);
            else
                szExtension[0] = '\0';
            if (uiLength < 4 || strcmp(szExtension, ".qxb") != 0) {
                qxb_out_string("Error: QXB files must end with the extension *.qxb\n\n");
                    return 1;
            }
        }
    }

    siRetCode = 0;
    // Runs before the first file. With -c alone no file follows, siRetCode stays 0 and the run
    // ends as a pass.
    if (sicalibrate)
        calibration();

    for (iCommandLineIndex = 1; iCommandLineIndex < static_cast<unsigned int>(argc); iCommandLineIndex++) {
        lowerCopy(szCommandLineArg, argv[iCommandLineIndex]);
        if (iCommandLineIndex == 1 && strcmp(szCommandLineArg, "-c") == 0)
            continue;
        if (strcmp(szCommandLineArg, "-f") == 0) {
            // Steps onto the value, and the loop's own increment then steps past it: -f at index 2
            // continues at 4.
            iCommandLineIndex++;
            continue;
        }
        qxb_out_string("Processing virtual machine file (");
        qxb_out_string(szCommandLineArg);
        qxb_out_string(")......\n\n");
        // Set before scanPlay so that the name as typed is available during the run, which itself
        // gets the lower-cased copy.
        g_pszFileAsTyped = argv[iCommandLineIndex];
        siRetCode = scanPlay(szCommandLineArg);
        if (g_ucScanPlayWatch)
            scanPlayWatchFileEnd(static_cast<signed char>(siRetCode));
        g_pszFileAsTyped = nullptr;
        // Leaving here keeps the name of the failed file in szCommandLineArg for the messages
        // below.
        if (siRetCode < 0)
            break;
    }

    platform_board_sync();
    // Only a negative code counts as a failure; zero and positive codes pass.
    if (siRetCode < 0) {
        error_handler(siRetCode, szCommandLineArg);
        qxb_out_string("Failed due to ");
        qxb_out_string(szCommandLineArg);
        qxb_out_string("\n\n");
        qxb_out_string("+=======+\n");
        qxb_out_string("| FAIL! |\n");
        qxb_out_string("+=======+\n\n");
    } else {
        qxb_out_string("+=======+\n");
        qxb_out_string("| PASS! |\n");
        qxb_out_string("+=======+\n\n");
        // Prints a sum that is still pending; one already shown by qxb_out_checksum is 0 by now.
        if (g_usChecksum != 0)
            qxb_out_checksum();
    }

    // Reached after a pass and a failure alike, but not by the early returns for usage errors.
    platform_end_of_run();
    return siRetCode;
}
