// svf2qxb: compiles the SVF that vendor tools write into a QXB file for the player.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytecode/source_map.h"
#include "sim/chain_config.h"
#include "svf/svf2qxb.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kUsage =
    "usage: svf2qxb IN.svf [-o OUT.qxb] [--uncompressed] [--text] [--no-map] [--chain=FILE --device=NAME|N]\n"
    "  -o OUT          the output file (default: IN with .svf replaced by .qxb, or .qxbs with --text);\n"
    "                  '-' writes the text form to standard output\n"
    "  --uncompressed  write every data field as it is (UNCOMPRESSED)\n"
    "  --text          write the qxbasm text form instead of the bytes\n"
    "  --no-map        write no source map (OUT.map) beside the output\n"
    "  --chain=FILE    the chain (a chain file of qxb --chain) that --device names a device of\n"
    "  --device=NAME|N aim the file at this device (its name, or its place counted from TDI);\n"
    "                  the others are kept in BYPASS by headers and trailers\n";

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

// The headers and trailers that put every device but the one named in BYPASS. The header is
// shifted first: the devices between the named one and TDO.
std::optional<qxb::svf::Padding> padding_for(const std::string &chain_file, const std::string &device,
                                             std::string &error)
{
    const qxb::sim::ChainLoad load = qxb::sim::load_chain_file(chain_file);
    if (!load.config) {
        error = load.error;
        return std::nullopt;
    }
    const auto &devices = load.config->devices;
    std::size_t at = devices.size();
    for (std::size_t i = 0; i < devices.size() && at == devices.size(); ++i) {
        if (devices[i].name == device)
            at = i;
    }
    if (at == devices.size()) {
        const bool digits =
            !device.empty() && device.size() < 10 && device.find_first_not_of("0123456789") == std::string::npos;
        const std::size_t place = digits ? std::stoul(device) : 0;
        if (place < 1 || place > devices.size()) {
            std::string names;
            for (const auto &d : devices)
                names += (names.empty() ? "" : ", ") + d.name;
            error = chain_file + ": no device " + device + " (from TDI: " + names + "; or 1 to " +
                    std::to_string(devices.size()) + ")";
            return std::nullopt;
        }
        at = place - 1;
    }
    qxb::svf::Padding padding;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i < at) {
            padding.tir += devices[i].ir_length;
            ++padding.tdr;
        } else if (i > at) {
            padding.hir += devices[i].ir_length;
            ++padding.hdr;
        }
    }
    return padding;
}

// A file the run writes, renamed into place once complete.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

int main(int argc, char *argv[])
{
    using namespace qxb::svf;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string input;
    std::string output;
    std::string chain_file;
    std::string device;
    bool map = true;
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return 0;
        }
        const auto valued = [&](const std::string &name, std::string &value) {
            if (args[i].compare(0, name.size() + 1, name + "=") == 0) {
                value = args[i].substr(name.size() + 1);
                return true;
            }
            if (args[i] == name && i + 1 < args.size()) {
                value = args[++i];
                return true;
            }
            return false;
        };
        if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == "--uncompressed") {
            options.compressed = false;
        } else if (args[i] == "--text") {
            options.text = true;
        } else if (args[i] == "--no-map") {
            map = false;
        } else if (valued("--chain", chain_file) || valued("--device", device)) {
            continue;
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
    if (chain_file.empty() != device.empty()) {
        std::cerr << "svf2qxb: --chain and --device go together: the device is one of the chain\n";
        return 2;
    }
    if (!chain_file.empty()) {
        std::string error;
        options.padding = padding_for(chain_file, device, error);
        if (!options.padding) {
            std::cerr << "svf2qxb: " << error << "\n";
            return 1;
        }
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

    // Written beside the output and renamed into place: an error leaves no file. The map of
    // the bytes goes beside them, written the same way; the text form carries its lines.
    const fs::path part = output == "-" ? fs::path() : fs::path(output + ".part");
    const std::string map_file = qxb::bytecode::map_path_of(output);
    const fs::path map_part = map_file + ".part";
    map = map && !options.text;
    const auto discard = [&bar, &part, &map_part] {
        bar.clear();
        std::error_code ignored;
        if (!part.empty())
            fs::remove(part, ignored);
        fs::remove(map_part, ignored);
    };
    try {
        if (output == "-") {
            compile(open, std::cout, options, warn, progress);
        } else {
            std::fstream out(part, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
            if (!out) {
                std::cerr << "svf2qxb: " << output << ": cannot write the file\n";
                return 1;
            }
            std::ofstream map_out;
            std::optional<qxb::bytecode::SourceMapWriter> writer;
            if (map) {
                map_out.open(map_part, std::ios::binary | std::ios::trunc);
                if (!map_out)
                    throw WriteError(map_file + ": cannot write the file");
                writer.emplace(map_out, input);
            }
            compile(open, out, options, warn, progress, writer ? &*writer : nullptr);
            out.close();
            if (!out)
                throw std::runtime_error("cannot write the file");
            if (writer) {
                std::string error;
                const auto sum = qxb::bytecode::sum_of_file(part.string(), error);
                if (!sum)
                    throw std::runtime_error("cannot read the file back: " + error);
                writer->finish(*sum);
                map_out.close();
                if (!map_out)
                    throw WriteError(map_file + ": cannot write the file");
            }
            fs::rename(part, output);
            std::error_code ignored;
            if (writer)
                fs::rename(map_part, map_file);
            else if (!options.text)
                fs::remove(map_file, ignored);  // the map of an earlier output, not of this one
        }
    } catch (const WriteError &e) {
        discard();
        std::cerr << "svf2qxb: " << e.what() << "\n";
        return 1;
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
    return 0;
}
