// What the sources of the zip records share (zsZipObj.h says which source
// holds what): the versions the header writers set, the raw fields with
// Zip64 forms, the records' copy protocol and the cut of a variable part to
// its longest length.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/Persistent.h"

namespace orvuzip {

inline constexpr uint16_t kVersionZip64 = 45;
inline constexpr uint16_t kVersionDefault = 20;

// A value that lives in a raw header field, or, when it reaches the field's
// sentinel (all ones), in a member of an owned Zip64 record with the raw
// field at the sentinel. A negative value keeps its low bits in the field.
template <class Raw, class Record, class Member, class Ensure>
void StoreWide(Raw& raw, int64_t value, Ensure ensure, Member Record::*member) {
    if (value < static_cast<int64_t>(std::numeric_limits<Raw>::max())) {
        raw = static_cast<Raw>(value);
    } else {
        ensure().*member = static_cast<Member>(value);
        raw = std::numeric_limits<Raw>::max();
    }
}

// The raw field's value, or the Zip64 record's when the raw field holds its
// sentinel and the record exists (a sentinel without a record gives itself).
template <class Raw, class Record, class Member>
uint64_t LoadWide(Raw raw, const std::optional<Record>& record, Member Record::*member) {
    if (raw == std::numeric_limits<Raw>::max() && record) return (*record).*member;
    return raw;
}

// The copy protocol between two records of class T: copy(dest, source) when
// the other side is a T too, else the base's protocol.
template <class T, class Copy>
void AssignFromSame(T& dest, const TPersistent* source, Copy copy) {
    const auto* same = dynamic_cast<const T*>(source);
    if (same == nullptr) dest.TPersistent::Assign(source);
    else if (same != &dest) copy(dest, *same);
}

template <class T, class Copy>
void AssignToSame(const T& source, TPersistent* dest, Copy copy) {
    auto* same = dynamic_cast<T*>(dest);
    if (same == nullptr) source.TPersistent::AssignTo(dest);
    else if (same != &source) copy(*same, source);
}

inline std::string CutTo(std::string s, size_t limit) {
    if (s.size() > limit) s.resize(limit);
    return s;
}

}  // namespace orvuzip
