// Stands in for a CUDA provider plug-in on machines without a GPU: a shared library of the
// plug-in's file name that offers none of its entry points, so the runtime refuses it the
// way it refuses a plug-in whose CUDA libraries are missing.
extern "C" int tavrin_stub_cuda_provider() { return 0; }
