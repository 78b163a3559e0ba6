// SPDX-License-Identifier: Apache-2.0
// What the five programs share, run as a user runs them: -h/--help and --version, one form
// for the tools' faults, a manual page and a completion that know every option of --help.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program_test.h"

namespace {

namespace fs = std::filesystem;
using qxb::testing_support::Outcome;
using qxb::testing_support::slurp;

// Holds the five programs to shared command-line rules by running the built binaries and comparing
// their exit status and output. The table of programs drives the tests, and the Conventions
// fixture adds running a program's help and asking bash for completions in the test's folder. The
// text helpers pull option names out of --help, and that set is then looked for in the manual page
// and in the completion replies. An option added to a help text therefore has to appear in both
// places before these tests pass.
struct Program {
    std::string name;
    std::string path;
};

// The paths come from the build. The name is more than a label: it is also the start of the usage
// and version lines, the stem of the manual page's file name and the command whose completion is
// asked for.
const std::vector<Program> kPrograms = {
    {"qxb", QXB_PLAYER_PATH}, {"svf2qxb", SVF2QXB_PATH}, {"qxbasm", QXBASM_PATH},
    {"qxbdis", QXBDIS_PATH},  {"qxbsim", QXBSIM_PATH},
};

// An unknown name records a failure without stopping the test, and the caller goes on with an
// empty path.
std::string path_of(const std::string &name)
{
    for (const Program &p : kPrograms)
        if (p.name == name)
            return p.path;
    ADD_FAILURE() << "no program " << name;
    return "";
}

bool is_word(char c)
{
    // The cast is needed because isalnum is undefined for a negative char. Counting '-' as part of
    // a word keeps "-h" from being found inside "--help".
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

// The option that starts at `at`, or "": '-' or "--", a letter, then letters, digits, '-'.
std::string option_at(const std::string &text, std::size_t at)
{
    std::size_t end = at;
    // Takes at most two dashes, so for "---x" the next character is a third dash, not a letter,
    // and the result is empty.
    while (end < text.size() && end < at + 2 && text[end] == '-')
        ++end;
    // Also covers a start at or past the end of the text, including npos from a failed search: no
    // dash is read, end stays equal to at, and substr is not reached.
    if (end == at || end == text.size() || std::isalpha(static_cast<unsigned char>(text[end])) == 0)
        return "";
    // Stops at the first character that cannot belong to a name, so "--scans=FILE" gives
    // "--scans".
    while (end < text.size() && is_word(text[end]))
        ++end;
    return text.substr(at, end - at);
}

// The options --help names: those that open an indented line, or follow "[" or ", " (the
// usage line, "-h, --help"); the value part of --name=VALUE left out. Options of other
// programs named in its prose are not its own.
std::set<std::string> options_of(const std::string &help)
{
    std::set<std::string> found;
    const auto add = [&found, &help](std::size_t at) {
        const std::string option = option_at(help, at);
        if (!option.empty())
            found.insert(option);
    };
    // The three checks are independent and may find the same option more than once; the set keeps
    // one copy.
    for (std::size_t i = 0; i < help.size(); ++i) {
        const bool line_start = i == 0 || help[i - 1] == '\n';
        // On a line of blanks only, the search stops at the newline or returns npos, and option_at
        // turns both into no option.
        if (line_start && (help[i] == ' ' || help[i] == '\t'))
            add(help.find_first_not_of(" \t", i));
        if (help[i] == '[')
            add(i + 1);
        // Near the end of the text compare sees fewer than two characters and reports a
        // difference, so no bounds check is needed.
        if (help.compare(i, 2, ", ") == 0)
            add(i + 2);
    }
    return found;
}

// A manual page as text: roff's escapes of '-' and of fonts taken out.
std::string page_text(const fs::path &page)
{
    const std::string roff = slurp(page);
    std::string text;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        // Each branch advances i past all but one character of the escape and the loop's own step
        // takes the last. "\fB\-\-help\fR" comes out as "--help".
        if (roff.compare(i, 2, "\\-") == 0) {
            text += '-';
            ++i;
        } else if (roff.compare(i, 2, "\\f") == 0 && i + 2 < roff.size()) {
            i += 2;
        } else if (roff.compare(i, 2, "\\c") == 0 || roff.compare(i, 2, "\\&") == 0) {
            ++i;
        } else {
            text += roff[i];
        }
    }
    return text;
}

// Whether the text names the option as a word of its own.
bool mentions(const std::string &text, const std::string &option)
{
    // A hit inside a longer word is passed over and the search resumes one character later.
    // "--scan" is thus not satisfied by "--scans", yet is still found if it stands alone further
    // on.
    for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        if ((at == 0 || !is_word(text[at - 1])) && (end == text.size() || !is_word(text[end])))
            return true;
    }
    return false;
}

// Fixture whose helpers work in dir_, the test's own folder, so files written by a test are what
// the programs and the completion see.
class Conventions : public qxb::testing_support::ProgramTest {
protected:
    Conventions() : ProgramTest("qxb_conventions_") {}

    Outcome help(const std::string &name) { return run(path_of(name), "--help"); }

    // Each element of COMPREPLY for the words typed, run in the test's folder.
    std::set<std::string> complete(const std::vector<std::string> &words)
    {
        std::string array;
        // Quoting keeps an empty last word as an array element of its own, which stands for a
        // cursor after a space. A word must not contain a single quote.
        for (const std::string &w : words)
            array += " '" + w + "'";
        // The script loads the completion file, reads the name of the registered function from
        // what "complete -p" prints, and calls it with COMP_WORDS and COMP_CWORD set as bash would
        // set them. The last word is the one being completed, so words must hold at least the
        // program's name.
        const fs::path script = write("complete.sh", "source '" QXB_COMPLETION_FILE "'\n"
                                                     "function=$(complete -p " +
                                                         words[0] +
                                                         " | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
                                                         "COMP_WORDS=(" +
                                                         array + ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                                                         "\n$function 2>/dev/null\n"
                                                         "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
        // Changing folder first makes the file names in the replies relative to dir_.
        const std::string command = "cd '" + dir_.string() + "' && bash --norc '" + script.string() + "'";
        std::set<std::string> replies;
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return replies;
        char line[4096];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string reply = line;
            if (!reply.empty() && reply.back() == '\n')
                reply.pop_back();
            // With no replies printf still prints one bare newline, which must not count as a
            // reply. The set also drops order and duplicates.
            if (!reply.empty())
                replies.insert(reply);
        }
        pclose(pipe);
        return replies;
    }
};

TEST_F(Conventions, EveryProgramAnswersHelpAndVersion)
{
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(p.name);
        const Outcome h = run(p.path, "--help");
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.err, "");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(h.out.rfind("Usage: " + p.name + " ", 0), 0u) << h.out;
        const Outcome v = run(p.path, "--version");
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.err, "");
        // qxb's line also carries the player's own version text.
        EXPECT_EQ(v.out, p.name == "qxb" ? "qxb " QXB_VERSION " (QXB12 for AmigaOS 1.0 (24.03.2012))\n"
                                         : p.name + " " QXB_VERSION "\n");
        const Outcome short_help = run(p.path, "-h");
        if (p.name == "qxb") {
            // Not an extension option: the player's own check refuses it as a file name.
            EXPECT_EQ(short_help.status, 1);
            EXPECT_NE(short_help.out.find("Error: QXB files must end with the extension *.qxb\n"), std::string::npos)
                << short_help.out;
            // The player's text stays as it is; the way to the host's help follows it.
            const std::string pointer = "qxb: the options of this build: qxb --help; all of them: man qxb\n";
            EXPECT_EQ(short_help.err, pointer);
            const Outcome plain = run(p.path, "");
            EXPECT_EQ(plain.status, 1);
            EXPECT_NE(plain.out.find("Usage: qxb [option] qxb_file [qxb_file]\n"), std::string::npos) << plain.out;
            EXPECT_EQ(plain.err, pointer);
        } else {
            EXPECT_EQ(short_help.status, 0);
            EXPECT_EQ(short_help.out, h.out);
        }
    }
}

TEST_F(Conventions, ToolsReportFaultsInOneForm)
{
    const std::string dir = dir_.string();
    write("good.qxbs", "version \"____12.1\"\nCOMPRESSED\nENDFILE\n");
    write("good.svf", "SIR 8 TDI (01);\n");
    // Has to succeed first: the good.qxb assembled here is what qxbdis lists to /dev/full further
    // down.
    ASSERT_EQ(run(QXBASM_PATH, quoted(dir_ / "good.qxbs")).status, 0);
    // The folder "missing" is not created, so opening an output file there fails with ENOENT.
    const std::string nowhere = dir + "/missing/out";
    const std::string enoent = std::strerror(ENOENT);
    // The expected line is split around its middle, so wording between path and system error stays
    // free. An empty tail matches any line. Status 1 goes with files that cannot be opened, 2 with
    // a wrong option.
    struct Case {
        std::string program;
        std::string args;  // for the shell
        int status;
        std::string head;  // the one line on standard error starts with this
        std::string tail;  // and ends with this
    };
    const std::vector<Case> cases = {
        {"svf2qxb", quoted(dir_ / "none.svf"), 1, "svf2qxb: " + dir + "/none.svf: ", enoent},
        {"qxbasm", quoted(dir_ / "none.qxbs"), 1, "qxbasm: " + dir + "/none.qxbs: ", enoent},
        {"qxbdis", quoted(dir_ / "none.qxb"), 1, "qxbdis: " + dir + "/none.qxb: ", enoent},
        {"qxbsim", "--chain=" + quoted(dir_ / "none.json"), 1, "qxbsim: " + dir + "/none.json: ", enoent},
        {"svf2qxb", "--bogus", 2, "svf2qxb: unknown option --bogus (see --help)", ""},
        {"qxbasm", "--bogus", 2, "qxbasm: unknown option --bogus (see --help)", ""},
        {"qxbdis", "--bogus", 2, "qxbdis: unknown option --bogus (see --help)", ""},
        {"qxbsim", "--bogus", 2, "qxbsim: unknown option --bogus (see --help)", ""},
        {"svf2qxb", quoted(dir_ / "good.svf") + " -o '" + nowhere + ".qxb'", 1,
         "svf2qxb: " + nowhere + ".qxb: ", enoent},
        {"qxbasm", quoted(dir_ / "good.qxbs") + " -o '" + nowhere + ".qxb'", 1,
         "qxbasm: " + nowhere + ".qxb: ", enoent},
        {"qxbsim", "--scans='" + nowhere + ".jsonl'", 1, "qxbsim: " + nowhere + ".jsonl: ", enoent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " " + c.args);
        const Outcome r = run(path_of(c.program), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // Must be fatal: for an empty string find gives npos and size() - 1 wraps to the same
        // value, so the next check would pass.
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
        const std::string line = r.err.substr(0, r.err.size() - 1);
        EXPECT_EQ(line.substr(0, c.head.size()), c.head) << line;
        // Keeps head and tail from overlapping in a short line, and keeps the subtraction below
        // from wrapping.
        ASSERT_GE(line.size(), c.head.size() + c.tail.size()) << line;
        EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail) << line;
    }
    // A tool that failed to open its output must not have created the folder on the way.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    // What a tool writes to standard output and cannot write there fails: the listing, and
    // the usage text and the version line too.
    const std::string emulator = QXB_TOOLS_EMULATOR;
    // Writes to /dev/full fail with ENOSPC, which gives a repeatable output error.
    const std::vector<std::pair<std::string, std::string>> to_full = {
        {"qxbdis", quoted(dir_ / "good.qxb")},
        {"svf2qxb", "--help"},
        {"svf2qxb", "--version"},
        {"qxbasm", "--help"},
        {"qxbasm", "--version"},
        {"qxbdis", "--help"},
        {"qxbdis", "--version"},
        {"qxbsim", "--help"},
        {"qxbsim", "--version"},
    };
    for (const auto &[program, args] : to_full) {
        SCOPED_TRACE(program + " " + args + " >/dev/full");
        // Built by hand because standard output has to be redirected; the emulator, when one is
        // set, goes in front of the program.
        const std::string command = (emulator.empty() ? "" : emulator + " ") + "'" + path_of(program) + "' " + args +
                                    " >/dev/full 2>" + quoted(dir_ / "full.err");
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, so a program ended by a signal is told apart from one
        // that exits with 1.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        const std::string full = slurp(dir_ / "full.err");
        const std::string head = program + ": standard output: ";
        const std::string tail = std::string(std::strerror(ENOSPC)) + "\n";
        EXPECT_EQ(full.substr(0, head.size()), head) << full;
        ASSERT_GE(full.size(), head.size() + tail.size()) << full;
        EXPECT_EQ(full.substr(full.size() - tail.size()), tail) << full;
        EXPECT_EQ(full.find('\n'), full.size() - 1) << full;
    }
}

TEST_F(Conventions, EveryOptionOfHelpIsInTheManualPage)
{
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::string page = page_text(fs::path(QXB_MAN_SOURCE_DIR) / (p.name + ".1"));
        const std::set<std::string> options = options_of(help(p.name).out);
        // Without a minimum, a help text from which no options could be read would pass the loop
        // below with nothing checked.
        EXPECT_GE(options.size(), 3u) << help(p.name).out;
        for (const std::string &option : options)
            EXPECT_TRUE(mentions(page, option)) << option << " is not in " << p.name << ".1";
    }
}

TEST_F(Conventions, CompletionOffersEveryOptionOfHelpAndTheProgramsFiles)
{
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::set<std::string> offered = complete({p.name, "-"});
        // An option that takes a value may be offered with its '=' attached, while options_of has
        // cut that off, so both spellings count.
        for (const std::string &option : options_of(help(p.name).out))
            EXPECT_TRUE(offered.count(option) != 0 || offered.count(option + "=") != 0) << option;
    }

    // One empty file for each kind, so that each case shows what is filtered out. B.QXB covers
    // upper case, i.qxb.map a double extension, and h.txt belongs in no reply.
    for (const char *name : {"a.qxb", "B.QXB", "c.qxbs", "d.svf", "e.json", "f.vcd", "g.jsonl", "h.txt", "i.qxb.map"})
        write(name, "");
    fs::create_directory(dir_ / "sub");
    // The devices are spread over two lines, so the names must be collected from more than the
    // first.
    write("sub/board.json", "{\"devices\": [{\"name\": \"pld\", \"ir_length\": 6},\n"
                            "  {\"name\": \"flash\", \"ir_length\": 4}, {\"name\": \"fpga\", \"ir_length\": 10}]}\n");
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    // bash treats '=' as a word of its own, so "--chain=" arrives as "--chain", "=" and an empty
    // word. The form without '=' is covered as well. Folders are offered beside files so that the
    // user can descend into them.
    const std::vector<Case> cases = {
        {{"qxb", ""}, {"a.qxb", "B.QXB", "sub"}},
        {{"qxb", "--chain", "=", ""}, {"e.json", "sub"}},
        {{"qxb", "--trace", "=", ""}, {"f.vcd", "sub"}},
        {{"qxb", "--scans", ""}, {"g.jsonl", "sub"}},
        {{"qxb", "--progress", "=", ""}, {"auto", "always"}},
        {{"svf2qxb", ""}, {"d.svf", "sub"}},
        {{"svf2qxb", "d.svf", "-o", ""}, {"a.qxb", "B.QXB", "c.qxbs", "sub"}},
        {{"qxbasm", ""}, {"c.qxbs", "sub"}},
        {{"qxbasm", "c.qxbs", "-o", ""}, {"a.qxb", "B.QXB", "sub"}},
        {{"qxbdis", "a"}, {"a.qxb"}},
        {{"qxbsim", "--chain", "=", ""}, {"e.json", "sub"}},
        {{"qxbsim", "--scans", "=", "g"}, {"g.jsonl"}},
        {{"qxbdis", "--map", "=", ""}, {"i.qxb.map", "sub"}},
        // The device names of the chain file given before, as bash splits the words.
        {{"svf2qxb", "--chain", "=", "sub/board.json", "--device", "=", ""}, {"pld", "flash", "fpga"}},
        {{"svf2qxb", "--chain", "sub/board.json", "--device", "=", "f"}, {"flash", "fpga"}},
        // bash splits at ':' too: the reply is the piece after the last one.
        {{"qxb", "--port", "=", "rbb", ":", "u"}, {"unix:"}},
        {{"qxb", "--port", "=", "rbb", ":", "unix", ":", "su"}, {"sub"}},
        {{"qxb", "--port", "=", "rbb", ":", "unix", ":", "sub/"}, {"sub/board.json"}},
        {{"qxbsim", "--listen", "=", "unix", ":", "g"}, {"g.jsonl"}},
        {{"qxbsim", "--listen", "=", "u"}, {"unix:"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // Compares whole sets, so a reply too many fails as well as a missing one. For "qxbdis a"
        // only a.qxb may come back, not B.QXB or sub.
        EXPECT_EQ(complete(c.words), c.offered);
    }
}

}  // namespace
