// The reader's tables of names in any case: nodes, element names and kept
// values, each an open-addressing index over one array of slots.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/os/huge_pages.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

// Whether `a` and `b` are one name in any case (ASCII, as lower()).
inline bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_char(x) == lower_char(y);
           });
}

// A hash of a name that is the same in any case (ASCII, as lower()), made
// without a lower-case copy: eight bytes at a time, each word lowered at
// once.
inline std::size_t name_hash(std::string_view name) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const auto lowered = [](std::uint64_t w) {
        // A byte's top bit after the sums: at least 'A', beyond 'Z'; bytes
        // with their own top bit set are no letters.
        const std::uint64_t low = w & (ones * 0x7f);
        const std::uint64_t from_a = low + ones * (0x80 - 'A');
        const std::uint64_t beyond_z = low + ones * (0x7f - 'Z');
        const std::uint64_t upper = from_a & ~beyond_z & ~w & (ones * 0x80);
        return w | (upper >> 2);
    };
    std::uint64_t h = name.size();
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, name.data() + i, 8);
        h = std::rotl((h ^ lowered(w)) * 0x9e3779b97f4a7c15u, 29);
    }
    if (i < name.size()) {
        // The last bytes one by one: a short copy's call and the load of
        // its bytes as one word take longer.
        std::uint64_t w = 0;
        for (std::size_t k = 0; i + k < name.size(); ++k) {
            w |= std::uint64_t{static_cast<unsigned char>(name[i + k])} << (8 * k);
        }
        h = std::rotl((h ^ lowered(w)) * 0x9e3779b97f4a7c15u, 29);
    }
    return static_cast<std::size_t>(mix_bits(h));
}

// Keys -> an int, for the reader's tables of nodes, element names and kept
// values: open addressing over one array of slots, each a key's hash and
// its value, from which the caller's `same(value)` tells whether the value
// is the key's (asked only when the hashes agree). Adding a key allocates
// nothing once the table is reserved, and finding one takes a slot of 8
// bytes where a node-based map takes three cache lines.
class HashIndex {
  public:
    // Room for `keys` keys without growing.
    void reserve(std::size_t keys) {
        std::size_t size = 16;
        while (size / 10 * 7 < keys) {
            size *= 2;
        }
        if (size > slots_.size()) {
            rehash(size);
        }
    }

    // The value of the key whose hash is `hash` and for whose value `same`
    // is true, or null.
    template <class Same>
    const int *find(std::size_t hash, const Same &same) const {
        if (slots_.empty()) {
            return nullptr;
        }
        const Slot &slot = slots_[place(tag(hash), same)];
        return slot.hash == 0 ? nullptr : &slot.value;
    }

    // The slot where the key whose hash is `hash` is looked for first, for
    // a caller to prefetch; null while there is none.
    const void *first_slot(std::size_t hash) const {
        return slots_.empty() ? nullptr : &slots_[tag(hash) & (slots_.size() - 1)];
    }

    // The key's value and false when it is there; else `value` and true,
    // after `added()`, which makes same(value) true for the key.
    template <class Same, class Added>
    std::pair<int, bool> add(std::size_t hash, int value, const Same &same, const Added &added) {
        if (used_ + 1 > slots_.size() / 10 * 7) {
            rehash(std::max<std::size_t>(slots_.size() * 2, 16));
        }
        const std::uint32_t h = tag(hash);
        Slot &slot = slots_[place(h, same)];
        if (slot.hash != 0) {
            return {slot.value, false};
        }
        added();
        slot.hash = h;
        slot.value = value;
        ++used_;
        return {value, true};
    }

  private:
    struct Slot {
        std::uint32_t hash = 0; // 0: empty
        int value = 0;
    };

    // The top bit set keeps a key's hash apart from an empty slot's; the
    // slots never reach 2^31, so it never takes part in a place.
    static std::uint32_t tag(std::size_t hash) {
        return static_cast<std::uint32_t>(hash) | 0x80000000u;
    }

    // The slot that holds the key, or the empty one where it would go.
    template <class Same>
    std::size_t place(std::uint32_t h, const Same &same) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot &slot = slots_[i];
            if (slot.hash == 0 || (slot.hash == h && same(slot.value))) {
                return i;
            }
        }
    }

    void rehash(std::size_t size) {
        // A large netlist's tables are probed at random, a slot per name:
        // on huge pages most probes find their page's address translation
        // cached.
        std::vector<Slot> old;
        assign_on_huge_pages(old, size);
        old.swap(slots_);
        const std::size_t mask = size - 1;
        for (const Slot &slot : old) {
            if (slot.hash != 0) {
                std::size_t i = slot.hash & mask;
                while (slots_[i].hash != 0) {
                    i = (i + 1) & mask;
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_; // a power of two of them, at most 70% used
    std::size_t used_ = 0;
};

// Names in any case -> an int: a HashIndex whose keys are names, which the
// caller's `key_of(value)` gives back.
class NameIndex {
  public:
    void reserve(std::size_t names) { index_.reserve(names); }

    // The value of `name` (any case), or null.
    template <class KeyOf>
    const int *find(std::string_view name, const KeyOf &key_of) const {
        return index_.find(name_hash(name), [&](int v) { return same_name(key_of(v), name); });
    }

    const void *first_slot(std::string_view name) const {
        return index_.first_slot(name_hash(name));
    }

    // The value of `name` (any case) and false when it is there; else
    // `value` and true, after `added()`, which makes key_of(value) the name.
    template <class KeyOf, class Added>
    std::pair<int, bool> add(std::string_view name, int value, const KeyOf &key_of,
                             const Added &added) {
        return index_.add(
            name_hash(name), value, [&](int v) { return same_name(key_of(v), name); }, added);
    }

  private:
    HashIndex index_;
};

// The key_of of a NameIndex of nodes: a node's name.
struct NodeKey {
    const std::vector<Node> *nodes;
    std::string_view operator()(int node) const {
        return (*nodes)[static_cast<std::size_t>(node)].name.view();
    }
};

// The key_of of a NameIndex into a list of names and lines.
struct NamedKey {
    const std::vector<std::pair<Name, int>> *named;
    std::string_view operator()(int i) const {
        return (*named)[static_cast<std::size_t>(i)].first.view();
    }
};

} // namespace tolvan::reader
