# ONNX Runtime comes from the per-user cache filled by scripts/fetch-onnxruntime.sh.
# Only its headers are used at build time: the library is opened at run time by the
# loader in src/runtime, from the copy placed beside the build's programs (lib/).
set(TAVRIN_ORT_VERSION 1.29.0)
if(DEFINED ENV{TAVRIN_CACHE_DIR})
  set(_tavrin_cache $ENV{TAVRIN_CACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_tavrin_cache $ENV{XDG_CACHE_HOME}/tavrin-anpr)
else()
  set(_tavrin_cache $ENV{HOME}/.cache/tavrin-anpr)
endif()
set(TAVRIN_ORT_ROOT ${_tavrin_cache}/onnxruntime-${TAVRIN_ORT_VERSION}
    CACHE PATH "ONNX Runtime release folder (lib/ and include/)")

if(NOT EXISTS ${TAVRIN_ORT_ROOT}/include/onnxruntime_cxx_api.h
   OR NOT EXISTS ${TAVRIN_ORT_ROOT}/lib/libonnxruntime.so)
  message(FATAL_ERROR "ONNX Runtime ${TAVRIN_ORT_VERSION} not found in ${TAVRIN_ORT_ROOT}; "
                      "run scripts/setup.sh first")
endif()

add_library(tavrin_onnxruntime_headers INTERFACE)
target_include_directories(tavrin_onnxruntime_headers SYSTEM INTERFACE ${TAVRIN_ORT_ROOT}/include)
target_compile_definitions(tavrin_onnxruntime_headers INTERFACE ORT_API_MANUAL_INIT)

# The shipped copy of the runtime, next to the programs.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
configure_file(${TAVRIN_ORT_ROOT}/lib/libonnxruntime.so ${CMAKE_BINARY_DIR}/lib/libonnxruntime.so COPYONLY)
install(FILES ${TAVRIN_ORT_ROOT}/lib/libonnxruntime.so DESTINATION lib)
