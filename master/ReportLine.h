// One line of a mix report.
#pragma once

#include <cstdint>
#include <string>

namespace sk::master {

struct ReportLine {
    std::int32_t kind = 0; // 0 a plain statement, 1 something worth a look, 2 a problem
    std::string text;      // UTF-8

    bool operator==(const ReportLine&) const = default;
};

} // namespace sk::master
