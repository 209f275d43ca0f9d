// The Jet flavour of SQL the station's statements are written in, grafted onto
// SQLite: StrConv(x, 64), Jet LIKE patterns and a Unicode-aware NOCASE.
// These run once per row over whole catalogues, so the hot paths avoid Qt
// allocations and work on raw UTF-8.

#include "shell/Cp1252.h"
#include "shell/Database.h"

#include <QChar>
#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

namespace quarno::db {
namespace {

// ---------------------------------------------------------------------------
// Windows-1252

// Each byte's character and its UTF-8 form, built once from the code page so
// decoding is a table copy per byte.
struct Utf8Of1252 {
    char16_t unicode[256];
    char bytes[256][3];
    unsigned char length[256];
    Utf8Of1252()
    {
        for (int b = 0; b < 256; ++b) {
            const char16_t c = cp1252::decode(static_cast<unsigned char>(b));
            unicode[b] = c;
            if (c < 0x80) {
                bytes[b][0] = char(c);
                length[b] = 1;
            } else if (c < 0x800) {
                bytes[b][0] = char(0xC0 | (c >> 6));
                bytes[b][1] = char(0x80 | (c & 0x3F));
                length[b] = 2;
            } else {
                bytes[b][0] = char(0xE0 | (c >> 12));
                bytes[b][1] = char(0x80 | ((c >> 6) & 0x3F));
                bytes[b][2] = char(0x80 | (c & 0x3F));
                length[b] = 3;
            }
        }
    }
};

const Utf8Of1252& utf8Of1252()
{
    static const Utf8Of1252 table;
    return table;
}

void appendCp1252AsUtf8(std::string& out, const unsigned char* p, size_t n)
{
    const Utf8Of1252& t = utf8Of1252();
    out.reserve(out.size() + n * 3);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x80)
            out.push_back(char(b));
        else
            out.append(t.bytes[b], t.length[b]);
    }
}

// ---------------------------------------------------------------------------
// UTF-8 and case folding

// Decodes one code point at s[i]; malformed bytes read as U+FFFD one at a time
// so bad data never stalls or overruns.
inline char32_t decodeUtf8(const unsigned char* s, size_t n, size_t& i)
{
    const unsigned char b = s[i];
    if (b < 0x80) {
        ++i;
        return b;
    }
    auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF && cont(1)) {
        const char32_t c = (char32_t(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
        i += 2;
        return c;
    }
    if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
        const char32_t c = (char32_t(b & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        if (c >= 0x800) {
            i += 3;
            return c;
        }
    }
    if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) |
                           (char32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c;
        }
    }
    ++i;
    return 0xFFFD;
}

inline char32_t foldCase(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

void decodeFolded(const unsigned char* s, size_t n, std::vector<char32_t>& out)
{
    out.clear();
    out.reserve(n);
    for (size_t i = 0; i < n;)
        out.push_back(foldCase(decodeUtf8(s, n, i)));
}

std::vector<char32_t> foldedCodePoints(const QString& text)
{
    std::vector<char32_t> out;
    out.reserve(size_t(text.size()));
    for (const char32_t c : text.toUcs4())
        out.push_back(foldCase(c));
    return out;
}

// ---------------------------------------------------------------------------
// Jet LIKE

struct CharList {
    bool negated = false;
    std::vector<char32_t> singles;                     // folded
    std::vector<std::pair<char32_t, char32_t>> ranges; // as written

    bool contains(char32_t folded) const
    {
        for (const char32_t s : singles)
            if (s == folded)
                return true;
        if (ranges.empty())
            return false;
        // Ranges are compared in any case so [A-Z] takes "q" and [à-ý] takes "È".
        const char32_t variants[3] = {folded, QChar::toUpper(folded), QChar::toLower(folded)};
        for (const auto& [lo, hi] : ranges)
            for (const char32_t v : variants)
                if (v >= lo && v <= hi)
                    return true;
        return false;
    }
};

struct Token {
    enum Kind : std::uint8_t { Literal, AnyOne, Digit, List, Star } kind;
    char32_t ch = 0;        // Literal, folded
    std::uint32_t list = 0; // List
};

struct Pattern {
    std::vector<Token> tokens;
    std::vector<CharList> lists;
    // Characters still needed from each token on; prunes hopeless backtracking
    // and rejects texts shorter than the pattern without looking at them.
    std::vector<std::uint32_t> needFrom;
    bool hasStar = false;
    // "*text*" with literal text only, the usual model search: a substring
    // search (Knuth-Morris-Pratt), linear in text and needle however much of
    // the needle recurs in the text.
    std::vector<char32_t> needle;      // folded; empty when the pattern is not of that form
    std::vector<std::uint32_t> border; // per needle prefix, its longest proper border
    // An ASCII needle is matched on the bytes of ASCII texts without decoding them.
    bool asciiNeedle = false;

    static bool asciiText(const unsigned char* t, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (t[i] >= 0x80)
                return false;
        return true;
    }

    template <typename At>
    bool containsNeedle(size_t n, At at) const
    {
        const size_t k = needle.size();
        if (n < k)
            return false;
        size_t q = 0; // needle characters matched so far
        for (size_t i = 0; i < n; ++i) {
            const char32_t c = at(i);
            while (q > 0 && needle[q] != c)
                q = border[q - 1];
            if (needle[q] == c && ++q == k)
                return true;
        }
        return false;
    }

    bool containsAscii(const unsigned char* t, size_t n) const
    {
        return containsNeedle(n, [t](size_t i) {
            const unsigned char c = t[i];
            return char32_t((c >= 'A' && c <= 'Z') ? c + 32 : c);
        });
    }

    bool matchOne(const Token& t, char32_t c) const
    {
        switch (t.kind) {
        case Token::Literal: return t.ch == c;
        case Token::AnyOne: return true;
        case Token::Digit: return c >= '0' && c <= '9';
        case Token::List: return lists[t.list].contains(c) != lists[t.list].negated;
        case Token::Star: break;
        }
        return false;
    }

    // Greedy match with a single backtrack point at the latest '*'. Each token
    // other than '*' takes exactly one character, which makes this exact.
    bool match(const char32_t* text, size_t n) const
    {
        const size_t m = tokens.size();
        if (n < needFrom[0] || (!hasStar && n != needFrom[0]))
            return false;
        if (!needle.empty())
            return containsNeedle(n, [text](size_t i) { return text[i]; });
        size_t p = 0, t = 0;
        size_t starP = SIZE_MAX, starT = 0;
        while (t < n) {
            if (p < m && tokens[p].kind == Token::Star) {
                starP = p++;
                starT = t;
            } else if (p < m && matchOne(tokens[p], text[t])) {
                ++p;
                ++t;
            } else if (starP != SIZE_MAX) {
                p = starP + 1;
                t = ++starT;
                if (n - t < needFrom[p])
                    return false;
            } else {
                return false;
            }
        }
        while (p < m && tokens[p].kind == Token::Star)
            ++p;
        return p == m;
    }
};

Pattern compilePattern(const char32_t* p, size_t n)
{
    Pattern pat;
    pat.tokens.reserve(n);
    auto push = [&](Token t) {
        if (t.kind == Token::Star) {
            if (!pat.tokens.empty() && pat.tokens.back().kind == Token::Star)
                return;
            pat.hasStar = true;
        }
        pat.tokens.push_back(t);
    };
    std::vector<size_t> nextClose;
    for (size_t i = 0; i < n;) {
        const char32_t c = p[i];
        if (c == '*') {
            push({Token::Star});
            ++i;
        } else if (c == '?') {
            push({Token::AnyOne});
            ++i;
        } else if (c == '#') {
            push({Token::Digit});
            ++i;
        } else if (c == '[') {
            // Where the next ']' is, from every position: one backward scan,
            // so a pattern of many unclosed '[' stays linear.
            if (nextClose.empty()) {
                nextClose.resize(n + 1);
                nextClose[n] = n;
                for (size_t k = n; k-- > 0;)
                    nextClose[k] = p[k] == ']' ? k : nextClose[k + 1];
            }
            const size_t close = nextClose[i + 1];
            if (close == n) { // no closing bracket: the '[' is itself
                push({Token::Literal, '['});
                ++i;
                continue;
            }
            size_t b = i + 1;
            const size_t e = close;
            i = close + 1;
            if (b == e) // "[]" stands for the empty string
                continue;
            CharList list;
            // "[!]" has nothing to negate and so means a literal '!'.
            if (p[b] == '!' && e - b > 1) {
                list.negated = true;
                ++b;
            }
            while (b < e) {
                // '-' is a range only between two characters; first or last it is itself.
                if (b + 2 < e && p[b + 1] == '-') {
                    if (p[b] <= p[b + 2]) // a reversed range takes nothing
                        list.ranges.emplace_back(p[b], p[b + 2]);
                    b += 3;
                } else {
                    list.singles.push_back(foldCase(p[b]));
                    ++b;
                }
            }
            if (!list.negated && list.ranges.empty() && list.singles.size() == 1) {
                push({Token::Literal, list.singles.front()});
            } else {
                pat.lists.push_back(std::move(list));
                push({Token::List, 0, std::uint32_t(pat.lists.size() - 1)});
            }
        } else {
            push({Token::Literal, foldCase(c)});
            ++i;
        }
    }
    const size_t m = pat.tokens.size();
    if (m >= 3 && pat.tokens.front().kind == Token::Star && pat.tokens.back().kind == Token::Star) {
        std::vector<char32_t> needle;
        bool ascii = true;
        for (size_t k = 1; k + 1 < m; ++k) {
            const Token& t = pat.tokens[k];
            if (t.kind != Token::Literal) {
                needle.clear();
                break;
            }
            needle.push_back(t.ch);
            ascii = ascii && t.ch < 0x80;
        }
        const size_t k = needle.size();
        pat.border.assign(k, 0);
        for (size_t j = 1, q = 0; j < k; ++j) {
            while (q > 0 && needle[j] != needle[q])
                q = pat.border[q - 1];
            if (needle[j] == needle[q])
                ++q;
            pat.border[j] = std::uint32_t(q);
        }
        pat.asciiNeedle = k > 0 && ascii;
        pat.needle = std::move(needle);
    }
    pat.needFrom.assign(pat.tokens.size() + 1, 0);
    for (size_t k = pat.tokens.size(); k-- > 0;)
        pat.needFrom[k] = pat.needFrom[k + 1] + (pat.tokens[k].kind == Token::Star ? 0 : 1);
    return pat;
}

void likeFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // like(pattern, text): SQLite turns "A LIKE B" into like(B, A).
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    thread_local std::vector<char32_t> text;
    const auto* t = sqlite3_value_text(argv[1]);
    const size_t tn = size_t(sqlite3_value_bytes(argv[1]));
    if (!t && tn > 0) {
        sqlite3_result_error_nomem(ctx);
        return;
    }

    // The pattern is usually one bound parameter for a whole scan: compile it
    // once and keep it with the statement.
    if (auto* cached = static_cast<const Pattern*>(sqlite3_get_auxdata(ctx, 0))) {
        if (cached->asciiNeedle && Pattern::asciiText(t, tn)) {
            sqlite3_result_int(ctx, cached->containsAscii(t, tn) ? 1 : 0);
            return;
        }
        decodeFolded(t, tn, text);
        sqlite3_result_int(ctx, cached->match(text.data(), text.size()) ? 1 : 0);
        return;
    }
    decodeFolded(t, tn, text);
    const auto* p = sqlite3_value_text(argv[0]);
    const size_t pn = size_t(sqlite3_value_bytes(argv[0]));
    if (!p && pn > 0) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    std::vector<char32_t> raw;
    raw.reserve(pn);
    for (size_t i = 0; i < pn;)
        raw.push_back(decodeUtf8(p, pn, i));
    auto* pattern = new Pattern(compilePattern(raw.data(), raw.size()));
    sqlite3_result_int(ctx, pattern->match(text.data(), text.size()) ? 1 : 0);
    // SQLite owns it from here and may free it at once.
    sqlite3_set_auxdata(ctx, 0, pattern, [](void* d) { delete static_cast<Pattern*>(d); });
}

void likeEscapeFunction(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_error(ctx, "ESCAPE is not supported", -1);
}

// ---------------------------------------------------------------------------
// StrConv(x, 64)

void strConvFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    bool is64 = false;
    switch (sqlite3_value_numeric_type(argv[1])) {
    case SQLITE_INTEGER: is64 = sqlite3_value_int64(argv[1]) == 64; break;
    case SQLITE_FLOAT: is64 = sqlite3_value_double(argv[1]) == 64.0; break;
    default: break;
    }
    if (!is64) {
        sqlite3_result_error(ctx, "StrConv: unsupported conversion", -1);
        return;
    }

    const unsigned char* bytes = nullptr;
    size_t n = 0;
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: sqlite3_result_null(ctx); return;
    case SQLITE_BLOB:
        bytes = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
        n = size_t(sqlite3_value_bytes(argv[0]));
        break;
    case SQLITE_TEXT:
        // Single-byte text stored two bytes per UTF-16 unit, low byte first:
        // the little-endian UTF-16 form is exactly that byte sequence.
        bytes = static_cast<const unsigned char*>(sqlite3_value_text16le(argv[0]));
        n = size_t(sqlite3_value_bytes16(argv[0]));
        if (!bytes && n > 0) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        if (n > 0 && bytes[n - 1] == 0) // padding of an odd length
            --n;
        break;
    default:
        // A number holds no packed bytes; it reads as its own digits.
        sqlite3_result_text(ctx, reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                            sqlite3_value_bytes(argv[0]), SQLITE_TRANSIENT);
        return;
    }

    thread_local std::string out;
    out.clear();
    if (n > 0)
        appendCp1252AsUtf8(out, bytes, n);
    sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
}

// ---------------------------------------------------------------------------
// NOCASE

int nocaseCompare(void*, int n1, const void* a, int n2, const void* b)
{
    const auto* s = static_cast<const unsigned char*>(a);
    const auto* t = static_cast<const unsigned char*>(b);
    const size_t ns = size_t(n1), nt = size_t(n2);
    size_t i = 0, j = 0;
    while (i < ns && j < nt) {
        char32_t x, y;
        if (s[i] < 0x80 && t[j] < 0x80) {
            x = foldCase(s[i++]);
            y = foldCase(t[j++]);
        } else {
            x = foldCase(decodeUtf8(s, ns, i));
            y = foldCase(decodeUtf8(t, nt, j));
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < ns)
        return 1;
    if (j < nt)
        return -1;
    return 0;
}

} // namespace

void registerJetDialect(sqlite3* db)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(db, "StrConv", 2, flags, nullptr, strConvFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "like", 3, flags, nullptr, likeEscapeFunction, nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, nocaseCompare, nullptr);
}

QString strConv64(const QByteArray& packedBytes)
{
    const Utf8Of1252& t = utf8Of1252();
    QString out(packedBytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (const char b : packedBytes)
        *d++ = QChar(t.unicode[static_cast<unsigned char>(b)]);
    return out;
}

bool jetLike(const QString& text, const QString& pattern)
{
    const std::u32string raw = [&] {
        const QList<uint> ucs = pattern.toUcs4();
        return std::u32string(ucs.begin(), ucs.end());
    }();
    const Pattern pat = compilePattern(raw.data(), raw.size());
    const std::vector<char32_t> folded = foldedCodePoints(text);
    return pat.match(folded.data(), folded.size());
}

} // namespace quarno::db
