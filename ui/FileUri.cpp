/*
 * Splits the text desktops hand over for drags and pastes into file URIs, and turns a file: URI
 * into a local path. lines and trimmed split and clean the text for uriListEntries and
 * gnomeCopiedFilesEntries. localPathFromUri checks the scheme and host, percent-decodes, and then
 * requires the decoded bytes to pass isValidUtf8. None of these functions touch the file system.
 */
#include "ui/FileUri.h"

#include <cstdint>

namespace sk {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a character that is not hex, and callers reject the escape on it.
    return -1;
}

// Only the text is lower-cased, so the prefix must already be lower case, as every caller here
// passes it.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    // A trailing '\r' is dropped too, which is what makes CRLF lines come out like LF lines.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    // A final '\n' yields no empty last line, because the loop stops when nothing is left;
    // "a\n\nb" gives "a", "" and "b".
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte fixes the count of continuation bytes and the high bits of the code point.
        // A lone continuation byte (10xxxxxx), or any byte from 0xF8 up, falls to the else branch
        // and fails.
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Fails when fewer than extra bytes follow the lead, which catches a sequence cut off at
        // the end.
        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<std::uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        // Each length has a smallest code point, so an overlong form such as C0 80 (cp 0, below
        // 0x80) fails. Leads F5 to F7 pass the mask but give values above 0x10FFFF, and ED A0 80
        // decodes to the surrogate D800.
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool localPathFromUri(std::string_view uri, std::string& path)
{
    // Cleared first, so every false return leaves path empty.
    path.clear();
    uri = trimmed(uri);
    if (!startsWithNoCase(uri, "file:"))
        return false;
    std::string_view rest = uri.substr(5);
    // The path ends where a query or a fragment begins; senders escape these
    // characters when they belong to a name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Without "//", the form file:/tmp/a.wav is also accepted, as long as the path starts with
    // '/'.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return false;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost")))
            return false;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/')
        return false;

    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // Control bytes never appear unescaped in a URI.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
        if (c != '%') {
            decoded.push_back(c);
            continue;
        }
        // An escape needs two characters after '%', so "%4" at the end fails.
        if (rest.size() - i < 3)
            return false;
        const int hi = hexValue(rest[i + 1]);
        const int lo = hexValue(rest[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        const char byte = static_cast<char>(hi * 16 + lo);
        // A NUL inside the path would cut it short wherever it is passed on as a C string.
        if (byte == '\0')
            return false;
        decoded.push_back(byte);
        i += 2;
    }
    // Validity is checked on the decoded bytes, so escapes that form a bad sequence fail too.
    if (!isValidUtf8(decoded))
        return false;
    path = std::move(decoded);
    return true;
}

std::vector<std::string> uriListEntries(std::string_view text)
{
    std::vector<std::string> out;
    for (std::string_view line : lines(text)) {
        line = trimmed(line);
        // Lines are trimmed before the '#' test, so an indented comment line is skipped as well.
        if (line.empty() || line.front() == '#')
            continue;
        out.emplace_back(line);
    }
    return out;
}

std::vector<std::string> gnomeCopiedFilesEntries(std::string_view text)
{
    std::vector<std::string> out;
    const std::vector<std::string_view> all = lines(text);
    if (all.empty())
        return out;
    const std::string_view verb = trimmed(all.front());
    if (verb != "copy" && verb != "cut")
        return out;
    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::string_view line = trimmed(all[i]);
        if (!line.empty())
            out.emplace_back(line);
    }
    return out;
}

} // namespace sk
