#include "drive/core/RefList.h"

#include <new>

namespace {

// Releases the entries of a detached array in index order and frees it.
void releaseAll(RefCounted** items, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (items[i]) items[i]->release();
    }
    delete[] items;
}

}  // namespace

RefList::~RefList() { RefList::removeAll(); }

bool RefList::setAt(std::uint32_t index, RefCounted* object) {
    if (index == kToEnd) return false;  // index + 1 would not fit in the count
    if (index >= count_) {
        const std::uint32_t grown = index + 1;
        RefCounted** items = new (std::nothrow) RefCounted*[grown];
        if (!items) return false;
        for (std::uint32_t i = 0; i < grown; ++i) items[i] = i < count_ ? items_[i] : nullptr;
        delete[] items_;
        items_ = items;
        count_ = grown;
    }
    // Take the new reference before dropping the old entry: storing again an object
    // whose last reference this list holds must not destroy it on the way.
    RefCounted* taken = object ? object->addRef() : nullptr;
    RefCounted* old = items_[index];
    items_[index] = taken;
    if (old) old->release();
    return object == nullptr || taken != nullptr;
}

bool RefList::append(RefCounted* object) { return setAt(count_, object); }

bool RefList::appendAll(RefList* other) {
    if (!other || other->count_ == 0) return true;
    // The number of entries is fixed before the walk, so that appending a list to
    // itself ends.
    const std::uint32_t n = other->count_;
    const std::uint32_t first = count_;
    other->rewind();
    for (std::uint32_t i = 0; i < n; ++i) {
        RefCounted* entry = other->next(0);
        if (!entry) break;  // a null entry ends a walk
        if (!append(entry)) {
            if (count_ > first) removeRange(first, kToEnd);
            return false;
        }
    }
    return true;
}

void RefList::clear() {
    RefCounted** items = items_;
    const std::uint32_t count = count_;
    items_ = nullptr;
    count_ = 0;
    cursor_ = 0;
    releaseAll(items, count);
}

bool RefList::removeAll() {
    if (!items_) return true;
    clear();
    return true;
}

void RefList::rewind() { cursor_ = 0; }

RefCounted* RefList::current() { return cursor_ < count_ ? items_[cursor_] : nullptr; }

RefCounted* RefList::next(int) {
    RefCounted* entry = current();
    ++cursor_;
    return entry;
}

RefCounted* RefList::at(std::uint32_t index) { return index < count_ ? items_[index] : nullptr; }

bool RefList::remove(RefCounted* object) {
    if (!object) return true;
    std::uint32_t found = count_;
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (items_[i] == object) {
            found = i;
            break;
        }
    }
    if (found == count_) return false;
    RefCounted** items = nullptr;
    if (count_ > 1) {
        items = new (std::nothrow) RefCounted*[count_ - 1];
        if (!items) return false;
        for (std::uint32_t i = 0, j = 0; i < count_; ++i) {
            if (i != found) items[j++] = items_[i];
        }
    }
    RefCounted** old = items_;
    items_ = items;
    --count_;
    delete[] old;
    object->release();
    return true;
}

bool RefList::removeRange(std::uint32_t index, std::uint32_t number) {
    if (index >= count_) return false;
    if (number > count_ - index) number = count_ - index;  // also kToEnd
    if (index == 0 && number == count_) return removeAll();
    const std::uint32_t left = count_ - number;
    RefCounted** items = new (std::nothrow) RefCounted*[left];
    if (!items) return false;
    for (std::uint32_t i = 0; i < index; ++i) items[i] = items_[i];
    for (std::uint32_t i = index + number; i < count_; ++i) items[i - number] = items_[i];
    RefCounted** old = items_;
    items_ = items;
    count_ = left;
    // Release after the list is consistent again, in index order.
    for (std::uint32_t i = index; i < index + number; ++i) {
        if (old[i]) old[i]->release();
    }
    delete[] old;
    return true;
}
