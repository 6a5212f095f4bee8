/*
 * Formats report text with vsnprintf while the thread is switched to the C locale, so decimal
 * points do not follow the process locale. It also appends finished lines to a report.
 */
#include "master/ReportLine.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace sk::master {

namespace {

constexpr std::size_t kPieceBuffer = 256;
constexpr std::size_t kLargestBuffer = 1024;

// The "C" locale, made once; a thread switches to it only while it formats.
locale_t numericC() noexcept
{
    // If newlocale fails it yields a null locale, and formatting then runs in the thread's current
    // locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// A printf-style format, so that the compilers check each caller's arguments against it.
[[gnu::format(printf, 2, 0)]] std::string formatWithin(std::size_t bufferSize, const char* format,
                                                     std::va_list args)
{
    char buffer[kLargestBuffer];
    // The size is held to 1..1024 so vsnprintf never writes past the stack buffer. A bufferSize of
    // 0 therefore yields an empty string.
    const std::size_t size = bufferSize < 1 ? 1 : (bufferSize > kLargestBuffer ? kLargestBuffer : bufferSize);
    const locale_t c = numericC();
    // uselocale returns the thread's previous locale, which is restored straight after formatting.
    const locale_t previous = c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
    const int written = std::vsnprintf(buffer, size, format, args);
    if (previous != static_cast<locale_t>(nullptr))
        uselocale(previous);
    // Longer output is cut to fit the buffer rather than failing; only a negative result from
    // vsnprintf gives an empty string.
    if (written < 0)
        return {};
    return std::string(buffer);
}

} // namespace

void addReportLine(std::vector<ReportLine>& report, int kind, const std::string& text)
{
    report.push_back(ReportLine{kind, text});
}

std::string formatText(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // A 256-byte buffer allows at most 255 characters.
    std::string out = formatWithin(kPieceBuffer, format, args);
    va_end(args);
    return out;
}

std::string formatTextWithin(std::size_t bufferSize, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string out = formatWithin(bufferSize, format, args);
    va_end(args);
    return out;
}

} // namespace sk::master
