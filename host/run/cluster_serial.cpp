// The build without MPI: this process is the whole run.
#include "host/run/cluster.h"

namespace tolvan {

Cluster::Cluster(int &, char **&) {}

Cluster::~Cluster() = default;

std::vector<std::string> Cluster::gather(const std::string &bytes) const {
    return {bytes};
}

bool Cluster::any(bool flag) const {
    return flag;
}

void Cluster::broadcast(std::string &) const {}

} // namespace tolvan
