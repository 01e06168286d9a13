// What the MPI parts of the cluster room share.
#pragma once

#include <mpi.h>

namespace tavrin::host::cluster {

// Whether MPI was started for this process.
bool mpi_running();

// Two communicators over every rank, so that rank 0's coordinator and its
// own render threads never take each other's messages: requests and
// results travel on to_coordinator, replies on to_workers.
MPI_Comm to_coordinator();
MPI_Comm to_workers();

// Waits for `request` without spinning a core: other ranks' threads need
// it more than a waiting thread.
void wait_gently(MPI_Request& request);

}  // namespace tavrin::host::cluster
