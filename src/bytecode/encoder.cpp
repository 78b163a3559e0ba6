// SPDX-License-Identifier: Apache-2.0
#include "bytecode/encoder.h"

#include <algorithm>
#include <string>

#include "bytecode/codec.h"
#include "bytecode/crc.h"
#include "bytecode/field_value.h"
#include "bytecode/number.h"

namespace qxb::bytecode {
namespace {

// Turns a parsed Program into file bytes: an optional CRC header, the version, then a stream that
// starts with the compression byte. run() checks the version, has encode_list() fill the top block
// and writes the CRC last. encode_list() sends statements to the helpers and is entered again,
// through body_of() and encode_lcount(), for nested bodies. heap_length_ and heap_written_ carry
// the HEAP state from one REPEAT to the next, so statements must be encoded in source order. Input
// that breaks a rule ends in a SourceError with its source position.
constexpr std::size_t kMaxLength = 0xFFFF;

void put_number(Bytes &out, const NumberArg &arg)
{
    append_number(out, arg.value, arg.width);
}

void append(Bytes &out, const Bytes &more)
{
    // Copied in a loop: GCC 12 at -O3 takes the inlined range insert for an over-read.
    for (const std::uint8_t byte : more)
        out.push_back(byte);
}

// Gives "1 byte" but "0 bytes" and "2 bytes".
std::string plural(std::size_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string sized(std::size_t n, const char *unit)
{
    return std::to_string(n) + "-" + unit;
}

// The field's bytes in wire order from a value or wire: form.
Bytes field_content(const FieldData &data, std::size_t bits)
{
    const std::size_t size = field_bytes(bits);
    // Bits that the digits leave out are zero. In a 4-bit field the value 3 becomes the wire byte
    // 0xC0, while 1F is refused because its bit 4 lies past the field.
    if (data.form == DataForm::value) {
        auto wire = wire_from_value(data.digits, bits);
        if (!wire) {
            throw SourceError(data.pos,
                              "value 0x" + data.digits + " is wider than the " + sized(bits, "bit") + " field");
        }
        return *wire;
    }
    // Wire bytes are neither padded nor cut, so their count must match. Either form thus returns
    // exactly field_bytes(bits) bytes, which file_item() relies on.
    if (data.bytes.size() != size) {
        throw SourceError(data.pos, "wire: needs " + plural(size, "byte") + " for a " + sized(bits, "bit") +
                                        " field, found " + std::to_string(data.bytes.size()));
    }
    return data.bytes;
}

// A missing fill or period becomes 0, so a caller for which that matters has to test the SchemeArg
// itself, as compressed_field() does.
Scheme scheme_from_arg(const SchemeArg &arg)
{
    Scheme scheme;
    scheme.kind = arg.kind;
    scheme.fill = arg.fill.value_or(0);
    scheme.period = arg.period.value_or(0);
    return scheme;
}

}  // namespace

Bytes Encoder::run()
{
    // 'force' lifts only this test; the marker rule below holds for a forced version too.
    if (!program_.force_version && !is_playable_version(program_.version)) {
        throw SourceError(program_.version_pos,
                          "the player plays only " + playable_versions_text() + " (add 'force' to write another)");
    }
    // Without a CRC header the version is the first thing in the file, so its first byte must not
    // look like the marker.
    if (!program_.crc && program_.version.front() == kCrcMarker) {
        throw SourceError(program_.version_pos,
                          "a version that begins with 'e' reads as the CRC marker; add a crc line");
    }

    Bytes out;
    if (program_.crc)
        out = {kCrcMarker, 0, 0};
    // 3 with a CRC header, else 0: the sum starts behind the header and leaves out its own two
    // bytes, which stay zero until the stream is known.
    const std::size_t version_start = out.size();
    append(out, program_.version);

    Block top;
    // The compression byte goes into the top block so that stream_end_, measured in that block,
    // counts it.
    top.bytes.push_back(program_.compressed ? kCompressed : kUncompressed);
    if (!encode_list(program_.stream, Place::top, top)) {
        throw SourceError(program_.end, "the stream must end with ENDFILE");
    }
    append(out, top.bytes);

    // 'bytes' statements behind the ending opcode are not summed. If the stream is a lone ENDFILE,
    // stream_end_ is 2 (compression byte and opcode) and the sum covers kVersionBytes + 2 bytes. A
    // value given in the source is written as it stands.
    if (program_.crc) {
        // The player sums the version and every stream byte it reads, up to the ending opcode.
        const std::uint16_t crc = program_.crc->automatic
                                      ? file_crc(out.data() + version_start, kVersionBytes + stream_end_)
                                      : program_.crc->value;
        out[1] = static_cast<std::uint8_t>(crc >> 8);
        out[2] = static_cast<std::uint8_t>(crc & 0xFF);
    }
    return out;
}

// Appends the statements to the block and returns whether an opcode that ends a block was among
// them. On false, run() reports an error, while the body encoders add an ENDLOOP.
bool Encoder::encode_list(const std::vector<Statement> &list, Place place, Block &block)
{
    bool ended = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Statement &st = list[i];
        // Raw bytes skip the checks on place and on what follows the end. They never count as the
        // end themselves, even when they hold the byte of an ending opcode.
        if (st.kind == Statement::Kind::raw_bytes) {
            append(block.bytes, st.bytes);
            continue;
        }
        const OpcodeInfo &op = *st.op;
        const std::string name(op.name);
        if (ended)
            throw SourceError(st.pos, "only 'bytes' may follow the ENDLOOP or ENDFILE that ends this stream");
        if (place == Place::lcount_body && !op.in_lcount_body()) {
            throw SourceError(st.pos, name + " is not allowed in an LCOUNT body");
        }
        if (place == Place::repeat_body && (op.operands == Operands::heap || op.operands == Operands::repeat)) {
            throw SourceError(st.pos, "a REPEAT body cannot hold " + name);
        }
        switch (op.operands) {
        case Operands::none:
            block.bytes.push_back(op.value);
            if (op.ends_block) {
                ended = true;
                // Nested bodies pass here too, but their sizes are measured in their own blocks
                // and would spoil stream_end_.
                if (place == Place::top)
                    stream_end_ = block.bytes.size();
            }
            break;
        case Operands::byte:
        case Operands::state:
            block.bytes.push_back(op.value);
            block.bytes.push_back(st.byte);
            break;
        case Operands::number:
            block.bytes.push_back(op.value);
            put_number(block.bytes, st.number);
            break;
        case Operands::shift:
            encode_shift(st, place, block);
            break;
        case Operands::amble:
            encode_amble(st, place, block);
            break;
        case Operands::heap:
            encode_heap(list, i, block);
            break;
        case Operands::repeat:
            encode_repeat(st, block);
            break;
        case Operands::lcount:
            encode_lcount(st, block);
            break;
        case Operands::text:
            encode_text(st, block.bytes);
            break;
        case Operands::lvds:
            encode_lvds(st, block.bytes);
            break;
        }
    }
    return ended;
}

// Encodes a REPEAT body once and keeps it under the statement's address, since both a HEAP without
// length and the REPEAT itself ask for it. The Program must therefore stay in place meanwhile.
// Later insertions into a std::map leave references valid, so a caller may hold the result.
const Encoder::Block &Encoder::body_of(const Statement &repeat)
{
    const auto found = bodies_.find(&repeat);
    if (found != bodies_.end())
        return found->second;
    Block body;
    if (!encode_list(repeat.body, Place::repeat_body, body))
        body.bytes.push_back(kEndLoop);
    // Raw bytes may follow the ending opcode, so the last byte is tested, not the result of
    // encode_list(). The block cannot be empty here: it holds an ending opcode or the ENDLOOP just
    // added.
    if (body.bytes.back() != kEndLoop) {
        throw SourceError(repeat.close_pos, "a REPEAT body must end with the byte 0x59 (ENDLOOP)");
    }
    // encode_repeat() narrows this size to 16 bits and depends on the limit.
    if (body.bytes.size() > kMaxLength) {
        throw SourceError(repeat.pos,
                          "the REPEAT body has " + plural(body.bytes.size(), "byte") + ", at most 65535 fit");
    }
    return bodies_.emplace(&repeat, std::move(body)).first->second;
}

// Writes the length from the source or, without one, the size of the next REPEAT's body, which is
// encoded ahead of its turn for this.
void Encoder::encode_heap(const std::vector<Statement> &list, std::size_t index, Block &block)
{
    const Statement &st = list[index];
    NumberArg length;
    if (st.length) {
        length = *st.length;
    } else {
        const Statement *repeat = nullptr;
        // The search stays in this list and passes over statements without an opcode. Another HEAP
        // ends it, because a REPEAT behind that one no longer uses this length.
        for (std::size_t j = index + 1; j < list.size() && repeat == nullptr; ++j) {
            if (list[j].op == nullptr)
                continue;
            if (list[j].op->operands == Operands::heap)
                break;
            if (list[j].op->operands == Operands::repeat)
                repeat = &list[j];
        }
        if (repeat == nullptr)
            throw SourceError(st.pos, "HEAP without a REPEAT after it needs its length");
        length.value = body_of(*repeat).bytes.size();
    }
    block.bytes.push_back(kHeapOpcode);
    block.bytes.push_back(kHeapMark);
    put_number(block.bytes, length);
    // The next encode_repeat() reads both: the flag keeps it from inserting a second HEAP, and the
    // length tells later REPEATs whether the heap already fits.
    heap_length_ = low16(length.value);
    heap_written_ = true;
}

void Encoder::encode_repeat(const Statement &st, Block &block)
{
    const Block &body = body_of(st);
    const auto size = static_cast<std::uint16_t>(body.bytes.size());
    // A HEAP written in the source stands as it is, even with a length that does not fit.
    if (!heap_written_ && heap_length_ != size) {
        // Before the first HEAP heap_length_ is empty, which compares unequal to any size. Two
        // REPEATs in a row with 40-byte bodies share one inserted HEAP; a third with 41 bytes gets
        // another.
        block.bytes.push_back(kHeapOpcode);
        block.bytes.push_back(kHeapMark);
        append_number(block.bytes, size);
        heap_length_ = size;
    }
    // A written HEAP covers one REPEAT only. After HEAP 50 and a 40-byte body, a second REPEAT
    // with 40 bytes finds 50 in heap_length_ and gets its own HEAP.
    heap_written_ = false;
    block.bytes.push_back(kRepeatOpcode);
    put_number(block.bytes, st.number);
    append(block.bytes, body.bytes);
    encode_iterations(st, body.file_fields, block.bytes);
}

// Writes the per-iteration data behind the body, one DATA line after the other. With the fields
// TDI and TDO and two iterations, the order is TDI, TDO, TDI, TDO.
void Encoder::encode_iterations(const Statement &st, const std::vector<FileField> &fields, Bytes &out)
{
    if (fields.empty()) {
        if (!st.iterations.empty()) {
            throw SourceError(st.iterations.front().pos,
                              "this REPEAT body takes no data from the file; it has no DATA lines");
        }
        return;
    }
    // Nothing in the output separates the iterations, so a missing or surplus line would shift all
    // that follows. A count of 0 takes no DATA lines.
    const std::size_t count = low16(st.number.value);
    if (st.iterations.size() != count) {
        // Points at the first surplus line, at close_pos when there are no lines, or else at the
        // end of the last line. Only in the first case is count a valid index.
        const SourcePos pos = st.iterations.size() > count ? st.iterations[count].pos
                              : st.iterations.empty()      ? st.close_pos
                                                           : st.iterations.back().end;
        throw SourceError(pos, "REPEAT " + std::to_string(count) + " needs " + plural(count, "DATA line") +
                                   " (one per iteration), found " + std::to_string(st.iterations.size()));
    }
    std::string names;
    for (const FileField &f : fields)
        names += (names.empty() ? "" : " ") + f.name;
    for (const Iteration &iteration : st.iterations) {
        if (iteration.items.size() > fields.size()) {
            throw SourceError(iteration.items[fields.size()].pos, "the body reads only " +
                                                                      plural(fields.size(), "field") +
                                                                      " from the file per iteration (" + names + ")");
        }
        if (iteration.items.size() < fields.size()) {
            throw SourceError(iteration.end, "the body reads " + plural(fields.size(), "field") +
                                                 " from the file per iteration (" + names + "), this line has " +
                                                 std::to_string(iteration.items.size()));
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const Field &item = iteration.items[k];
            // Names are not written to the file. The comparison catches items in the wrong order,
            // which would otherwise be encoded as another field's data.
            if (item.name != fields[k].name) {
                throw SourceError(item.pos, "expected " + fields[k].name + " here (field " + std::to_string(k + 1) +
                                                " of " + names + "), found " + item.name);
            }
            file_item(item, fields[k], out);
        }
    }
}

// The body gets its own block because its length is written before it. That block's file_fields
// stay empty, since 'file' data is refused in Place::lcount_body, so only the bytes are copied
// over.
void Encoder::encode_lcount(const Statement &st, Block &block)
{
    Block body;
    if (!encode_list(st.body, Place::lcount_body, body))
        body.bytes.push_back(kEndLoop);
    if (body.bytes.size() > kMaxLength) {
        throw SourceError(st.pos, "the LCOUNT body has " + plural(body.bytes.size(), "byte") + ", at most 65535 fit");
    }
    NumberArg length;
    length.value = body.bytes.size();
    // A length in the source must agree with the real size. It is still taken over because it
    // carries the encoding width for put_number(); encode_text() and encode_lvds() do the same.
    if (st.length) {
        if (low16(st.length->value) != body.bytes.size()) {
            throw SourceError(st.length->pos, "the LCOUNT body has " + plural(body.bytes.size(), "byte"));
        }
        length = *st.length;
    }
    block.bytes.push_back(st.op->value);
    put_number(block.bytes, st.number);
    put_number(block.bytes, length);
    append(block.bytes, body.bytes);
}

void Encoder::encode_shift(const Statement &st, Place place, Block &block)
{
    block.bytes.push_back(st.op->value);
    put_number(block.bytes, st.number);
    const std::size_t bits = low16(st.number.value);
    for (const Field &field : st.fields) {
        block.bytes.push_back(field.code);
        if (!field.data)
            continue;
        if (!program_.compressed) {
            if (field.scheme)
                throw SourceError(field.scheme->pos, "an UNCOMPRESSED file has no compression schemes");
            raw_field(field, bits, place, block);
            continue;
        }
        const FieldData &data = *field.data;
        if (data.form != DataForm::file) {
            append(block.bytes, compressed_field(field, bits, place == Place::repeat_body));
            continue;
        }
        if (place != Place::repeat_body) {
            throw SourceError(data.pos, "'file' data exists only directly in a REPEAT body");
        }
        if (field.scheme)
            throw SourceError(field.scheme->pos, "a per-iteration field gets its scheme on the DATA lines");
        if (!data.bytes.empty()) {
            throw SourceError(data.pos, "file:HEX belongs to UNCOMPRESSED files; a COMPRESSED body writes 'file'");
        }
        // The marker stands where a scheme byte would. The entry's true flag makes file_item()
        // write a scheme byte and payload for each iteration.
        block.bytes.push_back(kHeapToFile);
        block.file_fields.push_back({field.name, true, bits, {}});
    }
    block.bytes.push_back(kEndData);
}

// Amble data carries no scheme byte even in a COMPRESSED file, so it goes straight to raw_field().
// With 0 bits the statement is opcode and number alone, without the end mark.
void Encoder::encode_amble(const Statement &st, Place place, Block &block)
{
    block.bytes.push_back(st.op->value);
    put_number(block.bytes, st.number);
    const std::size_t bits = low16(st.number.value);
    if (bits == 0) {
        if (!st.fields.empty())
            throw SourceError(st.fields.front().pos, "an amble of 0 bits carries no data");
        return;
    }
    if (st.fields.empty()) {
        throw SourceError(st.pos, std::string(st.op->name) + " " + plural(bits, "bit") + " needs its data");
    }
    const Field &field = st.fields.front();
    block.bytes.push_back(field.code);
    raw_field(field, bits, place, block);
    block.bytes.push_back(kEndData);
}

void Encoder::encode_text(const Statement &st, Bytes &out)
{
    if (st.bytes.size() > kMaxLength)
        throw SourceError(st.pos, "the text is longer than 65535 bytes");
    NumberArg length;
    length.value = st.bytes.size();
    if (st.length) {
        if (low16(st.length->value) != st.bytes.size()) {
            throw SourceError(st.length->pos, "the text has " + plural(st.bytes.size(), "byte"));
        }
        length = *st.length;
    }
    out.push_back(st.op->value);
    put_number(out, length);
    append(out, st.bytes);
}

void Encoder::encode_lvds(const Statement &st, Bytes &out)
{
    if (st.pairs.size() > kMaxLength)
        throw SourceError(st.pos, "more than 65535 LVDS pairs");
    NumberArg count;
    count.value = st.pairs.size();
    if (st.length) {
        if (low16(st.length->value) != st.pairs.size()) {
            throw SourceError(st.length->pos, "the line holds " + plural(st.pairs.size(), "pair"));
        }
        count = *st.length;
    }
    out.push_back(st.op->value);
    put_number(out, count);
    for (const auto &[positive, negative] : st.pairs) {
        put_number(out, positive);
        put_number(out, negative);
    }
}

// Returns scheme byte and payload, either checked as given (enc:) or encoded here. in_heap is true
// for a field directly in a REPEAT body, where a scheme byte equal to kHeapToFile would be taken
// for the marker; payload bytes are not held to that rule.
Bytes Encoder::compressed_field(const Field &field, std::size_t bits, bool in_heap) const
{
    const FieldData &data = *field.data;
    const std::size_t size = field_bytes(bits);
    Bytes out;
    if (data.form == DataForm::encoded) {
        if (!field.scheme)
            throw SourceError(data.pos, "enc: needs an explicit scheme, e.g. TDI(rle00) enc:...");
        const SchemeArg &arg = *field.scheme;
        // The period goes into the scheme byte, which enc: data does not include, so the source
        // has to name it.
        if (arg.kind == SchemeKind::nibble && !arg.period) {
            throw SourceError(arg.pos, "enc: with nibble needs the period, e.g. (nibble 4)");
        }
        const std::uint8_t byte = scheme_byte(scheme_from_arg(arg));
        if (in_heap && byte == kHeapToFile) {
            throw SourceError(arg.pos, "nibble period 85 (0x55) reads as the per-iteration marker in a REPEAT body");
        }
        // A trial decoding proves that the payload fills the field exactly. Missing or extra bytes
        // would shift the rest of the stream.
        const DecodedField decoded = decode_payload(byte, size, data.bytes.data(), data.bytes.size());
        if (decoded.status != DecodedField::Status::ok) {
            throw SourceError(data.pos, "enc: data ends before the " + sized(size, "byte") + " field is complete");
        }
        if (decoded.consumed != data.bytes.size()) {
            throw SourceError(data.pos, "enc: data has " + plural(data.bytes.size() - decoded.consumed, "byte") +
                                            " past the end of the field");
        }
        // The payload begins with the fill byte, so a fill named in the scheme serves only as a
        // cross-check.
        if (arg.kind == SchemeKind::bitmap && arg.fill && data.bytes.front() != *arg.fill) {
            throw SourceError(data.pos, "enc: data begins with another fill byte than the scheme names");
        }
        out.push_back(byte);
        append(out, data.bytes);
        return out;
    }

    const Bytes content = field_content(data, bits);
    Scheme scheme;
    // Without a scheme the choice is free; with one, only a missing bitmap fill or nibble period
    // is picked. A period from the source is kept, but it must reproduce the content and, in a
    // REPEAT body, must not be 85.
    if (!field.scheme) {
        scheme = best_scheme(content, in_heap);
    } else {
        const SchemeArg &arg = *field.scheme;
        scheme = scheme_from_arg(arg);
        if (arg.kind == SchemeKind::bitmap && !arg.fill)
            scheme.fill = best_fill(content);
        if (arg.kind == SchemeKind::nibble) {
            if (!arg.period) {
                const auto period = best_period(content, in_heap);
                if (!period)
                    throw SourceError(arg.pos, "no nibble period from 3 to 254 reproduces this field");
                scheme.period = *period;
            } else if (in_heap && *arg.period == kHeapToFile) {
                throw SourceError(arg.pos,
                                  "nibble period 85 (0x55) reads as the per-iteration marker in a REPEAT body");
            } else if (!can_encode(scheme, content)) {
                throw SourceError(arg.pos,
                                  "nibble period " + std::to_string(*arg.period) + " does not reproduce this field");
            }
        }
    }
    out.push_back(scheme_byte(scheme));
    append(out, encode_payload(scheme, content));
    return out;
}

// Appends a field without a scheme byte. Directly in a REPEAT body 0x55 hands over to data from
// the file, so it cannot appear there as a field byte.
void Encoder::raw_field(const Field &field, std::size_t bits, Place place, Block &block) const
{
    const FieldData &data = *field.data;
    const std::size_t size = field_bytes(bits);
    if (data.form == DataForm::encoded) {
        throw SourceError(data.pos, "enc: belongs to COMPRESSED files; this field is read as it is");
    }
    if (data.form == DataForm::file) {
        if (place != Place::repeat_body) {
            throw SourceError(data.pos, "'file' data exists only directly in a REPEAT body");
        }
        // At least one byte must be left for the file. In a 4-byte field, file:0102 puts 01 02 55
        // into the body and leaves two bytes for each iteration.
        if (data.bytes.size() >= size) {
            throw SourceError(data.pos, size == 0 ? "a field of 0 bits reads no byte, so none can come from the file"
                                                  : "the heap part of a file field must be shorter than the field's " +
                                                        plural(size, "byte"));
        }
        if (std::find(data.bytes.begin(), data.bytes.end(), kHeapToFile) != data.bytes.end()) {
            throw SourceError(data.pos, "the heap part of a file field cannot hold 0x55, the marker itself");
        }
        append(block.bytes, data.bytes);
        block.bytes.push_back(kHeapToFile);
        block.file_fields.push_back({field.name, false, bits, data.bytes});
        return;
    }
    const Bytes content = field_content(data, bits);
    if (place == Place::repeat_body) {
        // The position in the message counts from 0 in wire order: in 01 55 it is byte 1.
        const auto marker = std::find(content.begin(), content.end(), kHeapToFile);
        if (marker != content.end()) {
            throw SourceError(data.pos, "byte " + std::to_string(marker - content.begin()) +
                                            " of this field is 0x55, which in a REPEAT body switches to per-iteration"
                                            " data; write the field as 'file' with DATA lines");
        }
    }
    append(block.bytes, content);
}

// Writes one DATA item. A compressed one passes false for in_heap, because these bytes lie behind
// the body, where 0x55 is no marker. A raw item names the whole field in the source, but only the
// part after the prefix is written.
void Encoder::file_item(const Field &item, const FileField &expected, Bytes &out) const
{
    if (expected.compressed) {
        append(out, compressed_field(item, expected.bits, false));
        return;
    }
    if (item.scheme) {
        throw SourceError(item.scheme->pos, "this field is read as it is (UNCOMPRESSED file or amble data): no scheme");
    }
    if (item.data->form == DataForm::encoded) {
        throw SourceError(item.data->pos, "enc: belongs to COMPRESSED fields; this field is read as it is");
    }
    const Bytes content = field_content(*item.data, expected.bits);
    const std::size_t held = expected.prefix.size();
    // This cannot read past the content, since raw_field() keeps the prefix shorter than the
    // field. With the prefix 01 02, the item 01 02 03 04 writes 03 04.
    if (!std::equal(expected.prefix.begin(), expected.prefix.end(), content.begin())) {
        throw SourceError(item.data->pos, "the first " + plural(held, "byte") +
                                              " of this field are in the body (file:" + hex_string(expected.prefix) +
                                              ") and must match");
    }
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(held), content.end());
}

}  // namespace qxb::bytecode
