// The Python module tarvex: images as numpy arrays read and written through
// the data-file library, the projection of the program on arrays, and the
// displacement arrays. Every call into the libraries holds one lock (their
// file table and error context are process-wide) and runs without the GIL.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "datalib/poni.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaOption.h"
#include "src/projection.h"
#include "src/projection_api.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

// The lock of every call into the libraries; taken without the GIL and
// released before the GIL is taken again.
std::mutex& tarvexpy_lock() {
  // A function-local static is built on the first call, and the language makes that step
  // thread-safe, so callers share one mutex without depending on the order of static
  // initialisation.
  static std::mutex lock;
  return lock;
}

// A failure of the libraries as the error context holds it.
struct TarvexPyFailure {
  // Starts as Success so that tarvexpy_run can declare one of these up front and later tell from
  // the status alone whether there is something to raise. The strings are copies, so they outlive
  // the reset of the error context.
  int status = Success;
  std::string module, routine, message;
};

// The failure of status, from the error context (the library's error text
// after the message when one is recorded).
TarvexPyFailure tarvexpy_failure(int status) {
  // Has to run while the lock is still held and before ResetOrvaError, because it reads the shared
  // context through a reference. The flags are tested first, so a part that was not recorded stays
  // an empty string.
  TarvexPyFailure f;
  f.status = status;
  const OrvaErrBlk& e = OrvaErrorContext();
  if (e.HasModule) f.module = e.ModuleName;
  if (e.HasRoutine) f.routine = e.RoutineName;
  if (e.HasMessage) f.message = e.Message;
  if (e.ExternalError) {
    // The reporting function stored with the external error comes first; without one the number
    // goes to the data library's own text function.
    std::string text =
        e.ReportError ? e.ReportError(e.ExternalError) : olm_report_data_error(e.ExternalError);
    // Trims white space at both ends, since the text is joined into one line. For " no such
    // image\n" first is 1 and the last kept character is at 13, so 13 characters are copied. A
    // text of blanks alone becomes empty and adds nothing.
    const size_t first = text.find_first_not_of(" \t\r\n");
    text = first == std::string::npos
               ? ""
               : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // With message "a.olm" and text "no such image" the result is "a.olm: no such image"; with no
    // message the text stands by itself, without the colon.
    if (!text.empty()) f.message = f.message.empty() ? text : f.message + ": " + text;
  }
  return f;
}

// The exception type tarvex.Error (held for the life of the process).
py::handle& tarvexpy_error_type() {
  // A handle rather than an object: it has no destructor that drops a reference, so nothing
  // touches Python when statics are destroyed at process exit. It is empty until the module
  // initialisation stores the class here.
  static py::handle type;
  return type;
}

// Needs the GIL, as it calls the Python class and sets the Python error. error_already_set then
// picks up that pending error and carries it as a C++ exception to pybind11, which hands it back
// to the caller.
[[noreturn]] void tarvexpy_raise(const TarvexPyFailure& f) {
  const char* text = OrvaStatusText(f.status);
  // The five arguments must keep the order of Error.__init__ in the module initialisation below. A
  // status without a text is passed as an empty string, because a null pointer cannot be turned
  // into the str expected there.
  py::object err =
      tarvexpy_error_type()(f.status, text ? text : "", f.module, f.routine, f.message);
  PyErr_SetObject(tarvexpy_error_type().ptr(), err.ptr());
  throw py::error_already_set();
}

// Runs body (returning a status) under the lock without the GIL; raises
// tarvex.Error for a status other than Success.
template <class Body>
void tarvexpy_run(const Body& body) {
  // Declared outside the inner block: it is filled while the lock is held but turned into a Python
  // exception after the block, when the GIL is held again.
  TarvexPyFailure f;
  {
    // The order of these two lines matters. Waiting for the mutex with the GIL held could deadlock
    // with a thread that holds the mutex and waits for the GIL. Destruction runs in reverse, so
    // the mutex is free before the GIL is requested. The body therefore must not touch Python
    // objects, and must not call tarvexpy_run again, as the mutex is not recursive.
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(tarvexpy_lock());
    // Clears what an earlier call may have left, for instance one whose body ended in a C++
    // exception and so skipped the reset after it. Otherwise old module or message texts could
    // show up in this failure.
    ResetOrvaError();
    const int status = body();
    if (status != Success) f = tarvexpy_failure(status);
    // The failure has been copied into f by now, so the shared context can be emptied for the next
    // user.
    ResetOrvaError();
  }
  if (f.status != Success) tarvexpy_raise(f);
}

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------

// A 2-D array as float32 values, row by row (numpy shape (Dim_2, Dim_1)):
// float32 and the other real kinds (integers, booleans, other floats) are
// converted, whatever their strides; anything else is a TypeError.
struct TarvexPyImage {
  // dim_1 counts the columns and dim_2 the rows, the reverse of the numpy shape order.
  int32_t dim_1 = 0, dim_2 = 0;
  py::array_t<float, py::array::c_style> array;  // holds the values (no copy when it could)
  // The pointer stays good as long as this object, or another reference to the array, is alive;
  // reading through it needs no GIL.
  const float* data() const { return array.data(); }
  size_t size() const { return static_cast<size_t>(dim_1) * static_cast<size_t>(dim_2); }
};

// Runs with the GIL, before tarvexpy_run. It checks kind, number of dimensions and size on the
// array as given, and converts to float32 last, so a refused array costs no conversion. The name
// in what goes into the error texts.
TarvexPyImage tarvexpy_image(const py::handle& obj, const char* what) {
  // ensure returns an empty array and clears the Python error when obj cannot become an array, so
  // the message raised here is the one the caller sees.
  py::array a = py::array::ensure(obj);
  if (!a) throw py::type_error(std::string(what) + " must be a 2-D numpy array of real numbers");
  // The kinds are floats, signed and unsigned integers and booleans. The test has to come before
  // the forced cast below, which would also take complex numbers and drop their imaginary part.
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b')
    throw py::type_error(std::string(what) +
                         " must hold real numbers (float32 or convertible), not " +
                         std::string(py::str(a.dtype())));
  // Checked before the shapes are read, because shape(1) of a 1-D array would raise an index error
  // instead of this message.
  if (a.ndim() != 2)
    throw py::value_error(std::string(what) + " must be 2-D, not " + std::to_string(a.ndim()) +
                          "-D");
  // The libraries take 32-bit dimensions, so larger ones must be refused before the casts below.
  // An axis of length 0 is refused here too, so later code can rely on at least one pixel.
  if (a.shape(0) <= 0 || a.shape(1) <= 0 || a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX)
    throw py::value_error(std::string(what) + " must have 1 to 2147483647 rows and columns");
  // A float32 array that is already C-contiguous comes back as the same array with one more
  // reference. Others are copied: c_style makes the rows contiguous, and forcecast permits
  // narrowing such as float64 to float32.
  auto f = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!f) throw py::type_error(std::string(what) + " cannot be converted to float32");
  TarvexPyImage img;
  // An array of shape (3, 5) has 3 rows of 5 columns and gives dim_2 = 3 and dim_1 = 5.
  img.dim_2 = static_cast<int32_t>(f.shape(0));
  img.dim_1 = static_cast<int32_t>(f.shape(1));
  img.array = std::move(f);
  return img;
}

// The first value of an array holder.
const float* tarvexpy_values(const std::vector<float>& v) {
  return v.data();
}
// This holder does not know its length, so the dimensions given to tarvexpy_array have to match
// what was allocated.
const float* tarvexpy_values(const std::unique_ptr<float[]>& v) {
  return v.get();
}

// A numpy array of rows x columns float32 values taking over v (a
// std::vector<float> or a std::unique_ptr<float[]>).
template <class Values>
py::array tarvexpy_array(Values&& v, int32_t dim_1, int32_t dim_2) {
  using Held = std::remove_cvref_t<Values>;
  // Moves the holder itself to the heap and not the values, so even a large image is not copied. v
  // must hold dim_1 * dim_2 values, which is not checked here. The data pointer is taken from the
  // new holder, because v is empty after the move.
  auto held = std::make_unique<Held>(std::move(v));
  const float* data = tarvexpy_values(*held);
  // The capsule's destructor deletes the holder once the last numpy array referring to it is gone.
  // held keeps ownership until the capsule exists, so an exception while it is created still frees
  // the values.
  py::capsule owner(held.get(),
                    [](void* p) { std::unique_ptr<Held> owned(static_cast<Held*>(p)); });
  held.release();  // the capsule owns it now
  // Passing owner as the base makes numpy refer to the memory; without a base pybind11 would copy
  // it. The shape is (rows, columns), hence dim_2 first, and the strides default to C order.
  return py::array_t<float>({static_cast<py::ssize_t>(dim_2), static_cast<py::ssize_t>(dim_1)},
                            data, owner);
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

using OptFloat = std::optional<float>;

// The geometry of an image as its header keys give it; absent values are
// None (the program then takes its defaults).
struct TarvexPyGeometry {
  // Index 0 is axis 1 and index 1 is axis 2, whereas the header blocks count axes from 1.
  OptFloat pixel_size[2], centre[2], offset[2], bin_size[2];
  OptFloat distance, wavelength;
  OptFloat rotations[3];
  std::optional<int32_t> orientation;
  std::optional<int32_t> projection;  // IO_NoPro, IO_ProSaxs or IO_ProWaxs
  OptFloat dummy, ddummy;
};

// One numeric key: its name and the value of g it gives.
struct TarvexPyKey {
  const char* key;
  // Returns a reference, so one table serves both directions: tarvexpy_from_header assigns through
  // it and tarvexpy_to_header reads through it. This is also why it takes a g that is not const.
  OptFloat& (*field)(TarvexPyGeometry& g);
};

// The member is a template argument, so each field gets a plain function whose address fits in the
// table; a lambda with captures would not convert to the function pointer.
template <OptFloat TarvexPyGeometry::*M>
OptFloat& tarvexpy_field(TarvexPyGeometry& g) {
  return g.*M;
}
// The same for one element of a pair: with offset and N = 1 it gives g.offset[1], the value of the
// key Offset_2.
template <OptFloat (TarvexPyGeometry::*M)[2], int N>
OptFloat& tarvexpy_field2(TarvexPyGeometry& g) {
  return (g.*M)[N];
}
// The rotations are an array of three, which does not match the pair type that tarvexpy_field2
// expects, so they have their own accessor.
template <int N>
OptFloat& tarvexpy_rotation(TarvexPyGeometry& g) {
  return g.rotations[N];
}

// The header keys of the geometry, in the order in which the framework
// writes them.
const TarvexPyKey TARVEXPY_KEYS[] = {
    {"Dummy", tarvexpy_field<&TarvexPyGeometry::dummy>},
    {"DDummy", tarvexpy_field<&TarvexPyGeometry::ddummy>},
    {"Offset_1", tarvexpy_field2<&TarvexPyGeometry::offset, 0>},
    {"Offset_2", tarvexpy_field2<&TarvexPyGeometry::offset, 1>},
    {"BSize_1", tarvexpy_field2<&TarvexPyGeometry::bin_size, 0>},
    {"BSize_2", tarvexpy_field2<&TarvexPyGeometry::bin_size, 1>},
    {"PSize_1", tarvexpy_field2<&TarvexPyGeometry::pixel_size, 0>},
    {"PSize_2", tarvexpy_field2<&TarvexPyGeometry::pixel_size, 1>},
    {"WaveLength", tarvexpy_field<&TarvexPyGeometry::wavelength>},
    {"Center_1", tarvexpy_field2<&TarvexPyGeometry::centre, 0>},
    {"Center_2", tarvexpy_field2<&TarvexPyGeometry::centre, 1>},
    {"SampleDistance", tarvexpy_field<&TarvexPyGeometry::distance>},
    {"DetectorRotation_1", tarvexpy_rotation<0>},
    {"DetectorRotation_2", tarvexpy_rotation<1>},
    {"DetectorRotation_3", tarvexpy_rotation<2>},
};
// These two keys stay outside the table because their values are not floats: one is an integer
// that may be written as an axis list, the other a word.
constexpr const char* TARVEXPY_KEY_ORIENTATION = "RasterOrientation";
constexpr const char* TARVEXPY_KEY_PROJECTION = "ProjectionType";

// An IO_float of a header block from an optional value (flag 1 when set).
void tarvexpy_put(IO_float& f, const OptFloat& v) {
  // An absent value leaves f untouched, so whatever flag the block was initialised with stays in
  // force.
  if (v) f = {*v, 1};
}
// The flag alone decides; a value of 0 with the flag set is a real 0 and not an absent one.
OptFloat tarvexpy_get(const IO_float& f) {
  return f.I ? OptFloat(f.V) : std::nullopt;
}

// The header block fields that a file with the keys of g gives.
void tarvexpy_geometry2header(const TarvexPyGeometry& g, ImgHeadBlk& h) {
  // The + 1 moves from the 0-based pairs here to the axis numbers of the header block: g.centre[0]
  // goes to h.Center[1].
  for (int n = 0; n < 2; n++) {
    tarvexpy_put(h.PixSiz[n + 1], g.pixel_size[n]);
    tarvexpy_put(h.Center[n + 1], g.centre[n]);
    tarvexpy_put(h.Offset[n + 1], g.offset[n]);
    tarvexpy_put(h.BinSiz[n + 1], g.bin_size[n]);
  }
  for (int n = 0; n < 3; n++) tarvexpy_put(h.DetRot[n + 1], g.rotations[n]);
  tarvexpy_put(h.SampleDistance, g.distance);
  tarvexpy_put(h.WaveLength, g.wavelength);
  tarvexpy_put(h.Dummy, g.dummy);
  tarvexpy_put(h.DDummy, g.ddummy);
  if (g.orientation) h.Orientation = {*g.orientation, 1};
  if (g.projection) h.Projection = {*g.projection, 1};
}

// The inverse of tarvexpy_geometry2header and to be kept in step with it: a field added to one
// needs its line in the other, or it is lost on the way in or out. tarvexpy_project_fn uses it to
// return the output geometry.
TarvexPyGeometry tarvexpy_header2geometry(const ImgHeadBlk& h) {
  TarvexPyGeometry g;
  for (int n = 0; n < 2; n++) {
    g.pixel_size[n] = tarvexpy_get(h.PixSiz[n + 1]);
    g.centre[n] = tarvexpy_get(h.Center[n + 1]);
    g.offset[n] = tarvexpy_get(h.Offset[n + 1]);
    g.bin_size[n] = tarvexpy_get(h.BinSiz[n + 1]);
  }
  for (int n = 0; n < 3; n++) g.rotations[n] = tarvexpy_get(h.DetRot[n + 1]);
  g.distance = tarvexpy_get(h.SampleDistance);
  g.wavelength = tarvexpy_get(h.WaveLength);
  g.dummy = tarvexpy_get(h.Dummy);
  g.ddummy = tarvexpy_get(h.DDummy);
  if (h.Orientation.I) g.orientation = h.Orientation.V;
  if (h.Projection.I) g.projection = h.Projection.V;
  return g;
}

// A header value as text: a str as it is, anything else through str().
std::string tarvexpy_text(const py::handle& v) {
  // str() lets callers put plain numbers in the dict: the value 0.1 becomes the text "0.1" and is
  // then parsed like a text read from a file.
  return py::isinstance<py::str>(v) ? v.cast<std::string>() : std::string(py::str(v));
}

// The geometry of the header keys of d, converted as the framework reads a
// header: numbers are expressions with units, the orientation a number or an
// axis list, the projection a word. A value that cannot be converted raises
// tarvex.Error (the status of the conversion, the key as message).
TarvexPyGeometry tarvexpy_from_header(const py::dict& d) {
  constexpr size_t nkeys = sizeof(TARVEXPY_KEYS) / sizeof(TARVEXPY_KEYS[0]);
  // The texts are copied out of the dict first, while the GIL is held, because the conversion
  // below runs without it and must not touch d. A missing key leaves its entry empty, which
  // differs from a key with an empty text.
  std::optional<std::string> text[nkeys], orientation, projection;
  for (size_t k = 0; k < nkeys; k++)
    if (d.contains(TARVEXPY_KEYS[k].key)) text[k] = tarvexpy_text(d[TARVEXPY_KEYS[k].key]);
  if (d.contains(TARVEXPY_KEY_ORIENTATION))
    orientation = tarvexpy_text(d[TARVEXPY_KEY_ORIENTATION]);
  if (d.contains(TARVEXPY_KEY_PROJECTION)) projection = tarvexpy_text(d[TARVEXPY_KEY_PROJECTION]);
  TarvexPyGeometry g;
  // The conversions report through the shared error context, so they need the lock as file access
  // does. On a failure tarvexpy_run throws, and a partly filled g is not returned.
  tarvexpy_run([&] {
    for (size_t k = 0; k < nkeys; k++) {
      if (!text[k]) continue;
      int errval = 0;
      const double v = num_str2double(text[k]->c_str(), nullptr, &errval);
      if (errval) {
        // As the reading of a header reports it: the library's conversion
        // error with the key.
        SetOrvaError(TARVEX_VERSION, "Geometry.from_header", TARVEXPY_KEYS[k].key);
        // The external error is added to the context that holds the key, and the returned status
        // makes tarvexpy_run collect both: the key first, then the conversion error's text.
        SetOrvaErrorExternal(NumberConversionFailed, ReportOrvaImageError);
        return static_cast<int>(ExternalErrorReport);
      }
      // Parsed in double precision and rounded once to the single precision that a Geometry holds.
      TARVEXPY_KEYS[k].field(g) = static_cast<float>(v);
    }
    if (orientation) {
      int status = Success;
      // Accepts both spellings of an orientation and reports through status; the key is recorded
      // afterwards, so that the error names it.
      const int32_t ori = orva_str2orientation(orientation->c_str(), status);
      if (status) {
        SetOrvaError(TARVEX_VERSION, "Geometry.from_header", TARVEXPY_KEY_ORIENTATION);
        return status;
      }
      g.orientation = ori;
    }
    // strtopro reports no status, so its result is stored as it is. The constructor and the
    // property are stricter, as they go through tarvexpy_projection.
    if (projection) g.projection = strtopro(projection->c_str());
    return static_cast<int>(Success);
  });
  return g;
}

// The geometry of a PONI calibration file, as -i<n>poni sets it: centre,
// distance, rotations, pixel sizes, the wavelength when the file gives one,
// the orientation when it names one. A file that cannot be used raises
// tarvex.Error (status Failed, the message names the file and the key).
TarvexPyGeometry tarvexpy_from_poni(const std::string& path) {
  // Offset, bin size, dummy, ddummy and projection are not set below, so they stay None in the
  // result.
  TarvexPyGeometry g;
  tarvexpy_run([&] {
    PoniGeometry pg;
    std::string message;
    int errval = PONI_SUCCESS;
    poni_read_geometry(path.c_str(), &pg, &message, &errval);
    // The reader explains itself in message, which becomes the message of the tarvex.Error; the
    // status is the general Failed.
    if (errval != PONI_SUCCESS) {
      SetOrvaError(TARVEX_VERSION, "Geometry.from_poni", message.c_str());
      return static_cast<int>(Failed);
    }
    // The reader works in double precision; the values are rounded here to the single precision of
    // a header.
    g.centre[0] = static_cast<float>(pg.center_1);
    g.centre[1] = static_cast<float>(pg.center_2);
    g.pixel_size[0] = static_cast<float>(pg.psize_1);
    g.pixel_size[1] = static_cast<float>(pg.psize_2);
    g.rotations[0] = static_cast<float>(pg.rotation_1);
    g.rotations[1] = static_cast<float>(pg.rotation_2);
    g.rotations[2] = static_cast<float>(pg.rotation_3);
    g.distance = static_cast<float>(pg.sample_distance);
    // A wavelength of 0 or less counts as absent and stays None, so the program's default applies
    // instead of an impossible value.
    if (pg.wavelength > 0.0) g.wavelength = static_cast<float>(pg.wavelength);
    if (pg.has_orientation) g.orientation = pg.orientation;
    return static_cast<int>(Success);
  });
  return g;
}

// The header keys of g (numbers with 9 significant digits: read back, they
// give the same single-precision values).
py::dict tarvexpy_to_header(TarvexPyGeometry g) {
  // g is taken by value because the accessors of the table need an object they may modify, while
  // callers pass constant ones.
  py::dict d;
  char text[64];
  for (const TarvexPyKey& k : TARVEXPY_KEYS) {
    const OptFloat& v = k.field(g);
    if (!v) continue;
    // The single-precision 0.1 gives "0.100000001", which reads back as the same float; "%g" with
    // its default 6 digits would lose bits. The longest texts, such as "-1.17549435e-38", have 15
    // characters and fit the buffer easily.
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(*v));
    d[k.key] = text;
  }
  // The orientation is written as its number, not as an axis list; tarvexpy_from_header accepts
  // both.
  if (g.orientation) d[TARVEXPY_KEY_ORIENTATION] = std::to_string(*g.orientation);
  if (g.projection) d[TARVEXPY_KEY_PROJECTION] = protostr(*g.projection);
  return d;
}

// A geometry value: None or a finite number (the header reader gives nothing
// else).
OptFloat tarvexpy_value(const py::handle& v, const char* name) {
  if (v.is_none()) return std::nullopt;
  const double d = v.cast<double>();
  const float f = static_cast<float>(d);
  // Tested after the narrowing on purpose: 1e39 is a finite double but becomes infinity as a
  // float, and is refused here like a NaN.
  if (!std::isfinite(f))
    throw py::value_error(std::string(name) + " must be a finite single-precision number");
  return f;
}

// A pair or triple of optional values from Python: None, or a sequence of
// numbers or Nones of length n.
template <size_t N>
void tarvexpy_set_axes(OptFloat (&dest)[N], const py::object& v, const char* name) {
  // None clears the whole group. N is deduced from the member, 2 for the pairs and 3 for the
  // rotations, so the length check follows the field.
  if (v.is_none()) {
    for (OptFloat& d : dest) d.reset();
    return;
  }
  if (!py::isinstance<py::sequence>(v) || py::len(v) != N)
    throw py::type_error(std::string(name) + " must be None or a sequence of " + std::to_string(N) +
                         " numbers");
  py::sequence s = v.cast<py::sequence>();
  // An element may itself be None, so one axis can be set while the other is left to the program's
  // default.
  for (size_t n = 0; n < N; n++) dest[n] = tarvexpy_value(s[n], name);
}

template <size_t N>
py::object tarvexpy_get_axes(const OptFloat (&src)[N]) {
  // A group without values reads as None, not as (None, None); with just the first value set the
  // result is like (0.5, None). Both forms are accepted by tarvexpy_set_axes, so what is read can
  // be assigned back.
  bool any = false;
  for (const OptFloat& s : src) any |= s.has_value();
  if (!any) return py::none();
  py::tuple t(N);
  for (size_t n = 0; n < N; n++) t[n] = src[n] ? py::object(py::float_(*src[n])) : py::none();
  return t;
}

int32_t tarvexpy_projection(const py::object& v) {
  const std::string text = v.cast<std::string>();
  const int32_t p = strtopro(text.c_str());
  // The test is on the number and not on the text, so the spellings that strtopro maps to these
  // two are accepted, and other results are refused.
  if (p != IO_ProSaxs && p != IO_ProWaxs)
    throw py::value_error("projection must be \"Saxs\" or \"Waxs\", not \"" + text + "\"");
  return p;
}

// ---------------------------------------------------------------------------
// read and write
// ---------------------------------------------------------------------------

// Records a data-file call's error value; the status to return.
int tarvexpy_library(int ErrorValue, int libstatus) {
  // The error value is recorded on success as well; libstatus alone decides what is returned.
  // Callers pass the result straight on, so that tarvexpy_failure can find the library's text.
  SetOrvaErrorExternal(ErrorValue, ReportOrvaImageError);
  return libstatus ? ExternalErrorReport : Success;
}

struct TarvexPyRead {
  // These dimensions hold for both arrays: tarvexpy_read refuses variances of another size.
  int32_t dim_1 = 0, dim_2 = 0;
  std::vector<float> data, var;
  // Separate from the status, because a file without variances is a normal result and reaches
  // Python as None.
  bool has_var = false;
  std::vector<std::pair<std::string, std::string>> header;
};

// Opens path for reading as the framework opens an input (FileNotFound for
// a missing file). Returns the stream or -1 with status.
int tarvexpy_open(const std::string& path, const char* mode, const char* routine, int& status) {
  // Sets routine and path before the library is called, so the context already names them if a
  // later step fails; the library's text is then appended to the path.
  SetOrvaError(TARVEX_VERSION, routine, path.c_str());
  // The existence check applies to "read" alone. Mode "any" is the one tarvexpy_write uses, where
  // a missing file is no error.
  if (std::string(mode) == "read" && access(path.c_str(), F_OK) != 0) {
    status = FileNotFound;
    return -1;
  }
  int ErrorValue = 0, libstatus = 0;
  const int stream = olm_open_data_file(path.c_str(), mode, &ErrorValue, &libstatus);
  status = tarvexpy_library(ErrorValue, libstatus);
  // On failure -1 is returned, which tarvexpy_close ignores.
  return status ? -1 : stream;
}

// Closes the stream; a failure is reported unless one came first.
void tarvexpy_close(int stream, int& status) {
  // Makes the call harmless for a stream that was not opened.
  if (stream < 0) return;
  int ErrorValue = 0, libstatus = 0;
  olm_close_data_file(stream, &ErrorValue, &libstatus);
  // After an earlier failure the result of closing is dropped, since recording it would replace
  // the external error that explains the real cause. After success, a failed close makes the whole
  // operation fail.
  if (status == Success) status = tarvexpy_library(ErrorValue, libstatus);
}

// Reads the array of chain `chain` of image `image` as float32.
int tarvexpy_read_chain(int stream, int32_t image, int chain, std::vector<float>& out,
                        int32_t& dim_1, int32_t& dim_2) {
  int ErrorValue = 0, libstatus = 0;
  // dim[0] is the number of axes; dim[1] and dim[2] receive the columns and rows. The code below
  // reads dim itself, so it counts on the call filling this array in place.
  int32_t dim[3] = {2, 0, 0};
  int32_t* pdim = dim;
  size_t size = 0;
  olm_read_data_dimension(stream, image, chain, &pdim, &size, &ErrorValue, &libstatus);
  if (int status = tarvexpy_library(ErrorValue, libstatus)) return status;
  // Has to come before the casts to size_t: a negative dimension would turn into a huge size
  // there.
  if (dim[1] <= 0 || dim[2] <= 0) {
    SetOrvaErrorMessage("image without pixels");
    return SizeMismatch;
  }
  // The product is formed in size_t, so it does not overflow 32 bits. For 2048 x 1024 pixels there
  // are 2097152 values, and size below is 8388608 bytes.
  out.assign(static_cast<size_t>(dim[1]) * static_cast<size_t>(dim[2]), 0.0f);
  size = out.size() * sizeof(float);
  void* data = out.data();
  // Asks for the values as floats whatever type the file stores, written into the vector allocated
  // above.
  olm_read_data(stream, image, chain, &pdim, &size, &data, OLM_MT_FLOAT, &ErrorValue, &libstatus);
  if (int status = tarvexpy_library(ErrorValue, libstatus)) return status;
  // The caller's dimensions change on success alone, so they match the contents of out.
  dim_1 = dim[1];
  dim_2 = dim[2];
  return Success;
}

// The header keys of image `image` and then those of the general header that
// the image does not hold (a key missing in a block is looked up there).
int tarvexpy_read_keys(int stream, int32_t image,
                       std::vector<std::pair<std::string, std::string>>& header) {
  int ErrorValue = 0, libstatus = 0;
  std::vector<std::string> keys, general;
  // Chain 1 holds the image; its own keys come first and keep their order.
  olm_header_keys(stream, image, 1, keys, &ErrorValue, &libstatus);
  if (int status = tarvexpy_library(ErrorValue, libstatus)) return status;
  // A file without a general header has no chain 0: then there is nothing more.
  if (olm_test_header(stream, 0, 0, &ErrorValue, &libstatus) && !libstatus)
    olm_header_keys(stream, 0, 0, general, &ErrorValue, &libstatus);
  // A key present in both blocks is listed once, so the image's value wins over the general one.
  // Keys of the general header that start with "OLM_" are left out; rfind from position 0 is a
  // test for that prefix.
  for (const std::string& key : general)
    if (std::find(keys.begin(), keys.end(), key) == keys.end() && key.rfind("OLM_", 0) != 0)
      keys.push_back(key);
  for (const std::string& key : keys) {
    const char* value = nullptr;
    // Keys taken from the general header are asked for at the image too, relying on the lookup
    // described above the function. The text is copied into the vector before the next library
    // call, and a null value becomes an empty string.
    olm_read_header_string(stream, image, 1, key.c_str(), &value, &ErrorValue, &libstatus);
    if (int status = tarvexpy_library(ErrorValue, libstatus)) return status;
    header.emplace_back(key, value ? value : "");
  }
  return Success;
}

// Steps run while status is Success, and there is no return between opening and closing, so the
// stream is closed after a failed step too. The caller must hold the lock, which tarvexpy_read_fn
// gets from tarvexpy_run.
int tarvexpy_read(const std::string& path, int32_t image, bool variances, TarvexPyRead& r) {
  int status = Success;
  const int stream = tarvexpy_open(path, "read", "read", status);
  if (status) return status;
  status = tarvexpy_read_chain(stream, image, 1, r.data, r.dim_1, r.dim_2);
  if (status == Success) status = tarvexpy_read_keys(stream, image, r.header);
  if (status == Success && variances) {
    int ErrorValue = 0, libstatus = 0;
    // Chain -1 holds the variances. Its absence is not an error: has_var stays false and r.var
    // empty.
    r.has_var = olm_test_header(stream, image, -1, &ErrorValue, &libstatus) != 0;
    status = tarvexpy_library(ErrorValue, libstatus);
    int32_t vdim_1 = 0, vdim_2 = 0;
    if (status == Success && r.has_var) {
      status = tarvexpy_read_chain(stream, image, -1, r.var, vdim_1, vdim_2);
      // tarvexpy_read_fn shapes both arrays with the dimensions of the data, so a smaller variance
      // array would let numpy read past its end.
      if (status == Success && (vdim_1 != r.dim_1 || vdim_2 != r.dim_2)) {
        SetOrvaErrorMessage("variance array of other dimensions");
        status = Failed;
      }
    }
  }
  tarvexpy_close(stream, status);
  return status;
}

// A file name as the library takes it (a C string).
void tarvexpy_check_path(const std::string& path) {
  // c_str() hands over the text up to the first NUL, so a name like "a", NUL, "b" would silently
  // open the file "a".
  if (path.find('\0') != std::string::npos)
    throw py::value_error("path must not contain a NUL character");
}

py::object tarvexpy_read_fn(const std::string& path, int32_t image, bool variances) {
  tarvexpy_check_path(path);
  TarvexPyRead r;
  tarvexpy_run([&] { return tarvexpy_read(path, image, variances, r); });
  py::dict header;
  // The Python objects are built after tarvexpy_run has returned, because they need the GIL.
  for (auto& kv : r.header) header[py::str(kv.first)] = py::str(kv.second);
  py::array data = tarvexpy_array(std::move(r.data), r.dim_1, r.dim_2);
  if (!variances) return py::make_tuple(data, header);
  // Both branches are converted to py::object since the conditional needs one common type. The
  // length of the tuple depends on the argument and not on the file, so callers can unpack three
  // values even when there are no variances.
  py::object var = r.has_var ? py::object(tarvexpy_array(std::move(r.var), r.dim_1, r.dim_2))
                             : py::object(py::none());
  return py::make_tuple(data, var, header);
}

// Keys the data-file library writes itself with the array.
bool tarvexpy_library_key(const std::string& key) {
  static const char* const keys[] = {"Dim_1",
                                     "Dim_2",
                                     "Dim_3",
                                     "DataType",
                                     "ByteOrder",
                                     "Compression",
                                     "DataValueOffset",
                                     "DataRasterConfiguration",
                                     "Size",
                                     "Image",
                                     "Dim",
                                     "HeaderID"};
  // A header taken from one image may describe the storage of that image. Passed on with another
  // array, such keys would contradict what the library writes, so tarvexpy_write skips them. The
  // match is exact and case-sensitive, apart from the two prefixes.
  if (key.rfind("OLM_", 0) == 0 || key.rfind("EDF_", 0) == 0) return true;
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

// The order is: test for an existing image, header lines, data, then variances. As in
// tarvexpy_read, a failed step skips those after it but still reaches the close.
int tarvexpy_write(const std::string& path, const TarvexPyImage& data, const TarvexPyImage* var,
                   const std::vector<std::pair<std::string, std::string>>& header, int32_t image) {
  int status = Success;
  const int stream = tarvexpy_open(path, "any", "write", status);
  if (status) return status;
  int ErrorValue = 0, libstatus = 0;
  // As the program's output: an image already in the file is not overwritten.
  const int exists = olm_test_header(stream, image, 1, &ErrorValue, &libstatus);
  // The outcome of the test call is checked before its answer is used; a failed test must not be
  // taken as "no such image".
  status = tarvexpy_library(ErrorValue, libstatus);
  if (status == Success && exists) {
    SetOrvaErrorMessage(path.c_str());
    status = ImageProtected;
  }
  for (const auto& kv : header) {
    // Also covers a status set before the loop, so nothing is written to a protected image.
    if (status) break;
    if (tarvexpy_library_key(kv.first)) continue;
    olm_write_header_line(stream, image, 1, kv.first.c_str(), kv.second.c_str(), &ErrorValue,
                          &libstatus);
    status = tarvexpy_library(ErrorValue, libstatus);
    if (status) {
      // Replaces the path in the message with the key, so the error tells which header line was
      // refused.
      SetOrvaErrorMessage(kv.first.c_str());
      break;
    }
  }
  // The first entry is the number of axes, then columns and rows. The variances use it too, which
  // holds because tarvexpy_write_fn has compared the shapes.
  const int32_t dim[3] = {2, data.dim_1, data.dim_2};
  if (status == Success) {
    olm_write_data(stream, image, 1, dim, data.data(), OLM_MT_FLOAT, &ErrorValue, &libstatus);
    status = tarvexpy_library(ErrorValue, libstatus);
  }
  if (status == Success && var) {
    // A variance cannot be negative, so -1 can mark pixels without one. The key goes into the
    // variance chain, independent of the dummy in the image's own header.
    olm_write_header_line(stream, image, -1, "Dummy", "-1", &ErrorValue, &libstatus);
    status = tarvexpy_library(ErrorValue, libstatus);
    if (status == Success) {
      olm_write_data(stream, image, -1, dim, var->data(), OLM_MT_FLOAT, &ErrorValue, &libstatus);
      status = tarvexpy_library(ErrorValue, libstatus);
    }
  }
  tarvexpy_close(stream, status);
  return status;
}

// The header of write: a dict of keys (values through str()), a Geometry
// (its keys), or None.
std::vector<std::pair<std::string, std::string>> tarvexpy_header_items(const py::object& header) {
  // Plain string copies of the header, made with the GIL so that tarvexpy_write can run without
  // it.
  std::vector<std::pair<std::string, std::string>> items;
  if (header.is_none()) return items;
  py::dict d;
  // A Geometry goes through tarvexpy_to_header, so both kinds of header take the same path from
  // here and a Geometry contributes its set values alone.
  if (py::isinstance<TarvexPyGeometry>(header))
    d = tarvexpy_to_header(header.cast<TarvexPyGeometry>());
  else if (py::isinstance<py::dict>(header))
    d = header.cast<py::dict>();
  else
    throw py::type_error("header must be None, a dict or a tarvex.Geometry");
  for (auto kv : d) items.emplace_back(tarvexpy_text(kv.first), tarvexpy_text(kv.second));
  return items;
}

void tarvexpy_write_fn(const std::string& path, const py::object& data, const py::object& header,
                       const py::object& variances, int32_t image) {
  tarvexpy_check_path(path);
  // Arrays, shapes and header are checked before the file is opened, so a wrong argument leaves
  // the disk untouched.
  const TarvexPyImage img = tarvexpy_image(data, "data");
  std::optional<TarvexPyImage> var;
  if (!variances.is_none()) {
    var = tarvexpy_image(variances, "variances");
    if (var->dim_1 != img.dim_1 || var->dim_2 != img.dim_2)
      throw py::value_error("variances must have the shape of data");
  }
  const auto items = tarvexpy_header_items(header);
  // The pointers into img and var stay good because tarvexpy_run returns after the body is done,
  // while both are still in scope.
  tarvexpy_run([&] { return tarvexpy_write(path, img, var ? &*var : nullptr, items, image); });
}

// ---------------------------------------------------------------------------
// project and coordinates
// ---------------------------------------------------------------------------

// An expression text that the expression reader turns into exactly v.
std::string tarvexpy_number(double v) {
  // printf would give "inf" or "nan", which are not number texts, so such values are stopped here
  // with a ValueError.
  if (!std::isfinite(v)) throw py::value_error("geometry values must be finite numbers");
  char text[64];
  // 17 significant digits identify a double exactly. A single-precision 0.1 from a Geometry is
  // widened without change and becomes "0.10000000149011612", so the option keeps the float's own
  // value.
  std::snprintf(text, sizeof(text), "%.17g", v);
  return text;
}

// (columns, rows) of a shape (rows, columns) of 1 to INT32_MAX each.
std::pair<int32_t, int32_t> tarvexpy_shape(const py::object& shape, const char* name) {
  if (!py::isinstance<py::sequence>(shape) || py::len(shape) != 2)
    throw py::type_error(std::string(name) + " must be (rows, columns)");
  py::sequence s = shape.cast<py::sequence>();
  // Read as 64-bit integers so that a value such as 3000000000 reaches the range check instead of
  // failing in the conversion to 32 bits.
  const long long rows = s[0].cast<long long>(), cols = s[1].cast<long long>();
  if (rows < 1 || cols < 1 || rows > INT32_MAX || cols > INT32_MAX)
    throw py::value_error(std::string(name) + " must have 1 to 2147483647 rows and columns");
  // The order is swapped here: the shape (3, 5) returns {5, 3}, matching the order axis 1, axis 2.
  return {static_cast<int32_t>(cols), static_cast<int32_t>(rows)};
}

// The output options of project: the set values of out_geometry, then
// pixel_size and centre, shape (rows, columns) and the output dummy.
TarvexArrayOutput tarvexpy_output(const py::object& shape, const py::object& out_geometry,
                                  const py::object& pixel_size, const py::object& centre,
                                  const py::object& dummy) {
  // Values are stored as texts where the program takes expressions; what is not set keeps the
  // default of the structure.
  TarvexArrayOutput o;
  if (!out_geometry.is_none()) {
    if (!py::isinstance<TarvexPyGeometry>(out_geometry))
      throw py::type_error("out_geometry must be None or a tarvex.Geometry");
    // Offset, bin_size, dummy and ddummy of out_geometry are not read; the output dummy comes from
    // its own argument.
    const TarvexPyGeometry g = out_geometry.cast<TarvexPyGeometry>();
    for (int n = 0; n < 2; n++) {
      if (g.pixel_size[n]) o.pixsiz[n + 1] = tarvexpy_number(*g.pixel_size[n]);
      if (g.centre[n]) o.center[n + 1] = tarvexpy_number(*g.centre[n]);
    }
    if (g.distance) o.distance = tarvexpy_number(*g.distance);
    if (g.wavelength) o.wavelength = tarvexpy_number(*g.wavelength);
    for (int n = 0; n < 3; n++)
      if (g.rotations[n]) o.rotation[n + 1] = tarvexpy_number(*g.rotations[n]);
    if (g.orientation) o.orientation = std::to_string(*g.orientation);
    // IO_NoPro names no projection to aim for, so it is treated like an absent value.
    if (g.projection && *g.projection != IO_NoPro) o.projection = *g.projection;
  }
  // Runs after out_geometry, so explicit pairs win, and a None inside a pair keeps the earlier
  // value. With out_geometry.centre = (10, 20) and centre = (None, 30) the result is 10 for axis 1
  // and 30 for axis 2. dest is indexed from 1.
  const auto pair = [](const py::object& v, std::string* dest, const char* name) {
    if (v.is_none()) return;
    if (!py::isinstance<py::sequence>(v) || py::len(v) != 2)
      throw py::type_error(std::string(name) + " must be None or a pair of numbers");
    py::sequence s = v.cast<py::sequence>();
    for (int n = 0; n < 2; n++)
      if (!s[n].is_none()) dest[n + 1] = tarvexpy_number(s[n].cast<double>());
  };
  // A text here is a mode word, which tarvexpy_options checks and handles. It must not reach pair,
  // which would take the str for a sequence of the wrong length.
  if (!py::isinstance<py::str>(pixel_size)) pair(pixel_size, o.pixsiz, "pixel_size");
  if (!py::isinstance<py::str>(centre)) pair(centre, o.center, "centre");
  if (!shape.is_none()) {
    const auto [cols, rows] = tarvexpy_shape(shape, "shape");
    o.dim[1] = std::to_string(cols);
    o.dim[2] = std::to_string(rows);
  }
  // With None the option stays unset, which leaves the choice of the dummy to the projection.
  if (!dummy.is_none()) o.dummy = tarvexpy_number(dummy.cast<double>());
  return o;
}

// The option values of the projection: pdef and cdef, symmetry, its rotations (rad), the
// thread count (None: as TARVEX_THREADS gives it) and the map switch
// (TARVEX_MAP). A bad count or switch raises tarvex.Error as the program
// fails for them.
TarvexOptions tarvexpy_options(const py::object& pixel_size, const py::object& centre,
                               int32_t symmetry, const py::object& rotations,
                               const py::object& threads) {
  // Starts from the defaults of the program, so the lines below change just what the arguments ask
  // for.
  TarvexOptions opt;
  // pixel_size "range": +pdef; centre "input": -cdef.
  if (py::isinstance<py::str>(pixel_size)) {
    // Other words are refused rather than ignored, so a misspelt mode does not quietly give the
    // default geometry.
    if (pixel_size.cast<std::string>() != "range")
      throw py::value_error("pixel_size must be None, a pair of numbers (m) or \"range\"");
    opt.pdef = 1;
  }
  if (py::isinstance<py::str>(centre)) {
    if (centre.cast<std::string>() != "input")
      throw py::value_error("centre must be None, a pair of numbers (pixels) or \"input\"");
    opt.cdef = 0;
  }
  // Passed on without a check here.
  opt.styp = symmetry;
  if (!py::isinstance<py::sequence>(rotations) || py::len(rotations) != 3)
    throw py::type_error("symmetry_rotations must be a sequence of 3 numbers (rad)");
  py::sequence r = rotations.cast<py::sequence>();
  // Single precision, as the program's float options give them.
  opt.sro1 = r[0].cast<float>();
  opt.sro2 = r[1].cast<float>();
  opt.sro3 = r[2].cast<float>();
  // Tested after the conversion to float, so the check applies to the values the projection really
  // gets.
  if (!std::isfinite(opt.sro1) || !std::isfinite(opt.sro2) || !std::isfinite(opt.sro3))
    throw py::value_error("symmetry_rotations must be finite numbers");
  std::string count;
  // Converted while the GIL is held, and declared outside the lambda so that its characters live
  // through the call. Going through text gives the argument the same parser and limits as the
  // environment variable.
  if (!threads.is_none()) count = std::to_string(threads.cast<long long>());
  tarvexpy_run([&] {
    int status = Success;
    SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
    // getenv returns null when the variable is not set; tarvex_threads is given that null when
    // threads is None as well.
    const char* env = std::getenv(TARVEX_THREADS_VARIABLE);
    opt.threads = tarvex_threads(threads.is_none() ? env : count.c_str(), status);
    if (status) return status;
    // The map switch comes from the environment alone; there is no argument for it. Its status
    // ends the function, so a bad switch raises as a bad thread count does.
    opt.map = tarvex_map_switch(std::getenv(TARVEX_MAP_VARIABLE), status);
    return status;
  });
  return opt;
}

// The input block of an image of dim_1 x dim_2 pixels with geometry g.
void tarvexpy_input(ImgHeadBlk ihb[2], const TarvexPyGeometry& g, int32_t dim_1, int32_t dim_2) {
  // Both blocks are initialised although the input fills block 1 alone: block 0 receives the
  // output geometry from the projection and is read back afterwards.
  init_header_block(ihb, 0);
  init_header_block(ihb, 1);
  ImgHeadBlk& in = ihb[1];
  in.Dim[0] = 2;
  in.Dim[1] = dim_1;
  in.Dim[2] = dim_2;
  tarvexpy_geometry2header(g, in);
}

py::tuple tarvexpy_project_fn(const py::object& data, const TarvexPyGeometry& geometry,
                              const py::object& variances, const py::object& shape,
                              const py::object& out_geometry, const py::object& pixel_size,
                              const py::object& centre, const py::object& dummy, int32_t symmetry,
                              const py::object& symmetry_rotations, const py::object& threads) {
  TarvexPyImage img = tarvexpy_image(data, "data");
  std::optional<TarvexPyImage> var;
  if (!variances.is_none()) {
    var = tarvexpy_image(variances, "variances");
    if (var->dim_1 != img.dim_1 || var->dim_2 != img.dim_2)
      throw py::value_error("variances must have the shape of data");
  }
  TarvexArrayOutput o = tarvexpy_output(shape, out_geometry, pixel_size, centre, dummy);
  // Tells the projection whether a variance array is wanted, and has to agree with input.var
  // below.
  o.variances = var.has_value();
  // This call takes and releases the lock on its own, so it has to stay outside the tarvexpy_run
  // below.
  const TarvexOptions opt =
      tarvexpy_options(pixel_size, centre, symmetry, symmetry_rotations, threads);
  ImgHeadBlk ihb[2];
  tarvexpy_input(ihb, geometry, img.dim_1, img.dim_2);
  // The float32 arrays (the caller's own, or numpy's converted copies) are
  // read in place.
  TarvexArrayInput input;
  // Borrowed pointers: img and var own the memory and have to outlive the run.
  input.data = img.data();
  if (var) input.var = var->data();
  TarvexArrayResult result;
  tarvexpy_run([&] {
    int status = Success;
    tarvex_array_project(ihb, o, opt, input, result, status);
    return status;
  });
  // Block 0 now describes the output. Its dimensions, which may differ from the input's, shape the
  // new arrays.
  const ImgHeadBlk& out = ihb[0];
  const TarvexPyGeometry og = tarvexpy_header2geometry(out);
  py::object ovar = py::none();
  // The result's buffers are handed to numpy without a copy, which leaves the result empty.
  if (result.var) ovar = tarvexpy_array(std::move(result.var), out.Dim[1], out.Dim[2]);
  py::array odata = tarvexpy_array(std::move(result.data), out.Dim[1], out.Dim[2]);
  return py::make_tuple(odata, ovar, og);
}

py::tuple tarvexpy_coordinates_fn(const TarvexPyGeometry& geometry, const py::object& shape,
                                  const py::object& out_shape, const py::object& out_geometry,
                                  const py::object& pixel_size, const py::object& centre,
                                  int32_t symmetry, const py::object& symmetry_rotations,
                                  const py::object& threads) {
  const auto [dim_1, dim_2] = tarvexpy_shape(shape, "shape");
  // The dummy is passed as None because displacements do not involve output pixel values.
  const TarvexArrayOutput o =
      tarvexpy_output(out_shape, out_geometry, pixel_size, centre, py::none());
  const TarvexOptions opt =
      tarvexpy_options(pixel_size, centre, symmetry, symmetry_rotations, threads);
  ImgHeadBlk ihb[2];
  tarvexpy_input(ihb, geometry, dim_1, dim_2);
  std::vector<float> dx, dy;
  tarvexpy_run([&] {
    int status = Success;
    tarvex_array_displacements(ihb, o, opt, dx, dy, status);
    return status;
  });
  // Shaped with the input's dimensions and not with those of out_shape: there is one displacement
  // for each input pixel.
  return py::make_tuple(tarvexpy_array(std::move(dx), dim_1, dim_2),
                        tarvexpy_array(std::move(dy), dim_1, dim_2));
}

// ---------------------------------------------------------------------------
// Docstrings
// ---------------------------------------------------------------------------

constexpr const char* DOC_MODULE =
    R"(tarvex: re-projection of flat-detector X-ray scattering images onto the
Ewald sphere, on numpy arrays.

Arrays are 2-D float32, indexed [row, column]: columns are axis 1 (Dim_1,
fastest in memory), rows axis 2 (Dim_2), row 0 the first row of the file.
Failures of the library raise tarvex.Error.)";

constexpr const char* DOC_READ = R"(read(path, image=1, variances=False)

Reads image `image` of a data file (OLM, HDF5/NeXus, TIFF or BSL, told apart
by their contents) as the program reads an input: the stored array converted
to float32. Returns (data, header), or with variances=True (data, variances,
header) where variances is None when the file holds none. header is a dict of
the image's header keys and their texts (tarvex.Geometry.from_header turns it
into a geometry).

Raises tarvex.Error: FileNotFound (no such file), ExternalErrorReport (the
data-file library's error: not a readable file, no such image, ...).)";

constexpr const char* DOC_WRITE = R"(write(path, data, header=None, variances=None, image=1)

Writes data (2-D, converted to float32) as image `image` of an OLM file
through the data-file library, as the program writes its output: the header
keys of `header` (a dict, values through str(), or a tarvex.Geometry), the
array, and the variances (same shape) in the variance chain. A file that
exists gets the image added; an image it holds already is not overwritten
(ImageProtected, as the program refuses it). Keys the library writes itself
(Dim_1, Dim_2, DataType, ByteOrder, Compression, ...) are left out of header.

Raises tarvex.Error (ImageProtected; ExternalErrorReport: the library's error), TypeError for
an array that is not real numbers, ValueError for a shape other than 2-D.)";

constexpr const char* DOC_PROJECT =
    R"(project(data, geometry, variances=None, shape=None, out_geometry=None,
        pixel_size=None, centre=None, dummy=-1, symmetry=0,
        symmetry_rotations=(0, 0, 0), threads=None)

The projection of the program on one image: data (2-D) with the input
geometry `geometry` (a tarvex.Geometry, as the input header gives it) is
re-projected onto the Ewald sphere. Returns (output, output_variances,
output_geometry); output_variances is None unless variances (the input
variances, same shape) are given.

Output: shape (rows, columns; default the input's), out_geometry (its set
values act as output options: -opix, -ocen, -odis, -owvl, -orot, -oori,
-opro), pixel_size (m, -opix; default the input's; "range": chosen so that the
projected input fills the output, +pdef) and centre (pixels, -ocen; default:
the projected input centred, as the program's cdef; "input": the input's
centre kept, -cdef), dummy (the output dummy, <odum>; None: the input's), symmetry and symmetry_rotations (-styp, -sro1..3, rad),
threads (default: TARVEX_THREADS, else every core). The bits do not depend on
the thread count. Runs without the GIL. float32 C-contiguous arrays are read
in place (not copied, never changed), others are converted first; the output
arrays are new and filled by the worker threads.

Raises tarvex.Error: Failed ("The image will not be transformed ..." for an
input that is already a Waxs projection; a failed range or default geometry;
a thread count outside 1 to 256), InvalidOrientation, NotEnoughMemoryAvailable,
an expression status for values the program refuses. TypeError / ValueError
for arrays that are not 2-D real numbers.)";

constexpr const char* DOC_COORDINATES =
    R"(coordinates(geometry, shape, out_shape=None, out_geometry=None, pixel_size=None,
            centre=None, symmetry=0, symmetry_rotations=(0, 0, 0), threads=None)

Where every pixel of an input of `shape` (rows, columns) with `geometry` lands
in the output that project() makes with the same keywords (out_shape is
project's shape): (dx, dy), two float32 arrays of the input's shape holding
what the program's displacement files (+xy) hold: the distance from the
pixel's own array position to its output position, in output pixels along
axis 1 (columns) and axis 2 (rows); 0 where the transform fails. The output
column of pixel [i_2, i_1] is i_1 + dx[i_2, i_1], its row i_2 + dy[i_2, i_1].
Raises as project().)";

constexpr const char* DOC_GEOMETRY =
    R"(The geometry of an image as its header keys give it. Every value is None
when absent (the program then takes its default) and is held in single
precision as in a header:

  pixel_size  (PSize_1, PSize_2), m          centre (Center_1, Center_2), pixels
  offset      (Offset_1, Offset_2), pixels   bin_size (BSize_1, BSize_2)
  distance    SampleDistance, m              wavelength WaveLength, m
  rotations   (DetectorRotation_1..3), rad   orientation RasterOrientation (1..16)
  projection  ProjectionType, "Saxs" or "Waxs"
  dummy, ddummy  Dummy, DDummy (pixels equal to the dummy hold no data)

Geometry(**values), Geometry.from_header(dict), geometry.to_header().)";

}  // namespace

PYBIND11_MODULE(tarvex, m) {
  m.doc() = DOC_MODULE;

  // The class statement runs with scope as its local names, so Error ends up there and not among
  // the globals of the code that imports the module.
  py::dict scope;
  py::exec(R"PY(
class Error(Exception):
    """A failure of tarvex: status (number), status_text, and the error
    context's module, routine and message."""

    def __init__(self, status, status_text, module, routine, message):
        super().__init__(status, status_text, module, routine, message)
        self.status = status
        self.status_text = status_text
        self.module = module
        self.routine = routine
        self.message = message

    def __str__(self):
        where = ", ".join(p for p in (self.module, self.routine) if p)
        text = f"status {self.status} ({self.status_text})"
        if where:
            text += f" in {where}"
        if self.message:
            text += f": {self.message}"
        return text
)PY",
           py::globals(), scope);
  // The class is written in Python because it needs attributes and its own __str__. It hands its
  // five arguments to Exception as well, so they are kept in args.
  py::object error = scope["Error"];
  // A class body takes its module name from the globals it runs in, which belong to the importer
  // here. Set to "tarvex", the name shows correctly in tracebacks and leads back to the class.
  error.attr("__module__") = "tarvex";
  m.attr("Error") = error;
  // The handle does not own a reference, so one is added on purpose and not given back; the class
  // then stays alive even if the module attribute is deleted.
  tarvexpy_error_type() = error.inc_ref();

  // Registered before the functions below, so that their generated signatures can show the Python
  // name of the type.
  py::class_<TarvexPyGeometry> geo(m, "Geometry", DOC_GEOMETRY);
  geo.def(
      py::init([](const py::object& pixel_size, const py::object& centre, const py::object& offset,
                  const py::object& bin_size, const py::object& distance,
                  const py::object& wavelength, const py::object& rotations,
                  std::optional<int32_t> orientation, const py::object& projection,
                  const py::object& dummy, const py::object& ddummy) {
        // Uses the same helpers as the property setters, so a value refused on assignment is
        // refused in the constructor too.
        TarvexPyGeometry g;
        tarvexpy_set_axes(g.pixel_size, pixel_size, "pixel_size");
        tarvexpy_set_axes(g.centre, centre, "centre");
        tarvexpy_set_axes(g.offset, offset, "offset");
        tarvexpy_set_axes(g.bin_size, bin_size, "bin_size");
        tarvexpy_set_axes(g.rotations, rotations, "rotations");
        g.distance = tarvexpy_value(distance, "distance");
        g.wavelength = tarvexpy_value(wavelength, "wavelength");
        // Stored as given; the range is not checked at this point.
        g.orientation = orientation;
        if (!projection.is_none()) g.projection = tarvexpy_projection(projection);
        g.dummy = tarvexpy_value(dummy, "dummy");
        g.ddummy = tarvexpy_value(ddummy, "ddummy");
        return g;
      }),
      py::kw_only(), py::arg("pixel_size") = py::none(), py::arg("centre") = py::none(),
      py::arg("offset") = py::none(), py::arg("bin_size") = py::none(),
      py::arg("distance") = py::none(), py::arg("wavelength") = py::none(),
      py::arg("rotations") = py::none(), py::arg("orientation") = py::none(),
      py::arg("projection") = py::none(), py::arg("dummy") = py::none(),
      py::arg("ddummy") = py::none());
// The argument serves as member name, Python attribute name and name in error texts, so the three
// cannot drift apart. The getter builds a new tuple, so one axis is changed by assigning the whole
// pair and not by writing to an element.
#define TARVEXPY_AXES(name)                                                       \
  geo.def_property(                                                               \
      #name, [](const TarvexPyGeometry& g) { return tarvexpy_get_axes(g.name); }, \
      [](TarvexPyGeometry& g, const py::object& v) { tarvexpy_set_axes(g.name, v, #name); })
  TARVEXPY_AXES(pixel_size);
  TARVEXPY_AXES(centre);
  TARVEXPY_AXES(offset);
  TARVEXPY_AXES(bin_size);
  TARVEXPY_AXES(rotations);
#undef TARVEXPY_AXES
// The getter returns the optional itself, which pybind11/stl.h turns into a float or None; the
// setter goes through tarvexpy_value for the check on finite numbers.
#define TARVEXPY_VALUE(name)                                   \
  geo.def_property(                                            \
      #name, [](const TarvexPyGeometry& g) { return g.name; }, \
      [](TarvexPyGeometry& g, const py::object& v) { g.name = tarvexpy_value(v, #name); })
  TARVEXPY_VALUE(distance);
  TARVEXPY_VALUE(wavelength);
  TARVEXPY_VALUE(dummy);
  TARVEXPY_VALUE(ddummy);
#undef TARVEXPY_VALUE
  // No helper is needed: the optional accepts an int or None, and None clears the value.
  geo.def_readwrite("orientation", &TarvexPyGeometry::orientation);
  geo.def_property(
      "projection",
      [](const TarvexPyGeometry& g) -> py::object {
        // Python sees the word and not the number of the constant, the same form that the setter
        // takes.
        if (!g.projection) return py::none();
        return py::str(protostr(*g.projection));
      },
      [](TarvexPyGeometry& g, const py::object& v) {
        if (v.is_none())
          g.projection.reset();
        else
          g.projection = tarvexpy_projection(v);
      });
  geo.def_static("from_header", &tarvexpy_from_header, py::arg("header"),
                 "The geometry of a header dict (as read() returns it), converted as the "
                 "program reads a header: numbers are expressions with units.");
  geo.def_static("from_poni", &tarvexpy_from_poni, py::arg("path"),
                 "The geometry of a PONI calibration file (versions 1, 2 and 2.1), as the "
                 "program's -i1poni option sets it: centre (point of normal incidence), "
                 "distance, rotations, pixel sizes, and the wavelength and orientation when "
                 "the file gives them. Raises tarvex.Error for a file that cannot be used.");
  geo.def("to_header", &tarvexpy_to_header,
          "The header keys of the set values, as texts (9 significant digits).");
  // Compares the header texts. Nine digits tell different single-precision values apart, so texts
  // are equal where the values are, except that 0.0 and -0.0 give "0" and "-0" and count as
  // different. An object of another type compares as not equal.
  geo.def("__eq__", [](const TarvexPyGeometry& a, const py::object& b) {
    return py::isinstance<TarvexPyGeometry>(b) &&
           tarvexpy_to_header(a).equal(tarvexpy_to_header(b.cast<TarvexPyGeometry>()));
  });
  geo.def("__repr__", [](const TarvexPyGeometry& g) {
    std::string r = "tarvex.Geometry(";
    const char* sep = "";
    const auto put = [&](const char* name, const py::object& v) {
      // Unset values are left out, so the text reads like a constructor call, for example
      // tarvex.Geometry(distance=2.0, orientation=1).
      if (v.is_none()) return;
      r += sep;
      r += name;
      r += "=";
      r += std::string(py::repr(v));
      sep = ", ";
    };
    // Reads the values through the Python properties, so the text shows what a user gets from
    // them: None for an empty pair, a word for the projection.
    py::object self = py::cast(g);
    // A new property has to be added to this list by hand to appear in the text.
    for (const char* name : {"pixel_size", "centre", "offset", "bin_size", "distance", "wavelength",
                             "rotations", "orientation", "projection", "dummy", "ddummy"})
      put(name, self.attr(name));
    return r + ")";
  });

  // Image numbers default to 1 here and in write, so a file written with the defaults is read back
  // with the defaults.
  m.def("read", &tarvexpy_read_fn, DOC_READ, py::arg("path"), py::arg("image") = 1,
        py::arg("variances") = false);
  m.def("write", &tarvexpy_write_fn, DOC_WRITE, py::arg("path"), py::arg("data"),
        py::arg("header") = py::none(), py::arg("variances") = py::none(), py::arg("image") = 1);
  // The defaults are made once, when the module is initialised, and shared by later calls; the
  // tuple of rotations is immutable, so sharing it does no harm. The argument names are part of
  // the Python interface.
  m.def("project", &tarvexpy_project_fn, DOC_PROJECT, py::arg("data"), py::arg("geometry"),
        py::arg("variances") = py::none(), py::arg("shape") = py::none(),
        py::arg("out_geometry") = py::none(), py::arg("pixel_size") = py::none(),
        py::arg("centre") = py::none(), py::arg("dummy") = -1, py::arg("symmetry") = 0,
        py::arg("symmetry_rotations") = py::make_tuple(0, 0, 0), py::arg("threads") = py::none());
  // Takes the keywords of project that influence the geometry, with the same defaults; the output
  // shape is called out_shape here because shape is that of the input.
  m.def("coordinates", &tarvexpy_coordinates_fn, DOC_COORDINATES, py::arg("geometry"),
        py::arg("shape"), py::arg("out_shape") = py::none(), py::arg("out_geometry") = py::none(),
        py::arg("pixel_size") = py::none(), py::arg("centre") = py::none(), py::arg("symmetry") = 0,
        py::arg("symmetry_rotations") = py::make_tuple(0, 0, 0), py::arg("threads") = py::none());
  m.attr("__version__") = TARVEX_VERSION;
}
