// A sequence of numbers that keeps its first elements in memory and the rest
// in an anonymous temporary file, so that a long sweep's results take a
// bounded amount of memory however many points and nodes it prints. Reads
// go through a cache of one block, which suits the row-by-row reading of
// tables and CSV files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tolvan {

template <typename T>
class SpillVector {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    // Elements kept in memory before the rest go to the file, and the
    // elements of one block written or read at a time.
    static constexpr std::size_t default_memory = std::size_t(1) << 20;
    static constexpr std::size_t block = 8192;

    SpillVector() = default;
    SpillVector(std::initializer_list<T> values) {
        for (const T &v : values) {
            push_back(v);
        }
    }
    // One that keeps only `memory` elements in memory, and writes and reads
    // the rest `block_size` (from 1) at a time.
    static SpillVector with_memory(std::size_t memory, std::size_t block_size = block) {
        SpillVector v;
        v.memory_ = memory;
        v.block_ = std::max<std::size_t>(1, block_size);
        return v;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void reserve(std::size_t) {}

    void push_back(const T &value) {
        if (size_ < memory_) {
            head_.push_back(value);
        } else {
            pending_.push_back(value);
            if (pending_.size() == block_) {
                flush();
            }
        }
        ++size_;
    }
    template <typename... A>
    void emplace_back(A &&...args) {
        push_back(T(std::forward<A>(args)...));
    }

    // Element i; throws std::runtime_error when the file cannot be read.
    T operator[](std::size_t i) const {
        if (i < head_.size()) {
            return head_[i];
        }
        const std::size_t j = i - head_.size();
        if (j >= written_) {
            return pending_[j - written_];
        }
        const std::size_t start = j / block_ * block_;
        if (cache_start_ != start || cache_.empty()) {
            const std::size_t count = std::min(block_, written_ - start);
            cache_.resize(count);
            if (std::fseek(file_.get(), static_cast<long>(start * sizeof(T)), SEEK_SET) != 0 ||
                std::fread(cache_.data(), sizeof(T), count, file_.get()) != count) {
                throw std::runtime_error("tolvan: cannot read back the results' temporary file");
            }
            cache_start_ = start;
        }
        return cache_[j - start];
    }

    std::vector<T> to_vector() const {
        std::vector<T> all;
        all.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) {
            all.push_back((*this)[i]);
        }
        return all;
    }

  private:
    struct Close {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };

    void flush() {
        if (!file_) {
            file_.reset(std::tmpfile()); // created exclusively, removed when closed
            if (!file_) {
                throw std::runtime_error(std::string("tolvan: cannot create a temporary file "
                                                     "for the results: ") +
                                         std::strerror(errno));
            }
        }
        if (std::fseek(file_.get(), 0, SEEK_END) != 0 ||
            std::fwrite(pending_.data(), sizeof(T), pending_.size(), file_.get()) !=
                pending_.size()) {
            throw std::runtime_error(std::string("tolvan: cannot write the results' temporary "
                                                 "file: ") +
                                     std::strerror(errno));
        }
        written_ += pending_.size();
        pending_.clear();
    }

    std::size_t memory_ = default_memory;
    std::size_t block_ = block;
    std::size_t size_ = 0;
    std::vector<T> head_;
    std::vector<T> pending_; // past head_, not yet in the file
    std::unique_ptr<std::FILE, Close> file_;
    std::size_t written_ = 0; // elements in the file
    mutable std::vector<T> cache_;
    mutable std::size_t cache_start_ = 0;
};

} // namespace tolvan
