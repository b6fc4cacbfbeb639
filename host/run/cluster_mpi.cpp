// The ranks of an MPI launch, over MPI's C interface. A process that no
// launcher started does not initialise MPI (which would cost a singleton
// start-up on every plain run): it stands alone, as without MPI.
// MPI's C interface only: without these, mpi.h in C++ brings in the C++
// bindings, which need a library of their own.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "host/run/cluster.h"

namespace tolvan {

namespace {

// Whether a launcher started this process: each sets the rank of its
// processes in the environment (Open MPI and PMIx, the PMI of MPICH's
// launchers and of srun).
bool started_by_launcher() {
    for (const char *name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
        if (std::getenv(name) != nullptr) {
            return true;
        }
    }
    return false;
}

// MPI counts are ints: large buffers go in pieces of at most this many bytes
// per rank, so that a gather's total stays below INT_MAX too.
std::size_t piece_bytes(int ranks) {
    return std::min<std::size_t>(std::size_t(1) << 28,
                                 static_cast<std::size_t>(INT_MAX) / static_cast<unsigned>(ranks));
}

} // namespace

Cluster::Cluster(int &argc, char **&argv) {
    if (!started_by_launcher()) {
        return;
    }
    // Steps run on threads; only this (the main) thread calls MPI.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    joined_ = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm local;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
    MPI_Comm_size(local, &local_size_);
    MPI_Comm_free(&local);
}

Cluster::~Cluster() {
    if (joined_) {
        MPI_Finalize();
    }
}

std::vector<std::string> Cluster::gather(const std::string &bytes) const {
    if (size_ == 1) {
        return {bytes};
    }
    // Every rank learns every size, so that all make the same pieces.
    const std::uint64_t mine = bytes.size();
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(size_));
    MPI_Allgather(&mine, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
    const std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
    const std::size_t piece = piece_bytes(size_);
    std::vector<std::string> all(root() ? sizes.size() : 0);
    std::vector<int> counts(sizes.size()), offsets(sizes.size());
    std::vector<char> received;
    for (std::uint64_t start = 0; start < largest; start += piece) {
        auto count = [&](std::uint64_t size) {
            return static_cast<int>(size > start ? std::min<std::uint64_t>(piece, size - start)
                                                 : 0);
        };
        int total = 0;
        for (std::size_t r = 0; r < sizes.size(); ++r) {
            counts[r] = count(sizes[r]);
            offsets[r] = total;
            total += counts[r];
        }
        received.resize(root() ? static_cast<std::size_t>(total) : 0);
        const int sent = count(mine);
        MPI_Gatherv(bytes.data() + std::min<std::uint64_t>(start, mine), sent, MPI_CHAR,
                    received.data(), counts.data(), offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
        for (std::size_t r = 0; r < all.size(); ++r) {
            all[r].append(received.data() + offsets[r], static_cast<std::size_t>(counts[r]));
        }
    }
    return all;
}

bool Cluster::any(bool flag) const {
    if (size_ == 1) {
        return flag;
    }
    int mine = flag ? 1 : 0;
    int result = 0;
    MPI_Allreduce(&mine, &result, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
    return result != 0;
}

void Cluster::broadcast(std::string &text) const {
    if (size_ == 1) {
        return;
    }
    std::uint64_t size = text.size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    text.resize(size);
    const std::size_t piece = piece_bytes(1);
    for (std::uint64_t start = 0; start < size; start += piece) {
        const int count = static_cast<int>(std::min<std::uint64_t>(piece, size - start));
        MPI_Bcast(text.data() + start, count, MPI_CHAR, 0, MPI_COMM_WORLD);
    }
}

} // namespace tolvan
