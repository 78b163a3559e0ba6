// SPDX-License-Identifier: Apache-2.0
#include "bytecode/parser.h"

#include <cctype>
#include <string>

#include "bytecode/field_value.h"
#include "bytecode/number.h"

namespace qxb::bytecode {

namespace {

// Turns lexed lines into a Program in one recursive-descent pass. run reads the preamble, then
// parse_block takes the commands line by line; parse_statement looks up the opcode, whose operand
// kind decides how the rest of the line is read. Loops lead back into parse_block for their body.
// The line index next_ is shared by all levels of that recursion, so each line must be stepped
// over exactly once, while a Cursor tracks the tokens within one line. The first fault throws a
// SourceError with its position, and no partial program is returned.
constexpr int kMaxDepth = 64;

// A token as a message quotes it; a string, which may hold line ends, only as "...".
std::string describe(const Token &t)
{
    if (t.kind == TokenKind::string)
        return "\"...\"";
    if (t.kind == TokenKind::tagged)
        return t.tag + ":" + t.text;
    return t.text;
}

}  // namespace

// The tokens of one line, read from the left.
class Parser::Cursor {
public:
    // Keeps a reference, so the line must outlive the cursor. Tokens handed out by next stay valid
    // after later calls, because reading only moves an index.
    explicit Cursor(const SourceLine &line) : line_(line) {}

    bool done() const { return next_ >= line_.tokens.size(); }
    const Token *peek() const { return done() ? nullptr : &line_.tokens[next_]; }
    // At the end of the line this gives the line's end, so a message about something missing still
    // has a place.
    SourcePos pos() const { return done() ? line_.end : line_.tokens[next_].pos; }
    SourcePos end() const { return line_.end; }

    // The text in expected is used only when the line ends too soon; checking the kind of the
    // token is left to the caller.
    const Token &next(const std::string &expected)
    {
        if (done())
            throw SourceError(line_.end, "expected " + expected);
        return line_.tokens[next_++];
    }

    bool next_is(TokenKind kind) const { return !done() && line_.tokens[next_].kind == kind; }

    bool next_is_word(std::string_view word) const
    {
        return next_is(TokenKind::word) && equals_ignore_case(line_.tokens[next_].text, word);
    }

    // Called once the grammar of a line is complete, so that leftover tokens are an error and not
    // silently dropped.
    void expect_end() const
    {
        if (!done()) {
            const Token &t = line_.tokens[next_];
            throw SourceError(t.pos, "unexpected '" + describe(t) + "'");
        }
    }

private:
    const SourceLine &line_;
    std::size_t next_ = 0;
};

namespace {

// Expects digits that the lexer or is_number_text has already accepted, as the characters are not
// tested here.
std::uint64_t parse_unsigned(const Token &token)
{
    const std::string &text = token.text;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    std::uint64_t value = 0;
    for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const char c = text[i];
        // Setting bit 0x20 folds upper case onto lower: 'B' becomes 'b', which gives 1 + 10 = 11.
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        // The value so far is below 2^36, so this step stays below 2^41 and cannot wrap before the
        // check.
        value = value * base + digit;
        // Five bytes carry at most 36 bits; nothing larger can be written.
        if (value >> kMaxNumberBits != 0)
            throw SourceError(token.pos, "number " + text + " is too large");
    }
    return value;
}

// Width 0 means that none was written. A written width is checked against the value: 200:2 is
// accepted but 200:1 is not, since one byte holds at most 127.
NumberArg number_arg(const Token &token)
{
    if (token.kind != TokenKind::number) {
        throw SourceError(token.pos, "expected a number, found '" + describe(token) + "'");
    }
    NumberArg arg{parse_unsigned(token), token.width, token.pos};
    if (arg.width != 0) {
        // fits_width would also refuse a width above five, but the message would then blame the
        // value.
        if (arg.width > kMaxNumberBytes) {
            throw SourceError(token.pos, "an encoding width is 1 to 5 bytes");
        }
        if (!fits_width(arg.value, arg.width)) {
            throw SourceError(token.pos, token.text + " does not fit in " + std::to_string(arg.width) +
                                             (arg.width == 1 ? " byte" : " bytes"));
        }
    } else if (arg.value > kMaxNumberValue) {
        throw SourceError(token.pos,
                          "number " + token.text + " is wider than 32 bits (a five-byte encoding is written VALUE:5)");
    }
    return arg;
}

// The result has no room for an encoding width, so 5:1 is refused although the value fits.
std::uint8_t byte_arg(const Token &token)
{
    if (token.kind != TokenKind::number || token.width != 0) {
        throw SourceError(token.pos, "expected a byte value 0 to 255");
    }
    const std::uint64_t value = parse_unsigned(token);
    if (value > 0xFF)
        throw SourceError(token.pos, "byte value " + token.text + " is larger than 255");
    return static_cast<std::uint8_t>(value);
}

// Text that the lexer would have made a number of (code: carries it as a tag payload).
// A TAP state by name or by code.
std::uint8_t state_arg(const Token &token)
{
    if (token.kind == TokenKind::word) {
        const auto code = find_state(token.text);
        if (!code)
            throw SourceError(token.pos, "unknown TAP state '" + token.text + "'");
        return *code;
    }
    const std::uint8_t code = byte_arg(token);
    if (code >= kStateCount)
        throw SourceError(token.pos, "TAP state codes are 0 to 6");
    return code;
}

// An empty text fails, and so does a bare 0x: with no digit behind the prefix it is tested as
// decimal and stops at the x.
bool is_number_text(const std::string &text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::size_t first = hex ? 2 : 0;
    if (text.size() <= first)
        return false;
    for (std::size_t i = first; i < text.size(); ++i) {
        // The ctype functions are undefined for negative arguments, which a plain char above 0x7F
        // can be.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c))
            return false;
    }
    return true;
}

// Looking at the second character is enough for a token that the lexer has already classed as a
// number.
bool is_hex_number(const Token &token)
{
    return token.kind == TokenKind::number && token.text.size() > 2 && (token.text[1] == 'x' || token.text[1] == 'X');
}

Bytes hex_payload(const Token &token)
{
    auto bytes = bytes_from_hex(token.text);
    if (!bytes)
        throw SourceError(token.pos, token.tag + ": needs pairs of hexadecimal digits");
    return *bytes;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

// The preamble leaves next_ on the line after COMPRESSED or UNCOMPRESSED, where the top-level
// block starts. That block has no braces, so it gets an empty open position and a null close, and
// parse_block uses neither when top is true.
Program Parser::run()
{
    Program program;
    parse_preamble(program);
    program.stream = parse_block(true, SourcePos{}, nullptr);
    program.end = end_;
    return program;
}

// Looks at the next line without consuming it. It relies on the lexer dropping empty lines, since
// front needs at least one token.
bool Parser::line_starts_with(std::string_view word) const
{
    if (next_ >= lines_.size())
        return false;
    const Token &first = lines_[next_].tokens.front();
    return first.kind == TokenKind::word && equals_ignore_case(first.text, word);
}

// Accepts crc and version in either order, each at most once, until COMPRESSED or UNCOMPRESSED
// ends the preamble. The version is required by then; without a crc line program.crc stays empty.
void Parser::parse_preamble(Program &program)
{
    bool have_version = false;
    while (next_ < lines_.size()) {
        Cursor cursor(lines_[next_]);
        const Token &word = cursor.next("a line");
        if (word.kind == TokenKind::word && equals_ignore_case(word.text, "crc")) {
            if (program.crc)
                throw SourceError(word.pos, "second crc line");
            CrcArg crc;
            crc.pos = word.pos;
            // With auto the CrcArg keeps its defaults; only a number switches automatic off.
            if (cursor.next_is_word("auto")) {
                cursor.next("auto");
            } else {
                const Token &value = cursor.next("'auto' or a CRC value");
                const NumberArg n = number_arg(value);
                // The CRC has a fixed size, so 0x1234 is taken while 0x1234:2 is refused.
                if (n.width != 0 || n.value > 0xFFFF)
                    throw SourceError(value.pos, "a CRC is 16 bits");
                crc.automatic = false;
                crc.value = static_cast<std::uint16_t>(n.value);
            }
            cursor.expect_end();
            program.crc = crc;
        } else if (word.kind == TokenKind::word && equals_ignore_case(word.text, "version")) {
            if (have_version)
                throw SourceError(word.pos, "second version line");
            const Token &text = cursor.next("the version string in quotes");
            if (text.kind != TokenKind::string)
                throw SourceError(text.pos, "expected the version string in quotes");
            // The lexer has decoded the escapes by now, so one written as \x00 counts as a single
            // character.
            if (text.text.size() != kVersionBytes) {
                throw SourceError(text.pos, "a version string has exactly 8 characters");
            }
            program.version.assign(text.text.begin(), text.text.end());
            program.version_pos = text.pos;
            if (cursor.next_is_word("force")) {
                cursor.next("force");
                program.force_version = true;
            }
            cursor.expect_end();
            have_version = true;
        } else if (word.kind == TokenKind::word &&
                   (equals_ignore_case(word.text, "COMPRESSED") || equals_ignore_case(word.text, "UNCOMPRESSED"))) {
            if (!have_version)
                throw SourceError(word.pos, "the version line must come before " + upper(word.text));
            program.compressed = equals_ignore_case(word.text, "COMPRESSED");
            cursor.expect_end();
            // This branch returns before the common step below, so it must move past its own line;
            // otherwise parse_block would meet COMPRESSED again and reject it.
            ++next_;
            return;
        } else {
            throw SourceError(word.pos, have_version ? "expected COMPRESSED or UNCOMPRESSED before the first command"
                                                     : "expected a version line before the first command");
        }
        ++next_;
    }
    throw SourceError(end_, have_version ? "expected COMPRESSED or UNCOMPRESSED" : "expected a version line");
}

// Reads statements up to the '}' of this block, or to the end of the text at top level. The open
// position is reported if the block never closes; close receives the place of the '}' and must not
// be null unless top is true.
std::vector<Statement> Parser::parse_block(bool top, SourcePos open, SourcePos *close)
{
    std::vector<Statement> statements;
    while (next_ < lines_.size()) {
        Cursor cursor(lines_[next_]);
        const Token &first = *cursor.peek();
        if (first.kind == TokenKind::close_brace) {
            if (top)
                throw SourceError(first.pos, "'}' without an open block");
            cursor.next("}");
            cursor.expect_end();
            *close = first.pos;
            ++next_;
            return statements;
        }
        // Only a DATA line that the loop below did not take gets here, for example one after an
        // lcount block.
        if (first.kind == TokenKind::word && equals_ignore_case(first.text, "DATA")) {
            throw SourceError(first.pos, "DATA lines belong right after the '}' of a REPEAT body");
        }
        // Step on before parsing: a loop statement enters parse_block again, which must start on
        // the line after the '{'. The cursor holds its own line and is not affected.
        ++next_;
        Statement statement = parse_statement(cursor);
        // op can be null, as for a bytes statement, so it is tested first. The body of a repeat
        // has been read by now and next_ stands on the line after its '}', where its DATA lines
        // begin.
        if (statement.op != nullptr && statement.op->operands == Operands::repeat) {
            while (line_starts_with("DATA")) {
                Cursor data(lines_[next_]);
                ++next_;
                statement.iterations.push_back(parse_iteration(data));
            }
        }
        statements.push_back(std::move(statement));
    }
    // When several blocks are open, the innermost one is reported, because the text runs out
    // inside it.
    if (!top)
        throw SourceError(open, "this block has no closing '}'");
    return statements;
}

Statement Parser::parse_statement(Cursor &cursor)
{
    Statement st;
    const Token &word = cursor.next("a command");
    st.pos = word.pos;
    if (word.kind != TokenKind::word) {
        throw SourceError(word.pos, "expected a command, found '" + describe(word) + "'");
    }
    // Matched ahead of the opcode table, so op is not set. At least one value is required, and the
    // loop takes the rest of the line, which makes expect_end needless.
    if (equals_ignore_case(word.text, "bytes")) {
        st.kind = Statement::Kind::raw_bytes;
        st.bytes.push_back(byte_arg(cursor.next("byte values")));
        while (!cursor.done())
            st.bytes.push_back(byte_arg(cursor.next("a byte value")));
        return st;
    }
    // Tested before the opcode lookup, so that a misplaced preamble line gets a message saying
    // where it belongs.
    for (const char *preamble : {"crc", "version", "COMPRESSED", "UNCOMPRESSED"}) {
        if (equals_ignore_case(word.text, preamble)) {
            throw SourceError(word.pos, "'" + word.text + "' belongs to the preamble, before the first command");
        }
    }
    st.op = find_opcode(word.text);
    if (st.op == nullptr)
        throw SourceError(word.pos, "unknown command '" + word.text + "'");
    // parse_loop checks the end of the '{' line itself before it reads the body, so no expect_end
    // follows here.
    if (st.op->operands == Operands::repeat || st.op->operands == Operands::lcount) {
        parse_loop(cursor, st);
        return st;
    }
    parse_operands(cursor, st);
    cursor.expect_end();
    return st;
}

// Fills only the members that the operand kind uses. Tokens left over are caught by expect_end in
// parse_statement.
void Parser::parse_operands(Cursor &cursor, Statement &st)
{
    switch (st.op->operands) {
    case Operands::none:
        break;
    case Operands::byte:
        st.byte = byte_arg(cursor.next("a byte value"));
        break;
    case Operands::state:
        st.byte = state_arg(cursor.next("a TAP state"));
        break;
    case Operands::number:
        st.number = number_arg(cursor.next("a number"));
        break;
    case Operands::shift:
        st.number = number_arg(cursor.next("the bit count"));
        while (!cursor.done())
            st.fields.push_back(parse_field(cursor));
        break;
    case Operands::amble:
        st.number = number_arg(cursor.next("the bit count"));
        // At most one field is read; with none written, fields stays empty.
        if (!cursor.done())
            st.fields.push_back(parse_amble_field(cursor, *st.op));
        break;
    case Operands::heap:
        if (!cursor.done())
            st.length = number_arg(cursor.next("the body length"));
        break;
    case Operands::repeat:
    case Operands::lcount:
        break;  // parse_loop
    case Operands::text: {
        // A number ahead of the string can only be a written length. Without one, length is left
        // unset.
        if (cursor.next_is(TokenKind::number))
            st.length = number_arg(cursor.next("the length"));
        const Token &text = cursor.next("a string in quotes");
        if (text.kind != TokenKind::string)
            throw SourceError(text.pos, "expected a string in quotes");
        st.bytes.assign(text.text.begin(), text.text.end());
        break;
    }
    case Operands::lvds:
        if (cursor.next_is(TokenKind::number))
            st.length = number_arg(cursor.next("the pair count"));
        while (!cursor.done())
            st.pairs.push_back(parse_pair(cursor));
        break;
    }
}

// After the count, lcount alone may take a second number: 4 20 { sets number to 4 and length to
// 20. For a repeat the same text fails at the 20, where '{' is expected.
void Parser::parse_loop(Cursor &cursor, Statement &st)
{
    st.number =
        number_arg(cursor.next(st.op->operands == Operands::repeat ? "the iteration count" : "the number of passes"));
    if (st.op->operands == Operands::lcount && cursor.next_is(TokenKind::number)) {
        st.length = number_arg(cursor.next("the body length"));
    }
    const Token &open = cursor.next("'{'");
    if (open.kind != TokenKind::open_brace)
        throw SourceError(open.pos, "expected '{'");
    // The body is read in whole lines from next_, so tokens behind the '{' would be lost without
    // this check.
    cursor.expect_end();
    // Blocks are read (and later encoded and freed) by recursion: a bound keeps a hostile
    // text off the end of the stack, far above what a file the player takes can nest.
    if (depth_ == kMaxDepth)
        throw SourceError(open.pos, "blocks nested more than " + std::to_string(kMaxDepth) + " deep");
    // Counts the blocks now open, not the total: it drops again after the body, so blocks side by
    // side do not add up. The 64th nested level is accepted and the 65th refused.
    ++depth_;
    st.body = parse_block(false, open.pos, &st.close_pos);
    --depth_;
}

// Reads four tokens, as in (3 4). Each index goes through number_arg, so it may have its own
// written width.
std::pair<NumberArg, NumberArg> Parser::parse_pair(Cursor &cursor)
{
    const Token &open = cursor.next("'('");
    if (open.kind != TokenKind::open_paren)
        throw SourceError(open.pos, "expected '(' before a pair");
    NumberArg positive = number_arg(cursor.next("the positive bit index"));
    NumberArg negative = number_arg(cursor.next("the negative bit index"));
    const Token &shut = cursor.next("')'");
    if (shut.kind != TokenKind::close_paren)
        throw SourceError(shut.pos, "expected ')' after a pair");
    return {positive, negative};
}

// Reads the name, an optional scheme in parentheses and the data, as in TDI(nibble 4) 0x1234.
// Fields need no separator, because parse_data takes exactly one token.
Field Parser::parse_field(Cursor &cursor)
{
    const Token &name = cursor.next("a field code");
    const FieldCodeInfo *code = name.kind == TokenKind::word ? find_field_code(name.text) : nullptr;
    if (code == nullptr) {
        throw SourceError(name.pos, "expected a field code (TDI, TDO, MASK, CMASK, DMASK, REUSETDO), found '" +
                                        describe(name) + "'");
    }
    Field field;
    field.name = std::string(code->name);
    field.code = code->value;
    field.pos = name.pos;
    // A code without data ends here with scheme and data empty, and the next token is read as a
    // new field.
    if (!code->has_data)
        return field;
    field.scheme = parse_scheme(cursor);
    field.data = parse_data(cursor);
    return field;
}

// Reads an optional field code, then the data; with no code written the field gets kTdi. The
// caller must have checked that a token is left, because the result of peek is used without a null
// test.
Field Parser::parse_amble_field(Cursor &cursor, const OpcodeInfo &op)
{
    Field field;
    field.name = std::string(op.name);
    field.code = kTdi;
    field.pos = cursor.pos();
    if (const Token *t = cursor.peek(); t->kind == TokenKind::tagged && t->tag == "code") {
        // The copy is relabelled so that byte_arg accepts it. Its text is checked first, as
        // parse_unsigned would turn other characters into a wrong value.
        Token number = *t;
        number.kind = TokenKind::number;
        if (!is_number_text(number.text))
            throw SourceError(t->pos, "code: needs a byte value, e.g. code:0x13");
        field.code = byte_arg(number);
        cursor.next("code:");
    } else if (t->kind == TokenKind::word && !equals_ignore_case(t->text, "file")) {
        // The word file never gets here: it is a form of data and is left for parse_data.
        const FieldCodeInfo *code = find_field_code(t->text);
        if (code == nullptr)
            throw SourceError(t->pos, "expected a field code or the amble data");
        field.code = code->value;
        cursor.next("a field code");
    }
    // Tested before parse_data, whose message would only say that field data was expected.
    if (cursor.next_is(TokenKind::open_paren)) {
        throw SourceError(cursor.pos(), "amble data is never compressed");
    }
    field.data = parse_data(cursor);
    if (field.data->form == DataForm::encoded) {
        throw SourceError(field.data->pos, "amble data is never compressed; write it as 0x... or wire:");
    }
    return field;
}

// An empty result stands both for no parentheses at all and for (auto), so callers cannot tell the
// two apart. A named scheme is returned with its position.
std::optional<SchemeArg> Parser::parse_scheme(Cursor &cursor)
{
    if (!cursor.next_is(TokenKind::open_paren))
        return std::nullopt;
    cursor.next("(");
    const Token &name = cursor.next("a compression scheme");
    SchemeArg scheme;
    scheme.pos = name.pos;
    std::optional<SchemeArg> result = scheme;
    if (name.kind != TokenKind::word)
        throw SourceError(name.pos, "expected a compression scheme");
    if (equals_ignore_case(name.text, "auto")) {
        result.reset();
    } else if (equals_ignore_case(name.text, "plain")) {
        result->kind = SchemeKind::plain;
    } else if (equals_ignore_case(name.text, "rle00")) {
        result->kind = SchemeKind::rle00;
    } else if (equals_ignore_case(name.text, "rleff")) {
        result->kind = SchemeKind::rleff;
    } else if (equals_ignore_case(name.text, "bitmap")) {
        result->kind = SchemeKind::bitmap;
        // The fill byte is optional because scheme_text writes it ahead of content but omits it
        // ahead of enc:, and both forms must parse.
        if (cursor.next_is(TokenKind::number))
            result->fill = byte_arg(cursor.next("the fill byte"));
    } else if (equals_ignore_case(name.text, "nibble")) {
        result->kind = SchemeKind::nibble;
        if (cursor.next_is(TokenKind::number)) {
            const Token &period = cursor.next("the nibble period");
            const std::uint8_t p = byte_arg(period);
            // Only a written period is tested: 3 passes, 2 and 255 are refused, and leaving it out
            // is allowed.
            if (p < kMinPeriod || p > kMaxPeriod)
                throw SourceError(period.pos, "a nibble period is 3 to 254");
            result->period = p;
        }
    } else {
        throw SourceError(name.pos,
                          "unknown compression scheme '" + name.text + "' (auto, plain, rle00, rleff, bitmap, nibble)");
    }
    const Token &shut = cursor.next("')'");
    if (shut.kind != TokenKind::close_paren)
        throw SourceError(shut.pos, "expected ')' after the scheme");
    return result;
}

FieldData Parser::parse_data(Cursor &cursor)
{
    const Token &token = cursor.next("the field data (0x..., wire:, enc: or file)");
    FieldData data;
    data.pos = token.pos;
    if (is_hex_number(token) && token.width == 0) {
        data.form = DataForm::value;
        // The digits stay text, without the 0x, so a field value may be far longer than the 36
        // bits that parse_unsigned allows.
        data.digits = token.text.substr(2);
    } else if (token.kind == TokenKind::number) {
        // Reached by decimal numbers and by hexadecimal ones with a width: 255 and 0xFF:2 both
        // stop here.
        throw SourceError(token.pos, "a field value is hexadecimal: write 0x...");
    } else if (token.kind == TokenKind::tagged && token.tag == "wire") {
        data.form = DataForm::wire;
        data.bytes = hex_payload(token);
    } else if (token.kind == TokenKind::tagged && token.tag == "enc") {
        data.form = DataForm::encoded;
        data.bytes = hex_payload(token);
    } else if (token.kind == TokenKind::tagged && token.tag == "file") {
        data.form = DataForm::file;
        data.bytes = hex_payload(token);
    } else if (token.kind == TokenKind::word && equals_ignore_case(token.text, "file")) {
        // The bare word leaves bytes untouched, while the file: form above fills them from its own
        // digits.
        data.form = DataForm::file;
    } else {
        throw SourceError(token.pos,
                          "expected the field data (0x..., wire:, enc: or file), found '" + describe(token) + "'");
    }
    return data;
}

// Reads one entry of a DATA line. Unlike parse_amble_field, it accepts a scheme and enc: data for
// amble names too.
Field Parser::parse_item(Cursor &cursor)
{
    const Token &name = cursor.next("a field");
    Field item;
    item.pos = name.pos;
    // A word is looked up in both tables, and an amble opcode wins; in that case item.code keeps
    // its default.
    const OpcodeInfo *op = name.kind == TokenKind::word ? find_opcode(name.text) : nullptr;
    const FieldCodeInfo *code = name.kind == TokenKind::word ? find_field_code(name.text) : nullptr;
    if (op != nullptr && op->operands == Operands::amble) {
        item.name = std::string(op->name);
    } else if (code != nullptr && code->has_data) {
        item.name = std::string(code->name);
        item.code = code->value;
    } else {
        throw SourceError(name.pos, "expected a field code or an amble name, found '" + describe(name) + "'");
    }
    item.scheme = parse_scheme(cursor);
    item.data = parse_data(cursor);
    if (item.data->form == DataForm::file) {
        throw SourceError(item.data->pos, "a DATA line holds the data itself, not 'file'");
    }
    return item;
}

// parse_block calls this only for a line that line_starts_with has matched, so the first token is
// known to be DATA. Items keep their written order, and a line with nothing after DATA gives an
// empty list.
Iteration Parser::parse_iteration(Cursor &cursor)
{
    Iteration iteration;
    iteration.pos = cursor.next("DATA").pos;
    while (!cursor.done())
        iteration.items.push_back(parse_item(cursor));
    iteration.end = cursor.end();
    return iteration;
}

}  // namespace qxb::bytecode
