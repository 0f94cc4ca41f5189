// The local make/model/colour module for Python: tv_anpr_mmc_local (also a context manager)
// and the installers of its model files and llama-server. Numbers are taken as int() and
// float() take them; blocking work runs with the GIL released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "conversions.hpp"
#include "mmc/chat_exchange.hpp"
#include "mmc/llama_install.hpp"
#include "mmc/local_recognizer.hpp"
#include "mmc/vlm_files.hpp"

namespace tavrin::python {
namespace {

using nlohmann::ordered_json;

// py::int_ converts as Python's int() does: 8080.7 and "8080" both give 8080, and text that is no
// number raises Python's own ValueError. A result too large for a C++ int fails in the cast.
std::optional<int> int_or_none(const py::object& value) {
  if (value.is_none()) return std::nullopt;
  return py::int_(value).cast<int>();
}

// os.fspath takes str, bytes and path objects; any other type, such as a number, raises Python's
// TypeError.
std::string path_text(const py::object& path) {
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

std::optional<std::string> path_or_none(const py::object& path) {
  if (path.is_none()) return std::nullopt;
  return path_text(path);
}

// The constructor's parameters, in their order, as Python passes them.
struct RecogniserArguments {
  // make_recogniser's caller fills these by position. All have the same type, so the compiler
  // cannot notice two that are swapped: keep this order equal to the braces in bind_recogniser.
  py::object model_path, mmproj_path, server_url, server_bin, n_gpu_layers, ctx, host, port,
      startup_timeout, mmc_expand, target_long, max_new_tokens, jpeg_quality, sha256_llm,
      sha256_mmproj, hf_endpoint, allow_download;
};

// Works in two phases. Every Python object is first converted into `options`, which needs the GIL;
// then the recogniser is built from those C++ values with the GIL released. A new option must be
// converted before the release.
std::shared_ptr<tv_anpr_mmc_local> make_recogniser(const RecogniserArguments& given) {
  LocalMmcOptions options;
  options.model_path = path_or_none(given.model_path);
  options.mmproj_path = path_or_none(given.mmproj_path);
  options.server_url = text_or_none(given.server_url, "server_url");
  options.server_bin = path_or_none(given.server_bin);
  // Numbers go through int() or float(), so 160.9 becomes 160 tokens and "180" becomes a timeout
  // of 180.0. None is not accepted for these, unlike for `port`.
  options.n_gpu_layers = py::int_(given.n_gpu_layers);
  options.ctx = py::int_(given.ctx);
  // Takes the text form of any value; None has no special meaning here.
  options.host = py::str(given.host);
  options.port = int_or_none(given.port);
  options.startup_timeout = py::float_(given.startup_timeout);
  options.mmc_expand = py::float_(given.mmc_expand);
  options.target_long = py::int_(given.target_long);
  options.max_new_tokens = py::int_(given.max_new_tokens);
  options.jpeg_quality = py::int_(given.jpeg_quality);
  options.sha256_llm = text_or_none(given.sha256_llm, "sha256_llm");
  options.sha256_mmproj = text_or_none(given.sha256_mmproj, "sha256_mmproj");
  options.hf_endpoint = text_or_none(given.hf_endpoint, "hf_endpoint");
  // This is Python's truth test, not a reading of the text: 0 and "" give false, while the
  // non-empty text "false" gives true.
  options.allow_download = py::bool_(given.allow_download);
  py::gil_scoped_release release;
  return std::make_shared<tv_anpr_mmc_local>(options);
}

// Unlike the cloud client's enrich, this one takes no encoded bytes and no image-library branch:
// the picture goes through numpy, and mat_view then insists on 8-bit values and one to four
// channels.
py::object enrich(tv_anpr_mmc_local& self, const py::object& img, const py::object& anpr_results) {
  py::object keep_alive;
  // as_array may return a new array that nothing else refers to. `keep_alive` holds it beyond this
  // statement, without which `bgr` would point at freed memory. The pixels are not copied when
  // they are already packed, so the array must stay unchanged until enrich returns.
  const cv::Mat bgr = mat_view(as_array(img), keep_alive);
  // Any value to_json_value knows is passed on, None as JSON null; there is no list check at this
  // level.
  const ordered_json queries = to_json_value(anpr_results);
  ordered_json result;
  {
    py::gil_scoped_release release;
    result = self.enrich(bgr, queries);
  }
  return to_python(result);
}

void bind_recogniser(py::module_& m) {
  // The shared_ptr holder matches the return type of make_recogniser. The constructor takes plain
  // objects for all parameters, so that the conversions there, and not pybind11's stricter ones,
  // decide what is accepted.
  py::class_<tv_anpr_mmc_local, std::shared_ptr<tv_anpr_mmc_local>>(m, "tv_anpr_mmc_local")
      .def(py::init([](py::object model_path, py::object mmproj_path, py::object server_url,
                       py::object server_bin, py::object n_gpu_layers, py::object ctx,
                       py::object host, py::object port, py::object startup_timeout,
                       py::object mmc_expand, py::object target_long, py::object max_new_tokens,
                       py::object jpeg_quality, py::object sha256_llm, py::object sha256_mmproj,
                       py::object hf_endpoint, py::object allow_download) {
             // The braces fill RecogniserArguments by position, so a parameter added here needs
             // the same place in the struct, in the lambda and in the py::arg list.
             return make_recogniser({model_path, mmproj_path, server_url, server_bin,
                                     n_gpu_layers, ctx, host, port, startup_timeout, mmc_expand,
                                     target_long, max_new_tokens, jpeg_quality, sha256_llm,
                                     sha256_mmproj, hf_endpoint, allow_download});
           }),
           py::arg("model_path") = py::none(), py::arg("mmproj_path") = py::none(),
           py::arg("server_url") = py::none(), py::arg("server_bin") = py::none(),
           py::arg("n_gpu_layers") = 99, py::arg("ctx") = 4096, py::arg("host") = "127.0.0.1",
           py::arg("port") = py::none(), py::arg("startup_timeout") = 180.0,
           py::arg("mmc_expand") = 12.0, py::arg("target_long") = 1280,
           py::arg("max_new_tokens") = 160, py::arg("jpeg_quality") = 90,
           py::arg("sha256_llm") = py::none(), py::arg("sha256_mmproj") = py::none(),
           py::arg("hf_endpoint") = py::none(), py::arg("allow_download") = true)
      .def("enrich", &enrich, py::arg("img"), py::arg("anpr_results"))
      .def("close",
           [](tv_anpr_mmc_local& self) {
             // Closing may block, so other Python threads are allowed to run meanwhile.
             py::gil_scoped_release release;
             self.close();
           })
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](tv_anpr_mmc_local& self, const py::args&) {
             {
               // The inner block takes the GIL back before pybind11 turns the return value into a
               // Python object.
               py::gil_scoped_release release;
               self.close();
             }
             // False tells Python not to swallow an exception raised in the with body; the
             // recogniser is closed either way.
             return false;
           })
      .def_property_readonly("server_url", &tv_anpr_mmc_local::server_url)
      .def_property_readonly("port", &tv_anpr_mmc_local::port)
      .def_property_readonly("_owns", &tv_anpr_mmc_local::owns_server)
      .def_property_readonly("_expand10", &tv_anpr_mmc_local::expand10);
}

// The attributes are copies taken when the module is loaded. Assigning to one from Python does not
// change the sources that ensure_models works with.
void bind_model_files(py::module_& m) {
  const mmc::VlmSources& sources = mmc::vlm_sources();
  m.attr("_MODEL_DIR") = sources.model_dir.string();
  m.attr("_DEV_DIR") = sources.dev_dir.string();
  m.attr("_HF_MIRROR") = sources.mirror;
  m.attr("_S3_BASE") = sources.download_base;
  m.attr("_LLM_FILE") = mmc::LLM_FILE;
  m.attr("_MMPROJ_FILE") = mmc::MMPROJ_FILE;
  m.attr("_HF_REPO") = mmc::HF_REPO;
  m.attr("_HF_REV") = mmc::HF_REV;
  m.def(
      "ensure_models",
      [](const py::object& hf_endpoint, const py::object& allow_download) {
        // Both arguments are converted before the release, because text_or_none and the truth test
        // need the GIL. `files` is declared outside the block for to_python, which needs it again.
        const auto endpoint = text_or_none(hf_endpoint, "hf_endpoint");
        const bool allow = py::bool_(allow_download);
        ordered_json files;
        {
          py::gil_scoped_release release;
          files = mmc::ensure_models(endpoint, allow);
        }
        return to_python(files);
      },
      py::arg("hf_endpoint") = py::none(), py::arg("allow_download") = true);
  // The native result is wrapped as JSON first, so that to_python can serve as the one way back to
  // Python values.
  m.def("remove_models", [] { return to_python(ordered_json(mmc::remove_models())); });
  m.def("_dir_size", [](const py::object& path) { return mmc::dir_size(path_text(path)); },
        py::arg("path"));
  m.def("_rm_path", [](const py::object& p) { return mmc::rm_path(path_text(p)); }, py::arg("p"));
  // The argument is passed as a JSON value and not forced to text, so None or a dict also reaches
  // extract_json, which decides what to do with it.
  m.def("_extract_json",
        [](const py::object& text) { return to_python(mmc::extract_json(to_json_value(text))); },
        py::arg("text"));
}

// As with the model files, the paths and addresses are copied into attributes at load time, and
// later assignments in Python stay on the Python side.
void bind_server_install(py::module_& m) {
  const mmc::LlamaInstallSettings& settings = mmc::llama_install_settings();
  m.attr("_BIN_DIR") = settings.bin_dir.string();
  m.attr("_BIN_MARKER") = mmc::bin_marker(settings).string();
  m.attr("_LLAMA_API_LATEST") = settings.api_latest_url;
  m.attr("_LLAMA_DL_BASE") = settings.download_base;
  // One lambda serves both the public and the underscored name, so the two cannot drift apart.
  // None becomes an empty optional, meaning no override.
  const auto find = [](const py::object& override) {
    return mmc::find_server_bin(path_or_none(override));
  };
  m.def("find_server_bin", find, py::arg("override") = py::none());
  m.def("_find_server_bin", find, py::arg("override") = py::none());
  m.def(
      "download_server_bin",
      [](const std::string& variant, const py::object& tag, bool force) {
        // `variant` is already a C++ string when the lambda starts, but `tag` is still a Python
        // object and must be checked before the GIL is released.
        const auto release_tag = text_or_none(tag, "tag");
        ordered_json installed;
        {
          py::gil_scoped_release release;
          installed = mmc::download_server_bin(variant, release_tag, force);
        }
        return to_python(installed);
      },
      py::arg("variant") = "auto", py::arg("tag") = py::none(), py::arg("force") = false);
  m.def("remove_server_bin", [] { return to_python(ordered_json(mmc::remove_server_bin())); });
  m.def(
      "_server_bin_runs",
      [](const py::object& program) {
        // The path is turned into a C++ string first. The GIL is back when the lambda returns,
        // before pybind11 converts the bool.
        const std::string path = path_text(program);
        py::gil_scoped_release release;
        return mmc::server_bin_runs(path);
      },
      py::arg("path"));
  m.def("_os_arch", [] {
    const mmc::Platform platform = mmc::os_arch();
    return py::make_tuple(platform.system, platform.arch);
  });
  m.def("_gpu_present", &mmc::gpu_present);
  m.def(
      "_llama_asset",
      [](const std::string& tag, const std::string& s, const std::string& arch,
         const std::string& variant) {
        // Either part of the result can be absent on its own, so each becomes text or None and the
        // tuple keeps its length of two. The py::object casts give both branches of the
        // conditional one type.
        const mmc::LlamaAsset asset = mmc::llama_asset(tag, s, arch, variant);
        return py::make_tuple(asset.name ? py::object(py::str(*asset.name)) : py::none(),
                              asset.note ? py::object(py::str(*asset.note)) : py::none());
      },
      py::arg("tag"), py::arg("s"), py::arg("arch"), py::arg("variant"));
  m.def(
      "_find_in_tree",
      [](const py::object& root, const std::string& name) -> py::object {
        // The match is returned as path text, or None when nothing is found. The lambda names its
        // return type because the two branches would otherwise have different ones.
        const auto found = mmc::find_in_tree(path_text(root), name);
        return found ? py::object(py::str(found->string())) : py::none();
      },
      py::arg("root"), py::arg("name"));
}

}  // namespace

// Everything is registered on the submodule, so names such as `_MODEL_DIR` and `ensure_models` are
// reached through `mmc_local` and do not appear on the parent module.
void bind_mmc_local(py::module_& m) {
  py::module_ local = m.def_submodule("mmc_local", "The local make/model/colour module");
  bind_recogniser(local);
  bind_model_files(local);
  bind_server_install(local);
}

}  // namespace tavrin::python
