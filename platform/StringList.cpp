/*
 * Keeps an indexed list of strings, each with an object pointer. TStrings builds the bulk
 * operations, such as text, assignment and search, from a few virtual ones; TStringList supplies
 * the storage and adds sorting, duplicate handling and change events. In a sorted list the order
 * of the items must agree with CompareStrings, because Find bisects. Each change is made between
 * Changing and Changed.
 */
#include "platform/StringList.h"

#include <algorithm>

#include "platform/Bisect.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringUtils.h"

namespace orvuzip {

const char* TStrings::ClassName() const { return "TStrings"; }

int TStrings::Add(const std::string& s) {
    const int index = Count();
    Insert(index, s);
    return index;
}

// The object goes to the index Add returns, which in a sorted list need not be the end. Where a
// duplicate is ignored, that is the existing entry, whose object is replaced.
int TStrings::AddObject(const std::string& s, TObject* object) {
    const int index = Add(s);
    PutObject(index, object);
    return index;
}

void TStrings::InsertObject(int index, const std::string& s, TObject* object) {
    Insert(index, s);
    PutObject(index, object);
}

void TStrings::AddStrings(const TStrings& other) {
    BeginUpdate();
    for (int i = 0; i < other.Count(); ++i) AddObject(other.Get(i), other.GetObject(i));
    EndUpdate();
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
    return CompareText(a, b);
}

int TStrings::IndexOf(std::string_view s) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Get(i), s) == 0) return i;
    return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
    for (int i = 0; i < Count(); ++i)
        if (GetObject(i) == object) return i;
    return -1;
}

std::string TStrings::GetText() const {
    std::string out;
    for (int i = 0; i < Count(); ++i) {
        out += Get(i);
        // The last string gets a break too, and SetText adds no empty string for it.
        out += kLineBreak;
    }
    return out;
}

void TStrings::SetText(std::string_view text) {
    BeginUpdate();
    Clear();
    size_t i = 0;
    // CR, LF and CR LF each end one line: "a\r\n\nb" gives "a", an empty string and "b".
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        Add(std::string(text.substr(i, end - i)));
        i = end;
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
    }
    EndUpdate();
}

void TStrings::Assign(const TPersistent* Source) {
    if (const auto* other = dynamic_cast<const TStrings*>(Source)) {
        // Without this test, Clear would empty the source before it was copied.
        if (other == this) return;
        BeginUpdate();
        Clear();
        AddStrings(*other);
        EndUpdate();
        return;
    }
    // A null source, or one that is no string list, takes the general route, which may still copy
    // through the source's AssignTo.
    TPersistent::Assign(Source);
}

void TStrings::IndexError(int index) const {
    throw EListError(Format("List index out of bounds (%d)", {index}));
}

const char* TStringList::ClassName() const { return "TStringList"; }

// Both events stay silent while UpdateCount is not zero, so nested steps of a bulk change do not
// report one by one.
void TStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
    if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) IndexError(index);
}

std::string TStringList::Get(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].text;
}

void TStringList::Put(int index, const std::string& s) {
    // A text put at a chosen place could break the order that Find relies on.
    if (sorted_) throw EListError("Operation not allowed on sorted list");
    CheckIndex(index);
    Changing();
    items_[static_cast<size_t>(index)].text = s;
    Changed();
}

TObject* TStringList::GetObject(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, TObject* object) {
    CheckIndex(index);
    Changing();
    items_[static_cast<size_t>(index)].object = object;
    Changed();
}

void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
    Changing();
    items_.insert(items_.begin() + index, Item{s, object});
    Changed();
}

void TStringList::Insert(int index, const std::string& s) {
    if (sorted_) throw EListError("Operation not allowed on sorted list");
    // An index equal to Count is valid here and appends.
    if (index < 0 || index > Count()) IndexError(index);
    InsertItem(index, s, nullptr);
}

int TStringList::Add(const std::string& s) {
    if (!sorted_) {
        const int index = Count();
        InsertItem(index, s, nullptr);
        return index;
    }
    // Find sets index even when it finds nothing: it is then the place that keeps the order, so
    // adding "b" to "a", "c" inserts at 1. With duplicates accepted, an equal string is inserted
    // at the index found.
    int index = 0;
    if (Find(s, index)) {
        if (Duplicates == dupIgnore) return index;
        if (Duplicates == dupError) throw EListError("String list does not allow duplicates");
    }
    InsertItem(index, s, nullptr);
    return index;
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    Changing();
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list raises no events.
    if (items_.empty()) return;
    Changing();
    items_.clear();
    Changed();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
    return caseSensitive_ ? CompareStr(a, b) : CompareText(a, b);
}

bool TStringList::Find(std::string_view s, int& index) const {
    return BisectSorted(
        Count(), Duplicates == dupAccept,
        [&](int mid) { return CompareStrings(items_[static_cast<size_t>(mid)].text, s); }, index);
}

int TStringList::IndexOf(std::string_view s) const {
    if (!sorted_) return TStrings::IndexOf(s);
    int index = 0;
    return Find(s, index) ? index : -1;
}

void TStringList::Sort() {
    Changing();
    // A stable sort keeps strings that compare equal, such as "A" and "a" without case, in their
    // earlier order.
    std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
        return CompareStrings(a.text, b.text) < 0;
    });
    Changed();
}

void TStringList::SetSorted(bool value) {
    if (value == sorted_) return;
    // The items are put in order before the flag lets Add and IndexOf bisect them. Turning the
    // flag off leaves the order as it is.
    if (value) Sort();
    sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == caseSensitive_) return;
    caseSensitive_ = value;
    // The comparison has just changed, so the old order may not suit it and a bisecting search
    // could miss entries.
    if (sorted_) Sort();
}

}  // namespace orvuzip
