// The Python module nearword: Dictionary, its lookups and compile, over the
// C++ library (nearword/nearword.h). Searches run without the GIL; the
// answers become Python objects with the GIL held, through the C API where
// an answer of thousands of matches makes the per-match cost count.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <Python.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nearword/nearword.h>

#include "answer_line.h"
#include "exit_status.h"
#include "parallel_lookup.h"

namespace py = pybind11;

namespace {

// The longest word a lookup takes; the dictionary holds none longer.
constexpr size_t kMaxWordBytes = 1023;

// Made when the module is imported and kept for its life.
PyTypeObject* matchType = nullptr;        // nearword.Match, a collections.namedtuple
// Null until the define functions below run at import. matchList allocates straight from this type
// without a null test, so defineAnswerTypes has to finish before any lookup can be called. The
// pointer holds one reference that is kept, not released.
PyObject* invalidDictionary = nullptr;    // nearword.InvalidDictionary(ValueError)
// Raised by raiseCompileError alone, which makes an instance first so that it can set exit_status
// on it before the raise.
PyObject* compileError = nullptr;         // nearword.CompileError(Exception)
PyObject* invalidErrorModel = nullptr;    // nearword.InvalidErrorModel(ValueError)
PyObject* invalidContextModel = nullptr;  // nearword.InvalidContextModel(ValueError)
// Derives from FileNotFoundError, so callers catch it under that name; only its __str__ differs,
// which defineExceptions replaces.
PyObject* fileNotFound = nullptr;         // nearword._FileNotFoundError(FileNotFoundError)
PyObject* suggestionType = nullptr;       // nearword.Suggestion, a collections.namedtuple
PyObject* editType = nullptr;             // nearword.Edit, a collections.namedtuple
PyObject* correctionType = nullptr;       // nearword.Correction, a collections.namedtuple

// Turns the Python error already set on this thread into the C++ exception that pybind11 hands
// back to the caller. The GIL must be held and an error must be set, since error_already_set
// fetches the current one when it is made.
[[noreturn]] void raiseAlreadySet() { throw py::error_already_set(); }

// Python's own name of the object's type, for the TypeError messages. A class written in Python
// shows as its bare name, a type from C may show with its module, as in datetime.date.
std::string typeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// The bytes of a word: a str encoded as UTF-8 (surrogateescape, so a word
// that came back from a lookup goes in as the same bytes), or bytes.
std::string bytesOf(py::handle word, const char* what) {
  // Accepts str, bytes and bytearray and copies the bytes out in each case. The copy lets callers
  // drop the GIL afterwards: another thread may change a bytearray while the search runs, but not
  // this string.
  PyObject* w = word.ptr();
  std::string bytes;
  if (PyUnicode_Check(w)) {
    Py_ssize_t size = 0;
    // The fast path: CPython keeps the UTF-8 form inside the str object, so asking again for the
    // same str costs no second encoding. The buffer belongs to the str, hence the copy into bytes.
    // A lone surrogate makes the call return null with an error set, which the other branch
    // clears.
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(w, &size)) {
      bytes.assign(utf8, static_cast<size_t>(size));
    } else {
      // Lone surrogates: those of surrogateescape stand for single bytes.
      PyErr_Clear();
      PyObject* encoded = PyUnicode_AsEncodedString(w, "utf-8", "surrogateescape");
      if (encoded == nullptr) raiseAlreadySet();
      // The bytes must be copied before the Py_DECREF below, which may free the object that holds
      // them.
      bytes.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
      Py_DECREF(encoded);
    }
  } else if (PyBytes_Check(w)) {
    // Bytes are taken as they stand, with no check that they are UTF-8 and with any zero byte
    // kept; wordBytes adds the stricter rules for a query.
    bytes.assign(PyBytes_AS_STRING(w), static_cast<size_t>(PyBytes_GET_SIZE(w)));
  } else if (PyByteArray_Check(w)) {
    bytes.assign(PyByteArray_AS_STRING(w), static_cast<size_t>(PyByteArray_GET_SIZE(w)));
  } else {
    throw py::type_error(std::string(what) + " must be str or bytes, not " + typeName(word));
  }
  return bytes;
}

// The bytes of a query word, as bytesOf gives them.
std::string wordBytes(py::handle word, const char* what) {
  // Adds two refusals to bytesOf, both as ValueError with `what` naming the argument. Callers that
  // pass many words put the index in `what`, so a message can read "words[2] holds a zero byte".
  // An empty word passes both tests.
  std::string bytes = bytesOf(word, what);
  // Refused here rather than searched short: the C++ lookup ends a word at
  // its first zero byte, and a longer word can match nothing.
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error(std::string(what) + " holds a zero byte");
  // The limit counts bytes of UTF-8, not characters: 600 letters é are 1200 bytes and are refused,
  // while 1023 plain ASCII letters just fit.
  if (bytes.size() > kMaxWordBytes)
    throw py::value_error(std::string(what) + " has " + std::to_string(bytes.size()) +
                          " bytes; a dictionary word has at most 1023");
  return bytes;
}

// Refuses a single word or text where an iterable of them belongs: a str is
// an iterable of its letters, which no caller means there.
void refuseOneForMany(py::handle many, const char* what, const char* items) {
  // Must come before the argument is iterated. A str would yield its letters as words and a bytes
  // object would yield ints, so the caller would get either a wrong answer or a TypeError about an
  // element instead of this one.
  if (PyUnicode_Check(many.ptr()) || PyBytes_Check(many.ptr()) || PyByteArray_Check(many.ptr()))
    throw py::type_error(std::string(what) + " must be an iterable of " + items +
                         ", not a single " + typeName(many));
}

// The threads of a *_many call: an int, 0 (one per core) or more; a count
// past a long is taken as the largest, as huge distances are.
long threadsOf(py::handle threads) {
  // A bool is an int to PyLong_Check, so True passes and means one thread.
  if (!PyLong_Check(threads.ptr()))
    throw py::type_error("threads must be an int, not " + typeName(threads));
  int overflow = 0;
  // On overflow the call returns -1 and sets the overflow flag but no Python error, which is why
  // the flag is read before -1 is taken for a failure. For 2**70 the flag is 1 and the answer
  // LONG_MAX, which runMany then cuts to its own cap.
  const long long n = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
  if (overflow > 0) return LONG_MAX;
  if (n == -1 && PyErr_Occurred()) raiseAlreadySet();
  // Both ways of being negative end here: a value such as -3 through n, and one below the 64-bit
  // range through the flag.
  if (overflow < 0 || n < 0) throw py::value_error("threads must be at least 0 (0: one per core)");
  // The comparison matters only where long is narrower than long long; without it the cast would
  // cut off high bits there.
  return n > LONG_MAX ? LONG_MAX : static_cast<long>(n);
}

// The bytes of a text: as a word's (str as UTF-8 with surrogateescape, or
// bytes), of any length; a zero byte is kept.
std::string textBytes(py::handle text) {
  // Unlike wordBytes this sets no length limit and lets zero bytes through, because a text is
  // handed to the library as a string with its own length. The result is a copy, so the search can
  // run on it without the GIL.
  PyObject* t = text.ptr();
  if (PyBytes_Check(t))
    return std::string(PyBytes_AS_STRING(t), static_cast<size_t>(PyBytes_GET_SIZE(t)));
  if (!PyUnicode_Check(t)) throw py::type_error("text must be str or bytes, not " + typeName(text));
  // Encodes with surrogateescape from the start, so a text that came back from an earlier call
  // with stray bytes in it goes in as those same bytes. A surrogate outside that scheme raises
  // UnicodeEncodeError.
  PyObject* encoded = PyUnicode_AsEncodedString(t, "utf-8", "surrogateescape");
  if (encoded == nullptr) raiseAlreadySet();
  std::string bytes(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  return bytes;
}

// A distance as the C++ lookup takes it. No two words of at most 1023 bytes
// lie further apart than 1023 edits, so clamping to int changes no answer.
// The max_distance of suggest and correct: 0 to kMaxSuggestDistance, a
// larger one refused (ValueError) rather than searched for minutes.
int suggestDistanceOf(py::handle maxDistance);

// Takes a Python int of any size and clamps it. Reading the object here, rather than letting
// pybind11 convert to int, is what allows 10**30 as a distance; a float or a str is refused with
// the parameter's name in the message.
int distanceOf(py::handle maxDistance) {
  if (!PyLong_Check(maxDistance.ptr()))
    throw py::type_error("max_distance must be an int, not " + typeName(maxDistance));
  int overflow = 0;
  const long long d = PyLong_AsLongLongAndOverflow(maxDistance.ptr(), &overflow);
  // Beyond the 64-bit range only the sign is known: 10**30 becomes INT_MAX and -10**30 becomes
  // INT_MIN. This test has to come before the next one, since d is -1 in both cases.
  if (overflow != 0) return overflow > 0 ? INT_MAX : INT_MIN;
  if (d == -1 && PyErr_Occurred()) raiseAlreadySet();
  // Values that fit 64 bits but not an int are clamped in a second step: 3000000000 becomes
  // INT_MAX, while 2 comes through as 2.
  return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : static_cast<int>(d);
}

// Builds on distanceOf, so even a number past 64 bits arrives as INT_MAX and is refused by the
// comparison. The message prints the caller's own object through repr, not the clamped value, so
// 10**30 is shown in full.
int suggestDistanceOf(py::handle maxDistance) {
  const int d = distanceOf(maxDistance);
  if (d > nearword::kMaxSuggestDistance)
    throw py::value_error("max_distance must be at most " +
                          std::to_string(nearword::kMaxSuggestDistance) + " edits, not " +
                          py::repr(maxDistance).cast<std::string>());
  return d;
}

// None and any limit too large for 64 bits both become the largest size_t, which no answer can
// reach, so they act as no limit. Zero is let through as a limit of zero.
size_t limitOf(const py::object& limit) {
  if (limit.is_none()) return static_cast<size_t>(-1);
  if (!PyLong_Check(limit.ptr()))
    throw py::type_error("limit must be an int or None, not " + typeName(limit));
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
  if (overflow > 0) return static_cast<size_t>(-1);
  // The value cannot be printed here because the call gives -1 for every int below the 64-bit
  // range; the message below for smaller negatives does name the number.
  if (overflow < 0) throw py::value_error("limit must be at least 0");
  if (n == -1 && PyErr_Occurred()) raiseAlreadySet();
  if (n < 0) throw py::value_error("limit must be at least 0, not " + std::to_string(n));
  return static_cast<size_t>(n);
}

// One answer as a list of Match. Each Match is allocated as the tuple it is
// and filled in place, rather than made by calling the class.
PyObject* matchList(const nearword::Matches& matches) {
  // Returns a new reference, or null with a Python error set, in the manner of the C API; callers
  // must test for null and throw. The GIL must be held throughout. No matches give an empty list,
  // not null.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(matches.size()));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < matches.size(); ++i) {
    const nearword::Match m = matches[i];
    // tp_alloc gives a tuple of three slots set to null. A tuple with null slots can be freed,
    // which is what makes the early returns below possible while a Match is only partly filled.
    PyObject* match = matchType->tp_alloc(matchType, 3);
    if (match == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    // The list takes over the reference at once, before the fields exist. From here on a single
    // Py_DECREF of the list frees this Match and all the earlier ones, so the error path needs no
    // separate release of `match`.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), match);
    // surrogateescape lets a stored word that is not valid UTF-8 become a str instead of raising;
    // bytesOf turns such a str back into the same bytes.
    PyObject* word = PyUnicode_DecodeUTF8(m.word.data(), static_cast<Py_ssize_t>(m.word.size()),
                                          "surrogateescape");
    // Each step runs only if the one before succeeded, so the one test on `distance` covers all
    // three. If freq fails, for instance, distance is null too and only word is left to release.
    PyObject* freq = word ? PyLong_FromLong(m.freq) : nullptr;
    PyObject* distance = freq ? PyLong_FromLong(m.distance) : nullptr;
    if (distance == nullptr) {
      // Py_XDECREF accepts null, which word and freq may be, depending on the step that failed.
      // They are released by hand since the tuple does not own them yet.
      Py_XDECREF(word);
      Py_XDECREF(freq);
      Py_DECREF(list);
      return nullptr;
    }
    // PyTuple_SET_ITEM takes over each reference without counting it up, so none of the three may
    // be released after this. The indexes follow the field order given to namedtuple in
    // defineAnswerTypes: word, freq, distance.
    PyTuple_SET_ITEM(match, 0, word);
    PyTuple_SET_ITEM(match, 1, freq);
    PyTuple_SET_ITEM(match, 2, distance);
    // A tuple of a str and two ints can be part of no reference cycle, so
    // the cyclic collector need not follow it; CPython itself untracks such
    // tuples, but only once they survive a collection. Untracked at once,
    // the millions of matches of a large lookup_many cost the collector
    // nothing while the lists are built.
    PyObject_GC_UnTrack(match);
  }
  return list;
}

// A path as the file system takes it; a zero byte would end it early, so it
// is refused as Python's own open() refuses it.
std::string pathBytes(const py::object& path) {
  // os.fsencode accepts str, bytes and os.PathLike and raises TypeError for anything else. It runs
  // Python code, so callers convert their paths before they release the GIL.
  std::string bytes = py::bytes(py::module_::import("os").attr("fsencode")(path));
  // The std::string was made with the length of the bytes object, so a zero byte in the middle is
  // still there to be found.
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return bytes;
}

// A message of the library as a str: its bytes decoded as os.fsdecode
// decodes a path, so that a path or a word that is not UTF-8 shows as the
// caller gave it instead of making the error a UnicodeDecodeError.
py::object messageText(const std::string& message) {
  // Decoding with surrogateescape does not fail on odd bytes, so a null here means some other
  // error, such as lack of memory, and that error is the one raised.
  PyObject* s = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                     "surrogateescape");
  if (s == nullptr) raiseAlreadySet();
  return py::reinterpret_steal<py::object>(s);
}

// Raises FileNotFoundError with `message` and the file's name in its
// filename attribute, as Python's own open() does.
// Its str() is the message alone, as the programs print it: OSError's own
// would begin "[Errno 2]" once a filename is set.
[[noreturn]] void raiseFileNotFound(const std::string& message, const py::object& path) {
  // The class is called with the message alone, which makes it args[0], the item that the replaced
  // __str__ returns. Given one argument OSError leaves errno, strerror and filename unset, so the
  // lines below fill them in.
  py::object error = py::reinterpret_borrow<py::object>(fileNotFound)(messageText(message));
  error.attr("errno") = ENOENT;
  error.attr("strerror") = std::strerror(ENOENT);
  // os.fspath turns a PathLike into the str or bytes it stands for, so filename holds a plain path
  // and not the caller's own path object.
  error.attr("filename") = py::module_::import("os").attr("fspath")(path);
  // PyErr_SetObject takes its own reference, so `error` can go out of scope during the throw.
  PyErr_SetObject(fileNotFound, error.ptr());
  raiseAlreadySet();
}

// nearword.Dictionary: the C++ Dictionary, shared with the calls that are
// using it, so that close() unmaps it once the last of them ends, and the
// path and options it was opened with (a pickle holds those).
struct PyDictionary {
  // A null pointer is the closed state: close() and __exit__ reset it, and use(), closed and
  // __repr__ test it. The pointer is changed and copied with the GIL held, while the Dictionary it
  // points to is read without it.
  std::shared_ptr<const nearword::Dictionary> dictionary;
  // What os.fspath gave when the file was opened, so a str or a bytes. Pickling stores it and
  // loading opens it again, which means a relative path is resolved in the process that loads the
  // pickle.
  py::object path;
  bool mmap = false;

  // The dictionary for one call, held until the call ends; ValueError once
  // closed.
  std::shared_ptr<const nearword::Dictionary> use() const {
    // Returns a copy of the pointer, and that copy is what keeps the dictionary alive. A caller
    // must keep it in a local for as long as it searches: close() may run on another thread the
    // moment the GIL is released.
    if (!dictionary) throw py::value_error("the dictionary is closed");
    return dictionary;
  }
};

// Raises InvalidDictionary "Dictionary changed while in use: PATH" once the
// file of a mapped dictionary has been written into or truncated: asked
// after a call's answers are made and before they are handed out, so that
// none read from changed bytes is.
void refuseChanged(const PyDictionary& self, const nearword::Dictionary& dictionary) {
  // Each call that reads words or scores runs this after its search and before it returns, with
  // the GIL held again. It raises instead of returning a flag, so the finished answers are dropped
  // with the stack.
  if (!dictionary.fileChanged()) return;
  // The stored path may be bytes, which cannot be joined to a str; os.fsdecode makes a str of
  // either kind.
  const py::object path = py::module_::import("os").attr("fsdecode")(self.path);
  const py::object message = py::str(kChangedInUse) + py::str(path);
  PyErr_SetObject(invalidDictionary, message.ptr());
  raiseAlreadySet();
}

// Serves both the constructor and the loading of a pickle, so both raise the same errors for the
// same file.
PyDictionary openDictionary(const py::object& path, bool mmap) {
  // Converted first because it calls into Python, which is not allowed once the GIL is released
  // below.
  const std::string file = pathBytes(path);
  std::shared_ptr<const nearword::Dictionary> opened;
  try {
    // The release sits inside the try block on purpose. If open throws, unwinding destroys it and
    // takes the GIL back before the handler runs, and the handler needs the GIL to make Python
    // objects.
    py::gil_scoped_release release;
    opened = std::make_shared<const nearword::Dictionary>(
        nearword::Dictionary::open(file, {.map = mmap}));
  } catch (const nearword::Error& e) {
    if (e.kind() == nearword::ErrorKind::FileNotFound) raiseFileNotFound(e.what(), path);
    // A file that changed while it was being opened is reported as InvalidDictionary, like one
    // with bad contents. Any kind not named here becomes a RuntimeError with the library's
    // message.
    PyErr_SetObject(e.kind() == nearword::ErrorKind::InvalidDictionary ||
                            e.kind() == nearword::ErrorKind::FileChanged
                        ? invalidDictionary
                        : PyExc_RuntimeError,
                    messageText(e.what()).ptr());
    raiseAlreadySet();
  }
  // Reached only when open succeeded, so `opened` is not null and the new object starts in the
  // open state.
  return PyDictionary{std::move(opened), py::module_::import("os").attr("fspath")(path), mmap};
}

// Gathers the keyword arguments that lookup and lookupMany share. limitOf can raise, so this runs
// while the GIL is held and before any search.
nearword::LookupOptions lookupOptions(const py::object& limit, bool ignoreCase, bool ignoreAccents,
                                      bool closest) {
  nearword::LookupOptions options;
  options.limit = limitOf(limit);
  options.ignoreCase = ignoreCase;
  options.ignoreAccents = ignoreAccents;
  options.closest = closest;
  return options;
}

py::object lookup(const PyDictionary& self, py::handle word, py::handle maxDistance,
                  const py::object& limit, bool ignoreCase, bool ignoreAccents, bool closest) {
  // All the arguments are turned into C++ values before the GIL is released, since none of the
  // Python objects may be touched in the block below.
  const std::string w = wordBytes(word, "word");
  const int d = distanceOf(maxDistance);
  const nearword::LookupOptions options = lookupOptions(limit, ignoreCase, ignoreAccents, closest);
  // Taken after the arguments are checked, so on a closed dictionary a bad argument is still
  // reported first. The local copy keeps the dictionary from being unmapped if another thread
  // closes it during the search.
  const auto dictionary = self.use();
  // Declared outside the block so that the matches outlive the release and can be made into Python
  // objects once the GIL is back.
  nearword::Matches matches;
  {
    py::gil_scoped_release release;
    dictionary->lookup(w, d, options, matches);
  }
  // Comes before matchList so that no Python objects are built for an answer that will be refused.
  refuseChanged(self, *dictionary);
  PyObject* list = matchList(matches);
  if (list == nullptr) raiseAlreadySet();
  // matchList gave a new reference; stealing it passes that one reference on, where borrowing
  // would add a second and leak the list.
  return py::reinterpret_steal<py::object>(list);
}

// Runs `compute(i)` for i = 0 to n - 1 on `threads` C++ threads (0: one
// per core; the callers refuse a count below 0) without the GIL, while this thread, holding it
// between waits, hands each finished chunk to `convert(i)` in input order.
template <typename Compute, typename Convert>
void runMany(size_t n, long threads, const Compute& compute, const Convert& convert) {
  // Capping before the cast matters: threadsOf can return LONG_MAX, which a bare cast to unsigned
  // could turn into a count of billions. With the cap, a request for 1000000 threads becomes 4096.
  const unsigned count = threads == 0 ? nearword_python::availableCores()
                                      : static_cast<unsigned>(std::min(threads, 4096L));
  // `compute` runs on the worker threads and must touch no Python object. It is called for many i
  // at once, so each caller below has it write only to element i of a vector sized beforehand,
  // which needs no lock.
  nearword_python::ParallelLookup run(n, count, compute);
  // Chunks are taken in rising order, even if a later one is finished sooner. That order is what
  // lets the callers append to a Python list and still have the answers in input order.
  for (size_t k = 0; k < run.chunks(); ++k) {
    {
      // Waiting with the GIL held would stop every other Python thread for the length of the
      // search. The inner braces end the release before convert runs, as convert makes Python
      // objects.
      py::gil_scoped_release release;
      run.waitFor(k);
    }
    // A throw from convert, say for lack of memory, leaves this function at once and the remaining
    // chunks are not converted. Callers therefore keep their partial list in an object that frees
    // itself.
    for (size_t i = run.chunkBegin(k); i < run.chunkEnd(k); ++i) convert(i);
    // Ctrl-C stops a long call; the workers end after their current chunk.
    if (PyErr_CheckSignals() != 0) raiseAlreadySet();
  }
}

// Returns a list with one entry per word: a list of Match, or with json the answer line as bytes.
// The two forms share the reading of the words and the thread run and differ only in what compute
// stores and convert builds.
py::object lookupMany(const PyDictionary& self, const py::iterable& words, py::handle maxDistance,
                      const py::object& limit, py::handle threadCount, bool json, bool ignoreCase,
                      bool ignoreAccents, bool closest) {
  // The plain arguments are checked before the words are read, so a wrong max_distance or limit
  // raises without having used up an iterator the caller passed in.
  const int d = distanceOf(maxDistance);
  const nearword::LookupOptions options = lookupOptions(limit, ignoreCase, ignoreAccents, closest);
  refuseOneForMany(words, "words", "words");
  const long threads = threadsOf(threadCount);
  // Every word is read and checked before any search starts, so a bad word
  // raises before any work is done.
  std::vector<std::string> all;
  // The hint only sizes the reserve. An iterable that cannot tell its length, such as a generator,
  // gives the default 0 and the vector grows as it is filled; a negative result means that asking
  // raised an error.
  const Py_ssize_t hint = PyObject_LengthHint(words.ptr(), 0);
  if (hint < 0) raiseAlreadySet();
  all.reserve(static_cast<size_t>(hint));
  for (py::handle word : words) {
    // all.size() before the push is the index of the word being read, so the third bad word is
    // reported as "words[2]". The temporary string with that name lives until the call has ended,
    // which keeps the c_str() pointer valid.
    all.push_back(wordBytes(word, ("words[" + std::to_string(all.size()) + "]").c_str()));
  }
  // The list is made at full length with null slots, and convert fills slot i with
  // PyList_SET_ITEM. Slots still null when a later step throws do no harm, since freeing a list
  // skips them.
  PyObject* answers = PyList_New(static_cast<Py_ssize_t>(all.size()));
  if (answers == nullptr) raiseAlreadySet();
  // Owns the list from here on. Without it, an exception from runMany or refuseChanged would leak
  // the list and the answers already in it.
  py::object result = py::reinterpret_steal<py::object>(answers);
  // Taken after the loop over the words, because iterating may run the caller's own Python code,
  // and that code could close this dictionary.
  const auto dictionary = self.use();
  // Only the vector for the chosen form gets elements; the other stays empty. Neither is resized
  // after this, so the worker threads can write to separate elements while this thread reads
  // finished ones.
  std::vector<nearword::Matches> found(json ? 0 : all.size());
  std::vector<std::string> lines(json ? all.size() : 0);
  runMany(
      all.size(), threads,
      [&](size_t i) {
        if (json)
          nearword::detail::appendAnswerLine(dictionary->lookup(all[i], d, options), lines[i]);
        else
          dictionary->lookup(all[i], d, options, found[i]);
      },
      [&](size_t i) {
        PyObject* answer = nullptr;
        if (json) {
          // Moving the line out means its memory goes when this scope ends, not when the whole
          // call does. For a long word list that keeps the C++ answers from staying in memory
          // beside all their Python copies.
          std::string line = std::move(lines[i]);
          answer = PyBytes_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()));
        } else {
          // The same early release as for the lines: each set of C++ matches is freed as soon as
          // its list has been built.
          nearword::Matches matches = std::move(found[i]);
          answer = matchList(matches);
        }
        if (answer == nullptr) raiseAlreadySet();
        // Takes over the reference to `answer`, so nothing is released afterwards. The macro does
        // not free an old item, which is right here since each slot is filled once.
        PyList_SET_ITEM(answers, static_cast<Py_ssize_t>(i), answer);
      });
  // One check after all the searches covers every answer. If the file changed midway, the whole
  // list is dropped, including answers that were finished before the change.
  refuseChanged(self, *dictionary);
  return result;
}

// Raises the Python form of a library error: FileNotFoundError,
// InvalidDictionary, InvalidErrorModel, ValueError (a refused pair list),
// OSError (an output not written) or RuntimeError.
[[noreturn]] void raiseError(const nearword::Error& e, const py::object& path = py::none()) {
  // The form with errno and filename needs one known path. Callers that read several files, or
  // none, pass no path and get the built-in FileNotFoundError with the message only, through the
  // switch below.
  if (e.kind() == nearword::ErrorKind::FileNotFound && !path.is_none())
    raiseFileNotFound(e.what(), path);
  // The type for any kind the switch does not name, so an unexpected library error still reaches
  // Python with its message.
  PyObject* type = PyExc_RuntimeError;
  switch (e.kind()) {
    case nearword::ErrorKind::FileNotFound: type = PyExc_FileNotFoundError; break;
    case nearword::ErrorKind::InvalidDictionary:
    // A file that changed in use has no class of its own; it shares InvalidDictionary, as in
    // openDictionary and refuseChanged.
    case nearword::ErrorKind::FileChanged: type = invalidDictionary; break;
    case nearword::ErrorKind::ArgumentOutOfRange: type = PyExc_ValueError; break;
    case nearword::ErrorKind::InvalidErrorModel: type = invalidErrorModel; break;
    case nearword::ErrorKind::InvalidContextModel: type = invalidContextModel; break;
    case nearword::ErrorKind::BadWordList:
    // A refused pair list is a bad argument from the caller's side, so it becomes a plain
    // ValueError and not one of the invalid-model types.
    case nearword::ErrorKind::BadPairList: type = PyExc_ValueError; break;
    case nearword::ErrorKind::OutputFailed: type = PyExc_OSError; break;
    default: break;
  }
  // The temporary str lives until the end of the statement, and PyErr_SetObject takes its own
  // reference to it, so nothing is left to release.
  PyErr_SetObject(type, messageText(e.what()).ptr());
  raiseAlreadySet();
}

// nearword.ErrorModel: a C++ ErrorModel, whose copies share its tables.
struct PyErrorModel {
  nearword::ErrorModel model;
};

// The model `make` gives, made without the GIL, in its wrapper (PyErrorModel,
// PyContextModel); its Error raised as Python's.
template <typename Wrapper, typename Make>
Wrapper madeWithoutGil(const Make& make, const py::object& path = py::none()) {
  // The optional gives the result a place outside the block without asking the model type for a
  // default constructor. It is filled whenever the try block ends normally.
  std::optional<decltype(make())> model;
  try {
    py::gil_scoped_release release;
    // `make` runs without the GIL, so it may use only C++ values. The lambdas passed in capture
    // std::string paths and vectors for that reason, not the Python arguments.
    model.emplace(make());
  } catch (const nearword::Error& e) {
    // The GIL is already back here, as unwinding destroyed `release` before the handler was
    // entered. raiseError does not return.
    raiseError(e, path);
  }
  return Wrapper{*model};
}

PyErrorModel openErrorModel(const py::object& path) {
  // The path is converted with the GIL held, and the lambda uses the result. The Python object
  // goes along as well, so that a missing file is reported with its filename.
  const std::string file = pathBytes(path);
  return madeWithoutGil<PyErrorModel>([&] { return nearword::ErrorModel::open(file); }, path);
}

bool isPath(py::handle object) {
  // A str or bytes counts as a path even if no such file exists; nothing is opened here.
  // learnErrorModel uses this to tell a file from a list of pairs, and pathsOf to refuse a single
  // path.
  return PyUnicode_Check(object.ptr()) || PyBytes_Check(object.ptr()) ||
         PyObject_HasAttrString(object.ptr(), "__fspath__");
}

// `pair` as a sequence of two items, or TypeError: a str or bytes is one
// item, not a pair. `shape` names the pair in the message.
py::sequence pairOf(py::handle pair, const std::string& where, const char* shape) {
  // A two-letter str is a sequence of length 2, so without this test "ab" would be read as the
  // pair "a", "b".
  const bool word = PyUnicode_Check(pair.ptr()) || PyBytes_Check(pair.ptr());
  if (word || !PySequence_Check(pair.ptr()) || PySequence_Size(pair.ptr()) != 2) {
    // PySequence_Size returns -1 with an error set for an object whose length fails. That error is
    // cleared so that only the TypeError below, which names the position, reaches the caller.
    PyErr_Clear();
    throw py::type_error(where + " must be a " + shape + " pair, not " + typeName(pair));
  }
  // Borrowed, since the caller's iteration still owns the item; the returned sequence adds its own
  // reference. A list of two items is accepted as well as a tuple.
  return py::reinterpret_borrow<py::sequence>(pair);
}

PyErrorModel learnErrorModel(const py::object& source) {
  // Paths are recognised first, because a str could be iterated too and would otherwise be taken
  // for a list of one-letter items.
  if (isPath(source)) {
    const std::string file = pathBytes(source);
    return madeWithoutGil<PyErrorModel>([&] { return nearword::ErrorModel::learn(file); }, source);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (py::handle pair : source) {
    // The index of the pair now being read. With "[0]" or "[1]" added, a message names the exact
    // item: a wrong correction in the fifth pair is "pairs[4][1]".
    const std::string where = "pairs[" + std::to_string(pairs.size()) + "]";
    const py::sequence items = pairOf(pair, where, "(misspelling, correction)");
    // Both sides go through wordBytes, so a zero byte or a word above 1023 bytes raises here,
    // before any learning starts.
    pairs.emplace_back(wordBytes(items[0], (where + "[0]").c_str()),
                       wordBytes(items[1], (where + "[1]").c_str()));
  }
  return madeWithoutGil<PyErrorModel>([&] { return nearword::ErrorModel::learn(pairs); });
}

// A model's file written at `path` without the GIL (ErrorModel, ContextModel).
template <typename Wrapper>
void saveModel(const Wrapper& self, const py::object& path) {
  // Shared by the two model classes; Wrapper only has to have a `model` with a save method. The
  // path is converted before the release because that calls into Python.
  const std::string file = pathBytes(path);
  try {
    py::gil_scoped_release release;
    self.model.save(file);
  } catch (const nearword::Error& e) {
    // No path is passed, so a failed write becomes an OSError that carries the library's message
    // alone.
    raiseError(e);
  }
}

// nearword.ContextModel: a C++ ContextModel, whose copies share its counts.
struct PyContextModel {
  nearword::ContextModel model;
};

// The paths of an iterable of paths (not one path alone).
std::vector<std::string> pathsOf(const py::object& paths, const char* name) {
  // A str would otherwise be iterated letter by letter, with each letter taken for a file name.
  if (isPath(paths))
    throw py::type_error(std::string(name) + " must be an iterable of paths, not one path");
  std::vector<std::string> out;
  // Copies every path out before anything is opened, so a bad item raises before the model is
  // built.
  for (py::handle p : paths) out.push_back(pathBytes(py::reinterpret_borrow<py::object>(p)));
  return out;
}

PyContextModel learnContextModel(const py::object& texts, const py::object& pairs) {
  // Both arguments are read in full with the GIL held, since the lambda below runs without it.
  // Each defaults to an empty tuple in the binding, which gives an empty vector here.
  const std::vector<std::string> textPaths = pathsOf(texts, "texts");
  const std::vector<std::string> pairPaths = pathsOf(pairs, "pairs");
  return madeWithoutGil<PyContextModel>(
      [&] { return nearword::ContextModel::learn(textPaths, pairPaths); });
}

PyContextModel contextFromTexts(const py::iterable& texts) {
  // Keeps a single str from being learned as a row of one-letter texts.
  refuseOneForMany(texts, "texts", "texts");
  std::vector<std::string> all;
  // textBytes takes a text of any length, zero bytes included; the 1023-byte limit is for single
  // words.
  for (py::handle t : texts) all.push_back(textBytes(t));
  return madeWithoutGil<PyContextModel>([&] { return nearword::ContextModel::fromTexts(all); });
}

// The options returned may hold a pointer into the Python model object, so they are good only
// while the caller's `model` argument lives. The functions below use them within the one call that
// holds that argument.
nearword::SuggestOptions suggestOptions(py::handle maxDistance, const py::object& limit,
                                        bool ignoreCase, bool ignoreAccents, bool keepCase,
                                        const py::object& model) {
  nearword::SuggestOptions options;
  options.maxDistance = suggestDistanceOf(maxDistance);
  options.limit = limitOf(limit);
  options.ignoreCase = ignoreCase;
  options.ignoreAccents = ignoreAccents;
  options.keepCase = keepCase;
  // None leaves options.model as the library sets it, which is how the built-in weights are
  // chosen.
  if (!model.is_none()) {
    // Tested by hand so that a wrong object raises a TypeError that names the parameter and the
    // type it got.
    if (!py::isinstance<PyErrorModel>(model))
      throw py::type_error("model must be a nearword.ErrorModel or None, not " + typeName(model));
    // The cast is to a reference, so the address is that of the model inside the Python object. A
    // cast by value would take the address of a temporary that is gone after this line.
    options.model = &model.cast<const PyErrorModel&>().model;
  }
  return options;
}

py::list suggestionList(const std::vector<nearword::Suggestion>& suggestions) {
  py::list list;
  // Calls the namedtuple class with its fields by position, so the order here has to match the one
  // in defineAnswerTypes: word, freq, distance, score. The library's ranking is kept by appending
  // in order.
  for (const nearword::Suggestion& s : suggestions)
    list.append(py::handle(suggestionType)(
        py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
            s.word.data(), static_cast<Py_ssize_t>(s.word.size()), "surrogateescape")),
        s.freq, s.distance, s.score));
  return list;
}

py::list suggest(const PyDictionary& self, py::handle word, py::handle maxDistance,
                 const py::object& limit, bool ignoreCase, bool ignoreAccents, bool keepCase,
                 const py::object& model) {
  // The same steps as lookup: arguments to C++ values, a held dictionary, the search without the
  // GIL, the check for a changed file, and only then Python objects.
  const std::string w = wordBytes(word, "word");
  const nearword::SuggestOptions options =
      suggestOptions(maxDistance, limit, ignoreCase, ignoreAccents, keepCase, model);
  const auto dictionary = self.use();
  std::vector<nearword::Suggestion> found;
  {
    py::gil_scoped_release release;
    found = dictionary->suggest(w, options);
  }
  refuseChanged(self, *dictionary);
  return suggestionList(found);
}

py::list suggestMany(const PyDictionary& self, const py::iterable& words, py::handle maxDistance,
                     const py::object& limit, py::handle threadCount, bool ignoreCase,
                     bool ignoreAccents, bool keepCase, const py::object& model) {
  // Made once and read by all the worker threads. The error model it may point to stays alive
  // because the `model` argument is held until this function returns.
  const nearword::SuggestOptions options =
      suggestOptions(maxDistance, limit, ignoreCase, ignoreAccents, keepCase, model);
  refuseOneForMany(words, "words", "words");
  const long threads = threadsOf(threadCount);
  // Unlike lookupMany this does not ask for a length hint, so the vector just grows. Every word is
  // still read and checked before the first search.
  std::vector<std::string> all;
  for (py::handle word : words)
    all.push_back(wordBytes(word, ("words[" + std::to_string(all.size()) + "]").c_str()));
  const auto dictionary = self.use();
  // Starts empty and is appended to by convert, where lookupMany fills fixed slots. This gives the
  // right order only because runMany calls convert for i = 0, 1, 2 and so on.
  py::list answers;
  // Sized in full before the threads start, because growing it later would move elements that
  // other threads are writing.
  std::vector<std::vector<nearword::Suggestion>> found(all.size());
  runMany(
      all.size(), threads, [&](size_t i) { found[i] = dictionary->suggest(all[i], options); },
      [&](size_t i) { answers.append(suggestionList(found[i])); });
  // The check comes once, after the last answer has been made, so a change of the file at any
  // point up to here drops the whole list.
  refuseChanged(self, *dictionary);
  return answers;
}

py::object textOf(const std::string& bytes) {
  // Bytes that are not UTF-8 become surrogates instead of an error. textBytes maps them back, so a
  // corrected text can be passed in again unchanged.
  PyObject* s =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (s == nullptr) raiseAlreadySet();
  return py::reinterpret_steal<py::object>(s);
}

py::object correctionOf(const nearword::Correction& c) {
  // Used for both the edits and the unknown words, since the library gives the two in the same
  // form. An empty vector gives an empty list.
  auto edits = [](const std::vector<nearword::Edit>& list) {
    py::list out;
    for (const nearword::Edit& e : list) {
      py::list alternatives;
      for (const std::string& a : e.alternatives) alternatives.append(textOf(a));
      // The arguments follow the field order of Edit. Offset and length are passed on as the
      // library counts them and are not turned into positions in the Python str; for "é teh" the
      // word teh is at byte 3, although it is character 2.
      out.append(py::handle(editType)(e.offset, e.length, textOf(e.original), textOf(e.replacement),
                                      e.score, alternatives));
    }
    return out;
  };
  return py::handle(correctionType)(textOf(c.text), edits(c.edits), edits(c.unknown));
}

nearword::CorrectOptions correctOptions(py::handle maxDistance, const py::object& model,
                                        bool segment, double margin, const py::object& context) {
  nearword::CorrectOptions options;
  // As with the error model, the pointer leads into the Python object, so the options must not
  // outlive the call that holds the `context` argument. None keeps the library's default.
  if (!context.is_none()) {
    if (!py::isinstance<PyContextModel>(context))
      throw py::type_error("context must be a nearword.ContextModel or None, not " +
                           typeName(context));
    options.context = &context.cast<const PyContextModel&>().model;
  }
  // Goes through the checked form, so a distance above kMaxSuggestDistance raises here, before any
  // text is processed.
  options.maxDistance = suggestDistanceOf(maxDistance);
  options.segment = segment;
  options.margin = margin;
  if (!model.is_none()) {
    if (!py::isinstance<PyErrorModel>(model))
      throw py::type_error("model must be a nearword.ErrorModel or None, not " + typeName(model));
    options.model = &model.cast<const PyErrorModel&>().model;
  }
  return options;
}

py::object correctText(const PyDictionary& self, py::handle text, py::handle maxDistance,
                       const py::object& model, bool segment, double margin,
                       const py::object& context) {
  // A copy with its length, so zero bytes and line ends inside the text reach the library.
  const std::string t = textBytes(text);
  const nearword::CorrectOptions options =
      correctOptions(maxDistance, model, segment, margin, context);
  const auto dictionary = self.use();
  nearword::Correction c;
  {
    py::gil_scoped_release release;
    // Assigned without the GIL, which is allowed as Correction holds C++ strings and numbers only.
    // correctionOf makes the Python objects after the release has ended.
    c = dictionary->correct(t, options);
  }
  refuseChanged(self, *dictionary);
  return correctionOf(c);
}

py::list correctMany(const PyDictionary& self, const py::iterable& texts, py::handle maxDistance,
                     py::handle threadCount, const py::object& model, bool segment, double margin,
                     const py::object& context) {
  // Checked before the texts are read, so a wrong model or distance does not use up the caller's
  // iterator.
  const nearword::CorrectOptions options =
      correctOptions(maxDistance, model, segment, margin, context);
  refuseOneForMany(texts, "texts", "texts");
  const long threads = threadsOf(threadCount);
  std::vector<std::string> all;
  for (py::handle t : texts) all.push_back(textBytes(t));
  // Taken once for the whole run and captured by reference in the compute lambda. The pointer
  // therefore keeps the dictionary in memory for the worker threads even if Python code closes it
  // between two chunks.
  const auto dictionary = self.use();
  // One slot per text, written by whichever thread computes it and read by this thread only after
  // waitFor has returned for its chunk.
  std::vector<nearword::Correction> found(all.size());
  py::list answers;
  runMany(
      all.size(), threads, [&](size_t i) { found[i] = dictionary->correct(all[i], options); },
      [&](size_t i) { answers.append(correctionOf(found[i])); });
  refuseChanged(self, *dictionary);
  return answers;
}

std::string reasonKey(int reason) {
  // These strings are the keys of the summary's "skipped" and "examples" dicts. The same names are
  // written out again for the TypedDicts in the module's init, so a new reason has to be added in
  // both places.
  switch (static_cast<nearword::SkipReason>(reason)) {
    case nearword::SkipReason::ZeroByte: return "zero_byte";
    case nearword::SkipReason::HighByte: return "high_byte";
    case nearword::SkipReason::TooLong: return "too_long";
    case nearword::SkipReason::NegativeFrequency: return "negative_frequency";
    case nearword::SkipReason::InvalidUtf8: return "invalid_utf8";
  }
  // Reached only for a number that matches none of the enumerators above.
  return "unknown";
}

// The frequency of `word` in the dictionary, folded as asked, or None.
py::object frequencyOf(const PyDictionary& self, py::handle word, bool ignoreCase,
                       bool ignoreAccents) {
  // The shared base of frequency, get, contains, __getitem__ and __contains__. All five therefore
  // raise for a word that is too long, holds a zero byte or has the wrong type, instead of
  // reporting it as absent.
  const std::string w = wordBytes(word, "word");
  const nearword::LookupOptions options =
      lookupOptions(py::none(), ignoreCase, ignoreAccents, false);
  const auto dictionary = self.use();
  // Empty means the word was not found, which is kept apart from a stored frequency of 0. Callers
  // test for None, so a word with frequency 0 still counts as contained.
  std::optional<int64_t> freq;
  {
    py::gil_scoped_release release;
    freq = dictionary->frequency(w, options);
  }
  // Runs before the result is looked at, because "not found" is as doubtful as a number once the
  // file has changed.
  refuseChanged(self, *dictionary);
  if (!freq) return py::none();
  return py::int_(*freq);
}

nearword::CompileOptions compileOptions(bool clamp, bool strict, bool utf8,
                                        const py::object& dotTrie, const py::object& dotArray) {
  nearword::CompileOptions options;
  options.clamp = clamp;
  options.strict = strict;
  options.utf8 = utf8;
  // None leaves the option at its default, so that graph is not asked for. A given path is checked
  // for zero bytes here, before the compile starts.
  if (!dotTrie.is_none()) options.dotTrie = pathBytes(dotTrie);
  if (!dotArray.is_none()) options.dotArray = pathBytes(dotArray);
  return options;
}

// The summary as a dict (the stub's CompileSummary).
py::dict summaryOf(const nearword::CompileSummary& s) {
  // Needs the GIL, as it builds dicts; both compile functions call it after their release has
  // ended.
  py::dict skipped, examples;
  constexpr int kReasons = nearword::kSkipReasons;
  // Uses the number of each reason both as the index into the library's arrays and as the argument
  // of reasonKey, so every reason gets its entry, with a count of 0 and an empty list where
  // nothing was skipped.
  for (int r = 0; r < kReasons; ++r) {
    skipped[py::str(reasonKey(r))] = s.skipped[r];
    py::list some;
    // The line number and the word as the library recorded them, at most as many as it kept as
    // examples; the full count is in "skipped".
    for (const nearword::SkippedWord& w : s.examples[r])
      some.append(py::make_tuple(
          w.line, py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                      w.word.data(), static_cast<Py_ssize_t>(w.word.size()), "surrogateescape"))));
    examples[py::str(reasonKey(r))] = some;
  }
  py::dict summary;
  summary["words_read"] = s.wordsRead;
  summary["words_stored"] = s.wordsStored;
  summary["duplicates"] = s.duplicates;
  summary["words_skipped"] = s.wordsSkipped;
  summary["skipped"] = skipped;
  summary["examples"] = examples;
  summary["clamped"] = s.clamped;
  summary["clamped_to"] = s.clampedTo;
  summary["records"] = s.records;
  summary["bytes"] = s.bytes;
  return summary;
}

// The compile's Error as Python's: FileNotFoundError (naming `input`), or
// CompileError with the tool's message and exit status.
[[noreturn]] void raiseCompileError(const nearword::Error& e, const py::object& input) {
  // Tested first, because a missing input is reported in Python's own terms and carries no exit
  // status.
  if (e.kind() == nearword::ErrorKind::FileNotFound) raiseFileNotFound(e.what(), input);
  py::object error = py::reinterpret_borrow<py::object>(compileError)(messageText(e.what()));
  // Set on the instance, so each failure has its own number. exitStatusOf maps the library's error
  // kind to it.
  error.attr("exit_status") = exitStatusOf(e.kind());
  PyErr_SetObject(compileError, error.ptr());
  raiseAlreadySet();
}

py::dict compileList(const py::object& wordList, const py::object& dictPath, bool clamp,
                     bool strict, bool utf8, const py::object& dotTrie,
                     const py::object& dotArray) {
  // All the paths, here and in compileOptions, become C++ strings before the GIL is released.
  const std::string list = pathBytes(wordList);
  const std::string dict = pathBytes(dictPath);
  const nearword::CompileOptions options = compileOptions(clamp, strict, utf8, dotTrie, dotArray);
  nearword::CompileSummary s;
  try {
    py::gil_scoped_release release;
    // The result is assigned inside the block, but `s` lives outside it. If compile throws, the
    // handler raises and the untouched summary is not used.
    s = nearword::compile(list, dict, options);
  } catch (const nearword::Error& e) {
    raiseCompileError(e, wordList);
  }
  return summaryOf(s);
}

// A frequency as the library takes it: a Python int, saturated beyond the
// 64-bit range (which the compile then refuses or clamps as out of range).
int64_t frequencyArgument(py::handle freq, const std::string& where) {
  // A bool is a kind of int in Python, so it has to be refused by name. Otherwise a pair such as
  // ("word", True) would be stored with the frequency 1.
  if (!PyLong_Check(freq.ptr()) || PyBool_Check(freq.ptr()))
    throw py::type_error(where + " must be an int, not " + typeName(freq));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(freq.ptr(), &overflow);
  // The library still sees a value far outside what it stores: 2**70 arrives as INT64_MAX and
  // -2**70 as INT64_MIN, so it is treated like any other frequency that is too large or negative.
  if (overflow != 0) return overflow > 0 ? INT64_MAX : INT64_MIN;
  return value;
}

py::dict compileWords(const py::iterable& pairs, const py::object& dictPath, bool clamp,
                      bool strict, bool utf8, const py::object& dotTrie,
                      const py::object& dotArray) {
  // Comes before the test for a mapping; a bare str would otherwise be read as a series of
  // one-letter pairs.
  refuseOneForMany(pairs, "pairs", "(word, frequency) pairs");
  const std::string dict = pathBytes(dictPath);
  const nearword::CompileOptions options = compileOptions(clamp, strict, utf8, dotTrie, dotArray);
  // A mapping gives its (word, frequency) items.
  py::object items = PyMapping_Check(pairs.ptr()) && PyObject_HasAttrString(pairs.ptr(), "items")
                         ? pairs.attr("items")()
                         : py::reinterpret_borrow<py::object>(pairs);
  // Two vectors in step: words[i] belongs with freqs[i]. Each round of the loop pushes one of each
  // or throws, so they end with the same length.
  std::vector<std::string> words;
  std::vector<int64_t> freqs;
  for (py::handle pair : items) {
    const std::string where = "pairs[" + std::to_string(words.size()) + "]";
    // Items of a mapping arrive as two-item tuples and pass the same test as pairs given by the
    // caller.
    const py::sequence item = pairOf(pair, where, "(word, frequency)");
    // A zero byte or an overlong word is skipped, as in a list.
    words.push_back(bytesOf(item[0], (where + "[0]").c_str()));
    // Read after the word, so if both items are wrong the message is about the word, at index [0].
    freqs.push_back(frequencyArgument(item[1], where + "[1]"));
  }
  nearword::CompileSummary s;
  try {
    py::gil_scoped_release release;
    // Built without the GIL, which is fine as it reads only the two C++ vectors. Both outlive the
    // compile call below, as they belong to the enclosing function.
    std::vector<nearword::WordFrequency> list;
    list.reserve(words.size());
    for (size_t i = 0; i < words.size(); ++i) list.push_back({words[i], freqs[i]});
    s = nearword::compile(std::span<const nearword::WordFrequency>(list), dict, options);
  } catch (const nearword::Error& e) {
    // There is no input file here, so the output path is the one passed on for the filename
    // attribute.
    raiseCompileError(e, dictPath);
  }
  return summaryOf(s);
}

// Dictionary.with_words: words (str or bytes, each given `freq`), or
// (word, frequency) pairs, or a mapping of word to frequency, beside the
// dictionary's. A word the format cannot store raises ValueError.
PyDictionary withWords(const PyDictionary& self, const py::iterable& words, py::handle freq) {
  // Returns a new object and leaves `self` as it was, so threads that are searching the old
  // dictionary are not disturbed.
  refuseOneForMany(words, "words", "words or (word, frequency) pairs");
  // Read even when every word brings its own frequency, so a `freq` of the wrong type always
  // raises.
  const int64_t shared = frequencyArgument(freq, "freq");
  // PyMapping_Check is also true for a list or a tuple, since they can be indexed, so the "items"
  // attribute is what really picks out a mapping. Anything else is iterated as it is.
  py::object items = PyMapping_Check(words.ptr()) && PyObject_HasAttrString(words.ptr(), "items")
                         ? words.attr("items")()
                         : py::reinterpret_borrow<py::object>(words);
  std::vector<std::string> list;
  std::vector<int64_t> freqs;
  for (py::handle item : items) {
    const std::string where = "words[" + std::to_string(list.size()) + "]";
    // This test must come before pairOf, which refuses a str or bytes. It lets bare words and
    // pairs be mixed in one call: ["foo", ("bar", 7)] with freq=1 gives foo 1 and bar 7.
    if (PyUnicode_Check(item.ptr()) || PyBytes_Check(item.ptr()) || PyByteArray_Check(item.ptr())) {
      list.push_back(bytesOf(item, where.c_str()));
      freqs.push_back(shared);
      continue;
    }
    const py::sequence pair = pairOf(item, where, "a word or (word, frequency)");
    list.push_back(bytesOf(pair[0], (where + "[0]").c_str()));
    freqs.push_back(frequencyArgument(pair[1], where + "[1]"));
  }
  // Held until the end so that the base dictionary stays open while the new one is made from it,
  // even if another thread closes it.
  const auto dictionary = self.use();
  std::shared_ptr<const nearword::Dictionary> next;
  try {
    std::vector<nearword::WordFrequency> added;
    added.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) added.push_back({list[i], freqs[i]});
    // Declared last in the block, so it is the first thing destroyed: the GIL is back before
    // `added` is freed and before the handler below runs.
    py::gil_scoped_release release;
    next = std::make_shared<const nearword::Dictionary>(dictionary->withWords(added));
  } catch (const nearword::Error& e) {
    // Every kind of library error from this step becomes a ValueError, as the words are the
    // caller's input.
    throw py::value_error(e.what());
  }
  // The path and the mmap flag are copied from the base, so a pickle of the new object can open
  // the same file. Closing either object resets only its own pointer.
  return PyDictionary{std::move(next), self.path, self.mmap};
}

// The words a dictionary was given beside its file, as with_words takes them.
py::list addedWords(const nearword::Dictionary& dictionary) {
  py::list added;
  // The words are given as bytes, not str, so they go through a pickle unchanged. withWords takes
  // this list back as it is: tuples of a word and its frequency.
  for (const auto& [word, freq] : dictionary.addedWords())
    added.append(py::make_tuple(py::bytes(word), freq));
  return added;
}

PyObject* newException(const char* name, const char* doc, PyObject* base) {
  // The name must have the form "module.Class", from which CPython sets __module__ and __name__.
  // The new reference is kept in one of the pointers at the top, so the type lives as long as the
  // process needs it.
  PyObject* type = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
  if (type == nullptr) raiseAlreadySet();
  return type;
}

// The namedtuples of the answers.
void defineAnswerTypes(py::module_& m) {
  // Each type is called with module="nearword" and also set as an attribute of the module under
  // its own name. Pickle finds a class by those two, so answers can be pickled only if both agree.
  py::object namedtuple = py::module_::import("collections").attr("namedtuple");
  // The order of the names is the layout that matchList writes slot by slot; the number 3 it
  // passes to tp_alloc is the count of these fields.
  py::object match = namedtuple("Match", py::make_tuple("word", "freq", "distance"),
                                py::arg("module") = "nearword");
  match.attr("__doc__") =
      "One word of an answer: the dictionary word (str), its frequency in the word\n"
      "list (int) and its distance from the query word (int).";
  match.attr("word").attr("__doc__") = "The dictionary word, decoded as UTF-8 (surrogateescape).";
  match.attr("freq").attr("__doc__") = "Its frequency, as the compiled word list gave it.";
  match.attr("distance").attr("__doc__") = "Its edit distance from the query word.";
  // inc_ref takes the extra reference that belongs to the global pointer. Without it, deleting
  // nearword.Match from the module could free the type while matchList still uses it.
  matchType = reinterpret_cast<PyTypeObject*>(match.inc_ref().ptr());
  m.attr("Match") = match;

  py::object suggestion =
      namedtuple("Suggestion", py::make_tuple("word", "freq", "distance", "score"),
                 py::arg("module") = "nearword");
  suggestion.attr("__doc__") =
      "One suggestion: the dictionary word (str, in the query's casing with keep_case),\n"
      "its frequency (int), its plain edit distance from the query (int) and its score\n"
      "(float): the log of its frequency plus one, less the error model's cost of the\n"
      "typing, in nats; higher is likelier, and 1 higher is e times as likely.";
  // Called like any Python class by suggestionList, so a plain object pointer is enough here,
  // where Match needs the type itself for tp_alloc.
  suggestionType = suggestion.inc_ref().ptr();
  m.attr("Suggestion") = suggestion;
  // One type for two uses: correctionOf fills it for the edits and for the unknown words alike.
  py::object edit = namedtuple(
      "Edit",
      py::make_tuple("offset", "length", "original", "replacement", "score", "alternatives"),
      py::arg("module") = "nearword");
  edit.attr("__doc__") =
      "One change of a correction: the bytes [offset, offset + length) of the UTF-8\n"
      "text, original, became replacement; score is its gain in nats over keeping\n"
      "the original, alternatives the next likeliest replacements.";
  editType = edit.inc_ref().ptr();
  m.attr("Edit") = edit;
  py::object correction = namedtuple("Correction", py::make_tuple("text", "edits", "unknown"),
                                     py::arg("module") = "nearword");
  correction.attr("__doc__") =
      "A corrected text, the edits that make it from the input (in order), and the\n"
      "unknown words left as they were (as edits whose replacement is the original).";
  correctionType = correction.inc_ref().ptr();
  m.attr("Correction") = correction;
}

// The module's exceptions.
void defineExceptions(py::module_& m) {
  // Has ValueError as its base, so code that catches ValueError around an open also catches a
  // damaged or foreign file.
  invalidDictionary =
      newException("nearword.InvalidDictionary",
                   "The file is not a compiled nearword dictionary; the message is the loader's,\n"
                   "\"Invalid dictionary: PATH: WHAT\".",
                   PyExc_ValueError);
  m.attr("InvalidDictionary") = py::handle(invalidDictionary);
  // Has Exception as its base, not ValueError, so a failed compile is not caught together with a
  // wrong argument such as a path with a zero byte.
  compileError =
      newException("nearword.CompileError",
                   "compile() failed with the message of nearword-compile; exit_status is that\n"
                   "tool's exit status for the failure: 2 a word list refused or unreadable,\n"
                   "4 an output not written, 5 too many nodes. The dictionary file is left as\n"
                   "it was.",
                   PyExc_Exception);
  m.attr("CompileError") = py::handle(compileError);
  invalidErrorModel = newException(
      "nearword.InvalidErrorModel",
      "The file is not an error model; the message is \"Invalid error model: PATH: WHAT\".",
      PyExc_ValueError);
  m.attr("InvalidErrorModel") = py::handle(invalidErrorModel);
  invalidContextModel = newException(
      "nearword.InvalidContextModel",
      "The file is not a context model; the message is \"Invalid context model: PATH: WHAT\".",
      PyExc_ValueError);
  m.attr("InvalidContextModel") = py::handle(invalidContextModel);
  // Must exist before the first open, since raiseFileNotFound calls it to make the error. The
  // leading underscore marks it as not part of the public names, but the attribute has to be there
  // for pickle to find the class.
  fileNotFound =
      newException("nearword._FileNotFoundError",
                   "FileNotFoundError as the module raises it: str() is the programs' message,\n"
                   "\"File not found: PATH\", and filename the path.",
                   PyExc_FileNotFoundError);
  // Set on the type, because str() looks up __str__ there and not on the instance. The lambda
  // gives an empty string for an error made without arguments.
  py::setattr(py::handle(fileNotFound), "__str__",
              py::eval("lambda self: str(self.args[0]) if self.args else ''"));
  m.attr("_FileNotFoundError") = py::handle(fileNotFound);
}

// nearword.ErrorModel.
void defineErrorModel(py::module_& m) {
  // The constructor is a factory function, so an object exists only if its model was opened; a
  // failure raises and leaves nothing half made.
  py::class_<PyErrorModel>(
      m, "ErrorModel",
      "What each edit costs when a word is mistyped: the weights by which\n"
      "Dictionary.suggest scores its candidates. Immutable; one model serves any\n"
      "number of dictionaries and threads.")
      .def(py::init(&openErrorModel), py::arg("path"),
           "__init__(self, path: str | bytes | os.PathLike) -> None\n"
           "\n"
           "Opens the model file at path (written by save() or nearword-compile\n"
           "--learn-errors). Raises FileNotFoundError or InvalidErrorModel.")
      .def_static(
          "builtin",
          [](const std::string& keyboard) {
            using Keyboard = nearword::ErrorModel::Keyboard;
            // Names are compared exactly, so "QWERTY" is refused like an unknown layout. A new
            // layout needs an entry here and its name in the message below and in the docstring.
            const std::pair<const char*, Keyboard> layouts[] = {{"qwerty", Keyboard::Qwerty},
                                                                {"qwertz", Keyboard::Qwertz},
                                                                {"azerty", Keyboard::Azerty},
                                                                {"jcuken", Keyboard::Jcuken}};
            for (const auto& [name, k] : layouts)
              if (keyboard == name) return PyErrorModel{nearword::ErrorModel::builtin(k)};
            throw py::value_error("keyboard is 'qwerty', 'qwertz', 'azerty' or 'jcuken', not " +
                                  py::repr(py::str(keyboard)).cast<std::string>());
          },
          py::arg("keyboard") = "qwerty",
          "builtin(keyboard: str = 'qwerty') -> ErrorModel\n"
          "\n"
          "The model that needs no data: neighbouring keys of the keyboard ('qwerty',\n"
          "'qwertz', 'azerty' or 'jcuken'), one vowel for another, doubled letters and\n"
          "transpositions cost less than other edits. ValueError for another name.")
      .def_static(
          "learn", &learnErrorModel, py::arg("path_or_pairs"),
          "learn(path_or_pairs: str | bytes | os.PathLike | Iterable[tuple[str, str]])"
          " -> ErrorModel\n"
          "\n"
          "The model learned from (misspelling, correction) pairs: a file of tab-separated\n"
          "pairs, one a line, or the pairs themselves. The same pairs give the same model.\n"
          "Raises FileNotFoundError, or ValueError naming the refused line or pair.")
      .def("save", &saveModel<PyErrorModel>, py::arg("path"),
           "save(self, path: str | bytes | os.PathLike) -> None\n"
           "\n"
           "Writes the model file at path, in full before it replaces what was there.\n"
           "Raises OSError when it cannot be written.")
      .def(
          "cost",
          [](const PyErrorModel& self, py::handle typed, py::handle intended) {
            // The order counts: typed first, intended second, as the cost of a slip need not be
            // the same in both directions. Both go through wordBytes and so follow its limits.
            return self.model.cost(wordBytes(typed, "typed"), wordBytes(intended, "intended"));
          },
          py::arg("typed"), py::arg("intended"),
          "cost(self, typed: str | bytes, intended: str | bytes) -> float\n"
          "\n"
          "What typing `typed` for `intended` costs under the model, in nats.")
      .def(
          "to_bytes", [](const PyErrorModel& self) { return py::bytes(self.model.bytes()); },
          "to_bytes(self) -> bytes\n\nThe model file's bytes.");
}

// nearword.ContextModel.
void defineContextModel(py::module_& m) {
  // Mirrors ErrorModel: opened through madeWithoutGil and saved through the same saveModel
  // template, so both classes raise their errors in the same way.
  py::class_<PyContextModel>(
      m, "ContextModel",
      "How often each word follows another in a language: the word pairs by which\n"
      "Dictionary.correct(..., context=...) chooses a sentence's words together.\n"
      "Immutable; one model serves any number of dictionaries of its language and\n"
      "threads.")
      .def(py::init([](const py::object& path) {
             // Converted outside the inner lambda, since that one runs without the GIL. `path` is
             // passed as well, to give a missing file its filename attribute.
             const std::string file = pathBytes(path);
             return madeWithoutGil<PyContextModel>(
                 [&] { return nearword::ContextModel::open(file); }, path);
           }),
           py::arg("path"),
           "__init__(self, path: str | bytes | os.PathLike) -> None\n"
           "\n"
           "Opens the context file at path (written by save() or nearword-compile\n"
           "--learn-context or --pairs). Raises FileNotFoundError or InvalidContextModel.")
      .def_static("learn", &learnContextModel, py::arg("texts") = py::tuple(),
                  py::arg("pairs") = py::tuple(),
                  "learn(texts: Iterable[str | bytes | os.PathLike] = (),"
                  " pairs: Iterable[str | bytes | os.PathLike] = ()) -> ContextModel\n"
                  "\n"
                  "The model of plain UTF-8 text files and of pair lists (lines \"WORD1 WORD2\n"
                  "COUNT\"). The same files give the same model. Raises FileNotFoundError, or\n"
                  "ValueError naming a pair list's first refused line.")
      .def_static("from_texts", &contextFromTexts, py::arg("texts"),
                  "from_texts(texts: Iterable[str | bytes]) -> ContextModel\n"
                  "\n"
                  "The model of texts in memory.")
      .def("save", &saveModel<PyContextModel>, py::arg("path"),
           "save(self, path: str | bytes | os.PathLike) -> None\n"
           "\n"
           "Writes the context file at path, in full before it replaces what was there.")
      .def(
          "to_bytes", [](const PyContextModel& self) { return py::bytes(self.model.bytes()); },
          "to_bytes(self) -> bytes\n\nThe context file's bytes.")
      .def_property_readonly(
          "words", [](const PyContextModel& self) { return self.model.words(); },
          "The distinct words, a sentence's start and end not counted.")
      .def_property_readonly(
          "pairs", [](const PyContextModel& self) { return self.model.pairs(); },
          "The distinct word pairs.");
}

// Dictionary's suggestions and corrections.
void defineDictionaryText(py::class_<PyDictionary>& dictionary) {
  // The functions take max_distance, limit and threads as Python objects, so their own checks
  // decide what is accepted and what the error says. The defaults are repeated in each docstring's
  // signature and have to be changed in both places.
  dictionary
      .def("suggest", &suggest, py::arg("word"), py::arg("max_distance") = 2, py::arg("limit") = 5,
           py::kw_only(), py::arg("ignore_case") = true, py::arg("ignore_accents") = false,
           py::arg("keep_case") = true, py::arg("model") = py::none(),
           "suggest(self, word: str | bytes, max_distance: int = 2, limit: int | None = 5, *,"
           " ignore_case: bool = True, ignore_accents: bool = False, keep_case: bool = True,"
           " model: ErrorModel | None = None) -> list[Suggestion]\n"
           "\n"
           "The words most likely meant by word: every word within max_distance plain\n"
           "edits (word itself among them when the dictionary holds it), scored by its\n"
           "frequency and by what the typing costs under model (None: the built-in one),\n"
           "best first, ties by word. keep_case gives the answers the query's casing (Teh:\n"
           "The, WROLD: WORLD). Runs without the GIL.")
      .def("suggest_many", &suggestMany, py::arg("words"), py::arg("max_distance") = 2,
           py::arg("limit") = 5, py::arg("threads") = 0, py::kw_only(),
           py::arg("ignore_case") = true, py::arg("ignore_accents") = false,
           py::arg("keep_case") = true, py::arg("model") = py::none(),
           "suggest_many(self, words: Iterable[str | bytes], max_distance: int = 2,"
           " limit: int | None = 5, threads: int = 0, *, ignore_case: bool = True,"
           " ignore_accents: bool = False, keep_case: bool = True,"
           " model: ErrorModel | None = None) -> list[list[Suggestion]]\n"
           "\n"
           "The answers of suggest() for every word of words, in input order, computed\n"
           "in C++ on `threads` threads (0: one per core) without the GIL.")
      .def("correct", &correctText, py::arg("text"), py::arg("max_distance") = 2, py::kw_only(),
           py::arg("model") = py::none(), py::arg("segment") = true, py::arg("margin") = 3.0,
           py::arg("context") = py::none(),
           "correct(self, text: str | bytes, max_distance: int = 2, *,"
           " model: ErrorModel | None = None, segment: bool = True, margin: float = 3.0,"
           " context: ContextModel | None = None) -> Correction\n"
           "\n"
           "text corrected word by word: words found by Unicode word boundaries, the\n"
           "unknown ones replaced by their first suggestion when it gains more than\n"
           "margin nats, split in two or joined with the next when that gains most\n"
           "(segment); everything between the words kept as it is. With a context\n"
           "model, each sentence's words are chosen together by its word pairs, words\n"
           "of the dictionary typed for others included. Runs without the GIL.")
      .def("correct_many", &correctMany, py::arg("texts"), py::arg("max_distance") = 2,
           py::arg("threads") = 0, py::kw_only(), py::arg("model") = py::none(),
           py::arg("segment") = true, py::arg("margin") = 3.0, py::arg("context") = py::none(),
           "correct_many(self, texts: Iterable[str | bytes], max_distance: int = 2,"
           " threads: int = 0, *, model: ErrorModel | None = None, segment: bool = True,"
           " margin: float = 3.0, context: ContextModel | None = None) -> list[Correction]\n"
           "\n"
           "The corrections of many texts, in input order, on `threads` C++ threads\n"
           "(0: one per core).");
}

// Dictionary's words, its file and the rest.
void defineDictionaryRest(py::class_<PyDictionary>& dictionary) {
  // The short methods are written as lambdas here. Those that read the dictionary get it from
  // use() and so raise ValueError after close(), while path, closed and __repr__ still answer.
  dictionary
      .def(
          "segment",
          [](const PyDictionary& self, py::handle text, py::handle maxDistance,
             const py::object& context) {
            const std::string t = textBytes(text);
            // Clamped to an int like a lookup's distance, so a huge value does not overflow.
            const int d = distanceOf(maxDistance);
            // A null pointer stands for "no context". Otherwise it points into the Python object,
            // which the `context` argument keeps alive for the length of the call.
            const nearword::ContextModel* model = nullptr;
            if (!context.is_none()) {
              if (!py::isinstance<PyContextModel>(context))
                throw py::type_error("context must be a nearword.ContextModel or None, not " +
                                     typeName(context));
              model = &context.cast<const PyContextModel&>().model;
            }
            const auto dictionary = self.use();
            std::string out;
            {
              py::gil_scoped_release release;
              // The only step without the GIL. `t`, `out` and the model are C++ data, and
              // `dictionary` is the held copy of the pointer, so nothing here depends on the
              // Python objects staying unchanged.
              out = dictionary->segment(t, d, model);
            }
            refuseChanged(self, *dictionary);
            return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                out.data(), static_cast<Py_ssize_t>(out.size()), "surrogateescape"));
          },
          py::arg("text"), py::arg("max_distance") = 0, py::kw_only(),
          py::arg("context") = py::none(),
          "segment(self, text: str | bytes, max_distance: int = 0, *,"
          " context: ContextModel | None = None) -> str\n"
          "\n"
          "text with its runs of letters split into the most likely words by the\n"
          "dictionary's frequencies, a space between them (thequickbrownfox: the quick\n"
          "brown fox); every other character stays. With max_distance above 0 a piece may\n"
          "be a word within that many edits, spelled as the dictionary spells it.")
      .def(
          "__len__", [](const PyDictionary& self) { return self.use()->size(); },
          "__len__(self) -> int\n\nThe number of words in the dictionary.")
      .def(
          "__getitem__",
          [](const PyDictionary& self, py::handle word) {
            // Asks without any folding, so d["The"] and d["the"] are two separate questions. get()
            // and frequency() are the ways to ask with a fold.
            py::object freq = frequencyOf(self, word, false, false);
            // The miss is known by None and not by a false value, so a word with frequency 0 is
            // returned and does not raise.
            if (freq.is_none()) throw py::key_error(py::repr(word).cast<std::string>());
            return freq;
          },
          "__getitem__(self, word: str | bytes) -> int\n"
          "\n"
          "The frequency of word; KeyError when the dictionary does not hold it.")
      .def(
          "get",
          [](const PyDictionary& self, py::handle word, const py::object& fallback, bool ignoreCase,
             bool ignoreAccents) {
            py::object freq = frequencyOf(self, word, ignoreCase, ignoreAccents);
            // The default is handed back as the object the caller gave, with no check of its type.
            return freq.is_none() ? fallback : freq;
          },
          py::arg("word"), py::arg("default") = py::none(), py::kw_only(),
          py::arg("ignore_case") = false, py::arg("ignore_accents") = false,
          "get(self, word: str | bytes, default: int | None = None, *, ignore_case: bool = False,"
          " ignore_accents: bool = False) -> int | None\n"
          "\n"
          "The frequency of word (folded as asked), or default when the dictionary does\n"
          "not hold it.")
      .def(
          "close", [](PyDictionary& self) { self.dictionary.reset(); },
          "close(self) -> None\n"
          "\n"
          "Lets the dictionary go: its memory is freed (or unmapped) once the calls\n"
          "using it have ended. Any later call raises ValueError; closing again does\n"
          "nothing.")
      .def_property_readonly(
          "closed", [](const PyDictionary& self) { return !self.dictionary; },
          "Whether close() has been called.")
      .def(
          "__enter__", [](py::object self) { return self; },
          "__enter__(self) -> Dictionary\n\nThe dictionary itself.")
      .def(
          "__exit__",
          [](PyDictionary& self, const py::args&) {
            // The same as close(): only this object's pointer is dropped, and a call still running
            // on another thread keeps its own copy. Leaving the block after an explicit close()
            // does nothing more.
            self.dictionary.reset();
            // False tells Python not to swallow an exception raised inside the with block.
            return false;
          },
          "__exit__(self, *exc_info: object) -> bool\n\nCloses the dictionary.")
      .def(py::pickle(
          [](const PyDictionary& self) {
            // Holds no dictionary contents from the file, only what is needed to open it again.
            // use() makes pickling a closed dictionary a ValueError.
            return py::make_tuple(self.path, self.mmap, addedWords(*self.use()));
          },
          [](const py::tuple& state) {
            // Two items, a path and a flag, are accepted as a state with no added words. Any other
            // size is refused before its items are read.
            if (state.size() != 2 && state.size() != 3)
              throw py::value_error("a pickled Dictionary holds (path, mmap, added words)");
            // Opens the file anew, so the path has to lead to a dictionary in the process that
            // loads the pickle; otherwise the errors are those of the constructor.
            PyDictionary opened = openDictionary(state[0], state[1].cast<bool>());
            if (state.size() == 2 || py::len(state[2]) == 0) return opened;
            // The stored words are pairs with their own frequencies, so the 1 passed here is not
            // applied to any of them; it only satisfies the parameter.
            return withWords(opened, state[2], py::int_(1));
          }))
      .def("with_words", &withWords, py::arg("words"), py::arg("freq") = 1,
           "with_words(self, words: Iterable[str | bytes | tuple[str | bytes, int]] |"
           " Mapping[str | bytes, int], freq: int = 1) -> Dictionary\n"
           "\n"
           "This dictionary with words beside its file's (a personal word list, words a\n"
           "user accepts), each answered by lookups, suggestions and corrections as a\n"
           "word of the file with its frequency would be. Words are str or bytes, each\n"
           "given freq, or (word, frequency) pairs, or a mapping of word to frequency.\n"
           "The new dictionary shares the file and holds the words added before too; a\n"
           "word the file or an earlier call holds keeps its first frequency. It pickles\n"
           "with its added words. Raises ValueError, naming the word, for one the\n"
           "dictionary's format cannot store.")
      .def_property_readonly(
          "added_words", [](const PyDictionary& self) { return addedWords(*self.use()); },
          "The words given beside the file, as (bytes, frequency) pairs in the order added.")
      .def("frequency", &frequencyOf, py::arg("word"), py::kw_only(),
           py::arg("ignore_case") = false, py::arg("ignore_accents") = false,
           "frequency(self, word: str | bytes, *, ignore_case: bool = False,"
           " ignore_accents: bool = False) -> int | None\n"
           "\n"
           "The frequency of word in the dictionary, or None when it holds no such word.\n"
           "With a fold, that of the most frequent word equal to it after folding.")
      .def(
          "contains",
          [](const PyDictionary& self, py::handle word, bool ignoreCase, bool ignoreAccents) {
            // Compares with None, so a word stored with frequency 0 is contained.
            return !frequencyOf(self, word, ignoreCase, ignoreAccents).is_none();
          },
          py::arg("word"), py::kw_only(), py::arg("ignore_case") = false,
          py::arg("ignore_accents") = false,
          "contains(self, word: str | bytes, *, ignore_case: bool = False,"
          " ignore_accents: bool = False) -> bool\n"
          "\n"
          "Whether the dictionary holds word (folded as asked); `word in d` without folds.")
      .def(
          "__contains__",
          [](const PyDictionary& self, py::handle word) {
            // A key of the wrong type raises TypeError here instead of giving False, as `3 in d`
            // goes through wordBytes like any other query.
            return !frequencyOf(self, word, false, false).is_none();
          },
          "__contains__(self, word: str | bytes) -> bool\n\nWhether the dictionary holds word.")
      .def_property_readonly(
          "path", [](const PyDictionary& self) { return self.path; },
          "The path the dictionary was opened from.")
      .def("__repr__", [](const PyDictionary& self) {
        // Tests the pointer itself and does not call use(), so that printing a closed dictionary,
        // in a debugger or a log, shows its state instead of raising.
        if (!self.dictionary)
          return "<nearword.Dictionary " + py::repr(self.path).cast<std::string>() + ", closed>";
        return "<nearword.Dictionary " + py::repr(self.path).cast<std::string>() + ", " +
               std::to_string(self.dictionary->size()) + " words>";
      });
}

// nearword.Dictionary: opening and lookups; defineDictionaryText the rest.
void defineDictionary(py::module_& m) {
  // Kept in a local because the two functions called at the end add further methods to this same
  // class object.
  py::class_<PyDictionary> dictionary(
      m, "Dictionary",
      "A compiled dictionary, opened read-only and checked. One Dictionary\n"
      "serves any number of threads at once: its lookups release the GIL while\n"
      "they search.");
  // mmap can be given by name only, so the choice to read a file that others may alter is visible
  // at the call.
  dictionary
      .def(py::init(&openDictionary), py::arg("path"), py::kw_only(), py::arg("mmap") = false,
           "__init__(self, path: str | bytes | os.PathLike, *, mmap: bool = False) -> None\n"
           "\n"
           "Opens and checks the compiled dictionary at path (str, bytes or os.PathLike).\n"
           "\n"
           "The file is read into memory of the process's own, so that nothing another\n"
           "program later does to it changes the answers. With mmap=True it is mapped\n"
           "into memory instead, so that processes that open the same file share one\n"
           "copy; such a file may only be replaced by renaming a new file over it (as\n"
           "compile() does), never by writing into it: a mapped file that is truncated\n"
           "ends the process by SIGBUS at the next lookup that reads a lost page, and\n"
           "one written into is read as it now stands, unchecked.\n"
           "\n"
           "Raises FileNotFoundError (\"File not found: PATH\") when the file cannot be\n"
           "opened, InvalidDictionary, with the loader's message, when it is not a\n"
           "compiled dictionary, and ValueError for a path with a zero byte.")
      .def("lookup", &lookup, py::arg("word"), py::arg("max_distance"),
           py::arg("limit") = py::none(), py::kw_only(), py::arg("ignore_case") = false,
           py::arg("ignore_accents") = false, py::arg("closest") = false,
           "lookup(self, word: str | bytes, max_distance: int, limit: int | None = None, *,"
           " ignore_case: bool = False, ignore_accents: bool = False, closest: bool = False)"
           " -> list[Match]\n"
           "\n"
           "Every dictionary word within max_distance edits of word, as a list of Match\n"
           "ranked by distance, then frequency (largest first), then word in byte order:\n"
           "the matches of the nearword program's answer line, in its order.\n"
           "\n"
           "word is str (encoded as UTF-8, surrogateescape) or bytes. A max_distance\n"
           "below 0 finds only the word itself, as 0 does. With limit, only the first\n"
           "limit matches, and the search stops at the smallest distance within which it\n"
           "has that many. ignore_case takes letters equal after Unicode simple case\n"
           "folding as equal (A-Z and a-z in a dictionary of 7-bit words);\n"
           "ignore_accents takes a letter and its base letter (e and é) as equal, in a\n"
           "UTF-8 dictionary. Under ignore_case, ß and ss (and the other full case\n"
           "folds) are one spelling, a word at the distance of the nearer one. Each\n"
           "word keeps its own spelling. closest keeps only the matches at the smallest\n"
           "distance that has any. The search runs without the GIL.\n"
           "\n"
           "Raises TypeError for a word that is neither str nor bytes, and ValueError\n"
           "for a word longer than 1023 bytes or holding a zero byte, or a negative limit.")
      .def("lookup_many", &lookupMany, py::arg("words"), py::arg("max_distance"),
           py::arg("limit") = py::none(), py::arg("threads") = 0, py::kw_only(),
           py::arg("json") = false, py::arg("ignore_case") = false,
           py::arg("ignore_accents") = false, py::arg("closest") = false,
           "lookup_many(self, words: Iterable[str | bytes], max_distance: int,"
           " limit: int | None = None, threads: int = 0, *, json: bool = False,"
           " ignore_case: bool = False, ignore_accents: bool = False, closest: bool = False)"
           " -> list[list[Match]] | list[bytes]\n"
           "\n"
           "The answers of lookup(word, max_distance, limit, ...) for every word of words\n"
           "(an iterable of str or bytes, not a single str), as a list of lists, in input\n"
           "order.\n"
           "\n"
           "The searches run in C++ on `threads` threads (0: one per core this process\n"
           "may use) without the GIL, while the calling thread turns the finished\n"
           "answers into lists. Every word is checked before any search starts.\n"
           "\n"
           "With json=True, each answer is instead the nearword program's answer line\n"
           "for it, as bytes with its newline, made on the searching threads: for\n"
           "writing answers out without a Python object per match.");
  // The class is complete only after both calls; each adds its methods to the class passed in, and
  // neither depends on the other having run first.
  defineDictionaryText(dictionary);
  defineDictionaryRest(dictionary);
}

// nearword.compile and nearword.compile_words.
void defineCompile(py::module_& m) {
  // The three flags and two graph paths have the same names, order and defaults as in
  // compile_words below, and both go through compileOptions, so an option added to one belongs in
  // the other too.
  m.def("compile", &compileList, py::arg("word_list"), py::arg("dict_path"),
        py::arg("clamp") = false, py::arg("strict") = false, py::arg("utf8") = false,
        py::arg("dot_trie") = py::none(), py::arg("dot_array") = py::none(),
        "compile(word_list: str | bytes | os.PathLike, dict_path: str | bytes | os.PathLike,"
        " clamp: bool = False, strict: bool = False, utf8: bool = False,"
        " dot_trie: str | bytes | os.PathLike | None = None,"
        " dot_array: str | bytes | os.PathLike | None = None) -> CompileSummary\n"
        "\n"
        "Compiles the word list at word_list (\"word frequency\" pairs) into the dictionary\n"
        "file dict_path, as nearword-compile does, and returns its summary as a dict:\n"
        "words_read, words_stored, duplicates, words_skipped, skipped (the count per\n"
        "reason: zero_byte, high_byte, too_long, negative_frequency, invalid_utf8),\n"
        "examples (per reason, the first three skipped words as (line, printable\n"
        "word) pairs), clamped, clamped_to (what a clamped frequency was stored as),\n"
        "records and bytes.\n"
        "\n"
        "clamp stores frequencies above 2147483647 as 2147483647; strict refuses the\n"
        "list if any word would be skipped; utf8 writes the UTF-8 format (words of any\n"
        "script in NFC, distances in characters), as --utf8 does; dot_trie and\n"
        "dot_array also write the Graphviz graphs of --dot-trie and --dot-array. Raises\n"
        "FileNotFoundError when the word list cannot be opened, ValueError for a path\n"
        "with a zero byte, and CompileError, with the tool's message, when the compile\n"
        "fails; either way every existing output is left as it was. Runs without the\n"
        "GIL.");
  // Differs from compile in its first argument and in how its entries are read; the options, the
  // errors and the returned summary come from the same helpers.
  m.def("compile_words", &compileWords, py::arg("pairs"), py::arg("dict_path"),
        py::arg("clamp") = false, py::arg("strict") = false, py::arg("utf8") = false,
        py::arg("dot_trie") = py::none(), py::arg("dot_array") = py::none(),
        "compile_words(pairs: Iterable[tuple[str | bytes, int]] | Mapping[str | bytes, int],"
        " dict_path: str | bytes | os.PathLike, clamp: bool = False, strict: bool = False,"
        " utf8: bool = False, dot_trie: str | bytes | os.PathLike | None = None,"
        " dot_array: str | bytes | os.PathLike | None = None) -> CompileSummary\n"
        "\n"
        "compile() for words held in memory: (word, frequency) pairs in list order,\n"
        "or a mapping of word to frequency. Each pair is read as a word list's would\n"
        "be (the same skips, clamping and refusals, the first entry of a word kept),\n"
        "and the dictionary's bytes are those of compile() on a file of the same\n"
        "pairs; a word may also hold blanks. Messages name the list \"words\" and a\n"
        "pair by its number from 1. Raises TypeError for a bare str or a pair that is\n"
        "not (word, int), and CompileError as compile() does.");
}

}  // namespace

PYBIND11_MODULE(nearword, m) {
  // Each docstring opens with its signature in the stub's types, where
  // pybind11's own would show the C++ parameter types.
  py::options options;
  // The setting applies to the functions defined while `options` exists, and its destructor
  // restores the old one. It therefore has to come before the define calls and stay in scope until
  // they are done.
  options.disable_function_signatures();
  m.doc() =
      "Every word of a compiled nearword dictionary within a few edits of a query word.\n"
      "\n"
      "    >>> import nearword\n"
      "    >>> d = nearword.Dictionary(\"dict.bin\")\n"
      "    >>> d.lookup(\"helo\", 1, limit=2)\n"
      "    [Match(word='help', freq=46977, distance=1), Match(word='hello', freq=29857, "
      "distance=1)]\n"
      "\n"
      "The distance is the optimal string alignment distance: a substitution,\n"
      "insertion or deletion of one letter, or a transposition of two adjacent\n"
      "letters, costs 1. A letter is a byte in a dictionary of the first format\n"
      "(7-bit words) and a character (a code point, in NFC) in a UTF-8 dictionary\n"
      "(compile(..., utf8=True)). Answers are ranked by distance, then frequency\n"
      "(largest first), then word in byte order, as the nearword program ranks them.\n"
      "Words come back as str decoded as UTF-8 with errors='surrogateescape', so\n"
      "bytes that are not UTF-8 survive a round trip (word.encode('utf-8',\n"
      "'surrogateescape') gives them back).";

  // Fills the four answer types. All the define calls run before the import returns, so no caller
  // can reach a method while a type or exception pointer is still null.
  defineAnswerTypes(m);
  // Has to succeed before any raise helper is used; if making a type fails, the import itself
  // raises.
  defineExceptions(m);
  defineErrorModel(m);
  defineContextModel(m);
  defineDictionary(m);
  defineCompile(m);
  m.attr("__version__") = nearword::version();
  // The summary's type, for annotations at run time as in the stub.
  {
    // TypedDict is called as a function with a name and a dict of fields, which builds the types
    // without a Python source file.
    py::object typedDict = py::module_::import("typing").attr("TypedDict");
    py::object integer = py::module_::import("builtins").attr("int");
    // Evaluated as Python text because the nested generic is shorter to write that way: a list of
    // (line, word) pairs, the shape summaryOf gives each entry of "examples".
    py::object listed = py::eval("list[tuple[int, str]]");
    py::dict counts, examples;
    // The names must be those of reasonKey. Its fallback "unknown" is left out, as it stands for
    // no reason of its own.
    for (const char* reason :
         {"zero_byte", "high_byte", "too_long", "negative_frequency", "invalid_utf8"}) {
      counts[reason] = integer;
      examples[reason] = listed;
    }
    py::dict fields;
    // These keys, with "skipped", "examples" and the last four, are the ones summaryOf writes, in
    // the same order. A key added there needs an entry here for the annotation to stay true.
    for (const char* name : {"words_read", "words_stored", "duplicates", "words_skipped"})
      fields[name] = integer;
    // The two nested types are made before CompileSummary, which takes them as the types of its
    // fields.
    fields["skipped"] = typedDict("_SkipCounts", counts);
    fields["examples"] = typedDict("_SkipExamples", examples);
    for (const char* name : {"clamped", "clamped_to", "records", "bytes"}) fields[name] = integer;
    m.attr("_SkipCounts") = fields["skipped"];
    m.attr("_SkipExamples") = fields["examples"];
    m.attr("CompileSummary") = typedDict("CompileSummary", fields);
    // Sets the module name on all three types, so that their repr and tools that look them up by
    // module find them under nearword.
    for (const char* name : {"_SkipCounts", "_SkipExamples", "CompileSummary"})
      m.attr(name).attr("__module__") = "nearword";
  }
}
