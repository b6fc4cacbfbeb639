// Arrays that every analysis point walks, on huge pages where the system
// gives them: a large circuit's records and vectors then take far fewer
// page faults and address translations, which matters most when several
// hosts share the machine's memory.
#pragma once

#include <cstddef>
#include <vector>

#include "host/os/system.h"

namespace tolvan {

// Sizes `v`, empty so far, to `size` copies of `value`, its storage advised
// before it is first touched.
template <typename T>
void assign_on_huge_pages(std::vector<T> &v, std::size_t size, const T &value = T()) {
    v.reserve(size);
    os::advise_huge_pages(v.data(), size * sizeof(T));
    v.assign(size, value);
}

// Resizes `v` to `size`; storage it must newly get is advised as above (and
// what `v` held is dropped then: its callers fill it afresh).
template <typename T>
void resize_on_huge_pages(std::vector<T> &v, std::size_t size) {
    if (v.capacity() < size) {
        std::vector<T>().swap(v);
        v.reserve(size);
        os::advise_huge_pages(v.data(), size * sizeof(T));
    }
    v.resize(size);
}

// Reserves room for `size` elements of `v`, empty so far, advised as above;
// for arrays that are filled at once after.
template <typename T>
void reserve_on_huge_pages(std::vector<T> &v, std::size_t size) {
    v.reserve(size);
    os::advise_huge_pages(v.data(), size * sizeof(T));
}

// Makes `v`, empty so far, a copy of `from`, advised as above: each element
// is written once.
template <typename T>
void copy_on_huge_pages(std::vector<T> &v, const std::vector<T> &from) {
    reserve_on_huge_pages(v, from.size());
    v.assign(from.begin(), from.end());
}

} // namespace tolvan
