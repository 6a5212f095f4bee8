// One named field of a float record: where it starts and how many floats it holds.
// A field reads as its first index, so code writes record[field::gainDb]; the count
// lets a layout table prove at compile time that its fields tile the record.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace sk::master {

struct RecordField {
    std::size_t index;
    std::size_t count;

    constexpr operator std::size_t() const noexcept { return index; }
    // One past the field's last float.
    constexpr std::size_t end() const noexcept { return index + count; }
};

// True when the fields, in the order given, follow one another without gap or overlap
// from float 0 and end at the record's size.
constexpr bool tilesRecord(std::initializer_list<RecordField> fields, std::size_t size) noexcept
{
    std::size_t next = 0;
    for (const RecordField& f : fields) {
        if (f.index != next || f.count == 0)
            return false;
        next = f.end();
    }
    return next == size;
}

} // namespace sk::master
