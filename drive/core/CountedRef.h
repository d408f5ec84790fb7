#pragma once
// Shares an object that is not RefCounted inside the library: the object pointer and a
// separately allocated plain counter. The last owner deletes the object. Not thread safe:
// a CountedRef never leaves the library and one thread at a time uses it.
#include <utility>

template <typename T>
class CountedRef {
public:
    CountedRef() = default;
    // Takes ownership of object (which may be null).
    explicit CountedRef(T* object) : object_(object), counter_(new int(1)) {}
    CountedRef(const CountedRef& other) : object_(other.object_), counter_(other.counter_) {
        if (counter_) ++*counter_;
    }
    CountedRef(CountedRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), counter_(std::exchange(other.counter_, nullptr)) {}
    ~CountedRef() { drop(); }

    // The new counter goes up before the old one goes down, so assigning a ref to itself
    // (or to another ref of the same object) never deletes the object.
    CountedRef& operator=(const CountedRef& other) {
        T* object = other.object_;
        int* counter = other.counter_;
        if (counter) ++*counter;
        drop();
        object_ = object;
        counter_ = counter;
        return *this;
    }
    CountedRef& operator=(CountedRef&& other) noexcept {
        if (this != &other) {
            drop();
            object_ = std::exchange(other.object_, nullptr);
            counter_ = std::exchange(other.counter_, nullptr);
        }
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Owners sharing the object (0 for an empty ref).
    int useCount() const { return counter_ ? *counter_ : 0; }
    void reset() { drop(); }

private:
    // Kept out of line: inlined, g++ cannot see that a shared counter stays above zero and
    // warns about the other owners' later reads.
    [[gnu::noinline]] void drop() {
        if (counter_ && --*counter_ == 0) {
            delete counter_;
            delete object_;
        }
        object_ = nullptr;
        counter_ = nullptr;
    }

    T* object_ = nullptr;
    int* counter_ = nullptr;
};
