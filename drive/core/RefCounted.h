#pragma once
// Lifetime of the library's shared objects by reference counts.
//
// RefCounted: a flags word and an interlocked count. The creator holds the first
// reference; the release that brings the count to zero destroys the object through
// its virtual destructor.
#include <atomic>
#include <cstdint>

class RefCounted {
public:
    // Set in flags() while the object is being destroyed.
    static constexpr std::uint32_t kFlagDestroying = 0x1;

    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // Takes one more reference. Null when the object is already on its way out (its
    // count was 0 or less): no reference is granted then.
    RefCounted* addRef();
    // Drops one reference; the last one destroys the object. Returns the count left
    // (0 or less when the object is gone and must not be touched again).
    std::int32_t release();

    std::uint32_t flags() const { return flags_.load(); }
    std::int32_t refCount() const { return count_.load(); }

protected:
    RefCounted() = default;
    virtual ~RefCounted();

private:
    std::atomic<std::uint32_t> flags_{0};
    std::atomic<std::int32_t> count_{1};
};
