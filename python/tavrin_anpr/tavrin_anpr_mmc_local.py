"""The local make/model/colour back-end: a vision-language model served by llama-server on
this machine, and the installers of its model files and of llama-server.

    from tavrin_anpr.tavrin_anpr_mmc_local import tv_anpr_mmc_local
    with tv_anpr_mmc_local() as mmc:              # finds or downloads files, starts the server
        result = tavrin_anpr.tavrin_anpr_from_cv2(detector, reader, bgr_array, mmc)
    mmc = tv_anpr_mmc_local(server_url="http://127.0.0.1:8080")   # a server already running
"""
from ._native import mmc_local as _local

tv_anpr_mmc_local = _local.tv_anpr_mmc_local
ensure_models = _local.ensure_models
remove_models = _local.remove_models
find_server_bin = _local.find_server_bin
download_server_bin = _local.download_server_bin
remove_server_bin = _local.remove_server_bin
_find_server_bin = _local._find_server_bin
_server_bin_runs = _local._server_bin_runs
_dir_size = _local._dir_size
_rm_path = _local._rm_path
_os_arch = _local._os_arch
_gpu_present = _local._gpu_present
_llama_asset = _local._llama_asset
_find_in_tree = _local._find_in_tree
_extract_json = _local._extract_json

_MODEL_DIR = _local._MODEL_DIR
_DEV_DIR = _local._DEV_DIR
_LLM_FILE = _local._LLM_FILE
_MMPROJ_FILE = _local._MMPROJ_FILE
_HF_REPO = _local._HF_REPO
_HF_REV = _local._HF_REV
_HF_MIRROR = _local._HF_MIRROR
_S3_BASE = _local._S3_BASE
_BIN_DIR = _local._BIN_DIR
_BIN_MARKER = _local._BIN_MARKER
_LLAMA_API_LATEST = _local._LLAMA_API_LATEST
_LLAMA_DL_BASE = _local._LLAMA_DL_BASE

__all__ = [
    "tv_anpr_mmc_local",
    "ensure_models",
    "remove_models",
    "find_server_bin",
    "download_server_bin",
    "remove_server_bin",
]
