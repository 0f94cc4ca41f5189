// Stands in for the CUDA runtime library libcudart.so: reports CUDA 12.4.
extern "C" int cudaRuntimeGetVersion(int* version) {
  *version = 12040;
  return 0;
}
