// The one-call pipeline for Python: the library's own detector and reader run natively with
// the GIL released; any other object offering `detector`, `predict` or `enrich` is called
// through an adapter that takes the GIL for the call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "conversions.hpp"
#include "core/errors.hpp"
#include "recognition/detector_base.hpp"
#include "recognition/image_limits.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_entry.hpp"
#include "recognition/pipeline_run.hpp"
#include "recognition/reader_v17.hpp"

namespace tavrin::python {
namespace {

// A caller's detector object: `detector(img)` gives a list of mappings with "bbox" (or
// "box") and "score".
class PythonDetector final : public PipelineDetector {
 public:
  PythonDetector(py::object detector, py::object img)
      : detector_(std::move(detector)), img_(std::move(img)) {}

  std::vector<PipelineDetection> detector(const cv::Mat& /*bgr*/) const override {
    py::gil_scoped_acquire gil;
    std::vector<PipelineDetection> detections;
    for (const auto& record : detector_.attr("detector")(img_)) {
      // The box comes from "bbox" when the record has that key, else from "box".
      const py::object box = record.attr("__contains__")("bbox").cast<bool>()
                                 ? record.attr("__getitem__")("bbox")
                                 : record.attr("__getitem__")("box");
      if (!py::isinstance<py::sequence>(box) || py::len(box) != 4) {
        throw ValueError("Detection box must be a sequence of four numbers");
      }
      PipelineDetection detection;
      for (std::size_t i = 0; i < 4; ++i) {
        detection.box[i] = py::float_(box.attr("__getitem__")(i)).cast<double>();
      }
      detection.score = py::float_(record.attr("__getitem__")("score")).cast<double>();
      detections.push_back(detection);
    }
    return detections;
  }

 private:
  py::object detector_;
  py::object img_;
};

PipelineReading reading_from(const py::handle& reading) {
  PipelineReading result;
  const py::object text = reading.attr("__getitem__")(0);
  result.text =
      py::isinstance<py::str>(text) ? text.cast<std::string>() : std::string(py::str(text));
  result.confidence = to_json_value(reading.attr("__getitem__")(1));
  return result;
}

// A caller's reader object: `predict` takes one picture of the image library (the cut-out's
// pixels wrapped as they are) or, on the batch path, a list of numpy arrays.
class PythonReader final : public PipelineReader {
 public:
  PythonReader(py::object reader, py::object img)
      : reader_(std::move(reader)), img_(std::move(img)) {}

  PipelineReading predict(const cv::Mat& bgr) const override {
    py::gil_scoped_acquire gil;
    const py::object picture = py::module_::import("PIL.Image").attr("fromarray")(to_numpy(bgr));
    return reading_from(reader_.attr("predict")(picture));
  }

  std::vector<PipelineReading> predict(const std::vector<cv::Mat>& batch) const override {
    py::gil_scoped_acquire gil;
    py::list arrays;
    for (const auto& picture : batch) {
      // Reader-only mode hands over the whole picture: give the caller's own array.
      if (batch.size() == 1 && picture.data == whole_.data && picture.size() == whole_.size()) {
        arrays.append(img_);
      } else {
        arrays.append(to_numpy(picture));
      }
    }
    std::vector<PipelineReading> readings;
    for (const auto& reading : reader_.attr("predict")(arrays))
      readings.push_back(reading_from(reading));
    return readings;
  }

  std::string class_name() const override {
    py::gil_scoped_acquire gil;
    return type_name(reader_);
  }

  void set_whole_picture(const cv::Mat& whole) { whole_ = whole; }

 private:
  py::object reader_;
  py::object img_;
  cv::Mat whole_;
};

// A caller's make/model/colour back-end: `enrich(img, queries)` with the caller's own
// picture. Its Python errors become PythonError so that their kind names survive.
class PythonBackend final : public MMCBackend {
 public:
  PythonBackend(py::object backend, py::object img)
      : backend_(std::move(backend)), img_(std::move(img)) {}

  MMCEnrichResult enrich(const cv::Mat& /*bgr*/,
                         const std::vector<MMCPlateQuery>& queries) override {
    py::gil_scoped_acquire gil;
    try {
      py::list query_list;
      for (const auto& query : queries) query_list.append(to_python(nlohmann::ordered_json(query)));
      return to_json_value(backend_.attr("enrich")(img_, query_list));
    } catch (py::error_already_set& error) {
      throw PythonError(py::str(error.type().attr("__name__")), py::str(error.value()));
    }
  }

 private:
  py::object backend_;
  py::object img_;
};

// Holds the pipeline's view of the objects a Python caller passed.
struct PipelineObjects {
  std::unique_ptr<PipelineDetector> detector;
  std::unique_ptr<PipelineReader> reader;
  std::unique_ptr<MMCBackend> backend;
};

PipelineObjects adapt(const py::object& anpr_d, const py::object& anpr_r, const py::object& mmc,
                      const py::object& img, const cv::Mat& picture) {
  PipelineObjects objects;
  if (!anpr_d.is_none()) {
    if (py::isinstance<tv_anpr_detector_v17_base>(anpr_d)) {
      objects.detector = std::make_unique<DetectorAdapter<tv_anpr_detector_v17_base>>(
          anpr_d.cast<const tv_anpr_detector_v17_base&>());
    } else {
      objects.detector = std::make_unique<PythonDetector>(anpr_d, img);
    }
  }
  if (!anpr_r.is_none()) {
    if (py::isinstance<tv_anpr_ocr_v17_base>(anpr_r)) {
      objects.reader = std::make_unique<ReaderAdapter<tv_anpr_ocr_v17_base>>(
          anpr_r.cast<const tv_anpr_ocr_v17_base&>(), type_name(anpr_r));
    } else {
      auto reader = std::make_unique<PythonReader>(anpr_r, img);
      reader->set_whole_picture(picture);
      objects.reader = std::move(reader);
    }
  }
  if (!mmc.is_none()) objects.backend = std::make_unique<PythonBackend>(mmc, img);
  return objects;
}

py::object run_pipeline(const py::object& anpr_d, const py::object& anpr_r, const py::object& img,
                        const py::object& mmc) {
  if (anpr_d.is_none() && anpr_r.is_none()) {
    return to_python(nlohmann::ordered_json(ANPRResult{}));
  }
  py::object keep_alive;
  const cv::Mat picture = mat_view(img, keep_alive);
  const PipelineObjects objects = adapt(anpr_d, anpr_r, mmc, img, picture);
  ANPRResult result;
  {
    py::gil_scoped_release release;
    result = tavrin_anpr_sdk::detail::run_pipeline(objects.detector.get(), objects.reader.get(),
                                                   picture, objects.backend.get());
  }
  return to_python(nlohmann::ordered_json(result));
}

py::array_t<std::uint8_t> load_image(const py::object& source) {
  cv::Mat bgr;
  if (py::isinstance<py::bytes>(source)) {
    const auto bytes = source.cast<std::string>();
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    bgr = tavrin_anpr_sdk::detail::decode_bgr_image(data);
  } else {
    // The path's bytes as the file system has them: a name that is not UTF-8 comes as text
    // with surrogate escapes, which os.fsencode turns back into its bytes.
    const auto path = py::module_::import("os").attr("fsencode")(source).cast<std::string>();
    py::gil_scoped_release release;
    bgr = tavrin_anpr_sdk::detail::load_bgr_image(path);
  }
  return to_numpy(bgr);
}

}  // namespace

void bind_pipeline(py::module_& m) {
  m.def("run_pipeline", &run_pipeline, py::arg("anpr_d"), py::arg("anpr_r"), py::arg("img"),
        py::arg("mmc"),
        "Runs the one-call pipeline on a blue-green-red uint8 array; returns the result dict.");
  m.def("load_bgr_image", &load_image, py::arg("source"),
        "Decodes an image file (path text or the file's bytes) into a blue-green-red array; "
        "ValueError 'Failed to load image' when it cannot, with a reason when the file or "
        "its picture is too large or the path is no regular file.");
  m.attr("MAX_IMAGE_PIXELS") = MAX_IMAGE_PIXELS;
  m.attr("MAX_IMAGE_FILE_BYTES") = MAX_IMAGE_FILE_BYTES;
  m.def("check_image_pixels", &check_image_pixels, py::arg("width"), py::arg("height"),
        "ValueError when a picture of width x height exceeds MAX_IMAGE_PIXELS.");
}

}  // namespace tavrin::python
