/*
 * Exercises the object lists on three sides: plain list operations and their limits, ordering and
 * duplicate rules of the sorted list, and streaming of whole lists. TKeyed items carry the sort
 * key and count their own destruction, which shows who freed what. Message turns a thrown
 * exception into text, so a test checks class and wording together. The streaming tests write
 * through TMemoryFiler or a memory stream, compare the bytes and read them or hand-made ones back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RecordBytes.h"
#include "archive/zsCntn.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"

namespace orvuzip {
namespace {

using test::Contents;
using test::Fill;
using test::Le32;

// An item with a key and a counter of destroyed items.
class TKeyed : public TObject {
public:
    // The counter is held by pointer and must outlive the item; null means that nobody counts.
    explicit TKeyed(int key, int* destroyed = nullptr) : Key(key), destroyed_(destroyed) {}
    ~TKeyed() override {
        if (destroyed_) ++*destroyed_;
    }
    const char* ClassName() const override { return "TKeyed"; }
    int Key;

private:
    int* destroyed_;
};

class TKeyedList : public TSortedObjectList {
public:
    using TSortedObjectList::TSortedObjectList;
    int Compare(const TObject* a, const TObject* b) const override {
        // Comparing instead of subtracting avoids overflow with keys far apart.
        const int x = static_cast<const TKeyed*>(a)->Key;
        const int y = static_cast<const TKeyed*>(b)->Key;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
};

// Only the platform's Exception is caught; one of another type passes through and fails the test.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message;
    }
    return "no exception";
}

TEST(ObjectList, EmptyListEdges) {
    TObjectList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_TRUE(list.OwnsObjects);
    EXPECT_EQ(Message([&] { list.First(); }), "EListError: List index out of bounds (0)");
    EXPECT_EQ(Message([&] { list.Get(0); }), "EListError: List index out of bounds (0)");
    // Last asks for Count - 1, hence the -1 in the message.
    EXPECT_EQ(Message([&] { list.Last(); }), "EListError: List index out of bounds (-1)");
    TKeyedList sorted(dhError);
    TKeyed key(3);
    // Starting from -1 shows that Find sets the insertion place even when it finds nothing.
    int32_t index = -1;
    EXPECT_FALSE(sorted.Find(&key, index));
    EXPECT_EQ(index, 0);
}

TEST(ObjectList, GrowsByTheGrowthRule) {
    TObjectList list;
    list.OwnsObjects = false;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 100; ++i) {
        list.Add(nullptr);
        // Only changes are recorded, so the vector holds one entry for each growth.
        if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
    }
    // Up to 16 the capacity doubles. From there each step adds its rounded square root: 24 grows
    // by 5 to 29, and 94 by 10 to 104.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 16, 20, 24, 29, 34, 40, 46, 53, 60, 68, 76, 85, 94, 104}));
}

TEST(ObjectList, CapacityCountAndInsertLimits) {
    TObjectList list;
    // The items live on the stack, so the list must not free them.
    list.OwnsObjects = false;
    TObject a, b, c;
    list.Add(&a);
    list.Add(&b);
    EXPECT_EQ(Message([&] { list.SetCapacity(536870911); }), "EListError: List index out of bounds (536870911)");
    // Two items are held, so a capacity of 1 is refused rather than cutting the list.
    EXPECT_EQ(Message([&] { list.SetCapacity(1); }), "EListError: List index out of bounds (1)");
    const int32_t capacity = list.Capacity();
    list.SetCapacity(capacity);
    EXPECT_EQ(list.Capacity(), capacity);
    // Insert takes an index up to Count, which appends. With two items 2 is allowed and 3 is not.
    EXPECT_EQ(Message([&] { list.Insert(3, &c); }), "EListError: List index out of bounds (3)");
    EXPECT_EQ(Message([&] { list.SetCount(-1); }), "EListError: List index out of bounds (-1)");
    list.Insert(2, &c);
    list.Insert(0, &c);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Get(0), &c);
    EXPECT_EQ(list.Get(1), &a);
    EXPECT_EQ(list.Last(), &c);
    EXPECT_EQ(list.IndexOf(&b), 2);
    // The list is c, a, b, c here. Cutting it to 2 and growing it to 5 must leave null at index 2,
    // not the old b.
    list.SetCount(2);
    list.SetCount(5);
    EXPECT_EQ(list.Get(2), nullptr);
    EXPECT_EQ(list.Get(4), nullptr);
    list.Put(4, &b);
    EXPECT_EQ(list.Get(4), &b);
    EXPECT_EQ(Message([&] { list.Put(5, &b); }), "EListError: List index out of bounds (5)");
}

class SortedList : public ::testing::Test {
protected:
    // Keys 5, 7, 7, 7, 9 under the given rule.
    std::unique_ptr<TKeyedList> Make(TDuplicateHandling rule) {
        auto list = std::make_unique<TKeyedList>(rule);
        // The three 7s can only go in while duplicates are accepted, so the wanted rule is set
        // after filling.
        list->DuplicateHandling = dhAccept;
        for (int key : {5, 7, 7, 7, 9}) list->Adopt(std::make_unique<TKeyed>(key));
        list->DuplicateHandling = rule;
        return list;
    }
};

TEST_F(SortedList, FindAndInsertAmongEqualKeys) {
    TKeyed seven(7);
    int32_t index = -1;
    auto accept = Make(dhAccept);
    EXPECT_TRUE(accept->Find(&seven, index));
    // With duplicates accepted, Find goes on to the first of the equal keys, and a new 7 is
    // inserted in front of the others.
    EXPECT_EQ(index, 1);
    auto* added = accept->Adopt(std::make_unique<TKeyed>(7));
    EXPECT_EQ(accept->Get(1), added);

    auto error = Make(dhError);
    EXPECT_TRUE(error->Find(&seven, index));
    // Under dhError any match will do, and the middle of five items, index 2, is already a 7.
    EXPECT_EQ(index, 2);
    TKeyed eight(8);
    EXPECT_FALSE(error->Find(&eight, index));
    // 8 belongs between the last 7 at index 3 and the 9 at index 4, so its place is 4.
    EXPECT_EQ(index, 4);
}

TEST_F(SortedList, DuplicateRules) {
    int destroyed = 0;
    auto error = Make(dhError);
    EXPECT_EQ(Message([&] { error->Adopt(std::make_unique<TKeyed>(9, &destroyed)); }),
              "EListError: Duplicate Object index");
    EXPECT_EQ(error->Count(), 5);
    EXPECT_EQ(destroyed, 1);  // an owning caller's item is not lost

    auto ignore = Make(dhIgnore);
    TKeyed kept(5);
    EXPECT_EQ(ignore->Add(&kept), -1);  // not stored: the caller keeps it
    EXPECT_EQ(ignore->Count(), 5);
    // Adopt has taken the item over, so a refused one is freed and null tells the caller that no
    // pointer to it remains.
    EXPECT_EQ(ignore->Adopt(std::make_unique<TKeyed>(9, &destroyed)), nullptr);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(ignore->Add(new TKeyed(10)), 0);  // stored last, and still 0
    EXPECT_EQ(ignore->Last() != nullptr && static_cast<TKeyed*>(ignore->Last())->Key == 10, true);
}

TEST_F(SortedList, PutIsRefusedBeforeAnyRangeCheck) {
    auto list = Make(dhError);
    // Index 99 is out of range as well, yet the message names the sorted list: the order could not
    // be kept if items were put at will.
    EXPECT_EQ(Message([&] { list->Put(99, nullptr); }), "EListError: Cannot <Put> an Object in a sorted list!");
}

TEST_F(SortedList, NeighborFindsTheItemItselfAmongEqualKeys) {
    auto list = Make(dhAccept);
    TObject* first7 = list->Get(1);
    TObject* last7 = list->Get(3);
    // True asks for the next item and false for the previous one; null starts at the first or the
    // last.
    EXPECT_EQ(list->Neighbor(nullptr, true), list->Get(0));
    EXPECT_EQ(list->Neighbor(nullptr, false), list->Get(4));
    // Looking up the key alone could land on another 7. The step has to start from the very item
    // given, so the last 7 leads to the 9.
    EXPECT_EQ(list->Neighbor(last7, true), list->Get(4));
    EXPECT_EQ(list->Neighbor(first7, false), list->Get(0));
    EXPECT_EQ(list->Neighbor(list->Get(2), true), last7);
    EXPECT_EQ(list->Neighbor(list->Get(4), true), nullptr);
    // An equal key is not enough: the object itself must be in the list.
    TKeyed stranger(7);
    EXPECT_EQ(Message([&] { list->Neighbor(&stranger, true); }), "EListError: tObject TKeyed not in item list");
}

TEST(ObjectList, OwnershipOnDestruction) {
    int destroyed = 0;
    {
        TObjectList owning;
        owning.Adopt(std::make_unique<TKeyed>(1, &destroyed));
        owning.Adopt(std::make_unique<TKeyed>(2, &destroyed));
        // A null entry in an owning list must do no harm when the list is destroyed.
        owning.Add(nullptr);
    }
    EXPECT_EQ(destroyed, 2);
    TKeyed a(1, &destroyed), b(2, &destroyed);
    {
        TObjectList view;
        view.OwnsObjects = false;
        view.Add(&a);
        view.Add(&b);
        // In a list that does not own its items, FreeAll only empties it; a is still alive and can
        // be added again.
        view.FreeAll();
        EXPECT_EQ(view.Count(), 0);
        view.Add(&a);
        // A list that frees nothing cannot take ownership, so Adopt throws and the item is
        // destroyed on the way out.
        EXPECT_THROW(view.Adopt(std::make_unique<TKeyed>(3, &destroyed)), EListError);
    }
    // a and b are still in scope here and not yet counted.
    EXPECT_EQ(destroyed, 2 + 1);  // only the item the view refused to adopt
}

// A filer that stores each binary property that has data in a memory stream.
class TMemoryFiler : public TFiler {
public:
    void DefineBinaryProperty(const std::string& Name, const TStreamProc&, const TStreamProc& WriteData,
                              bool HasData) override {
        // The name is kept even without data, so a test can tell an empty property from one that
        // was not defined.
        names.push_back(Name);
        if (HasData) WriteData(stored);
    }
    std::vector<std::string> names;
    TMemoryStream stored;
};

TEST(ObjectContainer, WritingWithTheEmptyRegistry) {
    TKeyedList empty(dhAccept);
    TMemoryStream out;
    empty.WriteData(out);
    // A sorted list writes its duplicate rule, the ownership flag and a 4-byte count; a plain list
    // starts with the flag.
    EXPECT_EQ(Contents(out), std::string("\x01\x01", 2) + Le32(0));
    TMemoryFiler filer;
    empty.DefineProperties(filer);
    EXPECT_EQ(filer.names, std::vector<std::string>{"ObjectContainer"});
    EXPECT_EQ(filer.stored.GetSize(), 0);

    TObjectList plain;
    plain.Adopt(std::make_unique<TKeyed>(1));
    out.Clear();
    EXPECT_EQ(Message([&] { plain.WriteData(out); }), "EClassNotFound: Source Class <TKeyed> not registered");
    // The class is looked up after the flag and the count are out, so a failed write leaves these
    // 5 bytes behind.
    EXPECT_EQ(Contents(out), std::string("\x01", 1) + Le32(1));
    TObjectList holdingNil;
    holdingNil.Add(nullptr);
    EXPECT_EQ(Message([&] { holdingNil.WriteData(out); }), "EClassNotFound: Nil Source Class!");
}

// A class registered for streaming: its key as four bytes.
class TStreamed : public TKeyed {
public:
    // The registered factory needs a constructor without arguments; the reader fills in the key
    // afterwards.
    TStreamed() : TKeyed(0) {}
    const char* ClassName() const override { return "TStreamedItem"; }
};

// Each test that needs the class calls this, so none depends on another having run. Registering
// the same name twice must therefore work.
void RegisterStreamed() {
    RegisterObjectClass(
        "TStreamedItem", [] { return std::make_unique<TStreamed>(); },
        [](TObject& obj, TStream& s) {
            uint8_t b[4];
            s.ReadBuffer(b, 4);
            static_cast<TStreamed&>(obj).Key = static_cast<int>(test::At(std::string(b, b + 4), 0, 4));
        },
        [](TObject& obj, TStream& s) {
            const std::string b = Le32(static_cast<uint32_t>(static_cast<TStreamed&>(obj).Key));
            s.WriteBuffer(b.data(), 4);
        });
}

TEST(ObjectContainer, RoundTripOfARegisteredClass) {
    RegisterStreamed();
    TKeyedList list(dhError);
    for (int key : {30, 10, 20}) {
        auto item = std::make_unique<TStreamed>();
        item->Key = key;
        list.Adopt(std::move(item));
    }
    TMemoryFiler filer;
    list.DefineProperties(filer);
    // A class name is stored with a length byte in front: 0x0D is 13, the length of TStreamedItem.
    const std::string record = std::string("\x0DTStreamedItem");
    EXPECT_EQ(Contents(filer.stored), std::string("\x02\x01", 2) + Le32(3) + record + Le32(10) + record +
                                          Le32(20) + record + Le32(30));

    // Read into a list that already holds an equal key: the objects before
    // the failure stay, the one refused is freed.
    TKeyedList back(dhAccept);
    // The stream holds 10, 20 and 30 and sets the rule to dhError. 10 goes in, the second 20 is
    // refused, and 30 is not reached.
    back.Adopt(std::make_unique<TKeyed>(20));
    filer.stored.SetPosition(0);
    EXPECT_EQ(Message([&] { back.ReadData(filer.stored); }), "EListError: Duplicate Object index");
    EXPECT_EQ(back.DuplicateHandling, dhError);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(static_cast<TKeyed*>(back.Get(0))->Key, 10);
    EXPECT_STREQ(back.Get(0)->ClassName(), "TStreamedItem");
}

TEST(ObjectContainer, HostileStreams) {
    RegisterStreamed();
    // Counts and names from the stream are not to be believed: a count of 100000000 is followed by
    // one class name and no key, so reading ends with an error.
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"unregistered class", std::string("\x01", 1) + Le32(1) + "\x05Other", "EClassNotFound: Class <Other> not registered"},
        {"count beyond the list limit", std::string("\x01", 1) + Le32(0x7FFFFFFF),
         "EListError: List index out of bounds (2147483647)"},
        {"count far beyond the bytes", std::string("\x01", 1) + Le32(100000000) + "\x0DTStreamedItem",
         "EReadError: Stream read error"},
        {"cut in the count", std::string("\x01\x02", 2), "EReadError: Stream read error"},
        {"name longer than 63", std::string("\x01", 1) + Le32(1) + "\x50" + std::string(80, 'n'),
         "EClassNotFound: Class <" + std::string(80, 'n') + "> not registered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TObjectList list;
        TMemoryStream in;
        Fill(in, c.bytes);
        EXPECT_EQ(Message([&] { list.ReadData(in); }), c.error);
        EXPECT_EQ(list.Count(), 0);
        // The capacity must follow the objects really read, not the count declared, or a few bytes
        // could claim a huge block of memory.
        EXPECT_LE(list.Capacity(), 64);
    }
    TObjectList list;
    TMemoryStream in;
    // A negative count reads as no objects and no error, while the ownership flag before it is
    // still applied.
    Fill(in, std::string("\x00", 1) + Le32(static_cast<uint32_t>(-5)));
    list.ReadData(in);
    EXPECT_FALSE(list.OwnsObjects);
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace orvuzip
