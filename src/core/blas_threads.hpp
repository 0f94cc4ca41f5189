// OpenCV's core library links LAPACK, which Debian may serve with OpenBLAS (the training
// set-up installs it). OpenBLAS starts a thread per core when it is loaded, before main, and
// those threads spin looking for work: up to half a second of CPU time at every start of a
// program that never hands BLAS a large matrix (the models run in ONNX Runtime).
//
//   int main(int argc, char** argv) { tavrin::stop_blas_threads(); ... }
#pragma once

namespace tavrin {

// Stops OpenBLAS's worker threads and keeps it to the calling thread, unless the user set
// OPENBLAS_NUM_THREADS. Does nothing when the process has no OpenBLAS. For programs only: a
// library must not take threads from the process that loaded it.
void stop_blas_threads();

}  // namespace tavrin
