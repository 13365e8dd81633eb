// Object lists: TObjectList, a growable array of object references that by
// default owns (frees) its objects, and TSortedObjectList, which keeps its
// items in the order of a comparison, finds them by bisection and applies a
// duplicate rule. Both stream their items through the filer as the binary
// property "ObjectContainer", each item written by the store procedure of
// its class in the class registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Filer.h"
#include "platform/Persistent.h"
#include "platform/Streams.h"

namespace orvuzip {

// What a sorted insertion does when an equal item is already in the list.
enum TDuplicateHandling : uint8_t {
    dhIgnore = 0,  // the new item is not stored, and no error
    dhAccept = 1,  // the new item goes before the first equal one
    dhError = 2,   // EListError "Duplicate Object index"
};

// The largest number of slots a list may have.
inline constexpr int32_t kMaxListSize = 0x1FFFFFFE;

class TObjectList : public TPersistent {
public:
    TObjectList();
    ~TObjectList() override;
    const char* ClassName() const override;

    // True: the list frees an item when it releases it (destruction, FreeAll).
    bool OwnsObjects = true;

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return static_cast<int32_t>(slots_.size()); }

    TObject* Get(int32_t Index) const;
    TObject* operator[](int32_t Index) const { return Get(Index); }
    // Replaces the reference at Index; the replaced object is not freed.
    virtual void Put(int32_t Index, TObject* Item);
    // Appends Item and returns its index. An owning list takes the item over
    // once it is stored; see Adopt for callers that hold it in a unique_ptr.
    virtual int32_t Add(TObject* Item);
    virtual void Insert(int32_t Index, TObject* Item);
    // The index of the same reference, or -1.
    virtual int32_t IndexOf(const TObject* Item) const;
    virtual TObject* First() const;
    virtual TObject* Last() const;
    // The item after (Forward) or before Item, nil at either end; nil as Item
    // gives the first or the last item. An Item that is not in the list
    // raises EListError "tObject %s not in item list".
    virtual TObject* Neighbor(const TObject* Item, bool Forward) const;
    // Frees Item (nil allowed) when the list owns its objects.
    virtual void FreeObject(TObject* Item);
    void FreeAll();
    // Empties the list without freeing the items.
    virtual void Clear();
    void SetCapacity(int64_t NewCapacity);
    // A larger count fills the new slots with nil; a smaller one drops the
    // last references without freeing them.
    void SetCount(int64_t NewCount);

    // Adds an item that the caller holds, handing it to this owning list.
    // Returns the stored item, or nullptr when the list left it out (a
    // sorted list under dhIgnore), in which case the item is freed here.
    // If the insertion raises, the item is freed as well.
    template <class T>
    T* Adopt(std::unique_ptr<T> Item) {
        RequireOwnership();
        if (Add(Item.get()) < 0) return nullptr;
        return Item.release();
    }

    void DefineProperties(TFiler& Filer) override;
    virtual void ReadData(TStream& Stream);
    virtual void WriteData(TStream& Stream) const;

protected:
    virtual void Grow();
    // Raises EListError "List index out of bounds (%d)" with Value.
    [[noreturn]] virtual void Error(int64_t Value) const;
    // The plain insertion of Item at Index (0..Count).
    void InsertAt(int32_t Index, TObject* Item);
    // The index of this very reference, or -1 (Neighbor's lookup).
    virtual int32_t IndexOfIdentity(const TObject* Item) const;
    // The item at Index, which the caller has checked.
    TObject* At(int32_t Index) const { return slots_[static_cast<size_t>(Index)]; }

private:
    void CheckIndex(int64_t Index) const;
    void RequireOwnership() const;

    std::vector<TObject*> slots_;  // Capacity slots, the first Count in use
    int32_t count_ = 0;
};

class TSortedObjectList : public TObjectList {
public:
    explicit TSortedObjectList(TDuplicateHandling Duplicates);
    const char* ClassName() const override;

    TDuplicateHandling DuplicateHandling;

    // Always raises EListError "Cannot <Put> an Object in a sorted list!".
    [[noreturn]] void Put(int32_t Index, TObject* Item) override;
    // Inserts at the position Find gives. Returns 0 when the item was stored
    // and -1 when dhIgnore left it out (the caller keeps it).
    int32_t Add(TObject* Item) override;
    // Index is ignored: the position comes from Find.
    void Insert(int32_t Index, TObject* Item) override;
    // The position of an item whose key equals Item's, or -1.
    int32_t IndexOf(const TObject* Item) const override;

    // The key by which Item is sorted; the item itself here.
    virtual const TObject* KeyOf(const TObject* Item) const;
    // Negative when Key1 sorts before Key2, 0 when equal, positive after.
    virtual int Compare(const TObject* Key1, const TObject* Key2) const = 0;
    // Bisection: true when an item with an equal key exists. Index is then
    // that item (the first equal one under dhAccept), else the insertion place.
    virtual bool Find(const TObject* Key, int32_t& Index) const;

    void ReadData(TStream& Stream) override;
    void WriteData(TStream& Stream) const override;

protected:
    // Bisects to the run of items whose keys equal Item's and looks for the
    // reference there; a comparison that never reports equality falls back
    // to a walk over the whole list.
    int32_t IndexOfIdentity(const TObject* Item) const override;

private:
    // The sorted insertion; the position of the item, or -1 when left out.
    int32_t InsertSorted(TObject* Item);
};

// Streaming of registered classes.
using TObjectStreamProc = std::function<void(TObject& Obj, TStream& Stream)>;
using TObjectFactory = std::function<std::unique_ptr<TObject>()>;

// Registers a class for the "ObjectContainer" layout under its class name
// (compared without regard to case, cut to 63 characters; a name already
// registered keeps its first entry). Nothing in the engine registers one.
void RegisterObjectClass(const std::string& ClassName, TObjectFactory Factory,
                         TObjectStreamProc LoadProc, TObjectStreamProc StoreProc);

}  // namespace orvuzip
