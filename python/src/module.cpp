// idchar._idchar: the loaded model for Python. One immutable model shared by
// every thread; each call leases a recognition context of its own and runs
// without the GIL. The pure-Python package (idchar/) wraps it with the
// field names, candidates and confidences; the exception classes are its.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "context_pool.h"
#include "errors.h"
#include "idchar/recognition.hpp"
#include "image_file.h"
#include "ink_box.h"
#include "page_array.h"

#ifdef IDCHAR_HAVE_READER
#include "json_to_python.h"
#include "read/reader.h"
#endif

namespace py = pybind11;

namespace idchar {
namespace python {
namespace {

// How a path is decoded: as the recognise command does (grey) or as the
// read commands do (colour).
enum class FileLoader { kRecognise, kRead };

// An image argument: a numpy array, or a path (str) read without the GIL.
Pixels ImageArgument(const py::object& image, FileLoader loader = FileLoader::kRecognise) {
  if (py::isinstance<py::str>(image)) {
    const std::string path = image.cast<std::string>();
    // The path is already a C++ string, so no Python object is used from here on. The GIL is taken
    // back when this scope ends, by return or by exception.
    py::gil_scoped_release unlocked;
#ifdef IDCHAR_HAVE_READER
    if (loader == FileLoader::kRead) return LoadReadImageFile(path);
#endif
    (void)loader;
    // Without the reader compiled in, both loader values end here.
    return LoadImageFile(path);
  }
  // The Pixels may point into the array's own memory, and then holds a reference to it.
  if (py::isinstance<py::array>(image)) return PixelsFromArray(image.cast<py::array>());
  throw ImageError("an image must be a numpy array or a file path, not " +
                   std::string(py::str(py::type::handle_of(image).attr("__name__"))));
}

// The box around the ink, by the command's own rule.
bool InkBox(const PageView& page, CharBox* box) {
  // FindInkBox takes a GreyImage with packed rows, while the page's rows may lie anywhere in
  // memory, so each row is copied to offset y * width: at width 200, row 3 starts at 600.
  tools::GreyImage image;
  image.width = page.width;
  image.height = page.height;
  image.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
  for (std::int32_t y = 0; y < page.height; ++y) {
    std::copy(page.rows[y], page.rows[y] + page.width,
              image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * page.width);
  }
  cli::Box ink;
  // On failure *box is left as it was.
  if (!cli::FindInkBox(image, &ink)) return false;
  *box = CharBox{ink.left, ink.top, ink.right, ink.bottom};
  return true;
}

std::string BoxText(const CharBox& box) {
  return "(" + std::to_string(box.left) + ", " + std::to_string(box.top) + ", " +
         std::to_string(box.right) + ", " + std::to_string(box.bottom) + ")";
}

// One loaded model with its pool of contexts, as Python sees it. Each image call has three phases:
// convert the arguments with the GIL held, lease a context and run the engine with it released,
// then build the result or raise with it held again. Concurrent calls share the pool but not a
// context.
class Model {
 public:
  explicit Model(const std::string& directory) : pool_(LoadModel(directory, &warnings_)) {}

  const std::string& directory() const { return pool_.model()->directory(); }
  const std::vector<std::string>& warnings() const { return warnings_; }

  // The engine's CodeOf requires an index in range, so the check is made here: 4409 passes, while
  // -1 and 4410 raise IndexError.
  std::uint16_t CodeOf(std::int32_t classIndex) const {
    if (classIndex < 0 || classIndex >= Classes::kTotal) {
      throw py::index_error("class index " + std::to_string(classIndex) + " is outside 0.." +
                            std::to_string(Classes::kTotal - 1));
    }
    return pool_.model()->CodeOf(classIndex);
  }

  // (class index, code, reported distance, distance) best first; empty when
  // the box has no contrast. Without a box, the ink box of the whole image
  // as the command finds it (empty when the image has a single grey level).
  std::vector<std::tuple<std::int32_t, std::uint16_t, std::int32_t, float>> Recognise(
      const py::object& image, std::optional<std::array<std::int32_t, 4>> bounds,
      std::int32_t first, std::int32_t last) {
    const Classes classes{first, last};
    // Checked before the image is looked at, so a bad range is reported without decoding a file.
    // 4399..4409 passes; 4399..4410 and 5..4 raise ValueError.
    if (first < 0 || last >= Classes::kTotal || first > last) {
      throw std::invalid_argument("class range " + std::to_string(first) + ".." +
                                  std::to_string(last) + " is not within 0.." +
                                  std::to_string(Classes::kTotal - 1));
    }
    // Declared outside the unlocked block because it may hold a reference to a numpy array:
    // dropping that reference in its destructor needs the GIL.
    const Pixels pixels = ImageArgument(image);
    CharBox box;
    Recognition r;
    {
      py::gil_scoped_release unlocked;
      // Backs the rows when a colour image is converted, so it must live until the engine call has
      // finished.
      std::vector<std::uint8_t> grey;
      const PageRows rows = GreyRows(pixels, grey);
      if (bounds) {
        box = CharBox{(*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3]};
      } else if (!InkBox(rows.view(), &box)) {
        // Leaving here retakes the GIL before the empty vector is turned into a Python list.
        return {};
      }
      // Declared after `unlocked` and therefore destroyed before it: the context is back in the
      // pool before this thread waits for the GIL.
      ContextPool::Lease lease = pool_.Acquire();
      r = lease.context().Recognise(rows.view(), box, classes);
    }
    switch (r.status) {
      case RecognitionStatus::kRecognised:
        break;
      case RecognitionStatus::kNoContrast:
        return {};
      case RecognitionStatus::kBadBox:
        throw BoxError("box " + BoxText(box) + " is empty or not inside the " +
                       std::to_string(pixels.width) + "x" + std::to_string(pixels.height) +
                       " image (left, top, right, bottom; right and bottom exclusive)");
      // The range check at the top already rules out kBadClasses; either status would surface as
      // RuntimeError carrying the status name.
      case RecognitionStatus::kBadClasses:
      case RecognitionStatus::kNotLoaded:
        throw std::runtime_error(RecognitionStatusName(r.status));
    }
    std::vector<std::tuple<std::int32_t, std::uint16_t, std::int32_t, float>> out;
    // Entries from count on are unfilled defaults and are not passed on. A range of three classes,
    // such as 0..2, gives three tuples rather than ten.
    for (std::int32_t k = 0; k < r.count; ++k) {
      const RankedCandidate& c = r.candidates[static_cast<std::size_t>(k)];
      out.emplace_back(c.classIndex, c.code, c.reportedDistance, c.distance);
    }
    return out;
  }

  // The box edges go to the reader unchecked, and the answer comes back as Python objects built
  // from its JSON. A build without the reader raises before looking at any argument.
  py::object ReadLine(const py::object& image, std::int32_t left, std::int32_t top,
                      std::int32_t right, std::int32_t bottom, const std::string& field) {
#ifdef IDCHAR_HAVE_READER
    const Pixels pixels = ImageArgument(image, FileLoader::kRead);
    // Lives outside the unlocked block so the reader can fill it without the GIL and JsonToPython
    // can read it once the GIL is back.
    nlohmann::json result;
    {
      py::gil_scoped_release unlocked;
      ContextPool::Lease lease = pool_.Acquire();
      result =
          read::ReadLine(lease.context(), View(pixels), CharBox{left, top, right, bottom}, field);
    }
    return JsonToPython(result);
#else
    (void)image, (void)left, (void)top, (void)right, (void)bottom, (void)field;
    throw ReaderUnavailableError(kNoReader);
#endif
  }

  // Like ReadLine, but the reader gets the whole image with no box or field.
  py::object ReadCard(const py::object& image) {
#ifdef IDCHAR_HAVE_READER
    const Pixels pixels = ImageArgument(image, FileLoader::kRead);
    nlohmann::json result;
    {
      py::gil_scoped_release unlocked;
      ContextPool::Lease lease = pool_.Acquire();
      result = read::ReadCard(lease.context(), View(pixels));
    }
    return JsonToPython(result);
#else
    (void)image;
    throw ReaderUnavailableError(kNoReader);
#endif
  }

 private:
#ifdef IDCHAR_HAVE_READER
  // Borrows the pixel memory without copying, so the Pixels must outlive every use of the view;
  // the callers keep it in a local for the whole call.
  static read::ImageView View(const Pixels& p) {
    return read::ImageView{p.data, p.width, p.height, p.channels, p.stride};
  }
#else
  static constexpr const char* kNoReader =
      "this build of idchar has no reader (read_line and read_card need the reader, built "
      "where OpenCV is found); recognise works";
#endif

  // Static because it runs while pool_ is still being initialised. It returns the model for the
  // pool and hands the warnings out through the pointer.
  static std::shared_ptr<const RecognitionModel> LoadModel(const std::string& directory,
                                                           std::vector<std::string>* warnings) {
    // Declared outside the block so that the result survives it; file reading and table checks run
    // without the GIL.
    ModelLoad load;
    {
      py::gil_scoped_release unlocked;
      load = RecognitionModel::Load(directory);
    }
    // Thrown from the constructor's initialiser list, so no Model object comes into being; the
    // warnings are not copied in that case.
    if (!load.model) throw ModelLoadError(load.error);
    *warnings = load.warnings;
    return load.model;
  }

  // Must stay declared before pool_: members are initialised in declaration order, and pool_'s
  // initialiser writes into this vector through LoadModel.
  std::vector<std::string> warnings_;
  ContextPool pool_;
};

// The package's exception classes (idchar._errors), created there so they
// can be documented, subclassed and caught without this module.
void RegisterExceptions() {
  // Runs during module initialisation, so a failed import of idchar._errors, or a class missing
  // from it, makes the import of this module fail.
  py::module_ errors = py::module_::import("idchar._errors");
  // Leaked on purpose: the translator may run until the interpreter ends.
  static PyObject* modelLoad = py::object(errors.attr("ModelLoadError")).release().ptr();
  static PyObject* box = py::object(errors.attr("BoxError")).release().ptr();
  static PyObject* imageError = py::object(errors.attr("ImageError")).release().ptr();
  static PyObject* imageFile = py::object(errors.attr("ImageFileError")).release().ptr();
  static PyObject* noReader = py::object(errors.attr("ReaderUnavailableError")).release().ptr();
  // Looked up in both builds, though only the reader build raises it.
  static PyObject* readError = py::object(errors.attr("ReadError")).release().ptr();
  (void)readError;
  // pybind11 stores a translator as a plain function pointer, so the lambda cannot capture; it
  // reaches the classes through the static pointers above.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that matches no handler leaves the lambda, and pybind11 passes it to the next
      // translator. Later registrations are tried first, so BoxError, an invalid_argument, becomes
      // its own class here before the built-in mapping could make it a plain ValueError.
      if (p) std::rethrow_exception(p);
    } catch (const ModelLoadError& e) {
      PyErr_SetString(modelLoad, e.what());
    } catch (const BoxError& e) {
      PyErr_SetString(box, e.what());
    } catch (const ImageError& e) {
      PyErr_SetString(imageError, e.what());
    } catch (const ImageFileError& e) {
      PyErr_SetString(imageFile, e.what());
    } catch (const ReaderUnavailableError& e) {
      PyErr_SetString(noReader, e.what());
#ifdef IDCHAR_HAVE_READER
    } catch (const read::ReadError& e) {
      PyErr_SetString(readError, e.what());
#endif
    }
  });
}

}  // namespace
}  // namespace python
}  // namespace idchar

PYBIND11_MODULE(_idchar, m) {
  using idchar::python::Model;
  m.doc() = "The engine for Python: use the idchar package, not this module.";
  idchar::python::RegisterExceptions();
#ifdef IDCHAR_HAVE_READER
  // Lets Python find out about the reader without calling it: read_line and read_card are bound in
  // both builds and raise ReaderUnavailableError when it is absent.
  m.attr("HAVE_READER") = true;
#else
  m.attr("HAVE_READER") = false;
#endif
  m.attr("CLASS_COUNT") = idchar::Classes::kTotal;
  m.def("default_directory", &idchar::RecognitionModel::DefaultDirectory,
        "IDCHAR_MODEL_DIR when set, otherwise this module's directory.");
  // No argument has a default, so the caller passes each one; None for box becomes an empty
  // optional and selects the ink box.
  py::class_<Model>(m, "Model")
      .def(py::init<const std::string&>(), py::arg("directory"))
      .def_property_readonly("directory", &Model::directory)
      .def_property_readonly("warnings", &Model::warnings)
      .def("code_of", &Model::CodeOf, py::arg("class_index"))
      .def("recognise", &Model::Recognise, py::arg("image"), py::arg("box"), py::arg("first"),
           py::arg("last"))
      .def("read_line", &Model::ReadLine, py::arg("image"), py::arg("left"), py::arg("top"),
           py::arg("right"), py::arg("bottom"), py::arg("field"))
      .def("read_card", &Model::ReadCard, py::arg("image"));
}
