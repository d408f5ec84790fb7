#include "drive/core/RefCounted.h"

RefCounted::~RefCounted() = default;

RefCounted* RefCounted::addRef() {
    // Never revive an object whose count already reached zero: another thread may be
    // destroying it.
    std::int32_t seen = count_.load();
    while (seen > 0) {
        if (count_.compare_exchange_weak(seen, seen + 1)) return this;
    }
    return nullptr;
}

std::int32_t RefCounted::release() {
    const std::int32_t left = count_.fetch_sub(1) - 1;
    if (left <= 0) {
        flags_.fetch_or(kFlagDestroying);
        delete this;
    }
    return left;
}
