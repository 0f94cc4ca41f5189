/*
 * Carries pictures and JSON-like values across the Python boundary. A picture comes in through
 * as_array and mat_view, which shares the numpy memory where the layout allows it, and goes back
 * through to_numpy, which copies. Values come in through to_json_value and go out through
 * to_python; both walk nested containers by calling themselves. Nothing is kept between calls, but
 * the functions handle Python objects, so the caller must hold the GIL.
 */
#include "conversions.hpp"

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tavrin::python {

cv::Mat mat_view(const py::handle& array, py::object& keep_alive) {
  if (!py::isinstance<py::array>(array)) {
    throw TypeError("Picture must be a numpy array, got " + type_name(array));
  }
  auto pixels = py::reinterpret_borrow<py::array>(array);
  if (!pixels.dtype().is(py::dtype::of<std::uint8_t>())) {
    throw TypeError("Picture must hold 8-bit unsigned values (dtype uint8)");
  }
  const auto dims = pixels.ndim();
  // shape(2) is read just for three dimensions; a 480 x 640 array gets channels = 1, and a 480 x
  // 640 x 3 array gets 3. An array of one or four dimensions also gets 1 here and is refused by
  // the dims test below.
  const int channels = dims == 3 ? static_cast<int>(pixels.shape(2)) : 1;
  if ((dims != 2 && dims != 3) || channels < 1 || channels > 4) {
    throw TypeError("Picture must be height x width or height x width x channels (1 to 4)");
  }
  // The cv::Mat built below gets no row step, so it takes the rows as packed one after another. A
  // slice such as every second column lacks the c_style flag and is copied into packed order
  // first.
  if (!(pixels.flags() & py::array::c_style)) {
    pixels = py::array::ensure(pixels, py::array::c_style);
  }
  // Set after the possible copy, so that it holds the array whose memory the view uses and not the
  // caller's original.
  keep_alive = pixels;
  return {static_cast<int>(pixels.shape(0)), static_cast<int>(pixels.shape(1)), CV_8UC(channels),
          const_cast<void*>(pixels.data())};
}

py::array_t<std::uint8_t> to_numpy(const cv::Mat& mat) {
  // The single memcpy below needs rows without gaps; a cut-out of a wider picture has them and is
  // cloned first.
  const cv::Mat dense = mat.isContinuous() ? mat : mat.clone();
  std::vector<py::ssize_t> shape = {dense.rows, dense.cols};
  // One channel gives a two-dimensional array, so a height x width x 1 input comes back as height
  // x width.
  if (dense.channels() > 1) shape.push_back(dense.channels());
  py::array_t<std::uint8_t> array(shape);
  std::memcpy(array.mutable_data(), dense.data, dense.total() * dense.elemSize());
  return array;
}

nlohmann::ordered_json to_json_value(const py::handle& value) {
  if (value.is_none()) return nullptr;
  // Tested before int because Python's bool is a subclass of int; otherwise True would become 1.
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    try {
      // An integer outside the signed 64-bit range, such as 2**63, fails this cast and is kept as
      // a double, with a double's precision.
      return value.cast<std::int64_t>();
    } catch (const py::cast_error&) {
      return value.cast<double>();
    }
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::dict>(value) || py::hasattr(value, "keys")) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& key : value.attr("keys")()) {
      // Keys become text, so 1 and "1" share one entry and the later value wins.
      object[std::string(py::str(key))] = to_json_value(value.attr("__getitem__")(key));
    }
    return object;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : value) list.push_back(to_json_value(item));
    return list;
  }
  if (py::hasattr(value, "item") && py::hasattr(value, "dtype")) {  // numpy scalar
    return to_json_value(value.attr("item")());
  }
  throw TypeError("Value of type " + type_name(value) + " is not supported here");
}

py::object to_python(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return py::none();
    case nlohmann::ordered_json::value_t::boolean:
      return py::bool_(value.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
      return py::int_(value.get<std::int64_t>());
    // Kept apart from the signed case so that values above the signed 64-bit maximum come through
    // whole.
    case nlohmann::ordered_json::value_t::number_unsigned:
      return py::int_(value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return py::float_(value.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return py::str(value.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::array: {
      py::list list;
      for (const auto& item : value) list.append(to_python(item));
      return list;
    }
    case nlohmann::ordered_json::value_t::object: {
      py::dict dict;
      for (const auto& [key, item] : value.items()) dict[py::str(key)] = to_python(item);
      return dict;
    }
    default:
      return py::none();
  }
}

std::string type_name(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::optional<std::string> text_or_none(const py::handle& value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::str>(value)) {
    throw TypeError(std::string(name) + " must be str or None, not " + type_name(value));
  }
  return value.cast<std::string>();
}

std::optional<std::string> text_form(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  return std::string(py::str(value));
}

py::object as_array(const py::handle& value) {
  if (py::isinstance<py::array>(value)) return py::reinterpret_borrow<py::object>(value);
  return py::module_::import("numpy").attr("asarray")(value);
}

}  // namespace tavrin::python
