// The cloud make/model/colour client for Python: tv_anpr_mmc and _create_mmc_trusted, which
// take text or None for their three texts, and the client's steps. Network calls run with
// the GIL released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/imgproc.hpp>

#include "bindings.hpp"
#include "conversions.hpp"
#include "core/errors.hpp"
#include "mmc/cloud_client.hpp"
#include "mmc/jpeg_upload.hpp"

namespace tavrin::python {
namespace {

using nlohmann::ordered_json;

std::string type_name_of(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// A text argument: None counts as empty.
std::string text_argument(const py::object& value, const char* name) {
  if (value.is_none()) return "";
  if (!py::isinstance<py::str>(value)) {
    throw TypeError(std::string(name) + " must be str or None, not " + type_name_of(value));
  }
  return value.cast<std::string>();
}

// The plate queries: a list (sent unchanged) or None.
ordered_json queries_argument(const py::object& value) {
  // JSON null counts as empty(), just as an empty list does; enrich relies on that to skip the
  // picture.
  if (value.is_none()) return nullptr;
  if (!py::isinstance<py::list>(value)) {
    throw TypeError("anpr_results must be a list or None, not " + type_name_of(value));
  }
  return to_json_value(value);
}

// What a picture argument is for the JPEG step: an object of the image library (converted
// to RGB, handed over as blue-green-red) or an 8-bit numpy array (grey, blue-green-red or
// with alpha). Anything else is an empty picture, which the step refuses.
cv::Mat picture_argument(const py::object& image) {
  // Attribute lookups, the conversion and the shape checks can all throw, so all of them sit
  // inside this try. An object with neither set of attributes falls through to the empty picture
  // without an error.
  try {
    py::object keep_alive;
    // Picture objects are known by their attributes, so the image library need not be imported
    // here.
    if (py::hasattr(image, "save") && py::hasattr(image, "mode")) {
      py::object rgb = image;
      // Grey, palette and alpha pictures must become three channels first, because COLOR_RGB2BGR
      // does not accept a one-channel picture.
      if (py::str(image.attr("mode")).cast<std::string>() != "RGB") {
        rgb = image.attr("convert")("RGB");
      }
      const py::object pixels = py::module_::import("numpy").attr("asarray")(rgb);
      cv::Mat bgr;
      // cvtColor writes into memory owned by `bgr`, so the result stays valid when `keep_alive`
      // goes out of scope on return.
      cv::cvtColor(mat_view(pixels, keep_alive), bgr, cv::COLOR_RGB2BGR);
      return bgr;
    }
    // The clone is needed for two reasons: `keep_alive` ends with this function, and callers go on
    // to use the picture without the GIL, when Python code could change the array.
    if (py::hasattr(image, "shape")) return mat_view(image, keep_alive).clone();
  } catch (const py::error_already_set&) {
    // The JPEG step turns every unusable picture into "Invalid image".
  } catch (const std::exception&) {
  }
  return {};
}

// Bytes go to the overload for encoded data and other objects to the one for pixels. The result is
// wrapped in py::bytes by hand, since pybind11 would otherwise try to decode a std::string as
// UTF-8 text.
py::bytes to_jpeg_bytes(const py::object& image) {
  if (py::isinstance<py::bytes>(image))
    return py::bytes(mmc::to_jpeg_bytes(image.cast<std::string>()));
  return py::bytes(mmc::to_jpeg_bytes(picture_argument(image)));
}

// Arguments are turned into C++ values while the GIL is held, the client runs without it, and the
// reply is converted once it is held again. The queries come first, so a wrong `anpr_results`
// raises TypeError before the picture is looked at.
py::object enrich(tv_anpr_mmc& self, const py::object& image, const py::object& anpr_results,
                  int timeout) {
  const ordered_json queries = queries_argument(anpr_results);
  ordered_json result;
  if (py::isinstance<py::bytes>(image)) {
    // An own copy, so that the string_view below does not depend on a Python object while the GIL
    // is released.
    const std::string bytes = image.cast<std::string>();
    py::gil_scoped_release release;
    result = self.enrich(std::string_view(bytes), queries, timeout);
  } else {
    // With None or [] as queries the picture is not converted at all and an empty one is passed; a
    // bad picture therefore goes unnoticed here in that case.
    const cv::Mat picture = queries.empty() ? cv::Mat() : picture_argument(image);
    py::gil_scoped_release release;
    result = self.enrich(picture, queries, timeout);
  }
  return to_python(result);
}

// Shared by the public constructor and _create_mmc_trusted, which differ only in `trusted`. Both
// routes check the three texts in the same order, so the first wrong one is named in the
// TypeError.
std::shared_ptr<tv_anpr_mmc> make_client(const py::object& user_name, const py::object& signature,
                                         const py::object& mmc_secret, bool trusted) {
  const std::string user = text_argument(user_name, "user_name");
  const std::string sig = text_argument(signature, "signature");
  const std::string secret = text_argument(mmc_secret, "mmc_secret");
  if (trusted) return create_mmc_trusted(user, sig, secret);
  return std::make_shared<tv_anpr_mmc>(user, sig, secret);
}

}  // namespace

void bind_mmc(py::module_& m) {
  // The shared_ptr holder must match what make_client returns, or pybind11 could not take over the
  // object.
  py::class_<tv_anpr_mmc, std::shared_ptr<tv_anpr_mmc>>(m, "tv_anpr_mmc")
      .def(py::init([](const py::object& user_name, const py::object& signature,
                       const py::object& mmc_secret) {
             return make_client(user_name, signature, mmc_secret, false);
           }),
           py::arg("user_name"), py::arg("signature"), py::arg("mmc_secret") = "")
      .def("enrich", &enrich, py::arg("image"), py::arg("anpr_results"),
           py::arg("timeout") = tv_anpr_mmc::kDefaultTimeout)
      .def(
          "status",
          [](const tv_anpr_mmc& self, int timeout) {
            // Declared outside the block so that the GIL is held again when to_python builds the
            // Python objects.
            ordered_json usage;
            {
              py::gil_scoped_release release;
              usage = self.status(timeout);
            }
            return to_python(usage);
          },
          py::arg("timeout") = tv_anpr_mmc::kDefaultTimeout)
      .def(
          "_post_mmc_anpr",
          [](const tv_anpr_mmc& self, const py::object& img_bytes, const py::object& anpr_results,
             int timeout) {
            // None is sent as empty bytes. The cast accepts bytes as they are and str as UTF-8;
            // other types fail here, before the network call.
            const std::string bytes = img_bytes.is_none() ? "" : img_bytes.cast<std::string>();
            const ordered_json queries = queries_argument(anpr_results);
            ordered_json reply;
            {
              py::gil_scoped_release release;
              reply = self.post_mmc_anpr(bytes, queries, timeout);
            }
            return to_python(reply);
          },
          py::arg("img_bytes"), py::arg("anpr_results"), py::arg("timeout"))
      .def_property_readonly("_url", &tv_anpr_mmc::url)
      .def_property_readonly("_hdr", &tv_anpr_mmc::header_name);
  m.def(
      "_create_mmc_trusted",
      [](const py::object& user_name, const py::object& signature, const py::object& mmc_secret) {
        return make_client(user_name, signature, mmc_secret, true);
      },
      py::arg("user_name"), py::arg("signature"), py::arg("mmc_secret") = "");
  m.def("_to_jpeg_bytes", &to_jpeg_bytes, py::arg("image"),
        "The JPEG the client would send for an image; b'' when it cannot be used.");
  // Differs from _to_jpeg_bytes in that the caller sets the quality and an unusable picture raises
  // ValueError instead of giving b''.
  m.def(
      "_jpeg_encode",
      [](const py::object& pil_img, int quality) {
        const cv::Mat picture = picture_argument(pil_img);
        if (picture.empty()) throw ValueError("Invalid image");
        return py::bytes(mmc::jpeg_encode(picture, quality));
      },
      py::arg("pil_img"), py::arg("quality"));
}

}  // namespace tavrin::python
