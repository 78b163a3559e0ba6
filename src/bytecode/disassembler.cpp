// SPDX-License-Identifier: Apache-2.0
#include "bytecode/disassembler.h"

#include <deque>
#include <cstdio>
#include <utility>

#include "bytecode/byte_cursor.h"
#include "bytecode/codec.h"
#include "bytecode/crc.h"
#include "bytecode/field_value.h"
#include "bytecode/listing_text.h"
#include "bytecode/number.h"

namespace qxb::bytecode {
namespace {

// Turns a file's bytes into listing lines in one forward pass and hands each line to a sink
// callback. The Disassembler reads the header, then walks opcodes block by block; REPEAT and
// LCOUNT bodies recurse with a cursor of their own, after which the outer cursor skips the body.
// Any malformed byte throws a DecodeFault, which run() turns into the returned Fault, so the lines
// before it still reach the sink. A HEAP line can wait in a short queue until the next REPEAT
// settles its text. When the header stores a nonzero CRC, a second, silent Disassembler first runs
// over the same bytes to find how far the CRC reaches. The functions at the end collect lines,
// render them, or keep just those around chosen offsets.
constexpr std::size_t kBytesPerLine = 16;

// Chooses the wording from the stored CRC and the one computed over the stream. The order matters:
// zero is tested first because it switches the check off, whatever the stream would give.
std::string crc_text(std::uint16_t crc, std::optional<std::uint16_t> computed)
{
    if (crc == 0)
        return "crc " + hex_crc(crc) + "  # no CRC check";
    // The stream has no proper end, so there is nothing to compare with and the stored value is
    // shown without a verdict.
    if (!computed)
        return "crc " + hex_crc(crc);
    // A matching value can be written as auto because computing it again gives the same two bytes.
    // A mismatch must keep its number, or the listing would no longer stand for this file.
    if (*computed == crc)
        return "crc auto  # " + hex_crc(crc);
    return "crc " + hex_crc(crc) + "  # computed " + hex_crc(*computed) + ": the player reports a CRC error";
}

// Gives each line to the sink as soon as it is final, in order: only the lines from a HEAP
// whose length a REPEAT may still drop are held, so the listing is never kept whole.
class Disassembler {
public:
    // Without a sink, the lines are only counted: a pass that finds where the stream ends.
    Disassembler(const Bytes &file, const LineSink *sink) : file_(file), sink_(sink) {}

    std::optional<Fault> run()
    {
        std::optional<Fault> fault;
        try {
            decode_file();
        } catch (const DecodeFault &thrown) {
            fault = Fault{thrown.offset(), thrown.what()};
        }
        // No REPEAT can claim the pending HEAP any more, so it keeps its written length. Without
        // this reset, release() would leave that line and all after it in the queue, and the sink
        // would lose them.
        heap_line_.reset();
        release();
        return fault;
    }

    // Stays empty when a fault comes before the top-level block has ended.
    std::optional<std::size_t> stream_end() const { return stream_end_; }

private:
    // What a command needs to know of its surroundings. A null file_fields also means that 0x55 is
    // ordinary data here, which is why an LCOUNT body nested in a repeat body gets null.
    struct Block {
        Region region;
        int depth;
        std::vector<FileField> *file_fields;  // set directly in a repeat body
    };

    // Lines are numbered from 0 in the order they are emitted. The count advances even without a
    // sink, so decode_heap() can take the number of its line just before it emits it.
    void emit(std::size_t offset, int depth, std::string text)
    {
        ++emitted_;
        if (sink_ == nullptr)
            return;
        held_.push_back({offset, depth, std::move(text)});
        release();
    }

    // Every held line before the one that may still change goes to the sink.
    void release()
    {
        while (!held_.empty() && (!heap_line_ || first_held_ < *heap_line_)) {
            (*sink_)(held_.front());
            held_.pop_front();
            ++first_held_;
        }
    }

    // Whether the stored CRC fits the stream, which only its end tells: a first pass that
    // keeps no line finds the end.
    std::optional<std::uint16_t> computed_crc() const
    {
        // The probe has no sink, so its own decode_file() doesn't ask for a computed CRC; this is
        // what stops the recursion after one level.
        Disassembler probe(file_, nullptr);
        probe.run();
        if (!probe.stream_end())
            return std::nullopt;
        // The CRC marker and the two CRC bytes are left out, and so are bytes after the end of the
        // stream. With a version string at 3 and a stream end at 100, the sum covers 97 bytes.
        return file_crc(file_.data() + version_start_, *probe.stream_end() - version_start_);
    }

    void decode_file()
    {
        if (file_.empty())
            throw DecodeFault(0, "the file is empty");
        std::size_t pos = 0;
        std::optional<std::uint16_t> crc;
        // The CRC is optional: a file without the marker starts directly with its version string,
        // at offset 0.
        if (file_[0] == kCrcMarker) {
            if (file_.size() < 3)
                throw DecodeFault(file_.size(), "the file ends inside the CRC");
            // The high byte comes first: 0x12 0x34 gives 0x1234.
            crc = static_cast<std::uint16_t>(file_[1] << 8 | file_[2]);
            pos = 3;
        }
        // Must be set before the CRC line is emitted, since computed_crc() starts its sum here.
        version_start_ = pos;
        if (crc)
            emit(0, 0, crc_text(*crc, *crc != 0 && sink_ != nullptr ? computed_crc() : std::nullopt));
        // The subtraction can't wrap: pos is 0 in a file that isn't empty, or 3 in one of at least
        // 3 bytes.
        if (file_.size() - pos < kVersionBytes)
            throw DecodeFault(file_.size(), "the file ends inside the version string");
        const Bytes version(file_.begin() + static_cast<std::ptrdiff_t>(pos),
                            file_.begin() + static_cast<std::ptrdiff_t>(pos + kVersionBytes));
        emit(pos, 0,
             "version " + quoted(version) +
                 (is_playable_version(version) ? "" : " force  # the player does not play this version"));
        pos += kVersionBytes;
        if (pos >= file_.size())
            throw DecodeFault(pos, "the file ends before the COMPRESSED or UNCOMPRESSED byte");
        const std::uint8_t mode = file_[pos];
        if (mode != kCompressed && mode != kUncompressed) {
            throw DecodeFault(pos, "expected 0xF1 (COMPRESSED) or 0xF2 (UNCOMPRESSED), found " + hex2(mode));
        }
        compressed_ = mode == kCompressed;
        emit(pos, 0, compressed_ ? "COMPRESSED" : "UNCOMPRESSED");
        ByteCursor top(file_, pos + 1, file_.size(), Region::file);
        decode_block(top, Block{Region::file, 0, nullptr});
        // Reached when the top-level block has ended without a fault. computed_crc() relies on
        // that to tell a complete stream from a broken one; the bytes after this point are listed
        // but not decoded.
        stream_end_ = top.offset();
        bytes_lines(top.offset(), file_.size(), 0);
    }

    // Lists a range as raw bytes, the last line taking what remains: 40 bytes give lines of 16, 16
    // and 8. An empty range gives no line.
    void bytes_lines(std::size_t begin, std::size_t end, int depth)
    {
        for (std::size_t pos = begin; pos < end; pos += kBytesPerLine) {
            std::string text = "bytes";
            for (std::size_t i = pos; i < end && i < pos + kBytesPerLine; ++i)
                text += " " + hex2(file_[i]);
            emit(pos, depth, std::move(text));
        }
    }

    // Commands up to the ENDLOOP or ENDFILE that ends the block.
    void decode_block(ByteCursor &c, const Block &block)
    {
        for (;;) {
            const std::size_t at = c.offset();
            // Tested before the read so that running out between two commands gets its own
            // message, different from running out inside an operand.
            if (c.at_end()) {
                if (block.region == Region::file)
                    throw DecodeFault(at, "the file ends where an opcode is expected (no ENDFILE)");
                throw DecodeFault(at, c.where() + " ends without ENDLOOP");
            }
            const std::uint8_t value = c.byte("an opcode");
            const OpcodeInfo *op = find_opcode(value);
            if (op == nullptr)
                throw DecodeFault(at, "unknown opcode " + hex2(value));
            const std::string name(op->name);
            // The restrictions are checked before any operand is read, so the fault points at the
            // opcode itself.
            if (block.region == Region::lcount_body && !op->in_lcount_body()) {
                throw DecodeFault(at, name + " is not allowed in an LCOUNT body");
            }
            if (block.region == Region::repeat_body &&
                (op->operands == Operands::heap || op->operands == Operands::repeat)) {
                throw DecodeFault(at, name + " inside a repeat body");
            }
            if (op->ends_block) {
                end_block(c, block, at, name);
                return;
            }
            decode_command(c, block, *op, at);
        }
    }

    // A body normally ends with its last byte, an ENDLOOP that the closing '}' stands for.
    // Bytes after an earlier end are never played and are shown as they are.
    void end_block(ByteCursor &c, const Block &block, std::size_t at, const std::string &name)
    {
        if (block.region == Region::file) {
            emit(at, block.depth, name);
            return;
        }
        // A body is decoded one level deeper than the command that opened it, so its closing brace
        // steps back one level and lines up with that command.
        const int outer = block.depth - 1;
        // The cursor is already past the opcode, so at_end() means that this was the last byte of
        // the body. With a body that stops before 0x30, an ENDLOOP at 0x2F becomes just the brace.
        // One at 0x2C is shown by name, followed by the bytes 0x2D to 0x2F and a brace at 0x30.
        if (name == "ENDLOOP" && c.at_end()) {
            emit(at, outer, "}");
            return;
        }
        emit(at, block.depth, name);
        bytes_lines(c.offset(), c.end(), block.depth);
        emit(c.end(), outer, "}");
    }

    // Reads the operands that the opcode table prescribes and emits the command. Each case must
    // leave the cursor on the next opcode, because decode_block() reads on from there.
    void decode_command(ByteCursor &c, const Block &block, const OpcodeInfo &op, std::size_t at)
    {
        const std::string name(op.name);
        switch (op.operands) {
        case Operands::none:
            emit(at, block.depth, name);
            return;
        case Operands::byte: {
            const std::uint8_t b = c.byte(name + "'s operand");
            const bool count = name == "SHR" || name == "SHL";
            emit(at, block.depth, name + " " + (count ? std::to_string(b) : hex2(b)));
            return;
        }
        // The offset is taken before the read so that a bad state is reported at its own byte, not
        // at the opcode.
        case Operands::state: {
            const std::size_t where = c.offset();
            const std::uint8_t b = c.byte(name + "'s TAP state");
            if (b >= kStateCount)
                throw DecodeFault(where, "invalid TAP state " + hex2(b));
            emit(at, block.depth, name + " " + std::string(state_name(b)));
            return;
        }
        case Operands::number: {
            const NumberRead n = c.number(name + "'s number");
            emit(at, block.depth, name + " " + number_text(n, name == "SETFLOW" || name == "RESETFLOW"));
            return;
        }
        case Operands::shift:
            decode_shift(c, block, name, at);
            return;
        case Operands::amble:
            decode_amble(c, block, name, at);
            return;
        case Operands::heap:
            decode_heap(c, block, at);
            return;
        case Operands::repeat:
            decode_repeat(c, block, at);
            return;
        case Operands::lcount:
            decode_lcount(c, block, at);
            return;
        case Operands::text: {
            // The length counts bytes, and just its low 16 bits are used: a value of 0x10003 takes
            // 3 bytes of text.
            const NumberRead n = c.number(name + "'s length");
            const Bytes text = c.take(low16(n.value), name + " text");
            emit(at, block.depth, name + explicit_count(n) + " " + quoted(text));
            return;
        }
        case Operands::lvds: {
            const NumberRead n = c.number("the LVDS pair count");
            std::string text = "LVDS" + explicit_count(n);
            for (std::size_t i = 0; i < low16(n.value); ++i) {
                const NumberRead positive = c.number("an LVDS pair");
                const NumberRead negative = c.number("an LVDS pair");
                text += " (" + number_text(positive) + " " + number_text(negative) + ")";
            }
            emit(at, block.depth, std::move(text));
            return;
        }
        }
    }

    // Reads one bit count and then data fields until ENDDATA. All the fields of a shift share that
    // count, so each one expands to the same number of bytes.
    void decode_shift(ByteCursor &c, const Block &block, const std::string &name, std::size_t at)
    {
        const NumberRead count = c.number(name + "'s bit count");
        const std::size_t bits = low16(count.value);
        std::string text = name + " " + number_text(count);
        for (;;) {
            const std::size_t where = c.offset();
            const std::uint8_t value = c.byte(name + "'s data fields (no ENDDATA)");
            if (value == kEndData)
                break;
            const FieldCodeInfo *code = find_field_code(value);
            if (code == nullptr)
                throw DecodeFault(where, "invalid data field code " + hex2(value));
            const std::string field(code->name);
            text += " ";
            if (!code->has_data) {
                text += field;
            } else if (compressed_) {
                text += compressed_field(c, block, field, bits);
            } else {
                text += field + " " + raw_field(c, block, field, bits);
            }
        }
        emit(at, block.depth, std::move(text));
    }

    std::string compressed_field(ByteCursor &c, const Block &block, const std::string &name, std::size_t bits)
    {
        const std::uint8_t byte = c.byte(name + "'s scheme byte");
        // Inside a repeat body 0x55 leaves the field to the data after the body, and recording it
        // here is what makes decode_repeat() read it for each iteration. Elsewhere the same byte
        // is a scheme byte, the nibble period 85.
        if (byte == kHeapToFile && block.file_fields != nullptr) {
            block.file_fields->push_back({name, true, bits, {}});
            return name + " file";
        }
        return compressed_data(c, name, byte, bits, name + " data");
    }

    // Also called directly for iteration data, where the scheme byte 0x55 has its plain meaning
    // and must not go through compressed_field().
    std::string compressed_data(ByteCursor &c, const std::string &name, std::uint8_t byte, std::size_t bits,
                                const std::string &what)
    {
        const std::size_t size = field_bytes(bits);
        const DecodedField decoded = decode_payload(byte, size, c.here(), c.left());
        // This test comes first because consumed is a payload length only when the status is ok;
        // otherwise it is the position of the fault.
        if (decoded.status == DecodedField::Status::truncated)
            c.ends_inside(what);
        // Copied before skip() moves the cursor, so that compressed_text() gets the bytes as
        // stored along with the field they expand to.
        const Bytes payload(c.here(), c.here() + decoded.consumed);
        c.skip(decoded.consumed);
        return compressed_text(name, byte, decoded.field, payload, bits);
    }

    // A field read byte by byte without scheme; in a repeat body the first 0x55 hands the
    // rest of it to the file.
    std::string raw_field(ByteCursor &c, const Block &block, const std::string &name, std::size_t bits)
    {
        const std::size_t size = field_bytes(bits);
        Bytes field;
        field.reserve(size);
        // A field of zero bytes reads nothing, so a 0x55 that follows it isn't taken as a marker.
        while (field.size() < size) {
            const std::uint8_t b = c.byte(name + " data");
            if (b == kHeapToFile && block.file_fields != nullptr) {
                // The bytes read before the marker are kept as a prefix that all iterations share.
                // The prefix is shorter than the field, since the loop stops once the field is
                // full.
                block.file_fields->push_back({name, false, bits, field});
                return field.empty() ? "file" : "file:" + hex_string(field);
            }
            field.push_back(b);
        }
        return content_text(field, bits);
    }

    // The data is read without a scheme byte even in a COMPRESSED file, so this calls raw_field()
    // whatever the mode.
    void decode_amble(ByteCursor &c, const Block &block, const std::string &name, std::size_t at)
    {
        const NumberRead count = c.number(name + "'s bit count");
        const std::size_t bits = low16(count.value);
        std::string text = name + " " + number_text(count);
        // With a bit count of zero the command ends here: no field code, no data and no ENDDATA
        // are read.
        if (bits > 0) {
            const std::uint8_t code = c.byte(name + "'s field code");
            // TDI is the code the text form takes for granted. Another one is written out, or the
            // listing would lose that byte.
            if (code != kTdi)
                text += " code:" + hex2(code);
            text += " " + raw_field(c, block, name, bits);
            const std::size_t where = c.offset();
            const std::uint8_t end = c.byte(name + "'s closing ENDDATA");
            if (end != kEndData)
                throw DecodeFault(where, name + " data is not closed by ENDDATA (found " + hex2(end) + ")");
        }
        emit(at, block.depth, std::move(text));
    }

    void decode_heap(ByteCursor &c, const Block &block, std::size_t at)
    {
        const std::size_t where = c.offset();
        const std::uint8_t mark = c.byte("HEAP's marker byte");
        if (mark != kHeapMark)
            throw DecodeFault(where, "HEAP must be followed by 0x60, found " + hex2(mark));
        const NumberRead length = c.number("HEAP's body length");
        // Kept until another HEAP replaces it, so several REPEATs in a row can use one HEAP.
        heap_length_ = low16(length.value);
        // Written without its length, HEAP takes that of the next REPEAT: the same bytes if
        // the length is in its shortest form.
        const bool bare = length.width == minimal_width(length.value) && length.value <= 0xFFFF;
        // An earlier HEAP that no REPEAT has used is settled with its length. Without the reset, a
        // HEAP that must show its number would leave the earlier one pending, and the next REPEAT
        // would shorten the wrong line.
        heap_line_.reset();
        release();
        if (bare)
            heap_line_ = emitted_;
        emit(at, block.depth, "HEAP " + number_text(length));
    }

    // Checks the whole body before it emits anything, decodes the body once, then reads the data
    // that the iterations take from behind it.
    void decode_repeat(ByteCursor &c, const Block &block, std::size_t at)
    {
        const NumberRead count = c.number("REPEAT's count");
        if (!heap_length_)
            throw DecodeFault(at, "REPEAT without a HEAP before it");
        const std::size_t length = *heap_length_;
        // Besides rejecting an empty body, this keeps the position of its last byte from falling
        // before its start.
        if (length == 0)
            throw DecodeFault(at, "the repeat body is empty (HEAP length 0)");
        // Must come before the look at the last byte, which could otherwise lie past the end of
        // the file.
        if (c.left() < length)
            c.ends_inside("the repeat body");
        const std::size_t begin = c.offset();
        const std::size_t last = begin + length - 1;
        if (file_[last] != kEndLoop) {
            throw DecodeFault(last,
                              "the repeat body does not end with ENDLOOP (its last byte is " + hex2(file_[last]) + ")");
        }
        // A pass without a sink holds no lines, so there is nothing to index. Otherwise release()
        // has already sent off all lines before the HEAP, which makes it the front of the queue.
        if (heap_line_ && sink_ != nullptr)
            held_[*heap_line_ - first_held_].text = "HEAP";
        heap_line_.reset();
        release();

        emit(at, block.depth, "REPEAT " + number_text(count) + " {");
        std::vector<FileField> file_fields;
        // The body gets its own cursor and the outer one stays at its start, so the skip
        // afterwards passes exactly the stated length, even if the body ended early.
        ByteCursor body(file_, begin, begin + length, Region::repeat_body);
        decode_block(body, Block{Region::repeat_body, block.depth + 1, &file_fields});
        c.skip(length);
        if (file_fields.empty())
            return;

        // The data lies iteration by iteration and, within each, in the order in which the body
        // named its fields. A count of zero gives no DATA line.
        for (std::size_t i = 0; i < low16(count.value); ++i) {
            const std::size_t start = c.offset();
            std::string text = "DATA";
            for (const FileField &field : file_fields) {
                const std::string what = "the data of iteration " + std::to_string(i) + " (" + field.name + ")";
                text += " ";
                if (field.compressed) {
                    const std::uint8_t byte = c.byte(what);
                    text += compressed_data(c, field.name, byte, field.bits, what);
                } else {
                    Bytes content = field.prefix;
                    // An iteration supplies what the prefix lacks: for a field of 3 bytes with a
                    // 1-byte prefix, 2 bytes are read here and joined to the prefix.
                    const Bytes rest = c.take(field_bytes(field.bits) - field.prefix.size(), what);
                    content.insert(content.end(), rest.begin(), rest.end());
                    text += field.name + " " + content_text(content, field.bits);
                }
            }
            emit(start, block.depth, std::move(text));
        }
    }

    // Both numbers come before the body, so its length is known without a HEAP. A length of zero
    // faults in decode_block(), which finds no ENDLOOP.
    void decode_lcount(ByteCursor &c, const Block &block, std::size_t at)
    {
        const NumberRead passes = c.number("LCOUNT's pass count");
        const NumberRead length = c.number("LCOUNT's body length");
        const std::size_t size = low16(length.value);
        if (c.left() < size)
            c.ends_inside("the LCOUNT body");
        emit(at, block.depth, "LCOUNT " + number_text(passes) + explicit_count(length) + " {");
        ByteCursor body(file_, c.offset(), c.offset() + size, Region::lcount_body);
        decode_block(body, Block{Region::lcount_body, block.depth + 1, nullptr});
        c.skip(size);
    }

    const Bytes &file_;
    // Null in a counting pass.
    const LineSink *sink_;
    std::deque<ListingLine> held_;
    std::size_t first_held_ = 0;  // the number of the first held line
    std::size_t emitted_ = 0;     // lines so far
    bool compressed_ = false;
    std::size_t version_start_ = 0;
    std::optional<std::size_t> stream_end_;
    // Empty until the first HEAP, which is how a REPEAT without one is noticed.
    std::optional<std::uint16_t> heap_length_;
    std::optional<std::size_t> heap_line_;  // a HEAP line that may drop its length
};

}  // namespace

// Pads to four hex digits and grows beyond them: 0x12345 keeps all five. The buffer has room for
// 16 digits, the prefix and the terminator.
std::string format_offset(std::size_t offset)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(offset));
    return text;
}

std::optional<Fault> disassemble(const Bytes &file, const LineSink &each)
{
    return Disassembler(file, &each).run();
}

Listing disassemble(const Bytes &file)
{
    Listing listing;
    // The sink copies each line, since the queue drops its own as soon as the sink returns.
    listing.fault = disassemble(file, [&](const ListingLine &line) { listing.lines.push_back(line); });
    return listing;
}

std::string render_line(const ListingLine &line)
{
    return format_offset(line.offset) + ": " + std::string(4 * static_cast<std::size_t>(line.depth), ' ') + line.text +
           "\n";
}

std::string render(const Listing &listing)
{
    std::string out;
    for (const ListingLine &line : listing.lines)
        out += render_line(line);
    return out;
}

ListingExcerpt::ListingExcerpt(const Bytes &file, const std::vector<std::size_t> &offsets)
{
    for (const std::size_t offset : offsets)
        chosen_.push_back({offset, std::nullopt, std::nullopt, std::nullopt});
    // Each line is compared with all chosen offsets, so the time grows with lines times offsets,
    // while memory grows with the offsets alone.
    fault_ = disassemble(file, [&](const ListingLine &line) {
        for (Chosen &c : chosen_) {
            // The first line at an offset wins. Two can share one: a brace that closes a body
            // after unplayed bytes has the offset of whatever follows the body.
            if (line.offset == c.offset && !c.at)
                c.at = line;
            else if (line.offset < c.offset)
                c.before = line;
            else if (line.offset > c.offset && (!c.after || line.offset < *c.after))
                c.after = line.offset;
        }
        last_ = line;
    });
}

// An offset chosen twice has two equal entries, so returning the first loses nothing.
const ListingExcerpt::Chosen *ListingExcerpt::find(std::size_t offset) const
{
    for (const Chosen &c : chosen_)
        if (c.offset == offset)
            return &c;
    return nullptr;
}

// The pointer leads into the excerpt and must not outlive it. Null also means that no line starts
// at a chosen offset, for instance one in the middle of an operand.
const ListingLine *ListingExcerpt::at(std::size_t offset) const
{
    const Chosen *c = find(offset);
    return c != nullptr && c->at ? &*c->at : nullptr;
}

const ListingLine *ListingExcerpt::last_before(std::size_t offset) const
{
    const Chosen *c = find(offset);
    return c != nullptr && c->before ? &*c->before : nullptr;
}

// Empty both for an offset that was not chosen and for one with no line past it.
std::optional<std::size_t> ListingExcerpt::next_after(std::size_t offset) const
{
    const Chosen *c = find(offset);
    return c != nullptr ? c->after : std::nullopt;
}

}  // namespace qxb::bytecode
