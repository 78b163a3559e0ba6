// SPDX-License-Identifier: Apache-2.0
#include "svf/svf2qxb.h"

#include <sstream>
#include <streambuf>

#include "svf/sink.h"

namespace qxb::svf {
namespace {

// Passes everything on and counts it: the size of the text form, which may go to a pipe.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::streambuf *to) : to_(to) {}
    std::uint64_t count() const { return count_; }

protected:
    int_type overflow(int_type c) override
    {
        // An eof argument carries no character, so nothing is counted or passed on, and the answer
        // must be something other than eof, which would mean failure.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        ++count_;
        return to_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char *text, std::streamsize n) override
    {
        const std::streamsize written = to_->sputn(text, n);
        // Only what the target accepted is counted, so a short write does not inflate the size.
        count_ += static_cast<std::uint64_t>(written);
        return written;
    }
    int sync() override { return to_->pubsync(); }

private:
    std::streambuf *to_;
    std::uint64_t count_ = 0;
};

}  // namespace

Summary compile(const InputOpener &open, std::ostream &out, const Options &options, const WarningHandler &warn,
                const std::function<void(double)> &progress, bytecode::SourceMapWriter *map)
{
    std::uint64_t total = 0;
    // Each pass covers half of the progress range, from its own base. With 50 of 200 bytes done,
    // the first pass reports 0.125 and the second 0.625. `total` is captured by reference because
    // it is measured only later.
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
        // A failed tellg gives -1, which is taken as 0.
        total = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        in->seekg(0);
        // This pass only measures: values are checked and counted, never kept.
        SizeSink sizes;
        StatementReader reader(*in, false);
        Compiler first(sizes, options.compressed, 0, warn);
        if (options.padding)
            first.pad(*options.padding);
        first.on_progress(report(0.0));
        first.run(reader);
        if (reader.consumed() != total)
            throw InputChanged();
        longest = sizes.longest();
    }

    const std::unique_ptr<std::istream> in = open();
    StatementReader reader(*in, true, open);
    BinarySink bytes(out, map);
    // The text goes through the buffer of `out` itself, and text_out takes over its exception mask
    // so that a failed write is reported the same way.
    CountingBuffer counted(out.rdbuf());
    std::ostream text_out(&counted);
    text_out.exceptions(out.exceptions());
    TextSink text(text_out);
    Sink &sink = options.text ? static_cast<Sink &>(text) : static_cast<Sink &>(bytes);
    // The first pass ran over the same statements and has already handed its warnings to the
    // caller, so this one drops them.
    Compiler second(sink, options.compressed, longest, [](const Warning &) {});
    if (options.padding)
        second.pad(*options.padding);
    second.on_progress(report(0.5));
    second.run(reader);
    // A file that grew would need a larger MAXSIZE than the first pass found.
    if (reader.consumed() != total)
        throw InputChanged();
    if (progress)
        progress(1.0);
    // CountingBuffer holds no characters back, so this only passes the flush on to the buffer of
    // `out`, whichever form was written.
    text_out.flush();
    Summary summary = second.summary();
    summary.bytes = options.text ? counted.count() : bytes.size();
    return summary;
}

std::string compile_string(std::string_view svf, const Options &options, std::vector<Warning> *warnings)
{
    const std::string source(svf);
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    // Every call gives a new stream at the start of the same text, as the two passes need;
    // `source` outlives them all.
    compile([&source] { return std::make_unique<std::istringstream>(source, std::ios::binary); }, out, options,
            [warnings](const Warning &w) {
                if (warnings != nullptr)
                    warnings->push_back(w);
            });
    return out.str();
}

}  // namespace qxb::svf
