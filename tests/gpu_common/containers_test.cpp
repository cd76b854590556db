// Slot vector, object pool, small vector, unique function, page table and singleton.
#include <array>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/common/lru_cache.h"
#include "gpu/common/multi_level_page_table.h"
#include "gpu/common/object_pool.h"
#include "gpu/common/singleton.h"
#include "gpu/common/slot_vector.h"
#include "gpu/common/small_vector.h"
#include "gpu/common/unique_function.h"

namespace {

using Common::SlotId;

// Counts live instances so leaks and double destruction show.
struct Tracked {
    // Shared by all tests that use the type, so each of them sets it to zero before it starts.
    static inline int live = 0;
    int value;
    explicit Tracked(int v = 0) : value{v} {
        ++live;
    }
    Tracked(const Tracked& other) : value{other.value} {
        ++live;
    }
    // The source is marked with -1 but still counts as live until its destructor runs, so a
    // container that moves elements must also destroy the old ones.
    Tracked(Tracked&& other) noexcept : value{other.value} {
        other.value = -1;
        ++live;
    }
    // Assignment replaces a value in an object that already exists, so the count stays as it is.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() {
        --live;
    }
};

// Freed ids form a stack. After 3 and then 0 are erased, the next inserts return 0 and then 3, and
// only when both are used up does a fresh id, 5, appear.
TEST(SlotVector, SmallCapacityHandsOutIdsInOrderAndReusesLastFreed) {
    Common::SlotVector<u64> slots;
    slots.Create(16);
    EXPECT_TRUE(slots.IsFixedStorage());
    std::vector<u32> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(slots.Insert(u64(100 + i)).index);
    }
    EXPECT_THAT(ids, ::testing::ElementsAre(0, 1, 2, 3, 4));
    slots.Erase(SlotId{1});
    EXPECT_EQ(slots.Insert(u64{7}).index, 1u);
    slots.Erase(SlotId{3});
    slots.Erase(SlotId{0});
    // Last freed first.
    EXPECT_EQ(slots.Insert(u64{8}).index, 0u);
    EXPECT_EQ(slots.Insert(u64{9}).index, 3u);
    EXPECT_EQ(slots.Insert(u64{10}).index, 5u);
    EXPECT_EQ(slots[SlotId{1}], 7u);
    EXPECT_EQ(slots[SlotId{4}], 104u);
    // Five inserts, one erased and replaced, then two erased and three added: 5 - 1 + 1 - 2 + 3 =
    // 6.
    EXPECT_EQ(slots.Size(), 6u);
}

TEST(SlotVector, DestroysLiveItemsOnlyOnce) {
    Tracked::live = 0;
    {
        // Three inserts less a leave 2; erasing b and adding another leaves 2 again. When the
        // vector goes out of scope the count must reach exactly 0: above means a leaked item,
        // below means that a freed slot was destroyed a second time.
        Common::SlotVector<Tracked> slots{8};
        const auto a = slots.Insert(1);
        const auto b = slots.Insert(2);
        (void)slots.Insert(3);
        slots.Erase(a);
        EXPECT_EQ(Tracked::live, 2);
        slots.Erase(b);
        (void)slots.Insert(4);
        EXPECT_EQ(Tracked::live, 2);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SlotVectorDeathTest, FixedStorageNeverGrows) {
    // The third insert exceeds the fixed capacity of 2 and has to stop the process instead of
    // moving the items elsewhere.
    EXPECT_EXIT(
        {
            Common::SlotVector<u32> slots{2};
            (void)slots.Insert(1u);
            (void)slots.Insert(2u);
            (void)slots.Insert(3u);
        },
        ::testing::KilledBySignal(SIGTRAP), "Assertion Failed!\nRun out of space");
}

// 4096 bytes plus a 4-byte tag make 4100, which does not divide a 2 MiB chunk evenly, so items can
// lie across a chunk boundary.
struct Big {
    std::array<u8, 4096> bytes;
    u32 tag;
};

TEST(SlotVector, ReservedStorageCommitsChunksAndItemsNeverMove) {
    // 1200 items of 4100 bytes: more than one 2 MiB chunk, three chunks reserved.
    Common::SlotVector<Big> slots;
    slots.Create(1200);
    EXPECT_FALSE(slots.IsFixedStorage());
    // Creating the vector only sets address space aside; the capacity stays 0 until the first
    // insert commits a chunk.
    EXPECT_EQ(slots.Capacity(), 0u);
    const auto first = slots.Insert();
    EXPECT_EQ(first.index, 0u);
    // 2097152 / 4100 rounds down to 511 whole items in the first chunk.
    const u32 per_chunk = static_cast<u32>(0x200000 / sizeof(Big));
    EXPECT_EQ(slots.Capacity(), per_chunk);
    // Keeps the raw address of the first item, to be compared once the later chunks have been
    // committed.
    Big* first_address = &slots[first];
    first_address->tag = 0xABCD;
    std::vector<SlotId> ids{first};
    for (u32 i = 1; i < 1200; ++i) {
        const auto id = slots.Insert();
        ASSERT_EQ(id.index, i); // lowest new id of each chunk first
        slots[id].tag = i;
        ids.push_back(id);
    }
    // This is 6291456 / 4100 = 1534, one more than three times 511. Items that cross a chunk
    // boundary count as soon as both chunks are there, so the capacity follows from the total
    // bytes and is not a sum over chunks.
    EXPECT_EQ(slots.Capacity(), 3 * 0x200000 / sizeof(Big)); // whole items in three chunks
    EXPECT_EQ(&slots[first], first_address);
    EXPECT_EQ(slots[first].tag, 0xABCDu);
    EXPECT_EQ(slots[ids[1000]].tag, 1000u);
}

TEST(SlotVector, ForEachVisitsLiveItemsInIdOrder) {
    Common::SlotVector<int> slots{100};
    for (int i = 0; i < 70; ++i) {
        (void)slots.Insert(i);
    }
    // Frees the first and last used ids and both neighbours of the boundary at 64, the places
    // where a walk over live items is most likely to slip.
    for (u32 id : {0u, 5u, 63u, 64u, 69u}) {
        slots.Erase(SlotId{id});
    }
    std::vector<u32> seen;
    slots.ForEach([&](SlotId id, int& value) {
        // Each item was given its own id as its value, so this also shows that the id passed in
        // belongs to the item.
        EXPECT_EQ(static_cast<u32>(value), id.index);
        seen.push_back(id.index);
    });
    // 70 inserted less 5 erased. The order is checked separately, as the count alone would not
    // show it.
    EXPECT_EQ(seen.size(), 65u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FALSE(slots.IsValid(SlotId{64}));
    EXPECT_TRUE(slots.IsValid(SlotId{65}));
    EXPECT_EQ(std::hash<SlotId>{}(SlotId{65}), 65u);
}

TEST(ObjectPool, GrowsByChunksAndMergesAfterAFullRound) {
    Tracked::live = 0;
    // Chunks of 4 objects, so the 12 below fill three of them. The set of addresses shows that no
    // two objects share a slot.
    Common::ObjectPool<Tracked> pool{4};
    std::set<Tracked*> addresses;
    for (int i = 0; i < 12; ++i) {
        addresses.insert(pool.Create(i));
    }
    EXPECT_EQ(addresses.size(), 12u);
    EXPECT_EQ(pool.ChunkCount(), 3u);
    EXPECT_EQ(Tracked::live, 12);
    // Destroys the objects and, since more than one chunk was in use, replaces the three chunks by
    // a single one of 12. Pointers from before this call must not be used again.
    pool.ReleaseContents();
    EXPECT_EQ(Tracked::live, 0);
    ASSERT_EQ(pool.ChunkCount(), 1u);
    EXPECT_EQ(pool.ChunkCapacity(0), 12u);
    // The same load now fits the one chunk.
    for (int i = 0; i < 12; ++i) {
        (void)pool.Create(i);
    }
    EXPECT_EQ(pool.ChunkCount(), 1u);
    // A round that does not fill the first chunk keeps it as it is.
    pool.ReleaseContents();
    (void)pool.Create(1);
    // Only one of the 12 places was taken in this round, and the chunk keeps its full capacity.
    pool.ReleaseContents();
    EXPECT_EQ(pool.ChunkCount(), 1u);
    EXPECT_EQ(pool.ChunkCapacity(0), 12u);
    (void)pool.Create(5);
    // Only the last object is left: each release destroyed what the round before had made.
    EXPECT_EQ(Tracked::live, 1);
}

TEST(ObjectPool, LimitRefusesTheObjectPastItUntilReleased) {
    Tracked::live = 0;
    Common::ObjectPool<Tracked> pool{4};
    // The limit of 6 falls in the middle of the second chunk (4 + 2), so it is the limit that
    // stops the seventh object and not a lack of room.
    pool.SetLimit(6);
    for (int i = 0; i < 6; ++i) {
        (void)pool.Create(i);
    }
    EXPECT_THROW((void)pool.Create(6), Common::PoolLimitReached);
    // Still 6: the refused object was not left behind half made.
    EXPECT_EQ(Tracked::live, 6);
    pool.ReleaseContents();
    // Releasing empties the pool but keeps the limit, and objects can be created again up to it.
    EXPECT_EQ(pool.Limit(), 6u);
    (void)pool.Create(0);
    EXPECT_EQ(Tracked::live, 1);
}

TEST(ObjectPool, DestructorDestroysObjectsInUse) {
    Tracked::live = 0;
    {
        // Seven objects in chunks of 3 leave the last chunk with one object and two unused places.
        // Destroying those as well would take the count below zero.
        Common::ObjectPool<Tracked> pool{3};
        for (int i = 0; i < 7; ++i) {
            (void)pool.Create(i);
        }
    }
    EXPECT_EQ(Tracked::live, 0);
}

// It has no constructors, so containers must build it as an aggregate, and without arguments its
// fields are zero only if it is value-initialised.
struct Aggregate {
    u32 a;
    u64 b;
};

TEST(ObjectPool, BuildsAggregatesAndValueInitialises) {
    Common::ObjectPool<Aggregate> pool{2};
    const Aggregate* zero = pool.Create();
    const Aggregate* set = pool.Create(3u, u64{4});
    EXPECT_EQ(zero->a, 0u);
    EXPECT_EQ(zero->b, 0u);
    EXPECT_EQ(set->a, 3u);
    EXPECT_EQ(set->b, 4u);
}

TEST(SmallVector, GrowthSequenceAndInlineStorage) {
    SmallVector<SlotId, 4> v;
    std::vector<u32> capacities;
    for (u32 i = 0; i < 12; ++i) {
        // The capacity is recorded after each push, so the list shows exactly which element caused
        // a growth: the 5th, the 8th and the 12th.
        v.push_back(SlotId{i});
        capacities.push_back(v.capacity());
        if (i < 4) {
            EXPECT_TRUE(v.IsInline());
        }
    }
    // 4 inline, then 4 + 2 + 1 = 7, then 7 + 3 + 1 = 11, then 11 + 5 + 1 = 17.
    EXPECT_THAT(capacities, ::testing::ElementsAre(4, 4, 4, 4, 7, 7, 7, 11, 11, 11, 11, 17));
    // The elements went through three moves to larger storage and must still be in place.
    for (u32 i = 0; i < 12; ++i) {
        EXPECT_EQ(v[i].index, i);
    }
    // Gives up the heap block as well as the elements, so the vector is back to its four inline
    // places.
    v.reset();
    EXPECT_TRUE(v.IsInline());
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_EQ(v.size(), 0u);
}

TEST(SmallVector, NonTrivialElementsMoveAndDestroyCorrectly) {
    Tracked::live = 0;
    {
        // Starts with 2 inline places and grows to 4, 7 and 11 on the way to nine elements. A live
        // count of exactly 9 shows that the sources of each move were destroyed.
        SmallVector<Tracked, 2> v;
        for (int i = 0; i < 9; ++i) {
            v.emplace_back(i);
        }
        EXPECT_EQ(Tracked::live, 9);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(v[i].value, i);
        }
        SmallVector<Tracked, 2> copy;
        // The target already holds an element, so the assignment has to dispose of it too: 9 + 9 =
        // 18, and 19 would mean that it was lost.
        copy.emplace_back(100);
        copy = v;
        EXPECT_EQ(copy.size(), 9u);
        EXPECT_EQ(copy[8].value, 8);
        EXPECT_EQ(Tracked::live, 18);
        SmallVector<Tracked, 2> moved{std::move(copy)};
        EXPECT_EQ(moved.size(), 9u);
        // The source of the move must report itself empty, since its elements now belong to the
        // other vector.
        EXPECT_EQ(copy.size(), 0u);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SmallVector, EmplaceWithoutArgumentsZeroes) {
    SmallVector<Aggregate, 1> v;
    for (int i = 0; i < 3; ++i) {
        Aggregate& a = v.emplace_back();
        EXPECT_EQ(a.a, 0u);
        EXPECT_EQ(a.b, 0u);
        // Fills the place with nonzero values and then frees it, so the next emplace reuses dirty
        // memory. It reads zero only if the element is initialised anew.
        a.a = 9;
        a.b = 9;
        v.pop_back();
        v.emplace_back();
        EXPECT_EQ(v.back().a, 0u);
    }
}

TEST(SmallVector, AppendingItsOwnElementWhileFullCopiesItFirst) {
    // Each append happens at full capacity, so the source element lives in
    // the storage that the growth frees (inline at first, then a heap block).
    const std::string text(40, 'x'); // long enough to live on the heap
    SmallVector<std::string, 1> pushed{text};
    SmallVector<std::string, 1> emplaced{text};
    SmallVector<std::string, 1> moved{text};
    for (int round = 0; round < 4; ++round) {
        // Fills up to the edge without growing, so that the append after the loop is the one that
        // grows. The three vectors have taken the same number of elements, so the size of one
        // stands for all.
        while (pushed.size() != pushed.capacity()) {
            pushed.push_back(text);
            emplaced.emplace_back(text);
            moved.push_back(text);
        }
        pushed.push_back(pushed[0]);
        emplaced.emplace_back(emplaced.back());
        // Only the new element is checked for its text; the one moved from may hold anything
        // valid.
        moved.push_back(std::move(moved.back()));
        EXPECT_EQ(pushed.back(), text);
        EXPECT_EQ(emplaced.back(), text);
        EXPECT_EQ(moved.back(), text);
    }
}

// Asks for more than the usual alignment of plain heap memory, so an allocation that ignored the
// type's alignment could show.
struct alignas(64) Wide {
    u8 bytes[64];
};

TEST(SmallVector, HeapStorageHonoursAlignment) {
    SmallVector<Wide, 2> v;
    // Five elements exceed the two inline places, which forces the data onto the heap.
    for (int i = 0; i < 5; ++i) {
        v.emplace_back();
    }
    EXPECT_FALSE(v.IsInline());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % 64, 0u);
}

TEST(UniqueFunction, OwnsMoveOnlyCallablesAndPassesArguments) {
    auto counter = std::make_shared<int>(0);
    std::weak_ptr<int> watch = counter;
    auto owned = std::make_unique<int>(5);
    // The closure owns a unique_ptr and so cannot be copied, which std::function would require.
    // The weak pointer watches the shared counter to reveal when the closure is destroyed.
    Common::UniqueFunction<int, int&> add{[counter, owned = std::move(owned)](int& x) {
        x += *owned;
        return ++*counter;
    }};
    // Leaves the closure as the counter's only owner.
    counter.reset();
    int value = 1;
    // The argument goes by reference: 1 + 5 = 6 is seen in the caller's variable, and the result
    // is the counter after its first step. The call after the move returns 2, so the state moved
    // along.
    EXPECT_EQ(add(value), 1);
    EXPECT_EQ(value, 6);
    Common::UniqueFunction<int, int&> moved = std::move(add);
    EXPECT_FALSE(static_cast<bool>(add));
    EXPECT_EQ(moved(value), 2);
    EXPECT_FALSE(watch.expired());
    moved = {};
    EXPECT_TRUE(watch.expired()); // destroying the function destroyed the callable
    Common::UniqueFunction<void> empty;
    EXPECT_FALSE(static_cast<bool>(empty));
}

// Six second-level bits give tables of 64 entries, and eight first-level bits give room for 256
// tables, so keys run from 0 to 16383.
struct PageTraits {
    using Entry = u32;
    static constexpr u64 first_level_bits = 8;
    static constexpr u64 second_level_bits = 6;
};

TEST(MultiLevelPageTable, ReservesOnDemandAndKeepsExistingTables) {
    Common::MultiLevelPageTable<PageTraits> table{2};
    // Asking about or looking up a key before anything is reserved gives false and null and
    // creates no table. The index operator is used below only on reserved keys.
    EXPECT_FALSE(table.is_reserved(0));
    EXPECT_EQ(table.find(5), nullptr);
    table.reserve(10, 5); // last < first: nothing
    EXPECT_EQ(table.table_count(), 0u);
    // The range is widened to whole tables: 60 / 64 = 0 and 130 / 64 = 2, so keys 0 to 191 become
    // usable and 192 does not.
    table.reserve(60, 130); // tables 0, 1, 2
    EXPECT_EQ(table.table_count(), 3u);
    EXPECT_TRUE(table.is_reserved(0));
    EXPECT_TRUE(table.is_reserved(191));
    EXPECT_FALSE(table.is_reserved(192));
    for (u64 key = 0; key < 192; ++key) {
        ASSERT_EQ(table[key], 0u);
    }
    table[70] = 0xFEED;
    table.reserve(65, 100); // inside a reserved table: nothing new, entries kept
    EXPECT_EQ(table.table_count(), 3u);
    EXPECT_EQ(table[70], 0xFEEDu);
    // Key 1000 lies in table 1000 / 64 = 15. Only that one is added and the gap before it stays
    // unreserved, which gives four tables.
    table.reserve(1000, 1000);
    EXPECT_EQ(table.table_count(), 4u);
    ASSERT_NE(table.find(1000), nullptr);
    EXPECT_EQ(*table.find(1000), 0u);
}

// The list links live in the item itself, so the cache holds only pointers: an item must stay at
// its address and outlive its place in the list.
struct CachedItem {
    int id;
    Common::LRUHook<CachedItem> lru;
};

TEST(LRUCache, WalksOldestFirstBelowTickAndSurvivesErasure) {
    std::array<CachedItem, 5> items{};
    for (int i = 0; i < 5; ++i) {
        items[i].id = i;
    }
    Common::LRUCache<CachedItem, &CachedItem::lru> lru;
    for (int i = 0; i < 5; ++i) {
        lru.Touch(&items[i], 10 + i); // ticks 10..14
    }
    // Touching a listed item moves it to the newest end instead of adding it twice. The order is
    // now 0, 2, 3, 4, 1 with ticks 10, 12, 13, 14, 20.
    lru.Touch(&items[1], 20); // 1 becomes newest
    std::vector<int> order;
    // The bound is inclusive: item 3 has tick 13 and is visited, and the walk ends at item 4 with
    // tick 14.
    lru.ForEachItemBelow(13, [&](CachedItem* item) { order.push_back(item->id); });
    EXPECT_THAT(order, ::testing::ElementsAre(0, 2, 3));
    // Erasing the visited item during the walk is safe; a true result stops it.
    order.clear();
    lru.ForEachItemBelow(100, [&](CachedItem* item) {
        order.push_back(item->id);
        lru.Erase(item);
        // Stops at item 4, so item 1 stays listed although its tick of 20 is within the bound of
        // 100. As the only one left it is both oldest and newest.
        return item->id == 4;
    });
    EXPECT_THAT(order, ::testing::ElementsAre(0, 2, 3, 4));
    EXPECT_EQ(lru.Oldest(), &items[1]);
    EXPECT_EQ(lru.Newest(), &items[1]);
    lru.Erase(&items[1]);
    lru.Erase(&items[1]); // not listed: nothing
    EXPECT_EQ(lru.Oldest(), nullptr);
    EXPECT_EQ(lru.Newest(), nullptr);
}

// The pause in the constructor keeps the first creation running long enough for the other threads
// to arrive meanwhile. The counter is atomic because several threads could get in here if creation
// were not guarded.
struct Counted {
    static inline std::atomic<int> constructed{0};
    Counted() {
        constructed.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
};

TEST(Singleton, ConcurrentFirstUseCreatesOnce) {
    std::vector<std::thread> threads;
    std::array<Counted*, 8> seen{};
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while threads run. Each
        // thread writes only its own element, and the results are read after all have been joined.
        threads.emplace_back([&, i] { seen[i] = Common::Singleton<Counted>::Instance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(Counted::constructed.load(), 1);
    for (auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
    // Once the object has been created, Existing returns the same one.
    EXPECT_EQ(Common::Singleton<Counted>::Existing(), seen[0]);
}

} // namespace
