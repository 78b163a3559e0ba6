#include "svf/svf2qxb.h"

#include <sstream>

#include "svf/sink.h"

namespace qxb::svf {

Summary compile(const InputOpener &open, std::ostream &out, const Options &options, const WarningHandler &warn,
                const std::function<void(double)> &progress)
{
    std::uint64_t total = 0;
    const auto report = [&](double base) {
        return [&progress, &total, base](std::uint64_t done) {
            if (progress && total > 0)
                progress(base + 0.5 * static_cast<double>(done) / static_cast<double>(total));
        };
    };

    std::size_t longest = 0;
    {
        const std::unique_ptr<std::istream> in = open();
        in->seekg(0, std::ios::end);
        const auto size = in->tellg();
        total = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        in->seekg(0);
        // This pass only measures: values are checked and counted, never kept.
        SizeSink sizes;
        StatementReader reader(*in, false);
        Compiler first(sizes, options.compressed, 0, warn);
        first.on_progress(report(0.0));
        first.run(reader);
        longest = sizes.longest();
    }

    const std::unique_ptr<std::istream> in = open();
    StatementReader reader(*in, true, open);
    BinarySink bytes(out);
    TextSink text(out);
    Sink &sink = options.text ? static_cast<Sink &>(text) : static_cast<Sink &>(bytes);
    Compiler second(sink, options.compressed, longest, [](const Warning &) {});
    second.on_progress(report(0.5));
    second.run(reader);
    if (progress)
        progress(1.0);
    return second.summary();
}

std::string compile_string(std::string_view svf, const Options &options, std::vector<Warning> *warnings)
{
    const std::string source(svf);
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    compile([&source] { return std::make_unique<std::istringstream>(source, std::ios::binary); }, out, options,
            [warnings](const Warning &w) {
                if (warnings != nullptr)
                    warnings->push_back(w);
            });
    return out.str();
}

}  // namespace qxb::svf
