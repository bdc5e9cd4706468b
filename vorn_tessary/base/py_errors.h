// C++ stand-ins for the Python built-in errors that the library raises where
// Python code would (KeyError, ValueError, TypeError, ...). At the Python
// boundary each becomes its built-in; `py_type()` names it.
//   throw KeyError("text");          // str() is "'text'", as in Python
//   throw ValueError("bad size");
#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorn_tessary {

class PyError : public std::runtime_error {
 public:
  explicit PyError(const std::string& message) : std::runtime_error(message) {}
  // The Python class this error becomes at the boundary.
  virtual const char* py_type() const noexcept = 0;
  // The argument that the Python error is built from (its message).
  virtual std::string py_arg() const { return what(); }
  // The module that holds the Python class when it is not a built-in.
  virtual const char* py_module() const noexcept { return nullptr; }
};

#define VT_PY_ERROR(Name, Base)                                     \
  class Name : public Base {                                        \
   public:                                                          \
    using Base::Base;                                               \
    const char* py_type() const noexcept override { return #Name; } \
  };

VT_PY_ERROR(ValueError, PyError)
VT_PY_ERROR(TypeError, PyError)
VT_PY_ERROR(AttributeError, PyError)
VT_PY_ERROR(IndexError, PyError)
VT_PY_ERROR(RuntimeError, PyError)
VT_PY_ERROR(RecursionError, RuntimeError)
VT_PY_ERROR(NotImplementedError, RuntimeError)
VT_PY_ERROR(OSError, PyError)
VT_PY_ERROR(FileNotFoundError, OSError)
VT_PY_ERROR(PermissionError, OSError)
VT_PY_ERROR(IsADirectoryError, OSError)
VT_PY_ERROR(TimeoutError, OSError)
// A record (Element, ElementMetadata, ...) failed validation; a ValueError.
VT_PY_ERROR(ValidationError, ValueError)
// json.JSONDecodeError, a ValueError.
VT_PY_ERROR(JSONDecodeError, ValueError)

#undef VT_PY_ERROR

// What Python's UnicodeDecodeError and UnicodeEncodeError carry: the
// encoding, the object, the span of the bad part and the reason.
class UnicodeError : public ValueError {
 public:
  UnicodeError(const std::string& message, std::string encoding, std::string object, size_t start, size_t end,
               std::string reason)
      : ValueError(message),
        encoding_(std::move(encoding)),
        object_(std::move(object)),
        start_(start),
        end_(end),
        reason_(std::move(reason)) {}
  const char* py_type() const noexcept override { return "UnicodeError"; }
  const std::string& encoding() const { return encoding_; }
  const std::string& object() const { return object_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string encoding_, object_;
  size_t start_, end_;
  std::string reason_;
};

// The object is the bytes, the span counts bytes; its text is Python's
// ("'utf-8' codec can't decode byte 0xff in position 0: invalid start byte").
class UnicodeDecodeError : public UnicodeError {
 public:
  UnicodeDecodeError(std::string encoding, std::string object, size_t start, size_t end, std::string reason);
  const char* py_type() const noexcept override { return "UnicodeDecodeError"; }
};

// As Python's UTF-8 encoder raises it for a lone surrogate: the object is
// the text (UTF-8, the surrogate in its three-byte form), the span counts
// code points; its text is Python's ("'utf-8' codec can't encode character
// '\ud800' in position 3: surrogates not allowed").
class UnicodeEncodeError : public UnicodeError {
 public:
  UnicodeEncodeError(std::string encoding, std::string object, size_t start, size_t end, std::string reason);
  const char* py_type() const noexcept override { return "UnicodeEncodeError"; }
};

// KeyError's text form is the repr of its key, as in Python.
class KeyError : public PyError {
 public:
  explicit KeyError(const std::string& key);
  const char* py_type() const noexcept override { return "KeyError"; }
  std::string py_arg() const override { return key_; }
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// Python's ExceptionGroup: one error holding several caught ones, in order
// (each may be a caller's own Python error). At the boundary it becomes
// the built-in group of the errors' Python objects.
class ExceptionGroup : public PyError {
 public:
  ExceptionGroup(const std::string& message, std::vector<std::exception_ptr> errors)
      : PyError(message), errors_(std::move(errors)) {}
  const char* py_type() const noexcept override { return "ExceptionGroup"; }
  const std::vector<std::exception_ptr>& errors() const { return errors_; }

 private:
  std::vector<std::exception_ptr> errors_;
};

// Throws the OSError subclass Python raises for `err` on `path`, with its
// message ("[Errno 2] No such file or directory: 'path'").
[[noreturn]] void throw_os_error(int err, const std::string& path);

}  // namespace vorn_tessary
