// icdo3to2._core: the C++ side of the Python module. The Python side
// (icdo3to2/__init__.py) checks the arguments and turns them into what this
// side reads: a str (one code for every record), a 1-D contiguous NumPy
// array of objects, of "U" or of "S" strings, or a pair (categories, codes)
// for a pandas categorical. Records are read and converted with the GIL
// released, on as many threads as pay.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/core/CodeColumns.h"
#include "bindings/core/FileJob.h"

namespace py = pybind11;

namespace {

// A column as the Python side hands it in. Text() reads one record with the
// GIL held, for the records Read() deferred, and raises TypeError for a
// value that is not a code text.
class TPyColumn : public TCodeColumn {
 public:
  // Stores the pointer without copying the name, so it must outlive the column; ConvertCodes
  // passes string literals.
  explicit TPyColumn(const char* name) : name_(name) {}
  // This version serves the columns whose Read() defers nothing; TPyObjectColumn overrides it. It
  // returns a copy because the view may point into the local scratch.
  virtual std::string Text(size_t row) const {
    std::string_view text;
    std::string scratch;
    Read(row, 1, &text, &scratch);
    return std::string(text);
  }

 protected:
  const char* name_;  // the argument, for messages
};

// One text that stands for every record, held as UTF-8 from the start, so reading it needs no
// Python object.
class TPySingleColumn final : public TPyColumn {
 public:
  TPySingleColumn(const char* name, std::string text) : TPyColumn(name), single_(std::move(text)) {}
  void Read(size_t first, size_t n, std::string_view* texts, std::string* scratch) const override {
    single_.Read(first, n, texts, scratch);
  }

 private:
  TSingleCodeColumn single_;
};

// Appends the text of a ready str object to `out`, as UTF-8, without the
// interpreter (the object's own buffer, read in place).
void AppendStr(PyObject* o, std::string* out) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(o);
  const void* data = PyUnicode_DATA(o);
  const int kind = PyUnicode_KIND(o);
  // Widens each code point to 32 bits, whichever of the three widths (1, 2 or 4 bytes) the str is
  // stored in, since AppendUtf8 takes them in that form.
  std::vector<uint32_t> points(static_cast<size_t>(length));
  for (Py_ssize_t i = 0; i < length; ++i) points[i] = PyUnicode_READ(kind, data, i);
  AppendUtf8(points.data(), points.size(), out);
}

bool IsReady(PyObject* o) {
#if PY_VERSION_HEX < 0x030C0000
  // Before Python 3.12 a str could exist without its final buffer, and the macros that read it in
  // place must not be used on such an object. Later versions have no such state.
  return PyUnicode_IS_READY(o);
#else
  (void)o;
  return true;
#endif
}

// A NumPy array of objects: str, or a missing value (None, NaN, pandas.NA).
class TPyObjectColumn final : public TPyColumn {
 public:
  // The missing values are borrowed pointers compared by identity; the caller's list keeps them
  // alive during the conversion.
  TPyObjectColumn(const char* name, py::array array, std::vector<PyObject*> missing)
      : TPyColumn(name),
        array_(std::move(array)),
        items_(static_cast<PyObject* const*>(array_.data())),
        missing_(std::move(missing)) {}

  // Runs without the GIL, perhaps on several threads, so it may only look at objects: no reference
  // counts, no new objects, no exceptions. Whatever needs those is marked Deferred() and read
  // later through Text().
  void Read(size_t first, size_t n, std::string_view* texts, std::string* scratch) const override {
    // Texts copied into `scratch` get their views once it stops growing.
    struct TFix {
      size_t i, at, size;
    };
    // Room for eight non-ASCII texts per call without an allocation; further ones in the same
    // block are deferred.
    TFix fixes[8];
    size_t fixed = 0;
    scratch->clear();
    for (size_t i = 0; i < n; ++i) {
      PyObject* o = items_[first + i];
      if (PyUnicode_Check(o) && IsReady(o)) {
        if (PyUnicode_IS_ASCII(o)) {
          // ASCII is already valid UTF-8, so the view points straight into the str, which the
          // array keeps alive.
          texts[i] = std::string_view(static_cast<const char*>(PyUnicode_DATA(o)),
                                      static_cast<size_t>(PyUnicode_GET_LENGTH(o)));
        } else if (fixed < 8) {
          // Noted as an offset, not a pointer, because a later append may move the buffer of
          // scratch.
          const size_t at = scratch->size();
          AppendStr(o, scratch);
          fixes[fixed++] = {i, at, scratch->size() - at};
        } else {
          texts[i] = Deferred();  // rare: read with the GIL
        }
      } else if (IsMissing(o)) {
        texts[i] = std::string_view();
      } else {
        // Neither a text nor a missing value, or a str that is not ready. Text() decides with the
        // GIL held, and raises TypeError in the first case.
        texts[i] = Deferred();
      }
    }
    for (size_t k = 0; k < fixed; ++k) {
      texts[fixes[k].i] = std::string_view(scratch->data() + fixes[k].at, fixes[k].size);
    }
  }

  std::string Text(size_t row) const override {
    PyObject* o = items_[row];
    if (PyUnicode_Check(o)) {
      // With "replace", a lone surrogate, which UTF-8 cannot hold, becomes a question mark instead
      // of raising an error.
      py::object bytes =
          py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(o, "utf-8", "replace"));
      if (!bytes) throw py::error_already_set();
      return std::string(PyBytes_AS_STRING(bytes.ptr()),
                         static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    }
    if (IsMissing(o)) return std::string();
    const py::handle value(o);
    throw py::type_error(std::string(name_) + " must hold codes as text (str); element " +
                         std::to_string(row) + " is " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() +
                         " " + py::repr(value).cast<std::string>());
  }

 private:
  // Called with and without the GIL, so it only compares pointers and reads a float's value. The
  // float check also accepts subclasses such as NumPy's float64.
  bool IsMissing(PyObject* o) const {
    if (o == Py_None) return true;
    if (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o))) return true;
    for (PyObject* m : missing_) {
      if (o == m) return true;
    }
    return false;
  }

  // Owns the reference that keeps the elements alive, and is declared before items_ because the
  // constructor takes that pointer from it.
  py::array array_;
  PyObject* const* items_;
  std::vector<PyObject*> missing_;
};

// NumPy's fixed-width strings: "U" (UTF-32) or "S" (bytes), trailing NULs
// not part of a text.
class TPyFixedColumn final : public TPyColumn {
 public:
  // The data pointer, item size and kind are read from array_, not from the parameter, which has
  // been moved from by then. This relies on array_ being declared first.
  TPyFixedColumn(const char* name, py::array array)
      : TPyColumn(name),
        array_(std::move(array)),
        data_(static_cast<const char*>(array_.data())),
        itemsize_(static_cast<size_t>(array_.itemsize())),
        unicode_(array_.dtype().kind() == 'U') {}

  void Read(size_t first, size_t n, std::string_view* texts, std::string* scratch) const override {
    if (!unicode_) {
      for (size_t i = 0; i < n; ++i) {
        // Byte strings are viewed in place in the array, and scratch is not touched. An "S4" item
        // holding C50 and one NUL gives a view of 3 bytes.
        const char* p = data_ + (first + i) * itemsize_;
        size_t size = itemsize_;
        while (size > 0 && p[size - 1] == '\0') --size;
        texts[i] = std::string_view(p, size);
      }
      return;
    }
    // NumPy stores "U" strings with 4 bytes per character, so a "U5" item has 20 bytes and a width
    // of 5.
    const size_t width = itemsize_ / 4;
    scratch->clear();
    // End offsets of the texts in scratch; the views are made only after the last append, when the
    // buffer can no longer move.
    std::vector<size_t> ends(n);
    std::vector<uint32_t> points(width);
    for (size_t i = 0; i < n; ++i) {
      // Copying the item into a uint32_t buffer makes no demand on the alignment of the array's
      // data.
      std::memcpy(points.data(), data_ + (first + i) * itemsize_, itemsize_);
      size_t count = width;
      while (count > 0 && points[count - 1] == 0) --count;
      AppendUtf8(points.data(), count, scratch);
      ends[i] = scratch->size();
    }
    // Each text starts where the one before ended; at takes ends[i] before i moves on. Ends of 4
    // and 7 give the texts 0 to 4 and 4 to 7.
    for (size_t i = 0, at = 0; i < n; at = ends[i], ++i) {
      texts[i] = std::string_view(scratch->data() + at, ends[i] - at);
    }
  }

 private:
  py::array array_;
  const char* data_;
  size_t itemsize_;
  bool unicode_;
};

// A pandas categorical: the categories' texts, read once with the GIL, and
// each record's category (-1: missing).
class TPyCategoryColumn final : public TPyColumn {
 public:
  TPyCategoryColumn(const char* name, std::vector<std::string> categories, py::array codes)
      : TPyColumn(name),
        categories_(std::move(categories)),
        codes_(std::move(codes)),
        data_(codes_.data()),
        itemsize_(static_cast<size_t>(codes_.itemsize())) {}

  // The views point into categories_, which does not change after construction, so this needs
  // neither scratch nor the GIL and defers nothing.
  void Read(size_t first, size_t n, std::string_view* texts, std::string*) const override {
    for (size_t i = 0; i < n; ++i) {
      const int64_t code = Code(first + i);
      // A code outside the categories, such as -1, reads as an empty text, just as a missing value
      // does in a column of objects.
      texts[i] = code >= 0 && static_cast<size_t>(code) < categories_.size()
                     ? std::string_view(categories_[static_cast<size_t>(code)])
                     : std::string_view();
    }
  }

 private:
  int64_t Code(size_t row) const {
    const char* p = static_cast<const char*>(data_) + row * itemsize_;
    // Pandas picks the integer width by the number of categories, so the item size tells the type.
    // The types are signed because -1 must survive the widening to 64 bits.
    switch (itemsize_) {
      case 1: return *reinterpret_cast<const int8_t*>(p);
      case 2: return *reinterpret_cast<const int16_t*>(p);
      case 4: return *reinterpret_cast<const int32_t*>(p);
      default: return *reinterpret_cast<const int64_t*>(p);
    }
  }

  std::vector<std::string> categories_;
  py::array codes_;
  const void* data_;
  size_t itemsize_;
};

// Needs the GIL. It encodes with "replace" as TPyObjectColumn::Text() does, so a text gives the
// same bytes as a single code, a category or a deferred element.
std::string Utf8(py::handle text) {
  py::object bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(text.ptr(), "utf-8", "replace"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()),
                     static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The column of one argument, as the Python side prepared it.
std::unique_ptr<TPyColumn> MakeColumn(const char* name, py::handle value,
                                      const std::vector<PyObject*>& missing) {
  // The order of the tests settles the kind: a str is one code for all records, a tuple is a
  // categorical, and the rest is taken as an array.
  if (PyUnicode_Check(value.ptr())) return std::make_unique<TPySingleColumn>(name, Utf8(value));
  if (py::isinstance<py::tuple>(value)) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(value);
    std::vector<std::string> categories;
    // All categories are checked, so one that is not a text raises an error even if no record uses
    // it.
    for (py::handle category : pair[0]) {
      if (!PyUnicode_Check(category.ptr())) {
        throw py::type_error(std::string(name) +
                             " must hold codes as text (str); a category is " +
                             py::repr(category).cast<std::string>());
      }
      categories.push_back(Utf8(category));
    }
    return std::make_unique<TPyCategoryColumn>(name, std::move(categories),
                                               py::reinterpret_borrow<py::array>(pair[1]));
  }
  // The borrow does not check the type; it relies on the Python side having passed an array. The
  // same holds for the codes above.
  py::array array = py::reinterpret_borrow<py::array>(value);
  const char kind = array.dtype().kind();
  if (kind == 'O') return std::make_unique<TPyObjectColumn>(name, std::move(array), missing);
  // Every kind but "O" comes here, and TPyFixedColumn reads whatever is not "U" as bytes.
  return std::make_unique<TPyFixedColumn>(name, std::move(array));
}

py::object Texts(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& text : texts) {
    // Bytes that are not valid UTF-8 become replacement characters instead of an error.
    list.append(py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
  }
  return std::move(list);
}

// convert_codes' work: each output column as an array (categories: a pair
// of the codes and their texts).
py::dict ConvertCodes(py::handle site, py::handle histology, py::handle behaviour, size_t rows,
                      bool explain, const std::vector<py::handle>& missing_values, int threads) {
  // Borrowed pointers, valid for this call because the arguments hold the objects.
  std::vector<PyObject*> missing;
  for (py::handle value : missing_values) missing.push_back(value.ptr());
  const std::unique_ptr<TPyColumn> site_column = MakeColumn("site", site, missing);
  const std::unique_ptr<TPyColumn> histology_column = MakeColumn("histology", histology, missing);
  // Stays null when no behaviour was given; the conversion gets a null column, and deferred rows
  // get an empty behaviour text.
  std::unique_ptr<TPyColumn> behaviour_column;
  if (!behaviour.is_none()) behaviour_column = MakeColumn("behaviour", behaviour, missing);

  TColumnConversion conversion(site_column.get(), histology_column.get(), behaviour_column.get(),
                               rows, threads);
  {
    // Allowed because the columns' Read() does without the interpreter. The braces end the release
    // before the deferred rows are read below, which needs the GIL.
    py::gil_scoped_release released;
    conversion.Convert();
  }
  const std::vector<size_t>& deferred = conversion.deferred();
  for (size_t k = 0; k < deferred.size(); ++k) {
    const size_t row = deferred[k];
    // Resolve() takes the position in the deferred list, while Text() takes the record's number.
    // With rows 5 and 90 deferred, k is 1 for row 90. This has to be done for all of them before
    // Finish().
    conversion.Resolve(k, site_column->Text(row), histology_column->Text(row),
                       behaviour_column ? behaviour_column->Text(row) : std::string());
  }

  const auto n = static_cast<py::ssize_t>(rows);
  // The arrays are created while the GIL is held; Finish() then fills their plain buffers without
  // it.
  py::array_t<int16_t> histology_codes(n);
  py::array_t<int8_t> behaviour_codes(n), flags_codes(n);
  py::array_t<bool> hand_review(n), invalid_site(n), invalid_histology(n), invalid_behaviour(n);
  // Left empty without explain, when outputs.reasons is null and the result has no "reasons"
  // entry.
  py::array_t<int32_t> reasons(explain ? n : 0);
  TColumnConversion::TOutputs outputs;
  outputs.histology = histology_codes.mutable_data();
  outputs.behaviour = behaviour_codes.mutable_data();
  outputs.flags = flags_codes.mutable_data();
  // NumPy's bool takes one byte, so the core can write its flags there as uint8_t.
  outputs.hand_review = reinterpret_cast<uint8_t*>(hand_review.mutable_data());
  outputs.invalid_site = reinterpret_cast<uint8_t*>(invalid_site.mutable_data());
  outputs.invalid_histology = reinterpret_cast<uint8_t*>(invalid_histology.mutable_data());
  outputs.invalid_behaviour = reinterpret_cast<uint8_t*>(invalid_behaviour.mutable_data());
  outputs.reasons = explain ? reasons.mutable_data() : nullptr;
  {
    py::gil_scoped_release released;
    conversion.Finish(outputs);
  }
  py::dict result;
  result["histologyIcdO2"] =
      py::make_tuple(histology_codes, Texts(conversion.histology_categories()));
  result["behaviorIcdO2"] = py::make_tuple(behaviour_codes, Texts(conversion.behaviour_categories()));
  result["flags"] = py::make_tuple(flags_codes, Texts(conversion.flags_categories()));
  result["handReview"] = hand_review;
  result["invalidSite"] = invalid_site;
  result["invalidHistology"] = invalid_histology;
  result["invalidBehavior"] = invalid_behaviour;
  if (explain) result["reasons"] = py::make_tuple(reasons, Texts(conversion.reason_categories()));
  return result;
}

// A conversion that failed: raised in Python as icdo3to2.ConversionError.
struct TConversionFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The layout dict's entries as the core takes them.
std::vector<std::pair<std::string, TOptionValue>> LayoutEntries(const py::dict& layout) {
  std::vector<std::pair<std::string, TOptionValue>> entries;
  for (const auto& [key, value] : layout) {
    if (!PyUnicode_Check(key.ptr())) {
      throw py::type_error("layout's keys must be texts, such as 'site_col', not " +
                           py::repr(key).cast<std::string>());
    }
    TOptionValue option;
    // Type name and value, so that SetLayout's message can end in, say, "must be a whole number,
    // not str '5'".
    option.shown = py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() +
                   " " + py::repr(value).cast<std::string>();
    // Must come before the integer test, because Python's bool is a subclass of int and True would
    // otherwise pass as the number 1.
    if (PyBool_Check(value.ptr())) {
      option.kind = TOptionValue::kFlag;
      option.flag = value.ptr() == Py_True;
    } else if (PyLong_Check(value.ptr())) {
      option.kind = TOptionValue::kNumber;
      int overflow = 0;
      // On overflow this returns -1 and sets the sign of the overflow without raising, so the
      // number has to be replaced below.
      option.number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
      // Beyond any record either way; kept so that the message shows a number.
      if (overflow != 0) option.number = overflow > 0 ? INT64_MAX / 2 : INT64_MIN / 2;
    } else if (PyUnicode_Check(value.ptr())) {
      option.kind = TOptionValue::kText;
      option.text = Utf8(value);
    } else {
      // Floats and None end up here, for instance; SetLayout refuses them with a type error that
      // shows the value.
      option.kind = TOptionValue::kOther;
    }
    entries.emplace_back(key.cast<std::string>(), std::move(option));
  }
  return entries;
}

// convert_file's work. The Python side has checked the arguments' types;
// `layout` is a dict of layout entries, or None.
py::dict ConvertFile(const std::string& input, const std::string& output, const std::string& format,
                     const std::string& report, const std::string& review,
                     const std::string& summary, bool replace_icdo2, py::object layout,
                     const std::string& settings_file, int threads) {
  TFileConversion conversion;
  conversion.input = input;
  conversion.output = output;
  conversion.format = format;
  conversion.report = report;
  conversion.review = review;
  conversion.summary = summary;
  conversion.replace_icdo2 = replace_icdo2;
  if (!layout.is_none()) conversion.layout = LayoutEntries(layout.cast<py::dict>());
  conversion.settings_file = settings_file;
  conversion.threads = threads;
  static const TArgumentStyle kStyle = {"layout['", "']"};

  // The exception a signal handler raised (KeyboardInterrupt for Ctrl+C),
  // kept while the run stops.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Called while the GIL is released, possibly from a worker thread, so it takes the GIL first;
  // that also guards the three pointers. Python runs signal handlers only on the main thread, so
  // on other threads PyErr_CheckSignals() finds nothing.
  const std::function<bool()> stop = [&] {
    py::gil_scoped_acquire gil;
    if (type != nullptr) return true;
    if (PyErr_CheckSignals() == 0) return false;
    // Moves the exception out of this thread's error state, so that none is pending while the run
    // winds down. The three references are owned here from now on.
    PyErr_Fetch(&type, &value, &traceback);
    return true;
  };
  TFileConversionResult result;
  try {
    // Destroyed before a handler below is entered, so the GIL is held again when the references
    // are dropped and the Python errors are made.
    py::gil_scoped_release released;
    result = RunFileConversion(conversion, kStyle, stop);
  } catch (const TBindingError& e) {
    // A failure takes precedence over a kept interrupt, whose exception is dropped. Each case then
    // throws, so the released pointers are not used again.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    switch (e.kind()) {
      case TBindingError::kType:
        throw py::type_error(e.what());
      case TBindingError::kValue:
        throw py::value_error(e.what());
      case TBindingError::kConversion:
        throw TConversionFailure(e.what());
    }
  }
  if (type != nullptr) {
    // Hands the three references back to Python, so they must not be released here.
    // error_already_set then picks the exception up and carries it to the caller.
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
  }
  if (result.stopped) throw TConversionFailure(result.message);
  const TConversionCounts& c = result.counts;
  py::dict counts;
  counts["records_read"] = c.records_read;
  counts["records_written"] = c.records_written;
  counts["not_converted"] = c.not_converted;
  counts["hand_review"] = c.hand_review;
  counts["invalid_site"] = c.invalid_site;
  counts["invalid_histology"] = c.invalid_histology;
  counts["invalid_behaviour"] = c.invalid_behaviour;
  py::dict out;
  out["counts"] = counts;
  // The report's text is UTF-8; invalid bytes are replaced so that a finished conversion does not
  // end in a decoding error.
  out["text"] = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
      result.report.data(), static_cast<Py_ssize_t>(result.report.size()), "replace"));
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The C++ side of icdo3to2 (see the icdo3to2 package)";
  m.attr("version") = ICD_VERSION;
  m.def("convert_codes", &ConvertCodes, py::arg("site"), py::arg("histology"),
        py::arg("behaviour"), py::arg("rows"), py::arg("explain"), py::arg("missing"),
        py::arg("threads") = 0);
  // Derived from ValueError, so Python code that catches ValueError also catches a failed
  // conversion.
  py::register_exception<TConversionFailure>(m, "ConversionError", PyExc_ValueError);
  // No argument has a default here, so the Python side must pass all ten, with empty strings for
  // files not wanted and None for no layout.
  m.def("convert_file", &ConvertFile, py::arg("input"), py::arg("output"), py::arg("format"),
        py::arg("report"), py::arg("review"), py::arg("summary"), py::arg("replace_icdo2"),
        py::arg("layout"), py::arg("settings_file"), py::arg("threads"));
}
