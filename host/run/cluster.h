// The processes of one run started by an MPI launcher (mpirun, srun), or
// this process alone. Rank 0 prints and writes the files; every rank runs a
// share of the steps. Only the thread that made the Cluster calls it, and
// every collective call is made by every rank, in the same order.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tolvan {

class Cluster {
  public:
    // Joins the launcher's ranks when the environment says this process was
    // started by one, and stands alone otherwise (or in a build without MPI):
    // a plain run pays nothing for MPI. `argc` and `argv` go to MPI as given.
    Cluster(int &argc, char **&argv);
    ~Cluster(); // leaves MPI when it joined
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }
    bool root() const { return rank_ == 0; }
    // The ranks on this machine, this one included: its share of the cores.
    int local_size() const { return local_size_; }

    // Collective. Every rank's `bytes`, in rank order, on rank 0; an empty
    // list on the others. Buffers of any size.
    std::vector<std::string> gather(const std::string &bytes) const;
    // Collective. Whether any rank passed true, on every rank.
    bool any(bool flag) const;
    // Collective. Rank 0's `text` on every rank (the others' is replaced).
    void broadcast(std::string &text) const;

  private:
    int rank_ = 0;
    int size_ = 1;
    int local_size_ = 1;
    bool joined_ = false;
};

} // namespace tolvan
