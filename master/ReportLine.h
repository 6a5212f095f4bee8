// One line of a mix report, and the two helpers every report writer uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sk::master {

struct ReportLine {
    std::int32_t kind = 0; // 0 a plain statement, 1 something worth a look, 2 a problem
    std::string text;      // UTF-8

    bool operator==(const ReportLine&) const = default;
};

// Appends one line, copying the text.
void addReportLine(std::vector<ReportLine>& report, int kind, const std::string& text);

// printf-style formatting with C numeric conventions whatever the process locale,
// so a report reads the same everywhere. The result is at most 255 characters.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same into a buffer of bufferSize bytes (at most bufferSize - 1 characters).
std::string formatTextWithin(std::size_t bufferSize, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace sk::master
