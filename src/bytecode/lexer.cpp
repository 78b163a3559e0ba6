#include "bytecode/lexer.h"

#include <cctype>

#include "common/hex.h"
#include "bytecode/bytecode.h"

namespace qxb::bytecode {
namespace {

bool is_word_start(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool is_digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_hex_digit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

bool is_tag(std::string_view word)
{
    return equals_ignore_case(word, "wire") || equals_ignore_case(word, "enc") || equals_ignore_case(word, "file") ||
           equals_ignore_case(word, "code");
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::vector<SourceLine> Lexer::lines()
{
    std::vector<SourceLine> result;
    int number = 0;
    std::size_t start = 0;
    while (start < source_.size()) {
        std::size_t stop = source_.find('\n', start);
        if (stop == std::string_view::npos)
            stop = source_.size();
        std::string_view text = source_.substr(start, stop - start);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        SourceLine line = lex_line(text, ++number);
        if (!line.tokens.empty())
            result.push_back(std::move(line));
        start = stop + 1;
    }
    end_ = SourcePos{number + 1, 1};
    return result;
}

SourceLine Lexer::lex_line(std::string_view text, int number)
{
    SourceLine line;
    line.end = SourcePos{number, static_cast<int>(text.size()) + 1};
    std::size_t i = 0;
    const auto here = [&](std::size_t at) {
        return SourcePos{number, static_cast<int>(at) + 1};
    };
    const auto fail = [&](std::size_t at, const std::string &message) {
        throw SourceError(here(at), message);
    };

    while (i < text.size()) {
        const char c = text[i];
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (c == '#')
            break;
        const std::size_t begin = i;
        Token token;
        token.pos = here(begin);

        if (c == '(' || c == ')' || c == '{' || c == '}') {
            token.kind = c == '('   ? TokenKind::open_paren
                         : c == ')' ? TokenKind::close_paren
                         : c == '{' ? TokenKind::open_brace
                                    : TokenKind::close_brace;
            token.text = std::string(1, c);
            ++i;
        } else if (is_digit(c)) {
            token.kind = TokenKind::number;
            if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
                i += 2;
                if (i >= text.size() || !is_hex_digit(text[i]))
                    fail(begin, "'0x' needs hexadecimal digits");
                while (i < text.size() && is_hex_digit(text[i]))
                    ++i;
            } else {
                while (i < text.size() && is_digit(text[i]))
                    ++i;
            }
            token.text = std::string(text.substr(begin, i - begin));
            if (i < text.size() && text[i] == ':') {
                const bool label_end = i + 1 == text.size() || is_space(text[i + 1]) || text[i + 1] == '#';
                if (line.tokens.empty() && label_end) {
                    ++i;  // an offset label: the assembler places bytes itself
                    continue;
                }
                ++i;
                if (i >= text.size() || !is_digit(text[i]))
                    fail(i, "expected an encoding width after ':'");
                int width = 0;
                while (i < text.size() && is_digit(text[i]) && width < 100)
                    width = width * 10 + (text[i++] - '0');
                token.width = width;
            }
            if (i < text.size() && is_word_char(text[i]))
                fail(begin, "malformed number");
        } else if (is_word_start(c)) {
            while (i < text.size() && is_word_char(text[i]))
                ++i;
            const std::string_view word = text.substr(begin, i - begin);
            if (i < text.size() && text[i] == ':' && is_tag(word)) {
                token.kind = TokenKind::tagged;
                token.tag = lower(word);
                ++i;
                const std::size_t payload = i;
                while (i < text.size() && is_word_char(text[i]))
                    ++i;
                token.text = std::string(text.substr(payload, i - payload));
            } else {
                token.kind = TokenKind::word;
                token.text = std::string(word);
            }
        } else if (c == '"') {
            token.kind = TokenKind::string;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char s = text[i];
                if (s == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (s != '\\') {
                    token.text.push_back(s);
                    ++i;
                    continue;
                }
                if (i + 1 >= text.size())
                    break;
                const char e = text[i + 1];
                switch (e) {
                case '\\':
                    token.text.push_back('\\');
                    break;
                case '"':
                    token.text.push_back('"');
                    break;
                case 'n':
                    token.text.push_back('\n');
                    break;
                case 'r':
                    token.text.push_back('\r');
                    break;
                case 't':
                    token.text.push_back('\t');
                    break;
                case 'x':
                    if (i + 3 >= text.size() || !is_hex_digit(text[i + 2]) || !is_hex_digit(text[i + 3])) {
                        fail(i, "'\\x' needs two hexadecimal digits");
                    }
                    token.text.push_back(
                        static_cast<char>(hex_digit_value(text[i + 2]) << 4 | hex_digit_value(text[i + 3])));
                    i += 2;
                    break;
                default:
                    fail(i, std::string("unknown escape '\\") + e + "'");
                }
                i += 2;
            }
            if (!closed)
                fail(begin, "string is not closed");
        } else {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F)
                fail(begin, std::string("unexpected character '") + c + "'");
            static constexpr char kHex[] = "0123456789ABCDEF";
            fail(begin, std::string("unexpected byte 0x") + kHex[byte >> 4] + kHex[byte & 0x0F]);
        }
        line.tokens.push_back(std::move(token));
    }
    return line;
}

}  // namespace qxb::bytecode
