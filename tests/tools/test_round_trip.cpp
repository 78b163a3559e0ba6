// SPDX-License-Identifier: Apache-2.0
// Files that go through qxbdis and back through qxbasm unchanged: the examples, and
// generated files that use every scheme and the unusual but valid encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bytecode/assembler.h"
#include "bytecode/codec.h"
#include "bytecode/crc.h"
#include "bytecode/disassembler.h"
#include "bytecode/field_value.h"
#include "bytecode/file_io.h"
#include "bytecode/number.h"

namespace qxb::bytecode {
namespace {

namespace fs = std::filesystem;

// Serves failure messages, so it returns readable text for a faulty file too instead of failing
// itself.
std::string listing_of(const Bytes &file)
{
    const Listing listing = disassemble(file);
    if (listing.fault)
        return "fault at " + format_offset(listing.fault->offset) + ": " + listing.fault->message;
    return render(listing);
}

// Assembles the listing of a file and expects the same bytes.
void expect_round_trip(const Bytes &file)
{
    // A failed ASSERT returns from this helper only, not from the test, so a caller that must stop
    // has to look at HasFatalFailure().
    const Listing listing = disassemble(file);
    ASSERT_FALSE(listing.fault) << listing.fault->message << " at " << format_offset(listing.fault->offset);
    const std::string text = render(listing);
    const AssemblyResult again = assemble(text);
    ASSERT_FALSE(again.error) << text << again.error->pos.line << ":" << again.error->pos.column << ": "
                              << again.error->message;
    ASSERT_EQ(again.bytes, file) << text;
}

// Writes well-formed files byte by byte, independently of the assembler, choosing freely
// among the encodings the player accepts.
class FileGenerator {
public:
    // The same three arguments give the same file again, so a failing seed can be replayed. favour
    // only raises the odds of one scheme; the others still occur.
    FileGenerator(std::uint32_t seed, bool compressed, std::optional<SchemeKind> favour)
        : rng_(seed), compressed_(compressed), favour_(favour)
    {
    }

    // Call this once per generator: heap_length_ outlives the call, so a second file could lack
    // the HEAP command that its first REPEAT relies on.
    Bytes make()
    {
        Bytes out;
        const bool with_crc = chance(40);
        // The two zero bytes hold the place of the CRC, which can be computed only when the rest
        // has been written.
        if (with_crc)
            out = {kCrcMarker, 0, 0};
        // One file in ten carries a version outside the playable list, which must still survive
        // the round trip. The roll needs that list to have at least four entries.
        const std::string version = chance(90) ? std::string(playable_versions()[roll(4)]) : "__ODD9.9";
        out.insert(out.end(), version.begin(), version.end());
        out.push_back(compressed_ ? kCompressed : kUncompressed);
        commands(out, Place::top, roll(14));
        out.push_back(chance(90) ? 0x7F : 0x59);
        // Recorded before any trailing bytes are added, so a cut at a smaller size always loses at
        // least the closing byte.
        stream_end_ = out.size();
        if (with_crc) {
            // No check, a wrong CRC, or the one the player computes.
            const int kind = roll(3);
            const std::uint16_t crc = kind == 0   ? 0
                                      : kind == 1 ? static_cast<std::uint16_t>(roll(0x10000))
                                                  : file_crc(out.data() + 3, out.size() - 3);
            // The CRC is stored high byte first: 0x1234 becomes 0x12, 0x34. It covers what follows
            // these three bytes, up to the closing byte.
            out[1] = static_cast<std::uint8_t>(crc >> 8);
            out[2] = static_cast<std::uint8_t>(crc & 0xFF);
        }
        // Bytes after the end are added once the CRC is fixed, so it does not cover them. They too
        // must come back unchanged.
        if (chance(10))
            append_random(out, 1 + roll(5));
        return out;
    }

    std::size_t stream_end() const { return stream_end_; }

private:
    // Where commands are being written decides which opcodes may be chosen and whether a field may
    // leave its data to the file.
    enum class Place { top, repeat_body, lcount_body };

    // A field whose data the repeat body leaves out. repeat() writes the missing part after the
    // body, once per iteration.
    struct Pending {
        bool compressed;
        std::size_t bits;
        std::size_t held;  // bytes of a raw field that the heap holds
    };

    // Uniform over 0 to n - 1, so n must be at least 1.
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return roll(100) < percent; }
    std::uint8_t any_byte() { return static_cast<std::uint8_t>(roll(256)); }

    void append_random(Bytes &out, int count)
    {
        for (int i = 0; i < count; ++i)
            out.push_back(any_byte());
    }

    // Mostly the shortest form, sometimes longer, sometimes with bits the player drops.
    void number(Bytes &out, std::uint64_t value)
    {
        // Padding may add no bytes and never goes beyond kMaxNumberBytes. At that width a factor
        // of 1 to 7 shifted by 32 touches bits 32 to 34 only, so the low 32 bits keep their value.
        int width = minimal_width(value);
        if (chance(15))
            width += roll(kMaxNumberBytes - width + 1);
        if (width == kMaxNumberBytes && chance(50))
            value |= static_cast<std::uint64_t>(1 + roll(7)) << 32;
        append_number(out, value, width);
    }

    // A number of which the player keeps the low 16 bits.
    void number16(Bytes &out, std::uint64_t value)
    {
        // Adding 1 to 3 times 0x10000 leaves the low 16 bits alone: 5 may be written as 0x10005,
        // and the writer still supplies data for 5.
        if (chance(5))
            value += 0x10000u * static_cast<std::uint64_t>(1 + roll(3));
        number(out, value);
    }

    std::size_t bit_count()
    {
        // Mostly 0 to 71 bits, at most 9 bytes, and now and then up to 399. Zero is included, so
        // empty fields occur as well.
        return chance(80) ? static_cast<std::size_t>(roll(72)) : static_cast<std::size_t>(roll(400));
    }

    Bytes content(std::size_t size)
    {
        Bytes field(size);
        // The shape is drawn once per field, not per byte; that gives the long runs and the
        // dominant byte that the run and bitmap schemes need to be exercised.
        const int shape = roll(5);
        for (auto &b : field) {
            switch (shape) {
            case 0:
                b = any_byte();
                break;
            case 1:
                b = chance(80) ? 0x00 : any_byte();
                break;
            case 2:
                b = chance(80) ? 0xFF : any_byte();
                break;
            case 3:
                b = chance(70) ? 0x3C : any_byte();
                break;
            default:
                b = 0xA5;
                break;
            }
        }
        return field;
    }

    // Copies bytes as they are, but follows each run_byte with the number of further repeats. With
    // run_byte 00 the field 05 00 00 00 07 becomes 05, 00, the number 2, 07. Split into pieces of
    // 2 and 1, the same run becomes 00, 1, 00, 0.
    void runs(Bytes &out, const Bytes &field, std::uint8_t run_byte)
    {
        for (std::size_t i = 0; i < field.size();) {
            out.push_back(field[i]);
            if (field[i] != run_byte) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < field.size() && field[j] == run_byte)
                ++j;
            // A run may be split into pieces, and the last may reach past the field's end.
            std::size_t piece = chance(70) ? j - i : 1 + static_cast<std::size_t>(roll(static_cast<int>(j - i)));
            // The run byte itself has already been written, so the count leaves it out; a single
            // run byte gets a count of 0.
            std::size_t count = piece - 1;
            i += piece;
            // Only a run that finishes the field may claim 1 to 4 repeats too many; earlier in the
            // field the surplus would push out the bytes after it.
            if (i == field.size() && chance(20))
                count += static_cast<std::size_t>(1 + roll(4));
            number16(out, count);
        }
    }

    // Writes the fill byte, then one bit per field byte: 0 for the fill, or 1 followed by the byte
    // itself, highest bit first. With fill 00 the field 00 A5 gives 0 1 10100101, padded with
    // zeros to the bytes 69 40.
    void bitmap(Bytes &out, const Bytes &field)
    {
        // A random fill may match no byte of the field, in which case each byte is spelled out as
        // a literal.
        const std::uint8_t fill = chance(60) ? best_fill(field) : any_byte();
        out.push_back(fill);
        std::vector<bool> bits;
        for (const std::uint8_t b : field) {
            // A byte equal to the fill is sometimes written as a literal too, which is longer but
            // valid. The disassembler has to keep that choice for the bytes to match.
            const bool literal = b != fill || chance(10);
            bits.push_back(literal);
            for (int k = 7; literal && k >= 0; --k)
                bits.push_back(((b >> k) & 1u) != 0);
        }
        const bool noisy_padding = chance(20);
        // The packing loop below reads eight bits at a time, so the list must reach a multiple of
        // eight first.
        while (bits.size() % 8 != 0)
            bits.push_back(noisy_padding && chance(50));
        for (std::size_t i = 0; i < bits.size(); i += 8) {
            std::uint8_t b = 0;
            for (std::size_t k = 0; k < 8; ++k)
                b = static_cast<std::uint8_t>(b << 1 | (bits[i + k] ? 1 : 0));
            out.push_back(b);
        }
    }

    void compressed_field(Bytes &out, std::size_t bits, bool in_heap)
    {
        const std::size_t size = field_bytes(bits);
        // The cast relies on the five scheme kinds being numbered from 0 to 4.
        SchemeKind kind = static_cast<SchemeKind>(roll(5));
        if (favour_ && chance(60))
            kind = *favour_;
        Bytes field = content(size);
        if (chance(70) && size > 0) {
            // Mostly clean padding, so that the value form appears as often as wire:.
            const std::size_t pad = 8 * size - bits;
            // The unused bits are the low ones of the last byte: 10 bits take 2 bytes, so pad is 6
            // and the mask keeps the top two bits. The size check above matters because an empty
            // field has no last byte.
            field.back() = static_cast<std::uint8_t>(field.back() & (0xFF << pad));
        }
        switch (kind) {
        case SchemeKind::plain:
            out.push_back(0x00);
            out.insert(out.end(), field.begin(), field.end());
            break;
        case SchemeKind::rle00:
            out.push_back(0x01);
            runs(out, field, 0x00);
            break;
        case SchemeKind::rleff:
            out.push_back(0x02);
            runs(out, field, 0xFF);
            break;
        case SchemeKind::bitmap:
            out.push_back(0xFF);
            bitmap(out, field);
            break;
        case SchemeKind::nibble: {
            // This scheme has no separate marker: the period is its first byte. The pattern is
            // drawn afresh, so field plays no part here.
            std::uint8_t period =
                static_cast<std::uint8_t>(kMinPeriod + roll(chance(80) ? 12 : kMaxPeriod - kMinPeriod + 1));
            // In a repeat body, kHeapToFile in this position would announce that the field comes
            // from the file, so the next period is taken instead. The plain data above needs no
            // such care, because it follows a scheme byte.
            if (in_heap && period == kHeapToFile)
                period = kHeapToFile + 1;
            out.push_back(period);
            // The period counts half bytes, two to a byte: a period of 5 takes 3 bytes, and the
            // low half of the last one is unused. It is usually cleared and sometimes left with
            // its drawn value.
            Bytes pattern = content((period + 1u) / 2u);
            if (period % 2 == 1 && chance(60))
                pattern.back() &= 0xF0;
            out.insert(out.end(), pattern.begin(), pattern.end());
            break;
        }
        }
    }

    void raw_bytes(Bytes &out, std::size_t size, bool in_heap)
    {
        for (std::size_t i = 0; i < size; ++i) {
            std::uint8_t b = any_byte();
            // Raw data has no scheme byte in front, so in a repeat body a data byte equal to
            // kHeapToFile would be taken for the hand-over mark.
            if (in_heap && b == kHeapToFile)
                b = 0x54;
            out.push_back(b);
        }
    }

    // A raw field; in a repeat body it may hand its tail to the file.
    void raw_field(Bytes &out, std::size_t bits, Place place, std::vector<Pending> &pending)
    {
        const std::size_t size = field_bytes(bits);
        const bool in_heap = place == Place::repeat_body;
        if (in_heap && size > 0 && chance(30)) {
            // held is at most size - 1, so the file always supplies at least one byte. For 24 bits
            // with held 1, the body has one byte and the mark, and each iteration adds two bytes.
            const std::size_t held = static_cast<std::size_t>(roll(static_cast<int>(size)));
            raw_bytes(out, held, true);
            out.push_back(kHeapToFile);
            pending.push_back({false, bits, held});
            return;
        }
        raw_bytes(out, size, in_heap);
    }

    // Writes the opcode, a bit count shared by all its fields, up to four fields and the end mark.
    // Field codes are drawn independently, so one may appear twice and the order varies.
    void shift(Bytes &out, std::uint8_t opcode, Place place, std::vector<Pending> &pending)
    {
        static constexpr std::uint8_t kCodes[] = {0x13, 0x14, 0x15, 0x18, 0x48, 0x62};
        out.push_back(opcode);
        const std::size_t bits = bit_count();
        number16(out, bits);
        for (int f = roll(5); f > 0; --f) {
            const std::uint8_t code = kCodes[roll(6)];
            out.push_back(code);
            // This code stands alone: no data follows it, so nothing may be written before the
            // next code.
            if (code == kReuseTdo)
                continue;
            if (!compressed_) {
                raw_field(out, bits, place, pending);
            } else if (place == Place::repeat_body && chance(30)) {
                // A compressed field is handed over whole: the mark takes the place of the scheme
                // byte, and each iteration brings its own scheme byte and data.
                out.push_back(kHeapToFile);
                pending.push_back({true, bits, 0});
            } else {
                compressed_field(out, bits, place == Place::repeat_body);
            }
        }
        out.push_back(kEndData);
    }

    void amble(Bytes &out, std::uint8_t opcode, Place place, std::vector<Pending> &pending)
    {
        out.push_back(opcode);
        const std::size_t bits = static_cast<std::size_t>(roll(40));
        number16(out, bits);
        // A zero length ends the command at once, without a field code, data or end mark.
        if (bits == 0)
            return;
        out.push_back(chance(80) ? kTdi : any_byte());
        // The data is raw even in a compressed file, unlike that of shift().
        raw_field(out, bits, place, pending);
        out.push_back(kEndData);
    }

    // Commands up to but without the block's end.
    void commands(Bytes &out, Place place, int count, std::vector<Pending> *pending = nullptr)
    {
        // Repeated entries weight the draw: 0x12 appears three times and 0x33 twice. HEAP and the
        // two block ends are left out, because repeat(), block_end() and make() place them where
        // they belong.
        static constexpr std::uint8_t kAll[] = {0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10,
                                                0x11, 0x12, 0x16, 0x19, 0x1A, 0x1B, 0x23, 0x24, 0x30, 0x31,
                                                0x33, 0x56, 0x61, 0x63, 0x64, 0x66, 0x71, 0x12, 0x12, 0x33};
        static constexpr std::uint8_t kLcount[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                                   0x10, 0x11, 0x12, 0x1A, 0x1B, 0x63};
        // Only a repeat body hands data over, and repeat() passes its own list. For the other
        // places this local list stays empty.
        std::vector<Pending> unused;
        std::vector<Pending> &fields = pending != nullptr ? *pending : unused;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t op =
                place == Place::lcount_body ? kLcount[roll(sizeof kLcount)] : kAll[roll(sizeof kAll)];
            // A repeat is written at top level only. The skipped draw still uses up a turn, so a
            // body may hold fewer commands than count.
            if (op == 0x33 && place != Place::top)
                continue;
            if (op == 0x66 && place == Place::lcount_body)
                continue;
            switch (op) {
            case 0x02:
            case 0x03:
            case 0x10:
                out.push_back(op);
                out.push_back(static_cast<std::uint8_t>(roll(kStateCount)));
                break;
            case 0x05:
            case 0x0A:
            case 0x23:
            case 0x24:
            case 0x56:
                out.push_back(op);
                out.push_back(any_byte());
                break;
            case 0x0B:
            case 0x19:
            case 0x1A:
            case 0x1B:
            case 0x30:
            case 0x31:
                out.push_back(op);
                // Half the values are small and half span the full 32 bits, so that both short and
                // long encodings appear.
                number(out, chance(50) ? static_cast<std::uint64_t>(roll(300)) : rng_());
                break;
            case 0x06:
            case 0x07:
            case 0x08:
            case 0x09:
                amble(out, op, place, fields);
                break;
            case 0x11:
            case 0x12:
            case 0x16:
                shift(out, op, place, fields);
                break;
            case 0x61:
                out.push_back(op);
                break;
            case 0x63:
            case 0x64: {
                out.push_back(op);
                const int n = roll(12);
                number16(out, static_cast<std::uint64_t>(n));
                append_random(out, n);
                break;
            }
            case 0x71: {
                out.push_back(op);
                const int n = roll(4);
                number16(out, static_cast<std::uint64_t>(n));
                // The count gives pairs, so n = 3 is followed by six numbers.
                for (int k = 0; k < 2 * n; ++k)
                    number(out, static_cast<std::uint64_t>(roll(100)));
                break;
            }
            case 0x66:
                lcount(out);
                break;
            case 0x33:
                repeat(out);
                break;
            default:
                break;
            }
        }
    }

    // A block's end: normally its last byte is ENDLOOP; sometimes an earlier end and bytes
    // that are never played, of which a repeat body's last is still ENDLOOP.
    void block_end(Bytes &body, bool repeat_body)
    {
        if (chance(85)) {
            body.push_back(0x59);
            return;
        }
        // Random bytes after this early end need not form commands, so they must be carried
        // through as bytes. ENDFILE is used as an early end only in a repeat body.
        body.push_back(repeat_body && chance(50) ? 0x7F : 0x59);
        append_random(body, roll(4));
        if (repeat_body || chance(50))
            body.push_back(0x59);
    }

    void lcount(Bytes &out)
    {
        // The body is built apart because its length is written in front of it.
        Bytes body;
        commands(body, Place::lcount_body, roll(4));
        block_end(body, false);
        out.push_back(0x66);
        number16(out, static_cast<std::uint64_t>(roll(5)));
        number16(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
    }

    void repeat(Bytes &out)
    {
        Bytes body;
        std::vector<Pending> pending;
        commands(body, Place::repeat_body, 1 + roll(4), &pending);
        block_end(body, true);
        // HEAP is written when the body's length differs from the last one announced, and
        // sometimes when it need not be. heap_length_ starts empty, which compares unequal to any
        // size, so the first REPEAT always gets one.
        if (heap_length_ != body.size() || chance(30)) {
            out.push_back(0x32);
            out.push_back(kHeapMark);
            number16(out, body.size());
            heap_length_ = body.size();
        }
        // With zero iterations no pending data may follow, although the body still contains the
        // hand-over marks.
        const int iterations = roll(4);
        out.push_back(0x33);
        number16(out, static_cast<std::uint64_t>(iterations));
        out.insert(out.end(), body.begin(), body.end());
        for (int i = 0; i < iterations; ++i) {
            // The data lies iteration by iteration and, within each, in the order of the fields in
            // the body. Changing the nesting or the order would pair data with the wrong field.
            for (const Pending &p : pending) {
                if (p.compressed) {
                    // Written outside the heap, so no byte value needs avoiding. The scheme is
                    // drawn anew, so one field may use a different scheme in each iteration.
                    compressed_field(out, p.bits, false);
                } else {
                    append_random(out, static_cast<int>(field_bytes(p.bits) - p.held));
                }
            }
        }
    }

    // The engine's sequence is fixed by the standard, but the distributions' results are not, so
    // the same seed may give another file with another standard library.
    std::mt19937 rng_;
    bool compressed_;
    std::optional<SchemeKind> favour_;
    std::optional<std::size_t> heap_length_;
    std::size_t stream_end_ = 0;
};

struct Config {
    const char *name;
    bool compressed;
    std::optional<SchemeKind> favour;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages, not
// the raw bytes of the struct.
void PrintTo(const Config &config, std::ostream *os)
{
    *os << config.name;
}

class GeneratedFiles : public testing::TestWithParam<Config> {};

TEST_P(GeneratedFiles, RoundTripByteForByte)
{
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        FileGenerator generator(seed, GetParam().compressed, GetParam().favour);
        expect_round_trip(generator.make());
        // Stops at the first seed that fails; the trace above names it.
        if (HasFatalFailure())
            return;
    }
}

TEST_P(GeneratedFiles, TruncatedFilesAreFaultsAndChangedBytesFaultsOrRoundTrips)
{
    std::mt19937 rng(99);
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        FileGenerator generator(seed, GetParam().compressed, GetParam().favour);
        const Bytes file = generator.make();
        // Tries each length short of the closing byte, the empty file included. Every one must be
        // reported as a fault located within the bytes that are left.
        for (std::size_t size = 0; size < generator.stream_end(); ++size) {
            const Listing listing = disassemble(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
            ASSERT_TRUE(listing.fault) << "cut at " << size << "\n" << listing_of(file);
            EXPECT_LE(listing.fault->offset, size);
        }
        for (int change = 0; change < 40; ++change) {
            Bytes changed = file;
            changed[std::uniform_int_distribution<std::size_t>(0, file.size() - 1)(rng)] =
                static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
            // Either outcome is accepted for a changed byte: a fault, or a listing that gives back
            // exactly the changed bytes. The new value may equal the old one, and the position may
            // lie after the stream's end.
            if (!disassemble(changed).fault)
                expect_round_trip(changed);
            if (HasFatalFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryScheme, GeneratedFiles,
    testing::Values(Config{"plain", true, SchemeKind::plain}, Config{"rle00", true, SchemeKind::rle00},
                    Config{"rleff", true, SchemeKind::rleff}, Config{"bitmap", true, SchemeKind::bitmap},
                    Config{"nibble", true, SchemeKind::nibble}, Config{"uncompressed", false, std::nullopt}),
    [](const testing::TestParamInfo<Config> &info) { return std::string(info.param.name); });

std::vector<fs::path> files_in(const char *directory, const char *extension)
{
    std::vector<fs::path> found;
    std::error_code ec;
    // With an error code the iterator does not throw for a missing directory, so the result is
    // just empty and each caller decides what that means. The directory order is unspecified,
    // hence the sort.
    for (const auto &entry : fs::directory_iterator(directory, ec)) {
        if (entry.path().extension() == extension)
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Examples, ToolExamplesAssembleAndRoundTrip)
{
    const auto sources = files_in(QXB_TOOLS_FIXTURES_DIR, ".qxbs");
    // An empty list would let the loop pass without testing anything, so here it is a failure; the
    // project examples below may be absent and are skipped instead.
    ASSERT_FALSE(sources.empty());
    for (const auto &path : sources) {
        SCOPED_TRACE(path.string());
        std::string error;
        const auto text = read_file(path.string(), error);
        ASSERT_TRUE(text) << error;
        const AssemblyResult made = assemble(std::string(text->begin(), text->end()));
        ASSERT_FALSE(made.error) << made.error->pos.line << ":" << made.error->pos.column << ": "
                                 << made.error->message;
        // The bytes compared are the assembler's own output, not the source text, whose layout
        // need not match the rendered listing.
        expect_round_trip(made.bytes);
    }
}

TEST(Examples, ProjectExamplesRoundTrip)
{
    const auto files = files_in(QXB_EXAMPLES_DIR, ".qxb");
    if (files.empty())
        GTEST_SKIP() << "no .qxb files in " << QXB_EXAMPLES_DIR;
    for (const auto &path : files) {
        SCOPED_TRACE(path.string());
        std::string error;
        const auto file = read_file(path.string(), error);
        ASSERT_TRUE(file) << error;
        expect_round_trip(*file);
    }
}

}  // namespace
}  // namespace qxb::bytecode
