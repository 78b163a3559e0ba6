// svf2qxb: compiles the SVF that vendor tools write into a QXB file for the player.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "svf/svf2qxb.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kUsage =
    "usage: svf2qxb IN.svf [-o OUT.qxb] [--uncompressed] [--text] [--quiet]\n"
    "  -o OUT          the output file (default: IN with .svf replaced by .qxb, or .qxbs with --text);\n"
    "                  '-' writes the text form to standard output\n"
    "  --uncompressed  write every data field as it is (UNCOMPRESSED)\n"
    "  --text          write the qxbasm text form instead of the bytes\n"
    "  --quiet         no line on standard error when all went well\n";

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

// Passes everything on and counts it: the size of what goes to standard output.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::streambuf *to) : to_(to) {}
    std::uint64_t count() const { return count_; }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        ++count_;
        return to_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char *text, std::streamsize n) override
    {
        const std::streamsize written = to_->sputn(text, n);
        count_ += static_cast<std::uint64_t>(written);
        return written;
    }
    int sync() override { return to_->pubsync(); }

private:
    std::streambuf *to_;
    std::uint64_t count_ = 0;
};

// "0.55 s": the waits in seconds, to the microsecond, without trailing zeros.
std::string seconds(std::uint64_t us)
{
    std::string text = std::to_string(us / 1000000);
    if (us % 1000000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, "%06u", static_cast<unsigned>(us % 1000000));
        std::string digits(fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + " s";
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
    bool quiet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == "--uncompressed") {
            options.compressed = false;
        } else if (args[i] == "--text") {
            options.text = true;
        } else if (args[i] == "--quiet") {
            quiet = true;
        } else if (input.empty() && !args[i].empty() && args[i][0] != '-') {
            input = args[i];
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (input.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (output.empty())
        output = default_output(input, options.text);
    if (output == "-" && !options.text) {
        std::cerr << "svf2qxb: the bytes need a file (their CRC is written last); '-o -' takes --text\n";
        return 2;
    }

    {
        std::ifstream probe(input, std::ios::binary);
        if (!probe) {
            std::cerr << "svf2qxb: " << input << ": cannot open the file\n";
            return 1;
        }
    }
    const InputOpener open = [&input] {
        return std::make_unique<std::ifstream>(input, std::ios::binary);
    };
    const auto warn = [&input](const Warning &w) {
        std::cerr << input << ":" << w.pos.line << ":" << w.pos.column << ": warning: " << w.message << "\n";
    };
    ProgressBar bar;
    std::function<void(double)> progress;
    if (isatty(STDERR_FILENO) != 0)
        progress = [&bar](double f) {
            bar(f);
        };

    // Written beside the output and renamed into place: an error leaves no file.
    const fs::path part = output == "-" ? fs::path() : fs::path(output + ".part");
    const auto discard = [&bar, &part] {
        bar.clear();
        std::error_code ignored;
        if (!part.empty())
            fs::remove(part, ignored);
    };
    Summary summary;
    std::uint64_t size = 0;
    try {
        if (output == "-") {
            CountingBuffer counted(std::cout.rdbuf());
            std::ostream out(&counted);
            summary = compile(open, out, options, warn, progress);
            out.flush();
            size = counted.count();
        } else {
            std::fstream out(part, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
            if (!out) {
                std::cerr << "svf2qxb: " << output << ": cannot write the file\n";
                return 1;
            }
            summary = compile(open, out, options, warn, progress);
            out.close();
            if (!out)
                throw std::runtime_error("cannot write the file");
            fs::rename(part, output);
            size = fs::file_size(output);
        }
    } catch (const qxb::bytecode::SourceError &e) {
        discard();
        std::cerr << input << ":" << e.pos().line << ":" << e.pos().column << ": " << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc &) {
        discard();
        std::cerr << "svf2qxb: " << input << ": not enough memory for its longest scan\n";
        return 1;
    } catch (const std::exception &e) {
        discard();
        std::cerr << "svf2qxb: " << output << ": " << e.what() << "\n";
        return 1;
    }
    bar.clear();
    if (!quiet) {
        std::cerr << "svf2qxb: " << (output == "-" ? "standard output" : output) << ": " << size << " bytes, "
                  << summary.scans << (summary.scans == 1 ? " scan" : " scans") << ", longest " << summary.longest_scan
                  << " bits, waits " << seconds(summary.wait_us) << "\n";
    }
    return 0;
}
