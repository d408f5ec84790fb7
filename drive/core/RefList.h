#pragma once
// The library's growable list of reference-counted objects, with a cursor for walking.
// Every non-null entry holds one reference; current(), next() and at() lend entries
// without adding one. Lists are meant to live on the stack of the caller that asked a
// library call to fill them; one thread at a time.
#include <cstdint>

#include "drive/core/RefCounted.h"

class RefList : public RefCounted {
public:
    // removeRange's "up to the end".
    static constexpr std::uint32_t kToEnd = 0xFFFFFFFFu;

    RefList() = default;
    ~RefList() override;

    // Appends every entry of other (a null or empty list gives true). On the first
    // failed append, the entries this call added are removed again and the result is false.
    virtual bool appendAll(RefList* other);
    // Releases every entry and frees the array.
    virtual void clear();
    virtual void rewind();
    // Entry under the cursor, or null past the end.
    virtual RefCounted* current();
    // current(), then the cursor moves on (also past the end). The argument is unused.
    virtual RefCounted* next(int unused = 0);
    virtual RefCounted* at(std::uint32_t index);
    virtual bool append(RefCounted* object);
    // Removes the first entry equal to object. Null gives true; absent gives false.
    virtual bool remove(RefCounted* object);
    virtual bool removeAll();
    // Removes number entries from index; kToEnd, or more than are left, means to the end.
    virtual bool removeRange(std::uint32_t index, std::uint32_t number);

    // Stores object at index (growing the list with null entries when needed), taking a
    // reference on it, and drops the entry that was there. True when the entry now holds
    // object, or when object is null; false when object refused the reference or the
    // list cannot grow that far.
    bool setAt(std::uint32_t index, RefCounted* object);

    std::uint32_t count() const { return count_; }
    std::uint32_t cursor() const { return cursor_; }

private:
    RefCounted** items_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t cursor_ = 0;
};
