/*
 * Keeps arrays of object pointers and streams their contents. One shared registry maps class names
 * to a factory and two stream procedures: writing an item emits its class name and calls the store
 * procedure, while reading looks the name up, makes an instance and fills it. The plain list holds
 * its references in slots of which the first count_ are in use, and insertions end in InsertAt.
 * The sorted list asks Find for the position first, so its order holds only while the keys of
 * stored items stay unchanged. A class must be registered before a list holding its objects is
 * written or read.
 */
#include "archive/zsCntn.h"

#include <algorithm>
#include <cmath>

#include "archive/zsBytes.h"
#include "platform/Bisect.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/StringList.h"

namespace orvuzip {
namespace {

// Class names in the "ObjectContainer" layout carry a one-byte length and
// are cut to this many characters.
constexpr size_t kMaxStoredClassName = 63;

// The registry cuts a name here both when storing and when looking up, so a long name still finds
// its own entry. Two names that agree in their first 63 characters share one entry.
std::string StoredClassName(std::string_view name) {
    return std::string(name.substr(0, std::min(name.size(), kMaxStoredClassName)));
}

// One registered class: how to make an instance and how to fill it from a
// stream and write it to one.
class tRegisterRec : public TObject {
public:
    const char* ClassName() const override { return "tRegisterRec"; }

    // The factory is called without a test, so it must be set. Either stream procedure may be
    // empty; CallStreamProc then does nothing and the item adds no data of its own.
    TObjectFactory ObjectClass;
    TObjectStreamProc LoadProc;
    TObjectStreamProc StoreProc;
};

// The class registry: a sorted string list of class names (compared without
// regard to case, duplicates ignored) with the records attached; the
// registry owns the records.
class TClassRegistry {
public:
    TClassRegistry() {
        names_.SetSorted(true);
        names_.Duplicates = dupIgnore;
    }

    // The returned pointer stays valid while the registry grows: the vector moves its unique_ptrs,
    // not the records, and no record is ever removed.
    const tRegisterRec* Find(std::string_view name) const {
        int index = 0;
        if (!names_.Find(StoredClassName(name), index)) return nullptr;
        return static_cast<const tRegisterRec*>(names_.GetObject(index));
    }

    // The string list gets a bare pointer and records_ the ownership, so the two must stay in
    // step. When the name is taken, rec is destroyed on return.
    void Register(const std::string& name, std::unique_ptr<tRegisterRec> rec) {
        const std::string key = StoredClassName(name);
        int index = 0;
        if (names_.Find(key, index)) return;
        names_.PutObject(names_.Add(key), rec.get());
        records_.push_back(std::move(rec));
    }

private:
    TStringList names_;
    std::vector<std::unique_ptr<tRegisterRec>> records_;
};

// Built on the first call, so a class can be registered during static initialization, whatever the
// order of the source files.
TClassRegistry& ClassRegistry() {
    static TClassRegistry registry;
    return registry;
}

const tRegisterRec* FindRegisteredClass(std::string_view name) { return ClassRegistry().Find(name); }

std::unique_ptr<TObject> CreateRegisteredObject(const std::string& name, TObjectStreamProc& loadProc) {
    const tRegisterRec* rec = FindRegisteredClass(name);
    if (rec == nullptr) throw EClassNotFound(Format("Class <%s> not registered", {name}));
    loadProc = rec->LoadProc;
    return rec->ObjectClass();
}

void CallStreamProc(TObject& obj, TStream& stream, const TObjectStreamProc& proc) {
    if (proc) proc(obj, stream);
}

// Reads a length byte, that many name characters, then whatever the load procedure takes. No data
// size is stored, so an unknown class cannot be skipped and raises instead, and a load procedure
// must consume exactly what its store procedure wrote, or the next item starts at the wrong byte.
std::unique_ptr<TObject> ReadObjectFromStream(TStream& stream) {
    uint8_t length = 0;
    stream.ReadBuffer(&length, 1);
    std::string name(length, '\0');
    stream.ReadBuffer(name.data(), length);
    TObjectStreamProc loadProc;
    std::unique_ptr<TObject> obj = CreateRegisteredObject(name, loadProc);
    CallStreamProc(*obj, stream, loadProc);
    return obj;
}

// A nil or unregistered object raises before any byte of this item is written. The name is cut
// before it is measured, so its length fits the single byte.
void WriteObjectToStream(TObject* obj, TStream& stream) {
    if (obj == nullptr) throw EClassNotFound("Nil Source Class!");
    const std::string name = StoredClassName(obj->ClassName());
    const tRegisterRec* rec = FindRegisteredClass(name);
    if (rec == nullptr) throw EClassNotFound(Format("Source Class <%s> not registered", {name}));
    const auto length = static_cast<uint8_t>(name.size());
    stream.WriteBuffer(&length, 1);
    stream.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
    CallStreamProc(*obj, stream, rec->StoreProc);
}

void WriteFlag(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

uint8_t ReadFlag(TStream& stream) {
    uint8_t value = 0;
    stream.ReadBuffer(&value, 1);
    return value;
}

}  // namespace

void RegisterObjectClass(const std::string& ClassName, TObjectFactory Factory,
                         TObjectStreamProc LoadProc, TObjectStreamProc StoreProc) {
    auto rec = std::make_unique<tRegisterRec>();
    rec->ObjectClass = std::move(Factory);
    rec->LoadProc = std::move(LoadProc);
    rec->StoreProc = std::move(StoreProc);
    ClassRegistry().Register(ClassName, std::move(rec));
}

// ---------------------------------------------------------------------------
// TObjectList

TObjectList::TObjectList() = default;

// In a destructor virtual calls reach this class's own FreeObject and Clear, so overrides in
// derived classes take no part in freeing the items.
TObjectList::~TObjectList() {
    FreeAll();
    Clear();
}

const char* TObjectList::ClassName() const { return "TObjectList"; }

void TObjectList::Error(int64_t Value) const {
    throw EListError(Format("List index out of bounds (%d)", {static_cast<long long>(Value)}));
}

void TObjectList::CheckIndex(int64_t Index) const {
    if (Index < 0 || Index >= count_) Error(Index);
}

void TObjectList::RequireOwnership() const {
    if (!OwnsObjects) throw EListError("A list that does not own its objects cannot adopt one");
}

TObject* TObjectList::Get(int32_t Index) const {
    CheckIndex(Index);
    return At(Index);
}

void TObjectList::Put(int32_t Index, TObject* Item) {
    CheckIndex(Index);
    slots_[static_cast<size_t>(Index)] = Item;
}

int32_t TObjectList::Add(TObject* Item) {
    const int32_t index = count_;
    InsertAt(index, Item);
    return index;
}

void TObjectList::Insert(int32_t Index, TObject* Item) { InsertAt(Index, Item); }

// Index may equal count_, which appends. Growing comes before begin is taken, because it replaces
// the slots and would invalidate the iterator. The tail is moved from its end since source and
// target overlap: with three items and Index 1, slots 1 and 2 move to 2 and 3.
void TObjectList::InsertAt(int32_t Index, TObject* Item) {
    if (Index < 0 || Index > count_) Error(Index);
    if (count_ == Capacity()) Grow();
    const auto begin = slots_.begin();
    std::move_backward(begin + Index, begin + count_, begin + count_ + 1);
    slots_[static_cast<size_t>(Index)] = Item;
    ++count_;
}

int32_t TObjectList::IndexOf(const TObject* Item) const {
    for (int32_t i = 0; i < count_; ++i)
        if (At(i) == Item) return i;
    return -1;
}

int32_t TObjectList::IndexOfIdentity(const TObject* Item) const { return IndexOf(Item); }

TObject* TObjectList::First() const { return Get(0); }

// On an empty list this asks for index -1 and raises, just as First raises for index 0.
TObject* TObjectList::Last() const { return Get(count_ - 1); }

TObject* TObjectList::Neighbor(const TObject* Item, bool Forward) const {
    if (Item == nullptr) return Forward ? First() : Last();
    // The lookup goes by reference, not by key, so that in a sorted list with equal keys the step
    // starts from this very item.
    int32_t i = IndexOfIdentity(Item);
    if (i < 0) throw EListError(Format("tObject %s not in item list", {Item->ClassName()}));
    i += Forward ? 1 : -1;
    return (i >= 0 && i < count_) ? At(i) : nullptr;
}

void TObjectList::FreeObject(TObject* Item) {
    if (OwnsObjects) delete Item;
}

void TObjectList::FreeAll() {
    for (int32_t i = 0; i < count_; ++i) {
        TObject* item = At(i);
        // The slot is emptied before the object is deleted, so a destructor that looks into the
        // list finds nil there and not a dying object.
        slots_[static_cast<size_t>(i)] = nullptr;
        FreeObject(item);
    }
    Clear();
}

void TObjectList::Clear() {
    // The count has to drop first: SetCapacity raises when asked for fewer slots than are in use.
    SetCount(0);
    SetCapacity(0);
}

// Works in both directions, down to count_ slots. The new array is complete before the swap, so a
// failed allocation leaves the list as it was.
void TObjectList::SetCapacity(int64_t NewCapacity) {
    if (NewCapacity == Capacity()) return;
    if (NewCapacity < count_ || NewCapacity > kMaxListSize) Error(NewCapacity);
    std::vector<TObject*> slots(static_cast<size_t>(NewCapacity), nullptr);
    std::copy(slots_.begin(), slots_.begin() + count_, slots.begin());
    slots_.swap(slots);
}

void TObjectList::SetCount(int64_t NewCount) {
    if (NewCount < 0 || NewCount > kMaxListSize) Error(NewCount);
    if (NewCount > Capacity()) SetCapacity(NewCount);
    // Lowering the count leaves old references in the slots behind it; without this fill a later
    // raise would bring them back.
    if (NewCount > count_) std::fill(slots_.begin() + count_, slots_.begin() + NewCount, nullptr);
    count_ = static_cast<int32_t>(NewCount);
}

// Small lists grow by fixed steps and larger ones by about the square root of their capacity: 0,
// 4, 8, 16, then 20, 24 and 29.
void TObjectList::Grow() {
    const int32_t capacity = Capacity();
    int64_t delta = 4;
    if (capacity > 8) delta = std::lround(std::sqrt(static_cast<double>(capacity)));
    else if (capacity > 4) delta = 8;
    SetCapacity(capacity + delta);
}

// An empty list reports that it has no data to store. The lambdas call virtual methods, so a
// derived list can put its own bytes in front.
void TObjectList::DefineProperties(TFiler& Filer) {
    Filer.DefineBinaryProperty(
        "ObjectContainer", [this](TStream& stream) { ReadData(stream); },
        [this](TStream& stream) { WriteData(stream); }, count_ > 0);
}

// Writes the ownership flag, a four-byte count and the items; an owning list of two starts with 01
// 02 00 00 00. A nil slot raises when its turn comes, after the earlier items have been written.
void TObjectList::WriteData(TStream& Stream) const {
    WriteFlag(Stream, OwnsObjects ? 1 : 0);
    TByteWriter count;
    count.U32(static_cast<uint32_t>(count_));
    Stream.WriteBuffer(count.Data(), static_cast<int64_t>(count.Size()));
    for (int32_t i = 0; i < count_; ++i) WriteObjectToStream(At(i), Stream);
}

// The items are added to those already held, while the flag read applies to the whole list. A
// count with its top bit set turns negative and ends the reading like zero. If an item raises,
// those added before it remain.
void TObjectList::ReadData(TStream& Stream) {
    OwnsObjects = ReadFlag(Stream) != 0;
    uint8_t bytes[4];
    Stream.ReadBuffer(bytes, 4);
    const auto n = static_cast<int32_t>(GetLE32(bytes));
    if (n <= 0) return;
    // Added in 64 bits, so the sum cannot overflow before it is compared with the limit.
    const int64_t wanted = static_cast<int64_t>(count_) + n;
    if (wanted > kMaxListSize) Error(wanted);
    // Every object takes at least its name-length byte, so a stream cannot
    // hold more objects than it has bytes left; the presizing trusts no more.
    const int64_t room = Stream.GetSize() - Stream.GetPosition();
    if (Capacity() - count_ < n) SetCapacity(count_ + std::clamp<int64_t>(room, 0, n));
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<TObject> obj = ReadObjectFromStream(Stream);
        // Once stored, the object belongs to the list when it owns its
        // objects and to the caller otherwise; one that was left out, or
        // whose insertion raised, is freed here.
        if (Add(obj.get()) >= 0) obj.release();
    }
}

// ---------------------------------------------------------------------------
// TSortedObjectList

TSortedObjectList::TSortedObjectList(TDuplicateHandling Duplicates) : DuplicateHandling(Duplicates) {}

const char* TSortedObjectList::ClassName() const { return "TSortedObjectList"; }

void TSortedObjectList::Put(int32_t, TObject*) {
    throw EListError("Cannot <Put> an Object in a sorted list!");
}

const TObject* TSortedObjectList::KeyOf(const TObject* Item) const { return Item; }

bool TSortedObjectList::Find(const TObject* Key, int32_t& Index) const {
    return BisectSorted(
        Count(), DuplicateHandling == dhAccept, [&](int32_t mid) { return Compare(KeyOf(At(mid)), Key); }, Index);
}

// Find yields either the insertion place or an equal item. Under dhAccept it is the first equal
// one, so the newest goes in front: adding key 3 to 1, 3, 3 stores it at position 1.
int32_t TSortedObjectList::InsertSorted(TObject* Item) {
    int32_t pos = 0;
    if (Find(KeyOf(Item), pos)) {
        if (DuplicateHandling == dhIgnore) return -1;
        if (DuplicateHandling == dhError) throw EListError("Duplicate Object index");
    }
    InsertAt(pos, Item);
    return pos;
}

// The outcome is dropped, so only Add tells a caller that dhIgnore left the item out.
void TSortedObjectList::Insert(int32_t, TObject* Item) { InsertSorted(Item); }

// Reports stored or not, never the position; Adopt and ReadData rely on the negative result to
// free an item that was left out.
int32_t TSortedObjectList::Add(TObject* Item) { return InsertSorted(Item) < 0 ? -1 : 0; }

int32_t TSortedObjectList::IndexOf(const TObject* Item) const {
    int32_t index = 0;
    return Find(KeyOf(Item), index) ? index : -1;
}

int32_t TSortedObjectList::IndexOfIdentity(const TObject* Item) const {
    int32_t index = 0;
    const TObject* key = KeyOf(Item);
    if (Find(key, index)) {
        // Find may land anywhere within the run of equal keys, so both sides are searched. With
        // the run at 2 to 5 and a hit at 3, the order is 3, 2, 4, 5.
        for (int32_t i = index; i >= 0 && Compare(KeyOf(At(i)), key) == 0; --i)
            if (At(i) == Item) return i;
        for (int32_t i = index + 1; i < Count() && Compare(KeyOf(At(i)), key) == 0; ++i)
            if (At(i) == Item) return i;
    }
    // The qualified call compares references; the override of IndexOf would search by key again.
    return TObjectList::IndexOf(Item);
}

void TSortedObjectList::WriteData(TStream& Stream) const {
    WriteFlag(Stream, DuplicateHandling);
    TObjectList::WriteData(Stream);
}

void TSortedObjectList::ReadData(TStream& Stream) {
    // The rule has to be in place before the items arrive, because the base method adds them
    // through the virtual Add, which sorts and applies it.
    DuplicateHandling = static_cast<TDuplicateHandling>(ReadFlag(Stream));
    TObjectList::ReadData(Stream);
}

}  // namespace orvuzip
