// CIrqMem: the base of objects that may be made where throwing is no answer
// (the watch server's notification entries and clients): their allocations
// never throw and answer null when memory is short, and they may be placed
// in storage of their owner.
#pragma once

#include <cstddef>
#include <new>

namespace KwKesto {

class CIrqMem {
public:
    static void* operator new(std::size_t size) noexcept { return ::operator new(size, std::nothrow); }
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return ::operator new(size, std::nothrow);
    }
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* memory) noexcept { ::operator delete(memory); }
    static void operator delete(void* memory, const std::nothrow_t&) noexcept { ::operator delete(memory); }
    static void operator delete(void*, void*) noexcept {}
};

} // namespace KwKesto
