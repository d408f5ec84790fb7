#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drive/core/CountedRef.h"
#include "drive/core/RefCounted.h"
#include "drive/core/RefList.h"

namespace {

// A shared object that writes its name into a log when it is destroyed, and can run a
// check while it is being destroyed (its count is 0 then, its memory still valid).
class Probe : public RefCounted {
public:
    Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    ~Probe() override {
        if (onDestroy) onDestroy(this);
        log_->push_back(name_);
    }
    std::function<void(Probe*)> onDestroy;

private:
    std::string name_;
    std::vector<std::string>* log_;
};

// A list whose walk yields a fixed sequence, to put an entry that refuses its reference
// in the middle of an appendAll.
class ScriptedList : public RefList {
public:
    std::vector<RefCounted*> walk;
    std::size_t position = 0;
    void rewind() override { position = 0; }
    RefCounted* next(int) override { return position < walk.size() ? walk[position++] : nullptr; }
};

TEST(RefCounted, LastReleaseDestroysOnceWithTheFlagSetAndRefusesNewReferences) {
    std::vector<std::string> log;
    auto* p = new Probe("p", &log);
    std::uint32_t flagsSeen = 0;
    RefCounted* refusedRef = p;
    p->onDestroy = [&](Probe* self) {
        flagsSeen = self->flags();
        refusedRef = self->addRef();  // count is 0 now: no reference may be granted
    };
    EXPECT_EQ(p->refCount(), 1);
    EXPECT_EQ(p->addRef(), p);
    EXPECT_EQ(p->release(), 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(p->release(), 0);
    EXPECT_EQ(log, std::vector<std::string>{"p"});
    EXPECT_EQ(flagsSeen & RefCounted::kFlagDestroying, RefCounted::kFlagDestroying);
    EXPECT_EQ(refusedRef, nullptr);
}

TEST(RefList, WalkReturnsEntriesThenNullAndKeepsAdvancing) {
    std::vector<std::string> log;
    auto* a = new Probe("a", &log);
    auto* b = new Probe("b", &log);
    {
        RefList list;
        ASSERT_TRUE(list.append(a));
        ASSERT_TRUE(list.append(b));
        a->release();  // the list now holds the only references
        b->release();
        list.rewind();
        EXPECT_EQ(list.next(0), a);
        EXPECT_EQ(list.next(0), b);
        EXPECT_EQ(list.next(0), nullptr);
        EXPECT_EQ(list.next(0), nullptr);
        EXPECT_EQ(list.cursor(), 4u);
        EXPECT_EQ(list.current(), nullptr);
        list.rewind();
        EXPECT_EQ(list.current(), a);
        EXPECT_EQ(list.at(1), b);
        EXPECT_EQ(list.at(2), nullptr);
        EXPECT_EQ(a->refCount(), 1);  // borrowed, not taken
        // A null entry inside the list ends a walk.
        ASSERT_TRUE(list.setAt(0, nullptr));
        list.rewind();
        EXPECT_EQ(list.next(0), nullptr);
        EXPECT_EQ(log, std::vector<std::string>{"a"});
    }
    // The list's end releases what it still holds, once.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(RefList, SetAtGrowsRefusesOverflowAndKeepsAnObjectStoredAgain) {
    std::vector<std::string> log;
    RefList list;
    auto* p = new Probe("p", &log);
    ASSERT_TRUE(list.setAt(5, p));
    EXPECT_EQ(list.count(), 6u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(list.at(i), nullptr) << i;
    EXPECT_EQ(list.at(5), p);

    // Storing again the object whose last reference the list holds must not destroy it.
    p->release();
    ASSERT_EQ(p->refCount(), 1);
    ASSERT_TRUE(list.setAt(5, p));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(p->refCount(), 1);
    EXPECT_EQ(list.at(5), p);

    // An index whose successor does not fit in the count changes nothing.
    auto* q = new Probe("q", &log);
    EXPECT_FALSE(list.setAt(RefList::kToEnd, q));
    EXPECT_EQ(list.count(), 6u);
    EXPECT_EQ(q->refCount(), 1);
    q->release();

    // Replacing an entry releases the old one.
    ASSERT_TRUE(list.setAt(5, nullptr));
    EXPECT_EQ(log, (std::vector<std::string>{"q", "p"}));
    EXPECT_EQ(list.count(), 6u);
}

TEST(RefList, SetAtOfAnObjectThatRefusesItsReferenceLeavesAnEmptyEntry) {
    std::vector<std::string> log;
    auto* dying = new Probe("dying", &log);
    bool stored = true;
    std::uint32_t countAfter = 0;
    dying->onDestroy = [&](Probe* self) {
        RefList list;
        stored = list.setAt(2, self);
        countAfter = list.count();
        EXPECT_EQ(list.at(2), nullptr);
    };
    dying->release();
    EXPECT_FALSE(stored);
    EXPECT_EQ(countAfter, 3u);  // a list that grew keeps the empty entry
}

TEST(RefList, RemoveRangeCases) {
    struct Case {
        const char* name;
        std::uint32_t index;
        std::uint32_t number;
        bool result;
        std::vector<std::string> left;       // names still in the list
        std::vector<std::string> released;   // in order
    };
    const Case cases[] = {
        {"everything", 0, RefList::kToEnd, true, {}, {"a", "b", "c", "d"}},
        {"from count", 4, 1, false, {"a", "b", "c", "d"}, {}},
        {"middle", 1, 2, true, {"a", "d"}, {"b", "c"}},
        {"more than left", 2, 100, true, {"a", "b"}, {"c", "d"}},
        {"nothing", 1, 0, true, {"a", "b", "c", "d"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        std::vector<Probe*> probes;
        RefList list;
        for (const char* n : {"a", "b", "c", "d"}) {
            probes.push_back(new Probe(n, &log));
            ASSERT_TRUE(list.append(probes.back()));
            probes.back()->release();
        }
        EXPECT_EQ(list.removeRange(c.index, c.number), c.result);
        EXPECT_EQ(log, c.released);
        ASSERT_EQ(list.count(), c.left.size());
        log.clear();
        list.clear();
        EXPECT_EQ(log, c.left);  // what remained, in order
    }
}

TEST(RefList, RemoveReleasesOnlyAnEntryItHolds) {
    std::vector<std::string> log;
    auto* a = new Probe("a", &log);
    auto* b = new Probe("b", &log);
    auto* outsider = new Probe("outsider", &log);
    RefList list;
    ASSERT_TRUE(list.append(a));
    ASSERT_TRUE(list.append(b));
    a->release();
    b->release();
    EXPECT_FALSE(list.remove(outsider));
    EXPECT_EQ(outsider->refCount(), 1);
    EXPECT_TRUE(list.remove(nullptr));
    EXPECT_TRUE(list.remove(a));
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(list.at(0), b);
    outsider->release();
    EXPECT_TRUE(list.removeAll());
    EXPECT_TRUE(list.removeAll());  // no array: true at once
    EXPECT_EQ(log, (std::vector<std::string>{"a", "outsider", "b"}));
}

TEST(RefList, AppendAllOfAListOntoItselfEnds) {
    std::vector<std::string> log;
    auto* a = new Probe("a", &log);
    auto* b = new Probe("b", &log);
    RefList list;
    ASSERT_TRUE(list.append(a));
    ASSERT_TRUE(list.append(b));
    EXPECT_TRUE(list.appendAll(&list));
    ASSERT_EQ(list.count(), 4u);
    EXPECT_EQ(list.at(2), a);
    EXPECT_EQ(list.at(3), b);
    EXPECT_EQ(a->refCount(), 3);
    EXPECT_TRUE(list.appendAll(nullptr));
    RefList empty;
    EXPECT_TRUE(list.appendAll(&empty));
    EXPECT_EQ(list.count(), 4u);
    a->release();
    b->release();
}

TEST(RefList, AppendAllUndoesItsAppendsWhenAnEntryRefuses) {
    std::vector<std::string> log;
    auto* keep = new Probe("keep", &log);
    auto* good = new Probe("good", &log);
    auto* dying = new Probe("dying", &log);
    bool result = true;
    std::uint32_t countAfter = 0;
    std::int32_t goodRefs = 0;
    dying->onDestroy = [&](Probe* self) {
        RefList list;
        list.append(keep);
        ScriptedList other;
        other.append(good);
        other.append(good);
        other.append(good);
        other.walk = {good, self, good};
        result = list.appendAll(&other);
        countAfter = list.count();
        EXPECT_EQ(list.at(0), keep);
        goodRefs = good->refCount();  // creator + the three entries of other
    };
    dying->release();
    EXPECT_FALSE(result);
    EXPECT_EQ(countAfter, 1u);
    EXPECT_EQ(goodRefs, 4);
    EXPECT_EQ(keep->refCount(), 1);
    keep->release();
    good->release();
    EXPECT_EQ(log, (std::vector<std::string>{"dying", "keep", "good"}));
}

struct Record {
    virtual ~Record() { ++*deleted; }
    int* deleted;
    explicit Record(int* d) : deleted(d) {}
};

TEST(CountedRef, LastOwnerDeletesOnceAndSelfAssignmentKeepsTheObject) {
    int deleted = 0;
    {
        CountedRef<Record> a(new Record(&deleted));
        EXPECT_EQ(a.useCount(), 1);
        {
            CountedRef<Record> b(a);
            EXPECT_EQ(a.useCount(), 2);
            CountedRef<Record> c;
            c = b;
            EXPECT_EQ(a.useCount(), 3);
            const CountedRef<Record>& sameC = c;
            c = sameC;  // the new count goes up before the old goes down
            EXPECT_EQ(c.useCount(), 3);
            c = CountedRef<Record>(new Record(&deleted));
            EXPECT_EQ(a.useCount(), 2);
        }
        EXPECT_EQ(deleted, 1);  // the second record, whose only owner was c
        const CountedRef<Record>& sameA = a;
        a = sameA;
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(a.useCount(), 1);
    }
    EXPECT_EQ(deleted, 2);
    CountedRef<Record> empty(nullptr);  // a counter without an object is freed alone
    EXPECT_FALSE(empty);
}

}  // namespace
