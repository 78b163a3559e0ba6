// svf2qxb: compiles the SVF that vendor tools write into a QXB file for the player.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/output_file.h"
#include "svf/svf2qxb.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kUsage =
    "usage: svf2qxb IN.svf [-o OUT.qxb] [--uncompressed] [--text]\n"
    "  -o OUT          the output file (default: IN with .svf replaced by .qxb, or .qxbs with --text);\n"
    "                  '-' writes the text form to standard output\n"
    "  --uncompressed  write every data field as it is (UNCOMPRESSED)\n"
    "  --text          write the qxbasm text form instead of the bytes\n"
    "  -h, --help      print this text\n"
    "  --version       print the version\n";

// A usage error: one line on standard error, status 2.
int usage_error(const std::string &message)
{
    std::cerr << "svf2qxb: " << message << " (see --help)\n";
    return 2;
}

std::string default_output(const std::string &input, bool text)
{
    const std::string suffix = text ? ".qxbs" : ".qxb";
    const fs::path path(input);
    std::string ext = path.extension().string();
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".svf")
        return (path.parent_path() / path.stem()).string() + suffix;
    return input + suffix;
}

// A bar on standard error, redrawn when a whole percent more is done.
class ProgressBar {
public:
    void operator()(double fraction)
    {
        const int percent = static_cast<int>(fraction * 100);
        if (percent == shown_)
            return;
        shown_ = percent;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rsvf2qxb [%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void clear()
    {
        if (shown_ >= 0)
            std::fprintf(stderr, "\r%*s\r", kWidth + 16, "");
    }

private:
    static constexpr int kWidth = 40;
    int shown_ = -1;
};

}  // namespace

int main(int argc, char *argv[])
{
    using namespace qxb::svf;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string input;
    std::string output;
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (args[i] == "--version") {
            std::cout << "svf2qxb " QXB_VERSION "\n";
            return 0;
        }
        if (args[i] == "-o") {
            if (i + 1 == args.size())
                return usage_error("option -o needs a value");
            output = args[++i];
        } else if (args[i] == "--uncompressed") {
            options.compressed = false;
        } else if (args[i] == "--text") {
            options.text = true;
        } else if (!args[i].empty() && args[i][0] == '-') {
            return usage_error("unknown option " + args[i]);
        } else if (!input.empty()) {
            return usage_error("one input file only (found " + args[i] + ")");
        } else {
            input = args[i];
        }
    }
    if (input.empty())
        return usage_error("no input file");
    if (output.empty())
        output = default_output(input, options.text);
    if (output == "-" && !options.text) {
        return usage_error("the bytes need a file (their CRC is written last); '-o -' takes --text");
    }

    // Read twice (the first pass finds MAXSIZE), so only a regular file will do: a pipe
    // would be empty the second time.
    std::string error;
    const std::optional<qxb::InputFile> source = qxb::InputFile::open(input, error);
    if (!source) {
        std::cerr << "svf2qxb: " << error << "\n";
        return 1;
    }
    const InputOpener open = [&source] {
        std::unique_ptr<std::istream> in = source->stream();
        in->exceptions(std::ios::badbit);
        return in;
    };
    const auto warn = [&input](const Warning &w) {
        std::cerr << "svf2qxb: " << input << ":" << w.pos.line << ":" << w.pos.column << ": warning: " << w.message
                  << "\n";
    };
    ProgressBar bar;
    std::function<void(double)> progress;
    if (isatty(STDERR_FILENO) != 0)
        progress = [&bar](double f) {
            bar(f);
        };

    // A file takes the output only once all of it is written: an error leaves what was there.
    std::optional<qxb::OutputFile> out = output == "-"
                                             ? qxb::OutputFile::standard_output()
                                             : qxb::OutputFile::open(output, qxb::WriteMode::replace, {input}, error);
    if (!out) {
        std::cerr << "svf2qxb: " << error << "\n";
        return 1;
    }
    if (!options.text && !out->seekable()) {
        std::cerr << "svf2qxb: " << output
                  << ": the bytes need a file that can be rewound (their CRC is written last); a FIFO takes --text\n";
        return 1;
    }
    try {
        compile(open, out->stream(), options, warn, progress);
    } catch (const qxb::bytecode::SourceError &e) {
        bar.clear();
        std::cerr << "svf2qxb: " << input << ":" << e.pos().line << ":" << e.pos().column << ": " << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc &) {
        bar.clear();
        std::cerr << "svf2qxb: " << input << ": not enough memory for its longest scan\n";
        return 1;
    } catch (const std::ios_base::failure &) {
        bar.clear();
        std::cerr << "svf2qxb: " << input << ": cannot read the file\n";
        return 1;
    } catch (const std::exception &e) {
        bar.clear();
        std::cerr << "svf2qxb: " << out->name() << ": " << e.what() << "\n";
        return 1;
    }
    bar.clear();
    if (!out->commit(error)) {
        std::cerr << "svf2qxb: " << error << "\n";
        return 1;
    }
    return 0;
}
